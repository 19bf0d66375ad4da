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
  state_ = State::start;
  buf_.clear();
}

std::optional<Frame> FrameAssembler::push(uint8_t b) {
  switch (state_) {
    case State::start:
      if (b == 0x02)
        state_ = State::len_hi;
      else
        ++dropped_;
      return std::nullopt;
    case State::len_hi:
      len_ = size_t{b} << 8;
      state_ = State::len_lo;
      return std::nullopt;
    case State::len_lo:
      len_ |= b;
      if (len_ > kMaxPayload) {
        dropped_ += 3;
        reset();
        return std::nullopt;
      }
      buf_.clear();
      buf_.reserve(len_);
      state_ = len_ ? State::payload : State::check;
      return std::nullopt;
    case State::payload:
      buf_.push_back(b);
      if (buf_.size() == len_) state_ = State::check;
      return std::nullopt;
    case State::check:
      check_ = b;
      state_ = State::end;
      return std::nullopt;
    case State::end: {
      if (b != 0x03) {
        dropped_ += len_ + 5;
        reset();
        return std::nullopt;
      }
      uint8_t x = 0;
      for (uint8_t v : buf_) x ^= v;
      Frame f{std::move(buf_), x == check_};
      reset();
      return f;
    }
  }
  return std::nullopt;
}

}  // namespace vexsim
