// A serial port whose replies are scripted per command, on the fake clock:
// each purge (the serial channel's first step of a command) makes the next
// scripted reply the input; an empty input reads as nothing within the
// port's read timeout, which passes on the clock.
#pragma once
#include <cerrno>
#include <cstdint>
#include <deque>

#include "fake_clock.h"
#include "platform/serial_backend.h"
#include "recording_reader.h"

namespace vexa_test {

// A port whose replies are scripted per command: each purge (the channel's
// first step of a command) makes the next scripted reply the input.
class ScriptedPort : public vexdrv::SerialBackend {
 public:
  static constexpr int kFd = 40;  // the descriptor a successful open gives
  explicit ScriptedPort(FakeClock &clock) : clock_(clock) {}
  int open_result = kFd;
  int write_errno = 0;  // non-zero: writing fails with it
  int read_errno = 0;   // non-zero: reading fails with it
  std::deque<Bytes> replies;
  Bytes written;
  bool closed = false;

  int open(const char *, uint32_t, uint32_t read_timeout_ms) override {
    read_timeout_ms_ = read_timeout_ms;
    if (open_result < 0) errno = EINVAL;
    return open_result;
  }
  void purge(int) override {
    input_.clear();
    if (!replies.empty()) {
      input_.assign(replies.front().begin(), replies.front().end());
      replies.pop_front();
    }
  }
  bool write_byte(int, uint8_t b) override {
    if (write_errno) {
      errno = write_errno;
      return false;
    }
    written.push_back(b);
    return true;
  }
  int read_byte(int, uint8_t &b) override {
    if (read_errno) {
      errno = read_errno;
      return -1;
    }
    if (input_.empty()) {
      clock_.advance(read_timeout_ms_);  // nothing within the port's read timeout
      return 0;
    }
    b = input_.front();
    input_.pop_front();
    return 1;
  }
  void close(int) override { closed = true; }

 private:
  FakeClock &clock_;
  uint32_t read_timeout_ms_ = 0;
  std::deque<uint8_t> input_;
};

}  // namespace vexa_test
