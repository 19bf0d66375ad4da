// The serial channel and the device commands through a real pseudo-terminal
// bound as a port, with a scripted reader on the far side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "link/link_state.h"
#include "no_hid.h"
#include "no_serial.h"
#include "platform/hid_backend.h"
#include "platform/serial_backend.h"
#include "probe_window.h"
#include "pty_peer.h"
#include "recording_reader.h"
#include "vexdrv.h"
#include "vexdrv_linux.h"
#include "wait.h"

using vexa_test::bytes;
using vexa_test::Bytes;

namespace {

// SetUp binds this number to the pseudo-terminal and TearDown unbinds it. Other tests here show 32
// and above, and -1, being refused.
constexpr int kPort = 7;

using vexa_test::NoUsb;

// The port binding and the link state belong to the library and outlive a test, so the fixture
// resets both before and after. The peer's slave path stands in for the port's own device.
class SerialLink : public ::testing::Test {
 protected:
  void SetUp() override {
    vexdrv::reset_link_state();
    ASSERT_EQ(vexdrv_bind_serial_port(kPort, peer.slave_path().c_str()), RS_OK);
  }
  void TearDown() override {
    // Zero means nothing was opened or the test has already closed it, and negative values are
    // statuses, so neither may reach close_device.
    if (handle > 1) close_device(handle);
    vexdrv_bind_serial_port(kPort, nullptr);
    vexdrv::reset_link_state();
  }
  // The reply has to be scripted before open_device runs, because the open itself sends a version
  // request and waits for the answer. A failed ASSERT in here leaves this helper but not the
  // calling test.
  void open_reader(int32_t baud = 115200) {
    peer.reply_ok(bytes("56 45 58 41"));  // version "VEXA"
    handle = open_device(kPort, baud);
    // The handle is the port's file descriptor, as the fcntl and ioctl calls below rely on, so a
    // real one lies above the standard streams 0 to 2.
    ASSERT_GT(handle, 2);
    // Once the peer has recorded the probe, tests that count payloads start from a known number:
    // one.
    ASSERT_TRUE(peer.wait_for_commands(1));
  }
  NoUsb no_usb;
  vexa_test::PtyPeer peer;
  int32_t handle = 0;
};

TEST_F(SerialLink, OpenProbesWithVersionAndConfiguresTheLine) {
  open_reader(115200);
  EXPECT_EQ(peer.payloads().at(0), bytes("00 01 00"));
  EXPECT_EQ(vexdrv::link_state().channel, &vexdrv::serial_channel);
  // The probe runs with a much shorter timeout; this checks that the normal 5 s is back in place
  // after a successful open.
  EXPECT_EQ(vexdrv::link_state().link_timeout_ms, 5000u);
  EXPECT_EQ(vexdrv::link_state().poll_interval_ms, 100u);
  termios t = peer.line_settings();
  EXPECT_EQ(cfgetospeed(&t), B115200);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_FALSE(t.c_cflag & PARENB);
  EXPECT_FALSE(t.c_cflag & CSTOPB);
  EXPECT_FALSE(t.c_cflag & CRTSCTS);
  // Frames are binary, so the terminal layer must not interpret them. Software flow control would
  // swallow data bytes 11 and 13, canonical mode would hold input back until a newline, and output
  // processing could turn a 0A, such as the one ending the beep command, into 0D 0A.
  EXPECT_FALSE(t.c_iflag & (IXON | IXOFF));
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));
  EXPECT_FALSE(t.c_oflag & OPOST);
  int fdflags = fcntl(handle, F_GETFD);
  // Without this flag a program started by the host process would inherit the descriptor and keep
  // the port open.
  EXPECT_TRUE(fdflags & FD_CLOEXEC);
}

