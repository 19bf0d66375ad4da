#include "sim/frame_codec.h"

namespace vexsim {

std::vector<uint8_t> encode_frame(std::span<const uint8_t> payload) {
  std::vector<uint8_t> f;
  f.reserve(payload.size() + 5);
  f.push_back(0x02);
  f.push_back(static_cast<uint8_t>(payload.size() >> 8));
  f.push_back(static_cast<uint8_t>(payload.size() & 0xFF));
  uint8_t x = 0;
  for (uint8_t b : payload) {
    f.push_back(b);
    x ^= b;
  }
  f.push_back(x);
  f.push_back(0x03);
  return f;
}

void FrameAssembler::reset() {
  raw_.clear();
  pending_.clear();
}

std::vector<Frame> FrameAssembler::push(uint8_t b) {
  std::vector<Frame> out;
  // Nothing waits to be searched again (the usual case): no queue round trip.
  if (pending_.empty())
    step(b, out);
  else
    pending_.push_back(b);
  drain(out);
  return out;
}

std::vector<Frame> FrameAssembler::flush() {
  // Every byte taken so far came before the pause, so a frame still open
  // among them broke off as well: give up start bytes until none is open.
  std::vector<Frame> out;
  drain(out);
  while (!raw_.empty()) {
    resync();
    drain(out);
  }
  return out;
}

void FrameAssembler::drain(std::vector<Frame> &out) {
  // Iterative, so nested false starts cost time, never stack.
  while (!pending_.empty()) {
    const uint8_t b = pending_.front();
    pending_.pop_front();
    step(b, out);
  }
}

void FrameAssembler::resync() {
  ++dropped_;
  pending_.insert(pending_.begin(), raw_.begin() + 1, raw_.end());
  raw_.clear();
}

void FrameAssembler::step(uint8_t b, std::vector<Frame> &out) {
  if (raw_.empty()) {
    if (b == 0x02)
      raw_.push_back(b);
    else
      ++dropped_;
    return;
  }
  raw_.push_back(b);
  if (raw_.size() < 3) return;
  if (raw_.size() == 3) {
    len_ = size_t{raw_[1]} << 8 | raw_[2];
    if (len_ > kMaxPayload) resync();
    return;
  }
  if (raw_.size() < len_ + 5) return;
  if (b != 0x03) {
    resync();
    return;
  }
  uint8_t x = 0;
  for (size_t i = 3; i < 3 + len_; ++i) x ^= raw_[i];
  Frame f{std::vector<uint8_t>(raw_.begin() + 3, raw_.begin() + 3 + static_cast<long>(len_)),
          x == raw_[3 + len_]};
  raw_.clear();
  out.push_back(std::move(f));
}

}  // namespace vexsim
