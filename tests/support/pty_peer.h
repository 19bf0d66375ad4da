// A scripted reader on the far side of a pseudo-terminal. The library opens
// the slave side (bound as a serial port number); the peer thread reads whole
// command frames from the master side, records their payloads and answers
// each with the next scripted reply.
#pragma once
#include <termios.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "probe_window.h"

namespace vexa_test {

class PtyPeer {
 public:
  using Bytes = std::vector<uint8_t>;
  PtyPeer();
  ~PtyPeer();
  PtyPeer(const PtyPeer &) = delete;
  PtyPeer &operator=(const PtyPeer &) = delete;

  const std::string &slave_path() const { return slave_path_; }
  int master_fd() const { return master_; }
  termios line_settings() const;  // as the library configured the port

  // Replies, used in order; with none scripted a command gets status 00 00.
  void reply_ok(Bytes data = {});
  void reply_status(uint16_t status_word);
  void reply_raw(Bytes bytes);         // sent as is (a broken or partial frame)
  void reply_silence();                // read the command, answer nothing
  void reply_hang_up();                // read the command, then close the master: the line hangs up
  bool hung_up();                      // the master is closed
  void write_now(const Bytes &bytes);  // unsolicited bytes (stale input)

  std::vector<Bytes> payloads();  // command payloads received so far
  // Waits until n command payloads have arrived (at most timeout_ms).
  bool wait_for_commands(size_t n, int timeout_ms = 2000);
  // Commands dealt with: their scripted answer written (or silence kept).
  size_t answered();

 private:
  void run();
  ProbeWindow probe_window_;  // answers come from this thread, whenever it runs
  int master_ = -1;
  int slave_keepalive_ = -1;  // keeps the pty from hanging up between opens
  std::string slave_path_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Bytes> replies_;  // empty vector = silence
  std::deque<bool> silent_;
  std::deque<bool> hang_up_;
  bool hung_up_ = false;
  std::vector<Bytes> payloads_;
  size_t answered_ = 0;
  bool stop_ = false;
  bool reading_ = false;  // the thread has reached its read loop
  std::thread thread_;
};

}  // namespace vexa_test