// The last two rows, 4800 and 0, are the fallback cases: the open succeeds, but the line runs at
// 9600.
TEST_F(SerialLink, OpensAtTheRateAskedForAndUnknownRatesAt9600) {
  struct Case {
    int32_t baud;
    speed_t line;
  } cases[] = {{9600, B9600},     {19200, B19200}, {38400, B38400}, {57600, B57600},
               {115200, B115200}, {4800, B9600},   {0, B9600}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.baud);
    open_reader(c.baud);
    termios t = peer.line_settings();
    EXPECT_EQ(cfgetospeed(&t), c.line);
    EXPECT_EQ(cfgetispeed(&t), c.line);
    close_device(handle);
    // Keeps TearDown from closing the same number again, which by then could belong to another
    // descriptor.
    handle = 0;
  }
}

TEST_F(SerialLink, DeviceCommandsByteForByte) {
  open_reader();
  uint8_t b[256] = {};
  struct Case {
    const char *name;
    std::function<int16_t()> call;
    // Data the peer returns with an OK status; unused for calls that are refused before sending.
    Bytes reply_data;
    const char *payload;  // nullptr: nothing may be sent
    int16_t status;
  };
  // EEPROM addresses go out as 16-bit word numbers with an even byte count. Reading 4 bytes at 3
  // covers bytes 2 to 7, so it asks for word 1, length 6; reading 3 bytes at 4 asks for word 2,
  // length 4. A range ending past 200 is refused, as with 3 + 200, and so is length 0. Beep sends
  // its arguments in reverse: 3, then 20 (14), then 10 (0A).
  const Case cases[] = {
      {"beep 10 20 3", [&] { return dev_beep(handle, 10, 20, 3); }, {}, "00 02 00 03 14 0A", RS_OK},
      {"LED on", [&] { return dev_disp(handle, 0xC0); }, {}, "00 03 00 C0", RS_OK},
      {"baud code 4", [&] { return dev_setbaud(handle, 4); }, {}, "00 04 00 04", RS_OK},
      {"baud code 5", [&] { return dev_setbaud(handle, 5); }, {}, nullptr, RS_BAD_ARGUMENT},
      {"card state", [&] { return dev_cardstate(handle, b); }, {0x01}, "00 07 00", RS_OK},
      {"write serial AA BB CC",
       [&] {
         // The serial number goes out as a fixed block of 20 bytes: length byte 14, the three
         // given bytes, then 17 zeros. That is why length 21 is refused.
         const uint8_t s[] = {0xAA, 0xBB, 0xCC};
         return dev_writesnr(handle, 3, s);
       },
       {},
       "00 08 00 14 AA BB CC 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
       RS_OK},
      {"write serial length 0", [&] { return dev_writesnr(handle, 0, b); }, {}, nullptr, RS_BAD_ARGUMENT},
      {"write serial length 21", [&] { return dev_writesnr(handle, 21, b); }, {}, nullptr, RS_BAD_ARGUMENT},
      {"read serial 5 asks 6", [&] { return dev_readsnr(handle, 5, b); }, bytes("01 02 03 04 05 06"),
       "00 09 00 06", RS_OK},
      {"read eeprom (3,4)", [&] { return dev_readeeprom(handle, 3, 4, b); }, bytes("10 11 12 13 14 15"),
       "00 0B 00 01 00 06", RS_OK},
      {"read eeprom (4,3)", [&] { return dev_readeeprom(handle, 4, 3, b); }, bytes("20 21 22 23"),
       "00 0B 00 02 00 04", RS_OK},
      {"read eeprom (201,1)",
       [&] { return dev_readeeprom(handle, 201, 1, b); },
       {},
       nullptr,
       RS_BAD_ARGUMENT},
      {"read eeprom (0,0)", [&] { return dev_readeeprom(handle, 0, 0, b); }, {}, nullptr, RS_BAD_ARGUMENT},
      {"write eeprom (3,200)",
       [&] { return dev_writeeeprom(handle, 3, 200, b); },
       {},
       nullptr,
       RS_BAD_ARGUMENT},
      {"write eeprom (200,3)",
       [&] { return dev_writeeeprom(handle, 200, 3, b); },
       {},
       nullptr,
       RS_BAD_ARGUMENT},
      {"reader failure", [&] { return dev_disp(handle, 0); }, {}, "00 03 00 00", -0x6F00},
  };
  // Starts at one, the version probe from the open.
  size_t seen = peer.payloads().size();
  for (const Case &c : cases) {
    // The reader's failure word comes back negated, so 6F00 becomes -0x6F00. Refused calls get no
    // scripted reply, because it would stay queued and answer the following case instead.
    if (c.status == -0x6F00)
      peer.reply_status(0x6F00);
    else if (c.payload)
      peer.reply_ok(c.reply_data);
    EXPECT_EQ(c.call(), c.status) << c.name;
    if (c.payload) {
      ASSERT_TRUE(peer.wait_for_commands(seen + 1)) << c.name;
      EXPECT_EQ(peer.payloads().back(), bytes(c.payload)) << c.name;
      ++seen;
    }
    // For a refused call the count was not advanced, so this also proves that the argument check
    // came before any traffic.
    EXPECT_EQ(peer.payloads().size(), seen) << c.name << ": nothing else sent";
  }
}

