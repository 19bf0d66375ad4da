// The simulator's serial front end in-process, on a real pseudo-terminal but
// with the poll loop's clock in the test's hands: the receive gap after a
// broken-off frame, and the link path it makes, replaces and removes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "service_test_util.h"
#include "sim/pty_link.h"
#include "wait.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The host side: the slave opened raw at 115200, as the library opens it.
class Host {
 public:
  explicit Host(const std::string &slave) : fd_(::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    termios t{};
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, B115200);
    tcsetattr(fd_, TCSANOW, &t);
  }
  ~Host() { ::close(fd_); }
  bool ok() const { return fd_ >= 0; }
  void Write(const Bytes &b) { ASSERT_EQ(::write(fd_, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
  // The next `n` bytes the front end writes back. Pty data reaches this side
  // through a kernel worker, so they are awaited (the limit only ends a
  // broken test). Whatever came first comes first: output the front end
  // should not have made shows up here, ahead of the reply awaited.
  Bytes ReadReply(size_t n) {
    Bytes in;
    pollfd p{fd_, POLLIN, 0};
    while (in.size() < n && ::poll(&p, 1, 10000) > 0) {
      uint8_t buf[256];
      const ssize_t got = ::read(fd_, buf, std::min(sizeof buf, n - in.size()));
      if (got <= 0) break;
      in.insert(in.end(), buf, buf + got);
    }
    return in;
  }

 private:
  int fd_;
};

// Hands the host's `n` bytes to the front end at `now_ms` once all have crossed the terminal.
void Deliver(vexsim::PtyLink &link, uint64_t now_ms, size_t n) {
  ASSERT_TRUE(vexa_test::WaitUntil([&] {
    int queued = 0;
    return ::ioctl(link.fd(), FIONREAD, &queued) == 0 && static_cast<size_t>(queued) >= n;
  }));
  link.on_readable(now_ms);
  link.on_timer(now_ms);  // replies without delay leave at once
}

const Bytes kCardStateCommand{0x02, 0x00, 0x03, 0x00, 0x07, 0x00, 0x07, 0x03};
const Bytes kCardState{0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x01, 0x03};

TEST(SimPtyLink, BrokenOffFrameIsDroppedAfterTheReceiveGap) {
  vexsim::VirtualReader reader;
  vexsim::PtyLink link(reader);
  ASSERT_EQ(link.open("", 115200), "");
  Host host(link.slave_name());
  ASSERT_TRUE(host.ok());

  host.Write({0x02, 0x00, 0x03, 0x00});  // broken off after the first payload byte
  Deliver(link, 1000, 4);
  EXPECT_EQ(link.timeout_ms(1000), 501);  // the gap timer runs
  link.on_timer(1500);
  EXPECT_EQ(link.timeout_ms(1500), 1);  // still within the gap
  link.on_timer(1501);                  // quiet past the gap: the partial frame is given up, unanswered
  EXPECT_EQ(link.timeout_ms(1501), -1);

  host.Write(kCardStateCommand);
  Deliver(link, 1502, kCardStateCommand.size());
  // The first bytes back answer this command: nothing went out for the partial frame.
  EXPECT_EQ(host.ReadReply(kCardState.size()), kCardState);
}

TEST(SimPtyLink, StrayStartByteIsSkippedOnceTheLineIsQuiet) {
  vexsim::VirtualReader reader;
  vexsim::PtyLink link(reader);
  ASSERT_EQ(link.open("", 115200), "");
  Host host(link.slave_name());
  Bytes stray{0x02};
  stray.insert(stray.end(), kCardStateCommand.begin(), kCardStateCommand.end());
  host.Write(stray);
  Deliver(link, 1000, stray.size());
  EXPECT_EQ(link.timeout_ms(1000), 501);  // still inside the gap: one long frame, perhaps
  link.on_timer(1501);
  EXPECT_EQ(link.timeout_ms(1501), -1);
  // One answer, and only one: the next command's answer follows it directly.
  host.Write(kCardStateCommand);
  Deliver(link, 1502, kCardStateCommand.size());
  EXPECT_EQ(host.ReadReply(2 * kCardState.size()), [] {
    Bytes two = kCardState;
    two.insert(two.end(), kCardState.begin(), kCardState.end());
    return two;
  }());
}

TEST(SimPtyLink, LinkReplacesOnlyASymlinkAndIsRemovedAtTheEnd) {
  vexa_test::TempDir dir;
  const auto path = dir.path() / "reader";
  {
    std::ofstream(path) << "a user's file";
    vexsim::VirtualReader reader;
    vexsim::PtyLink link(reader);
    EXPECT_NE(link.open(path.string(), 115200).find("not a symlink"), std::string::npos);
  }
  EXPECT_EQ(vexa_test::ReadFile(path), "a user's file");  // left alone, also at the end

  std::filesystem::remove(path);
  std::filesystem::create_symlink("/dev/null", path);  // a stale link of an earlier run
  {
    vexsim::VirtualReader reader;
    vexsim::PtyLink link(reader);
    ASSERT_EQ(link.open(path.string(), 115200), "");
    EXPECT_EQ(std::filesystem::read_symlink(path), link.slave_name());
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
}

}  // namespace
