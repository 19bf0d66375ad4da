// The serial front end: a pseudo-terminal whose far end behaves like the
// reader's serial port. PATH becomes a symlink to the terminal's slave side,
// so a program binds it as a port (vexdrv_bind_serial_port).
//
// The reader talks at its own rate (115200 unless told otherwise, changed by
// the baud command after its reply has gone out). A host whose port is set
// to another rate would see garbage on a real line; here its bytes are
// dropped unheard (counted in rate_mismatches), unless check_rate is off.
//
// With line_rate on, replies leave no faster than the reader's rate would
// carry them (10 bits a byte), as on a real serial line; off, at once.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/frame_codec.h"
#include "sim/virtual_reader.h"

namespace vexsim {

class PtyLink {
 public:
  explicit PtyLink(VirtualReader &reader) : reader_(reader) {}
  ~PtyLink();
  PtyLink(const PtyLink &) = delete;
  PtyLink &operator=(const PtyLink &) = delete;

  // Creates the terminal, and the symlink when link_path is not empty
  // (an existing symlink there is replaced; any other file is left alone and
  // reported). Empty string on success, else why it failed.
  std::string open(const std::string &link_path, uint32_t rate);
  int fd() const { return master_; }
  const std::string &slave_name() const { return slave_; }
  uint32_t rate() const { return rate_; }
  // Replies decided but not yet (wholly) sent.
  size_t replies_waiting() const { return out_.size(); }

  // Poll loop hooks; times are a monotonic millisecond count.
  void on_readable(uint64_t now_ms);
  int timeout_ms(uint64_t now_ms) const;  // -1: nothing due
  void on_timer(uint64_t now_ms);
  // With line_rate: nanoseconds until the next byte is due (-1: nothing due).
  int64_t timeout_ns() const;

  bool check_rate = true;
  bool line_rate = false;
  size_t rate_mismatches = 0;
  // When set, answers each command frame in the reader's place: the whole
  // reply frame to send, or nullopt for none (vexsim --replay).
  std::function<std::optional<std::vector<uint8_t>>(const Frame &)> answer;
  // Called for every command and reply payload (vexsim -v prints them).
  std::function<void(const std::vector<uint8_t> &payload, bool reply)> trace;

 private:
  uint32_t host_rate() const;
  void run(std::vector<Frame> frames, uint64_t now_ms);
  void check_gap(uint64_t now_ms);
  int gap_timeout_ms(uint64_t now_ms) const;  // -1: no frame in progress
  void send_due(uint64_t now_ms);
  void send_paced();
  bool write_out(const uint8_t *data, size_t size);

  VirtualReader &reader_;
  int master_ = -1, slave_keep_ = -1;
  std::string slave_, link_;
  uint32_t rate_ = 115200;
  FrameAssembler in_;
  uint64_t last_byte_ms_ = 0;
  struct Pending {
    uint64_t due_ms;
    std::vector<uint8_t> frame;
    std::optional<uint8_t> baud_after;
    size_t sent = 0;        // line_rate: bytes already on the line
    uint64_t start_ns = 0;  // line_rate: when its first bit may leave
  };
  uint64_t line_free_ns_ = 0;
  std::deque<Pending> out_;
};

}  // namespace vexsim
