// The reader's end of the frame format: 02, length (high byte first),
// payload, XOR check byte, 03. Byte streams (the serial line, USB report
// contents) go through FrameAssembler, which finds frames the way a reader
// does: it waits for a start byte, takes the length, and collects the rest.
//   - check byte wrong: the frame is reported as bad (the reader answers
//     sw::kBadFrame and carries nothing out);
//   - end byte wrong, or length above the largest payload: the bytes are
//     dropped and the search for a start byte resumes after the 02;
//   - a frame that breaks off: the serial front end calls reset() after a
//     gap (kInterByteGapMs) and the partial frame is forgotten.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vexsim {

constexpr size_t kMaxPayload = 65525;
constexpr uint32_t kInterByteGapMs = 500;

std::vector<uint8_t> encode_frame(std::span<const uint8_t> payload);

struct Frame {
  std::vector<uint8_t> payload;
  bool check_ok = true;
};

class FrameAssembler {
 public:
  // Feeds one byte; a frame when this byte completed one.
  std::optional<Frame> push(uint8_t b);
  void reset();
  bool idle() const { return state_ == State::start; }
  size_t dropped() const { return dropped_; }  // bytes discarded while resyncing

 private:
  enum class State { start, len_hi, len_lo, payload, check, end } state_ = State::start;
  size_t len_ = 0;
  uint8_t check_ = 0;
  std::vector<uint8_t> buf_;
  size_t dropped_ = 0;
};

}  // namespace vexsim
