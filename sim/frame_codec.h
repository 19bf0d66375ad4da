// The reader's end of the frame format: 02, length (high byte first),
// payload, XOR check byte, 03. Byte streams (the serial line, USB report
// contents) go through FrameAssembler, which finds frames the way a reader
// does: it waits for a start byte, takes the length, and collects the rest.
//   - check byte wrong: the frame is reported as bad (the reader answers
//     sw::kBadFrame and carries nothing out);
//   - end byte wrong, or length above the largest payload: that start byte
//     was not one; the search resumes with the byte after it, so a real frame
//     among the bytes already taken is still found;
//   - a frame that breaks off: the serial front end calls flush() after a
//     gap (kInterByteGapMs), which gives up that start byte the same way.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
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
  // Feeds one byte; the frames it completed, oldest first (usually none or
  // one; giving up a false start byte can bring several to light).
  std::vector<Frame> push(uint8_t b);
  // The line went quiet in mid-frame: the start byte is given up and the
  // bytes after it searched again, until no frame is left open.
  std::vector<Frame> flush();
  // Forgets everything taken so far.
  void reset();
  bool idle() const { return raw_.empty() && pending_.empty(); }
  size_t dropped() const { return dropped_; }  // bytes discarded while resyncing

 private:
  void drain(std::vector<Frame> &out);
  void step(uint8_t b, std::vector<Frame> &out);
  void resync();

  std::vector<uint8_t> raw_;     // from the start byte on
  std::deque<uint8_t> pending_;  // bytes to search again after a false start
  size_t len_ = 0;
  size_t dropped_ = 0;
};

}  // namespace vexsim