TEST_F(SerialLink, OutputsOfReadCommands) {
  open_reader();
  uint8_t out[8];
  // EE occurs in none of the replies, so a surviving EE marks a byte the call did not write.
  std::memset(out, 0xEE, sizeof out);
  peer.reply_ok(bytes("01 02 03 04 05 06"));
  ASSERT_EQ(dev_readsnr(handle, 5, out), RS_OK);
  // Six bytes were requested to keep the count even, but the caller asked for five; the sixth must
  // not spill into the buffer.
  EXPECT_EQ(Bytes(out, out + 6), bytes("01 02 03 04 05 EE"));

  std::memset(out, 0xEE, sizeof out);
  peer.reply_ok(bytes("10 11 12 13 14 15"));
  ASSERT_EQ(dev_readeeprom(handle, 3, 4, out), RS_OK);
  // The reply covers bytes 2 to 7. The 10 for byte 2 and the 15 for byte 7 are dropped, leaving
  // the four bytes from address 3.
  EXPECT_EQ(Bytes(out, out + 5), bytes("11 12 13 14 EE"));

  peer.reply_ok(bytes("20 21 22 23"));
  ASSERT_EQ(dev_readeeprom(handle, 4, 3, out), RS_OK);
  // The buffer was not refilled, so the 14 left in out[3] by the previous read shows that the
  // padding byte 23 was not copied.
  EXPECT_EQ(Bytes(out, out + 4), bytes("20 21 22 14"));

  uint8_t version[100];
  // A non-zero start value shows that a failed get_version sets the length to 0 rather than
  // leaving it alone.
  uint8_t len = 9;
  peer.reply_status(0x6A82);
  EXPECT_EQ(get_version(handle, &len, version), -27266);
  EXPECT_EQ(len, 0);
  uint8_t state = 0x77;
  peer.reply_status(0x0013);
  EXPECT_EQ(dev_cardstate(handle, &state), RS_BAD_ARGUMENT);  // reader word 0013 reads as -19
  // Unlike the version length, the card state output keeps its old value on failure.
  EXPECT_EQ(state, 0x77);
}

