#include "sim/pty_link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "serial_speed.h"

namespace vexsim {

namespace {
uint64_t mono_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}
}  // namespace

PtyLink::~PtyLink() {
  if (!link_.empty()) {
    // Remove the link only if it still points at our terminal.
    char target[256] = {};
    const ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
    if (n > 0 && slave_ == std::string(target, static_cast<size_t>(n))) unlink(link_.c_str());
  }
  if (slave_keep_ >= 0) close(slave_keep_);
  if (master_ >= 0) close(master_);
}

std::string PtyLink::open(const std::string &link_path, uint32_t rate) {
  rate_ = rate;
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
    return std::string("pseudo-terminal: ") + std::strerror(errno);
  const char *name = ptsname(master_);
  if (!name) return std::string("ptsname: ") + std::strerror(errno);
  slave_ = name;
  // Hold the slave open ourselves: the master then never reads EIO while no
  // host has the port open, and the line settings persist between opens.
  slave_keep_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_keep_ < 0) return "open " + slave_ + ": " + std::strerror(errno);
  termios t{};
  tcgetattr(slave_keep_, &t);
  cfmakeraw(&t);
  cfsetspeed(&t, vexdrv::speed_of_rate(rate_, B115200));
  tcsetattr(slave_keep_, TCSANOW, &t);
  if (!link_path.empty()) {
    struct stat st {};
    if (lstat(link_path.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) return link_path + " exists and is not a symlink; not replacing it";
      unlink(link_path.c_str());
    }
    if (symlink(slave_.c_str(), link_path.c_str()) != 0)
      return "symlink " + link_path + ": " + std::strerror(errno);
    link_ = link_path;
  }
  return "";
}

uint32_t PtyLink::host_rate() const {
  termios t{};
  if (tcgetattr(slave_keep_, &t) != 0) return 0;
  return vexdrv::rate_of_speed(cfgetispeed(&t));
}

void PtyLink::on_readable(uint64_t now_ms) {
  uint8_t buf[4096];
  for (;;) {
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return;  // EAGAIN: drained
    if (check_rate && host_rate() != rate_) {
      rate_mismatches += static_cast<size_t>(n);
      in_.reset();
      continue;
    }
    // A frame that broke off long ago gives up its start byte, as a reader's receive timer would.
    if (!in_.idle() && now_ms - last_byte_ms_ > kInterByteGapMs) run(in_.flush(), now_ms);
    last_byte_ms_ = now_ms;
    for (ssize_t i = 0; i < n; ++i) run(in_.push(buf[i]), now_ms);
  }
}

void PtyLink::run(std::vector<Frame> frames, uint64_t now_ms) {
  for (const Frame &f : frames) {
    if (trace) trace(f.payload, false);
    if (answer) {
      std::optional<std::vector<uint8_t>> reply = answer(f);
      if (!reply) continue;
      Pending p{now_ms, std::move(*reply), std::nullopt};
      if (line_rate) p.start_ns = mono_ns();
      if (!out_.empty() && out_.back().due_ms > p.due_ms) p.due_ms = out_.back().due_ms;
      out_.push_back(std::move(p));
      continue;
    }
    Reply r = reader_.execute(f);
    if (trace) trace(r.payload, true);
    // A delay counts from the frame's arrival, known here only to the
    // millisecond (now_ms may be up to 1 ms behind it): one more keeps the
    // reply from leaving a fraction of a millisecond early.
    const uint64_t due = now_ms + r.delay_ms + (r.delay_ms > 0 ? 1 : 0);
    Pending p{due, encode_frame(r.payload), reader_.units().pending_baud};
    p.frame.resize(p.frame.size() - std::min<size_t>(r.cut_bytes, p.frame.size()));
    if (line_rate) p.start_ns = mono_ns() + r.delay_ms * 1000000u;
    reader_.units().pending_baud.reset();
    // Replies leave in command order, a later one never before an earlier.
    if (!out_.empty() && out_.back().due_ms > p.due_ms) p.due_ms = out_.back().due_ms;
    out_.push_back(std::move(p));
  }
}

void PtyLink::check_gap(uint64_t now_ms) {
  // The host went quiet in mid-frame: search the bytes after the start byte
  // again, so a real frame behind a stray 02 is answered.
  if (!in_.idle() && now_ms - last_byte_ms_ > kInterByteGapMs) run(in_.flush(), now_ms);
}

int PtyLink::gap_timeout_ms(uint64_t now_ms) const {
  if (in_.idle()) return -1;
  const uint64_t due = last_byte_ms_ + kInterByteGapMs + 1;
  return due <= now_ms ? 0 : static_cast<int>(due - now_ms);
}

int PtyLink::timeout_ms(uint64_t now_ms) const {
  const int gap = gap_timeout_ms(now_ms);
  if (out_.empty()) return gap;
  const int reply = out_.front().due_ms <= now_ms ? 0 : static_cast<int>(out_.front().due_ms - now_ms);
  return gap < 0 ? reply : std::min(gap, reply);
}

void PtyLink::on_timer(uint64_t now_ms) {
  check_gap(now_ms);
  send_due(now_ms);
}

void PtyLink::send_due(uint64_t now_ms) {
  if (line_rate) {
    send_paced();
    return;
  }
  while (!out_.empty() && out_.front().due_ms <= now_ms) {
    const auto &f = out_.front().frame;
    write_out(f.data(), f.size());
    if (out_.front().baud_after) rate_ = ReaderUnits::baud_rate(*out_.front().baud_after);
    out_.pop_front();
  }
}

bool PtyLink::write_out(const uint8_t *data, size_t size) {
  size_t done = 0;
  int stalls = 0;
  while (done < size && stalls < 1000) {
    const ssize_t n = write(master_, data + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      usleep(1000);  // the terminal's buffer is full; give the host a second to read
      ++stalls;
    } else {
      break;
    }
  }
  return done == size;
}

// A byte reaches the host when its stop bit has gone: byte i of a frame at
// start + (i + 1) * 10 bits. Bytes due by now go out together.
void PtyLink::send_paced() {
  const uint64_t now = mono_ns();
  while (!out_.empty()) {
    Pending &p = out_.front();
    const uint64_t byte_ns = 10000000000u / rate_;
    if (p.sent == 0) p.start_ns = std::max(line_free_ns_, p.start_ns);
    if (now < p.start_ns + byte_ns) return;
    const size_t due = std::min<uint64_t>(p.frame.size(), (now - p.start_ns) / byte_ns);
    if (due > p.sent) {
      write_out(p.frame.data() + p.sent, due - p.sent);
      p.sent = due;
    }
    if (p.sent < p.frame.size()) return;
    line_free_ns_ = p.start_ns + p.frame.size() * byte_ns;
    if (p.baud_after) rate_ = ReaderUnits::baud_rate(*p.baud_after);
    out_.pop_front();
  }
}

int64_t PtyLink::timeout_ns() const {
  const int gap = gap_timeout_ms(mono_ns() / 1000000u);
  const int64_t gap_ns = gap < 0 ? -1 : int64_t{gap} * 1000000;
  if (out_.empty()) return gap_ns;
  const Pending &p = out_.front();
  const uint64_t byte_ns = 10000000000u / rate_;
  const uint64_t start = p.sent == 0 ? std::max(line_free_ns_, p.start_ns) : p.start_ns;
  const uint64_t next = start + (p.sent + 1) * byte_ns;
  const uint64_t now = mono_ns();
  const int64_t reply = next <= now ? 0 : static_cast<int64_t>(next - now);
  return gap_ns < 0 ? reply : std::min(gap_ns, reply);
}

}  // namespace vexsim
