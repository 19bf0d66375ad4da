// The simulator's serial front end in-process, on a real pseudo-terminal but
// with the poll loop's clock in the test's hands: the receive gap after a
// broken-off frame, and the link path it makes, replaces and removes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "service_test_util.h"
#include "sim/pty_link.h"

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
  // Whatever the front end has written back so far (it writes before returning).
  Bytes Read() {
    Bytes in;
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0) {
      uint8_t buf[256];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      in.insert(in.end(), buf, buf + n);
    }
    return in;
  }

 private:
  int fd_;
};

// Hands the host's bytes to the front end at `now_ms` once they have crossed the terminal.
void Deliver(vexsim::PtyLink &link, uint64_t now_ms) {
  pollfd p{link.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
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
  Deliver(link, 1000);
  EXPECT_EQ(link.timeout_ms(1000), 501);  // the gap timer runs
  link.on_timer(1500);
  EXPECT_TRUE(host.Read().empty());
  link.on_timer(1501);  // quiet past the gap: the partial frame is given up, unanswered
  EXPECT_TRUE(host.Read().empty());
  EXPECT_EQ(link.timeout_ms(1501), -1);

  host.Write(kCardStateCommand);
  Deliver(link, 1502);
  EXPECT_EQ(host.Read(), kCardState);
}

TEST(SimPtyLink, StrayStartByteIsSkippedOnceTheLineIsQuiet) {
  vexsim::VirtualReader reader;
  vexsim::PtyLink link(reader);
  ASSERT_EQ(link.open("", 115200), "");
  Host host(link.slave_name());
  Bytes stray{0x02};
  stray.insert(stray.end(), kCardStateCommand.begin(), kCardStateCommand.end());
  host.Write(stray);
  Deliver(link, 1000);
  EXPECT_TRUE(host.Read().empty());  // still inside the gap: one long frame, perhaps
  link.on_timer(1501);
  EXPECT_EQ(host.Read(), kCardState);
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