// Writes go out in whole 16-bit words. When a range starts or ends inside a word, the library
// first reads what it needs and puts the neighbouring bytes back unchanged.
TEST_F(SerialLink, EepromWritesKeepTheNeighbouringBytes) {
  open_reader();
  struct Case {
    uint16_t address, length;
    Bytes data;
    const char *read_payload;  // preparatory read, or nullptr
    Bytes read_reply;
    const char *write_payload;
  };
  // Writing 2 bytes at 3 touches words 1 and 2, so bytes 2 to 5 are read as 22 33 44 55, the
  // middle two are replaced, and 22 AA BB 55 goes out. Writing 3 bytes at 4 starts on a word
  // boundary, so just the last word is read, to keep its 77.
  const Case cases[] = {
      {2, 2, bytes("AA BB"), nullptr, {}, "00 0A 00 01 00 02 AA BB"},
      {4, 3, bytes("AA BB CC"), "00 0B 00 03 00 02", bytes("66 77"), "00 0A 00 02 00 04 AA BB CC 77"},
      {3, 1, bytes("AA"), "00 0B 00 01 00 02", bytes("22 33"), "00 0A 00 01 00 02 22 AA"},
      {3, 2, bytes("AA BB"), "00 0B 00 01 00 04", bytes("22 33 44 55"), "00 0A 00 01 00 04 22 AA BB 55"},
  };
  for (const Case &c : cases) {
    size_t before = peer.payloads().size();
    // Replies are used in the order they are queued, so the read's data must come before the
    // write's acknowledgement.
    if (c.read_payload) peer.reply_ok(c.read_reply);
    peer.reply_ok();
    ASSERT_EQ(dev_writeeeprom(handle, c.address, c.length, c.data.data()), RS_OK) << c.write_payload;
    size_t expected = before + (c.read_payload ? 2 : 1);
    ASSERT_TRUE(peer.wait_for_commands(expected));
    auto p = peer.payloads();
    ASSERT_EQ(p.size(), expected);
    if (c.read_payload) {
      EXPECT_EQ(p[before], bytes(c.read_payload));
    }
    EXPECT_EQ(p.back(), bytes(c.write_payload));
  }
  // A failed preparatory read writes nothing: the next command on the line
  // follows the read directly.
  size_t before = peer.payloads().size();
  peer.reply_status(0x6400);
  EXPECT_EQ(dev_writeeeprom(handle, 3, 2, bytes("AA BB").data()), -0x6400);
  uint8_t len = 0, version[100];
  // This call serves as a marker: a write sent despite the failed read would show up in front of
  // it. No reply is scripted, and the peer still acknowledges.
  ASSERT_EQ(get_version(handle, &len, version), RS_OK);
  ASSERT_TRUE(peer.wait_for_commands(before + 2));
  const auto p = peer.payloads();
  ASSERT_EQ(p.size(), before + 2);
  EXPECT_EQ(p[before], bytes("00 0B 00 01 00 04"));
  EXPECT_EQ(p[before + 1], bytes("00 01 00"));
}

