/*
 * Plays the reader's side of the USB link inside the test process. set_feature gathers report
 * bytes until a whole command frame is in, then frame_complete stores its payload and loads the
 * next scripted reply, which get_feature hands out in report-sized pieces. A reply must be
 * scripted before the command it answers, because the script is read as the command completes. The
 * constructor and destructor change process-wide link state, so instances must not overlap.
 */
#include "recording_reader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

#include "link/link_state.h"

namespace vexa_test {

Bytes bytes(std::string_view hex) {
  Bytes out;
  int hi = -1;
  for (char c : hex) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int v = std::isdigit(static_cast<unsigned char>(c))
                ? c - '0'
                : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
    if (v < 0 || v > 15) throw std::invalid_argument("bad hex digit");
    // hi is -1 while no digit waits, so a leading 0 still counts as a first digit. "C1" stores 12,
    // then pushes 12 << 4 | 1 = 0xC1.
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  if (hi >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

Bytes frame_of(const Bytes &payload) {
  // The XOR covers the payload alone: C1 40 00 00 gives 81, so the frame is 02 00 04 C1 40 00 00
  // 81 03.
  Bytes f{0x02, static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
  uint8_t x = 0;
  for (uint8_t b : payload) {
    f.push_back(b);
    x ^= b;
  }
  f.push_back(x);
  f.push_back(0x03);
  return f;
}

RecordingReader::RecordingReader() {
  vexdrv::reset_link_state();
  vexdrv::set_hid_backend(this);
  auto &ls = vexdrv::link_state();
  ls.channel = &vexdrv::usb_channel;
  ls.feature_report_length = 255;
  vexdrv::set_link_timeouts(5000, 100);
}

RecordingReader::~RecordingReader() {
  vexdrv::set_hid_backend(nullptr);
  vexdrv::reset_link_state();
}

Bytes ok_payload(const Bytes &data) {
  // Sized first, then copied: GCC 12 misjudges an insert after a 3-byte list.
  Bytes p(3 + data.size(), 0x00);
  std::copy(data.begin(), data.end(), p.begin() + 3);
  return p;
}

void RecordingReader::reply_ok(Bytes data) {
  reply_payload(ok_payload(data));
}
void RecordingReader::reply_status(uint16_t sw) {
  reply_payload({static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw), 0x00});
}
void RecordingReader::reply_payload(Bytes payload) {
  script_.push_back({frame_of(payload), false});
}
void RecordingReader::reply_frame(Bytes frame) {
  script_.push_back({std::move(frame), false});
}
void RecordingReader::reply_silence() {
  script_.push_back({{}, true});
}

bool RecordingReader::device_path(unsigned, char (&)[260]) {
  return false;
}
int RecordingReader::open(const char *) {
  return -1;
}
bool RecordingReader::ids(int, uint16_t &, uint16_t &) {
  return false;
}
int RecordingReader::report_descriptor(int, std::span<uint8_t>) {
  return -1;
}
void RecordingReader::close(int) {}

bool RecordingReader::set_feature(int, std::span<const uint8_t> report) {
  if (report.empty() || report[0] != 6) return false;
  incoming_.insert(incoming_.end(), report.begin() + 1,
                   report.begin() + std::min<size_t>(report.size(), 255));
  // A frame is complete once its announced length is in.
  while (incoming_.size() >= 3) {
    // The 5 extra bytes are 02, the two length bytes, the XOR and 03. A 300-byte payload makes
    // 305, so it needs two reports of 254 bytes at most.
    size_t total = (static_cast<size_t>(incoming_[1]) << 8 | incoming_[2]) + 5;
    if (incoming_.size() < total) break;
    // Padding after the frame in its last report is dropped.
    incoming_.resize(total);
    frame_complete();
    incoming_.clear();
  }
  return true;
}

void RecordingReader::frame_complete() {
  payloads.emplace_back(incoming_.begin() + 3, incoming_.end() - 2);
  Script s = script_.empty() ? Script{frame_of({0x00, 0x00, 0x00}), false} : script_.front();
  if (!script_.empty()) script_.pop_front();
  silent_ = s.silent;
  outgoing_ = std::move(s.frame);
  out_pos_ = 0;
}

bool RecordingReader::get_feature(int, std::span<uint8_t> report) {
  // A reply that is used up looks the same as silence until the next command completes.
  if (silent_ || out_pos_ >= outgoing_.size()) {
    clock_->advance(1);  // time passes for a reader that does not answer
    return false;
  }
  std::memset(report.data() + 1, 0, report.size() - 1);
  report[0] = 6;
  // Byte 0 holds the report number. With a 255-byte report, a 300-byte frame goes out as 254
  // bytes, then 46 followed by zeros.
  size_t n = std::min<size_t>({254, report.size() - 1, outgoing_.size() - out_pos_});
  std::memcpy(report.data() + 1, outgoing_.data() + out_pos_, n);
  out_pos_ += n;
  return true;
}

}  // namespace vexa_test
