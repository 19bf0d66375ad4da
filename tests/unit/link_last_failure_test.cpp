// Why a call failed, as the system said it: open_device telling a missing
// reader from a node we may not open, a port another program holds and a path
// that is no serial device; exchanges that time out or get a damaged reply;
// each thread keeping its own reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>

#include "fake_clock.h"
#include "link/link_state.h"
#include "no_hid.h"
#include "platform/hidraw_backend.h"
#include "recording_reader.h"
#include "service_test_util.h"
#include "vexdrv_linux.h"

namespace fs = std::filesystem;

namespace {

// Makes open_device and get_version fail in known ways and checks the kind, errno and text that
// the last-failure calls then report. The open tests share a fixture that points the hidraw
// backend at a temporary tree and binds a serial port to a chosen path, so an open looks for a
// reader node first and falls back to the serial path. The reason is kept per thread and a later
// call can replace it, so tests read it on the failing thread before that thread opens or
// exchanges again.
constexpr int32_t kPort = 7;

struct Reason {
  int32_t kind;
  int32_t err;
  std::string text;
};

Reason LastReason() {
  return {vexdrv_last_failure(), vexdrv_last_errno(), vexdrv_last_error()};
}

// The hidraw backend on a fake tree holding at most one reader node, and
// serial port kPort bound to a path of the test's choosing.
class OpenDeviceFixture : public ::testing::Test {
 protected:
  OpenDeviceFixture() : hid_(class_dir().string(), dev_dir().string()) {
    fs::create_directories(class_dir());
    fs::create_directories(dev_dir());
    vexdrv::set_hid_backend(&hid_);
  }
  // The body runs before the members are destroyed, so the library lets go of hid_ while it still
  // exists; unbinding and resetting keep one test from affecting the next.
  ~OpenDeviceFixture() override {
    vexdrv::set_hid_backend(nullptr);
    vexdrv_bind_serial_port(kPort, nullptr);
    vexdrv::reset_link_state();
  }
  fs::path class_dir() const { return dir_.path() / "class"; }
  fs::path dev_dir() const { return dir_.path() / "dev"; }
  fs::path reader_node() const { return dev_dir() / "hidraw0"; }
  // The uevent line gives bus 0003, vendor 23A4 and product 020C, so the node can be known as a
  // reader before it is opened. The node itself is a plain empty file: enough for tests where the
  // open stops at a lock or at the file mode.
  void AddReaderNode() {
    fs::create_directories(class_dir() / "hidraw0" / "device");
    vexa_test::WriteFile(class_dir() / "hidraw0" / "device" / "uevent", "HID_ID=0003:000023A4:0000020C\n");
    vexa_test::WriteFile(reader_node(), "");
  }
  Reason OpenOn(const fs::path &serial) {
    vexdrv_bind_serial_port(kPort, serial.c_str());
    EXPECT_LE(open_device(kPort, 115200), 1);  // no handle
    return LastReason();
  }

  // Must stay declared before hid_: members are built in this order, and hid_ takes its two paths
  // from this folder.
  vexa_test::TempDir dir_;
  vexdrv::HidrawBackend hid_;
};

TEST_F(OpenDeviceFixture, SerialPathsThatHoldNoReader) {
  const fs::path file = dir_.path() / "not-a-port";
  vexa_test::WriteFile(file, "");
  struct Case {
    const char *name;
    fs::path path;
    int32_t kind;
    int32_t err;
  };
  // A regular file opens but is no terminal, hence ENOTTY; a folder cannot be opened for writing,
  // hence EISDIR, and still counts as not serial.
  const Case cases[] = {
      {"missing path", dir_.path() / "ttyUSB9", VEXDRV_FAIL_NO_READER, ENOENT},
      {"regular file", file, VEXDRV_FAIL_NOT_SERIAL, ENOTTY},
      {"folder", dir_.path(), VEXDRV_FAIL_NOT_SERIAL, EISDIR},
  };
  for (const Case &c : cases) {
    const Reason r = OpenOn(c.path);
    EXPECT_EQ(r.kind, c.kind) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.text.rfind(c.path.string() + ": ", 0), 0u) << c.name << ": " << r.text;
  }
}

// Uses a pseudo-terminal, so the path is a real terminal and the lock is what stands in the way.
// flock locks belong to the open file description, so the library's own open conflicts with holder
// even inside one process.
TEST_F(OpenDeviceFixture, PortLockedByAnotherOpenerIsBusy) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  const int holder = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

  const Reason r = OpenOn(slave);
  EXPECT_EQ(r.kind, VEXDRV_FAIL_BUSY);
  EXPECT_EQ(r.err, EWOULDBLOCK);
  EXPECT_EQ(r.text, slave + ": held by another program");
  ::close(holder);
  ::close(master);
}