TEST_F(SerialLink, SilentPortGivesNoReaderQuicklyAndIsClosedAgain) {
  const vexa_test::ProbeWindow product_window{vexdrv::kProbeWindowMs};
  peer.reply_silence();
  auto t0 = std::chrono::steady_clock::now();
  // Zero means no reader answered, as opposed to the negative statuses for a port that could not
  // be opened. The fixture's handle stays 0, so TearDown has nothing to close.
  EXPECT_EQ(open_device(kPort, 9600), 0);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  // The probe waits one short link timeout (100 ms); probing with the
  // normal 5 s timeout is the fault this bound catches, not a slow machine.
  EXPECT_LT(ms, 4000) << "an empty port is given up after one short link timeout";
  // The short probe timeout must be undone on the failure path too.
  EXPECT_EQ(vexdrv::link_state().link_timeout_ms, 5000u);
  // Closed again: the port can be taken exclusively.
  int fd = ::open(peer.slave_path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  // An flock lock belongs to the open file description, so a descriptor leaked by open_device
  // would block this one even within the same process.
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

TEST_F(SerialLink, ReplyBreakingOffMidFrameGivesNoEndByte) {
  open_reader();
  vexdrv::set_link_timeouts(200, 100);  // keep the test short
  // The first reply begins with the start byte 02 and then stops. The other two never deliver an
  // 02: one is silence, the other a frame with FF in its place.
  const struct {
    const char *reply;  // nullptr: silence
    int16_t status;
  } cases[] = {
      {"02 00 05 00 00", RS_NO_END_BYTE},
      {nullptr, RS_NO_START_BYTE},
      {"FF 00 03 00 00 00 00 03", RS_NO_START_BYTE},
  };
  for (const auto &c : cases) {
    if (c.reply)
      peer.reply_raw(bytes(c.reply));
    else
      peer.reply_silence();
    // The 200 ms start once the peer has answered, however late it runs.
    const size_t answered = peer.answered() + 1;
    vexa_test::HeldClock clock([&] { return peer.answered() >= answered; });
    // Declared after the clock, so it is destroyed first and the library is not left with a clock
    // that no longer exists.
    const vexa_test::ClockInstalled installed(clock);
    uint8_t len = 0, version[100];
    EXPECT_EQ(get_version(handle, &len, version), c.status) << (c.reply ? c.reply : "silence");
  }
}

// The other end of the line goes away while the reader is asked (vexsim
// killed, an adapter pulled): the link fails at once with its reason, as an
// unplugged USB reader does, instead of reading nothing until the timeout.
TEST_F(SerialLink, ALineThatHangsUpFailsAtOnceWithTheReason) {
  open_reader();
  peer.reply_hang_up();
  // The link timeout starts once the line has hung up; then only that
  // timeout, or the hang-up itself, can end the wait.
  vexa_test::HeldClock clock([&] { return peer.hung_up(); });
  const vexa_test::ClockInstalled installed(clock);
  vexdrv::set_link_timeouts(200, 0);
  uint8_t len = 0, version[100];
  EXPECT_EQ(get_version(handle, &len, version), RS_SERIAL_READ_FAILED);
  EXPECT_EQ(vexdrv_last_failure(), VEXDRV_FAIL_IO);
  const std::string reason = vexdrv_last_error();
  EXPECT_NE(reason.find("the line hung up"), std::string::npos) << reason;
  EXPECT_NE(reason.find(peer.slave_path()), std::string::npos) << reason;
  // The next command finds the line gone as well.
  EXPECT_LT(get_version(handle, &len, version), 0);
}

TEST_F(SerialLink, StaleInputIsPurgedBeforeTheNextCommand) {
  open_reader();
  peer.write_now(bytes("02 00 04 00 00 00 99 99 03"));  // an old reply nobody read
  // Waiting in the port's input queue before the command goes out.
  ASSERT_TRUE(vexa_test::WaitUntil([&] {
    int queued = 0;
    // Nine is the full length of the stale frame. Sending earlier could let part of it arrive
    // after the purge.
    return ioctl(handle, FIONREAD, &queued) == 0 && queued == 9;
  }));
  peer.reply_ok(bytes("42"));
  uint8_t len = 0, version[100];
  ASSERT_EQ(get_version(handle, &len, version), RS_OK);
  EXPECT_EQ(len, 1);
  // The stale frame carries 99 where the fresh reply carries 42, so this value tells which of the
  // two was read.
  EXPECT_EQ(version[0], 0x42);
}

TEST(SerialOpen, PortNumbersAndFailures) {
  NoUsb no_usb;
  vexdrv::reset_link_state();
  // 32 is the first number past the valid range; the last valid one, 31, is opened further down.
  for (int32_t port : {32, 255, -1}) {
    EXPECT_EQ(open_device(port, 9600), RS_BAD_ARGUMENT) << port;
    EXPECT_EQ(vexdrv::link_state().channel, nullptr);
  }
  EXPECT_EQ(vexdrv_bind_serial_port(32, "/dev/null"), RS_BAD_ARGUMENT);

  // Binding accepts a path without opening it, so a missing device is reported by open_device.
  ASSERT_EQ(vexdrv_bind_serial_port(3, "/nonexistent/ttyVEXA"), RS_OK);
  EXPECT_EQ(open_device(3, 9600), RS_PORT_OPEN_FAILED);
  ASSERT_EQ(vexdrv_bind_serial_port(3, "/dev/null"), RS_OK);  // not a terminal
  // /dev/null opens, but it has no terminal settings to read, which gives a different status from
  // a failed open.
  EXPECT_EQ(open_device(3, 9600), RS_PORT_STATE_FAILED);

  vexa_test::PtyPeer peer;
  ASSERT_EQ(vexdrv_bind_serial_port(3, peer.slave_path().c_str()), RS_OK);
  // Another program holds the port.
  int ready[2];
  // The pipe carries the child's verdict back, so the parent does not try the port before the lock
  // is held.
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    int fd = ::open(peer.slave_path().c_str(), O_RDWR | O_NOCTTY);
    // An 'n' is reported as well, so that a failed lock ends the test at the check below instead
    // of leaving the parent blocked in read.
    char ok = (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    // Holds the lock until the parent kills the child. The child must not return from here, or it
    // would run the rest of the test a second time.
    pause();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  EXPECT_EQ(open_device(3, 9600), RS_PORT_IN_USE);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  // A held port is turned away before any byte goes out on it.
  EXPECT_TRUE(peer.payloads().empty());
  vexdrv_bind_serial_port(3, nullptr);
  vexdrv::reset_link_state();
}

// The path each open asks the platform for, with no port behind any of them.
class PathRecorder : public vexa_test::NoSerial {
 public:
  PathRecorder() { vexdrv::set_serial_backend(this); }
  ~PathRecorder() override { vexdrv::set_serial_backend(nullptr); }
  int open(const char *path, uint32_t, uint32_t) override {
    paths.emplace_back(path);
    return RS_PORT_OPEN_FAILED;
  }
  std::vector<std::string> paths;
};

TEST(SerialOpen, PortNumberNOpensTtySnUnlessBound) {
  NoUsb no_usb;
  PathRecorder serial;
  vexdrv::reset_link_state();
  for (int32_t port : {0, 1, 9, 31}) {
    serial.paths.clear();
    EXPECT_EQ(open_device(port, 9600), RS_PORT_OPEN_FAILED);
    // Comparing the whole list also proves that there was a single attempt, with no fallback to a
    // second path.
    EXPECT_EQ(serial.paths, std::vector<std::string>{"/dev/ttyS" + std::to_string(port)}) << port;
  }
  ASSERT_EQ(vexdrv_bind_serial_port(9, "/dev/ttyUSB3"), RS_OK);
  serial.paths.clear();
  open_device(9, 9600);
  open_device(8, 9600);  // its neighbours keep their own
  open_device(10, 9600);
  EXPECT_EQ(serial.paths, (std::vector<std::string>{"/dev/ttyUSB3", "/dev/ttyS8", "/dev/ttyS10"}));
  // A NULL path gives the port its own device back.
  ASSERT_EQ(vexdrv_bind_serial_port(9, nullptr), RS_OK);
  serial.paths.clear();
  open_device(9, 9600);
  EXPECT_EQ(serial.paths, std::vector<std::string>{"/dev/ttyS9"});
  vexdrv::reset_link_state();
}

TEST(SerialOpen, StatusNamesAndTexts) {
  // The last two rows are values without a name of their own: both a large reader word and a small
  // number such as -2 fall back to READER_STATUS.
  struct Case {
    int16_t status;
    const char *name, *text;
  } cases[] = {
      {0, "RS_OK", "success"},
      {-17, "RS_USB_TIMEOUT", "no reply report from the USB reader in time"},
      {-19, "RS_BAD_ARGUMENT", "argument out of range"},
      {-20, "RS_PORT_IN_USE", "serial port held by another program"},
      {-34, "RS_NO_START_BYTE", "no reply from the reader"},
      {-66, "RS_PIN_TIMEOUT_NOT_SET", "PIN pad timeout not set"},
      {-27266, "READER_STATUS", "reader reported a failure"},  // the reader's word 6A82
      {-2, "READER_STATUS", "reader reported a failure"},
  };
  for (const Case &c : cases) {
    // STREQ compares the characters; EXPECT_EQ on two char pointers would compare addresses.
    EXPECT_STREQ(vexdrv_status_name(c.status), c.name) << c.status;
    EXPECT_STREQ(vexdrv_status_text(c.status), c.text) << c.status;
  }
}

}  // namespace
