#include "pty_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "recording_reader.h"

namespace vexa_test {

PtyPeer::PtyPeer() {
  int slave = -1;
  char name[256];
  if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  slave_path_ = name;
  slave_keepalive_ = slave;
  // The keepalive descriptor must not share the library's lock or settings:
  // it only keeps the slave side existing between opens.
  thread_ = std::thread([this] { run(); });
  // Reading before anyone opens the port, so the first command is not
  // waiting on a thread still starting.
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return reading_; });
}

PtyPeer::~PtyPeer() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  thread_.join();
  if (master_ >= 0) close(master_);
  close(slave_keepalive_);
}

termios PtyPeer::line_settings() const {
  termios t{};
  tcgetattr(master_, &t);
  return t;
}

void PtyPeer::reply_ok(Bytes data) {
  reply_raw(frame_of(ok_payload(data)));
}
void PtyPeer::reply_status(uint16_t sw) {
  reply_raw(frame_of({static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw), 0x00}));
}
void PtyPeer::reply_raw(Bytes bytes) {
  std::lock_guard lk(mu_);
  replies_.push_back(std::move(bytes));
  silent_.push_back(false);
  hang_up_.push_back(false);
}
void PtyPeer::reply_silence() {
  std::lock_guard lk(mu_);
  replies_.push_back({});
  silent_.push_back(true);
  hang_up_.push_back(false);
}
void PtyPeer::reply_hang_up() {
  std::lock_guard lk(mu_);
  replies_.push_back({});
  silent_.push_back(true);
  hang_up_.push_back(true);
}
bool PtyPeer::hung_up() {
  std::lock_guard lk(mu_);
  return hung_up_;
}
void PtyPeer::write_now(const Bytes &bytes) {
  if (!bytes.empty()) (void)!write(master_, bytes.data(), bytes.size());
}

std::vector<PtyPeer::Bytes> PtyPeer::payloads() {
  std::lock_guard lk(mu_);
  return payloads_;
}

bool PtyPeer::wait_for_commands(size_t n, int timeout_ms) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return payloads_.size() >= n; });
}

size_t PtyPeer::answered() {
  std::lock_guard lk(mu_);
  return answered_;
}

void PtyPeer::run() {
  Bytes in;
  {
    std::lock_guard lk(mu_);
    reading_ = true;
  }
  cv_.notify_all();
  for (;;) {
    {
      std::lock_guard lk(mu_);
      if (stop_) return;
    }
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
    uint8_t buf[512];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) continue;
    in.insert(in.end(), buf, buf + n);
    // Drop anything before a start byte, then take whole frames.
    while (!in.empty()) {
      if (in[0] != 0x02) {
        in.erase(in.begin());
        continue;
      }
      if (in.size() < 3) break;
      size_t total = (static_cast<size_t>(in[1]) << 8 | in[2]) + 5;
      if (in.size() < total) break;
      Bytes payload(in.begin() + 3, in.begin() + static_cast<long>(total) - 2);
      in.erase(in.begin(), in.begin() + static_cast<long>(total));
      Bytes reply;
      bool silent = false, hang_up = false;
      {
        std::lock_guard lk(mu_);
        if (!replies_.empty()) {
          reply = std::move(replies_.front());
          silent = silent_.front();
          hang_up = hang_up_.front();
          replies_.pop_front();
          silent_.pop_front();
          hang_up_.pop_front();
        } else {
          reply = frame_of({0x00, 0x00, 0x00});
        }
      }
      // Recorded before the answer goes out: once the library has its reply,
      // the command that asked for it is in payloads().
      {
        std::lock_guard lk(mu_);
        payloads_.push_back(std::move(payload));
      }
      cv_.notify_all();
      if (hang_up) {
        close(master_);
        std::lock_guard lk(mu_);
        master_ = -1;
        hung_up_ = true;
        ++answered_;
        cv_.notify_all();
        return;
      }
      if (!silent) write_now(reply);
      {
        std::lock_guard lk(mu_);
        ++answered_;
      }
      cv_.notify_all();
    }
  }
}

}  // namespace vexa_test
