// The serial channel's failures through its backend seam, one case each: the
// port refusing its settings, a write or read failing, and replies whose
// start, end, check byte or length are wrong. Time runs on the fake clock:
// every empty read is one port read timeout.
#include <errno.h>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <optional>

#include "fake_clock.h"
#include "link/exchange.h"
#include "link/link_state.h"
#include "no_hid.h"
#include "platform/serial_backend.h"
#include "recording_reader.h"
#include "scripted_port.h"
#include "vexdrv.h"
#include "vexdrv_linux.h"

using vexa_test::bytes;
using vexa_test::Bytes;

namespace {

constexpr int kPort = 5;
constexpr int kFd = vexa_test::ScriptedPort::kFd;

using vexa_test::ScriptedPort;

class SerialChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    vexdrv::set_clock(&clock);
    vexdrv::set_serial_backend(&port);
    vexdrv::reset_link_state();
    ASSERT_EQ(vexdrv_bind_serial_port(kPort, "/dev/ttyVEXA-scripted"), RS_OK);
  }
  void TearDown() override {
    vexdrv_bind_serial_port(kPort, nullptr);
    vexdrv::reset_link_state();
    vexdrv::set_serial_backend(nullptr);
    vexdrv::set_clock(nullptr);
  }
  vexa_test::FakeClock clock;
  vexa_test::NoUsb no_usb;
  ScriptedPort port{clock};
};

TEST_F(SerialChannel, SettingsRefusedFailTheOpenAsNotSerial) {
  port.open_result = RS_PORT_SETUP_FAILED;
  EXPECT_EQ(open_device(kPort, 9600), RS_PORT_SETUP_FAILED);
  EXPECT_EQ(vexdrv_last_failure(), VEXDRV_FAIL_NOT_SERIAL);
  EXPECT_EQ(vexdrv_last_errno(), EINVAL);
  EXPECT_TRUE(port.written.empty());
}

TEST_F(SerialChannel, FailuresAndBrokenRepliesAfterTheOpen) {
  struct Case {
    const char *name;
    std::optional<Bytes> reply;  // nullopt: the port fails (see the flags)
    bool write_fails, read_fails;
    int16_t status;
    int32_t failure;  // a reply that makes no frame is the line's fault (I/O)
  };
  const Case cases[] = {
      {"write failed", bytes("02 00 03 00 00 00 00 03"), true, false, RS_SERIAL_WRITE_FAILED, VEXDRV_FAIL_IO},
      {"read failed", std::nullopt, false, true, RS_SERIAL_READ_FAILED, VEXDRV_FAIL_IO},
      {"nothing came", Bytes{}, false, false, RS_NO_START_BYTE, VEXDRV_FAIL_TIMEOUT},
      {"no start byte", bytes("03 00 03 00 00 00 00 03"), false, false, RS_NO_START_BYTE, VEXDRV_FAIL_IO},
      {"broken off in the header", bytes("02 00"), false, false, RS_NO_END_BYTE, VEXDRV_FAIL_TIMEOUT},
      {"broken off in the payload", bytes("02 00 03 00 00"), false, false, RS_NO_END_BYTE,
       VEXDRV_FAIL_TIMEOUT},
      {"no end byte", bytes("02 00 03 00 00 00 00 04"), false, false, RS_NO_END_BYTE, VEXDRV_FAIL_IO},
      {"bad check byte", bytes("02 00 03 00 00 00 01 03"), false, false, RS_BAD_CHECKSUM, VEXDRV_FAIL_IO},
      {"payload shorter than its header", bytes("02 00 02 00 00 00 03"), false, false, RS_NO_END_BYTE,
       VEXDRV_FAIL_IO},
      {"empty payload", bytes("02 00 00 00 03"), false, false, RS_NO_END_BYTE, VEXDRV_FAIL_IO},
      {"length beyond any frame", bytes("02 FF FF 00 00 00 00 03"), false, false, RS_NO_END_BYTE,
       VEXDRV_FAIL_IO},
      {"data larger than the caller's area", vexa_test::frame_of(Bytes(3 + 17, 0)), false, false,
       RS_FRAME_TOO_LONG, VEXDRV_FAIL_NONE},
      {"reader status 6A 82", bytes("02 00 03 6A 82 00 E8 03"), false, false, -27266, VEXDRV_FAIL_NONE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    port.write_errno = port.read_errno = 0;
    port.replies = {vexa_test::frame_of(vexa_test::ok_payload(bytes("56 45 58 41")))};  // the probe
    const int32_t handle = open_device(kPort, 115200);
    ASSERT_EQ(handle, kFd);
    port.written.clear();
    port.replies = {c.reply.value_or(Bytes{})};
    if (c.write_fails) port.write_errno = EIO;
    if (c.read_fails) port.read_errno = EIO;
    int32_t len = 99;
    uint8_t reply[16];
    std::memset(reply, 0xEE, sizeof reply);
    EXPECT_EQ(vexdrv::exchange_frame(handle, bytes("00 01 00"), reply, len), c.status);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(reply[0], 0);
    EXPECT_EQ(reply[1], 0xEE);  // nothing copied
    EXPECT_EQ(vexdrv_last_failure(), c.failure);
    if (c.write_fails)
      EXPECT_TRUE(port.written.empty());
    else
      EXPECT_EQ(port.written, bytes("02 00 03 00 01 00 01 03"));
    EXPECT_EQ(close_device(handle), RS_OK);
  }
}

}  // namespace

// Port names as every program of the tree reads them: exact upper case, no
// leading zero, COM1 to COM32.
TEST(ComPortName, NumberOfEachName) {
  const struct {
    const char *name;
    int32_t port;
  } cases[] = {
      {"COM1", 0},   {"COM2", 1},   {"COM10", 9},   {"COM32", 31}, {"COM33", -1},
      {"COM0", -1},  {"COM01", -1}, {"COM100", -1}, {"com2", -1},  {"Com2", -1},
      {"COM", -1},   {"COM-1", -1}, {"COM+2", -1},  {" COM2", -1}, {"COM2 ", -1},
      {"COM2x", -1}, {"USB", -1},   {"", -1},       {nullptr, -1}, {"/dev/ttyS1", -1},
  };
  for (const auto &c : cases) EXPECT_EQ(vexdrv_com_port(c.name), c.port) << (c.name ? c.name : "NULL");
}