// Both candidates fail here: the reader node is locked and the serial path is missing. The node's
// reason has to win over the later ENOENT, so the expected text starts with the node's path.
TEST_F(OpenDeviceFixture, ReaderNodeHeldByAnotherOpenerIsNamedOverTheSerialFallback) {
  AddReaderNode();
  const int holder = ::open(reader_node().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  const Reason r = OpenOn(dir_.path() / "ttyS7");  // the fallback fails too, with less to say
  EXPECT_EQ(r.kind, VEXDRV_FAIL_BUSY);
  EXPECT_EQ(r.text, reader_node().string() + ": held by another program");
  ::close(holder);
}

TEST_F(OpenDeviceFixture, ReaderNodeWithoutPermission) {
  if (geteuid() == 0)
    GTEST_SKIP() << "running as root, which opens a mode 000 node anyway; "
                    "ReasonsFromTheUsbSeam covers EACCES through the backend seam";
  AddReaderNode();
  fs::permissions(reader_node(), fs::perms::none);
  const Reason r = OpenOn(dir_.path() / "ttyS7");
  EXPECT_EQ(r.kind, VEXDRV_FAIL_PERMISSION);
  EXPECT_EQ(r.err, EACCES);
  EXPECT_EQ(r.text, reader_node().string() + ": Permission denied");
}

// A backend whose one reader node refuses to open with a given errno.
class RefusingBackend : public vexa_test::NoHid {
 public:
  explicit RefusingBackend(int err) : err_(err) {}
  bool device_path(unsigned index, char (&path)[260]) override {
    if (index) return false;
    std::snprintf(path, sizeof path, "/dev/hidraw3");
    return true;
  }
  // Gives a reader's ids up front, since open refuses and there is no handle to ask them from.
  vexdrv::IdsBeforeOpen ids_before_open(const char *, uint16_t &v, uint16_t &p) override {
    v = 0x23A4, p = 0x020C;
    return vexdrv::IdsBeforeOpen::known;
  }
  int open(const char *) override {
    errno = err_;
    return -1;
  }

 private:
  int err_;
};

TEST_F(OpenDeviceFixture, ReasonsFromTheUsbSeam) {
  struct Case {
    int err;
    int32_t kind;
    const char *text;
  };
  // Two errnos share a kind in two places: EACCES and EPERM keep the system's own wording, while
  // EWOULDBLOCK and EBUSY both get the fixed phrase about another program.
  const Case cases[] = {
      {EACCES, VEXDRV_FAIL_PERMISSION, "/dev/hidraw3: Permission denied"},
      {EPERM, VEXDRV_FAIL_PERMISSION, "/dev/hidraw3: Operation not permitted"},
      {EWOULDBLOCK, VEXDRV_FAIL_BUSY, "/dev/hidraw3: held by another program"},
      {EBUSY, VEXDRV_FAIL_BUSY, "/dev/hidraw3: held by another program"},
      {EIO, VEXDRV_FAIL_IO, "/dev/hidraw3: Input/output error"},
  };
  for (const Case &c : cases) {
    // Lives for one loop turn, so hid_ has to be put back after the loop before the next open.
    RefusingBackend refusing(c.err);
    vexdrv::set_hid_backend(&refusing);
    const Reason r = OpenOn(dir_.path() / "ttyS7");
    EXPECT_EQ(r.kind, c.kind) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.text, c.text);
  }
  vexdrv::set_hid_backend(&hid_);
  // No USB reader at all: the serial port's reason stands.
  EXPECT_EQ(OpenOn(dir_.path() / "ttyS7").text,
            (dir_.path() / "ttyS7").string() + ": No such file or directory");
}

TEST(LastFailure, ExchangeTimeoutDamageAndReaderStatus) {
  vexa_test::RecordingReader reader;
  uint8_t len = 0, version[100];
  reader.reply_silence();
  EXPECT_EQ(get_version(reader.handle(), &len, version), RS_USB_TIMEOUT);
  EXPECT_EQ(vexdrv_last_failure(), VEXDRV_FAIL_TIMEOUT);
  EXPECT_EQ(vexdrv_last_errno(), 0);

  reader.reply_frame(vexa_test::bytes("02 00 03 00 00 00 01 03"));  // check byte wrong
  EXPECT_EQ(get_version(reader.handle(), &len, version), RS_BAD_CHECKSUM);
  EXPECT_EQ(vexdrv_last_failure(), VEXDRV_FAIL_IO);
  EXPECT_EQ(vexdrv_last_errno(), 0);

  // The reader answered: its own status says why, the system had no part.
  reader.reply_status(0x0010);
  EXPECT_EQ(get_version(reader.handle(), &len, version), -0x10);
  EXPECT_EQ(vexdrv_last_failure(), VEXDRV_FAIL_NONE);
  EXPECT_STREQ(vexdrv_last_error(), "");
}

TEST_F(OpenDeviceFixture, EachThreadKeepsItsOwnReason) {
  const fs::path missing = dir_.path() / "gone";
  const fs::path file = dir_.path() / "file";
  vexa_test::WriteFile(file, "");
  // Gives the main thread a reason first, so the empty one read in the new thread shows that it is
  // not inherited.
  OpenOn(file);
  Reason seen_by_other{-1, -1, "unset"};
  std::thread other([&] {
    const Reason before = LastReason();
    // A second port, 8, leaves the binding of port 7 alone; the fixture unbinds just port 7, hence
    // the explicit unbinding after the join.
    vexdrv_bind_serial_port(kPort + 1, missing.c_str());
    open_device(kPort + 1, 115200);
    seen_by_other = LastReason();
    EXPECT_EQ(before.kind, VEXDRV_FAIL_NONE);
    EXPECT_STREQ(before.text.c_str(), "");
  });
  other.join();
  vexdrv_bind_serial_port(kPort + 1, nullptr);
  EXPECT_EQ(seen_by_other.kind, VEXDRV_FAIL_NO_READER);
  EXPECT_EQ(seen_by_other.err, ENOENT);
  const Reason mine = LastReason();
  EXPECT_EQ(mine.kind, VEXDRV_FAIL_NOT_SERIAL);
  EXPECT_EQ(mine.text.rfind(file.string(), 0), 0u);
}

}  // namespace
