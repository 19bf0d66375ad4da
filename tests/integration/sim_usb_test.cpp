// The library's USB path end to end against the in-process endpoint of the
// virtual reader, on the fake clock: open, device commands, LCD, a PIN entry
// that takes the member's typing time, and a keypad timeout.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "crypto/des.h"
#include "fake_clock.h"
#include "link/link_state.h"
#include "platform/clock.h"
#include "sim/usb_endpoint.h"
#include "sim/virtual_reader.h"
#include "vexdrv.h"

namespace {

using vexsim::Bytes;
using vexsim::MemberAction;

class SimUsb : public ::testing::Test {
 protected:
  void SetUp() override {
    vexdrv::reset_link_state();
    handle = open_device(0, 115200);
    ASSERT_GT(handle, 1);
  }
  void TearDown() override { close_device(handle); }

  void pad_ready(uint8_t seconds) {
    set_kb_type(1);
    ASSERT_EQ(zq_kb_settimeout(handle, seconds), 0);
    ASSERT_EQ(zq_kb_setpasslen(handle, 6), 0);
  }

  // Time moves only on sleep: the endpoint's refused polls must let it pass.
  vexa_test::ScopedFakeClock clock;
  vexsim::VirtualReader reader;
  vexsim::UsbEndpoint usb{reader};
  int32_t handle = 0;
};

TEST_F(SimUsb, DeviceCommandsReachTheReader) {
  uint8_t len = 0, version[100] = {};
  ASSERT_EQ(get_version(handle, &len, version), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(version), len), reader.units().version);

  EXPECT_EQ(dev_beep(handle, 10, 20, 3), 0);
  ASSERT_EQ(reader.units().beeps.size(), 1u);
  EXPECT_EQ(reader.units().beeps[0].duration, 10);
  EXPECT_EQ(dev_disp(handle, 0xC0), 0);
  EXPECT_EQ(reader.units().led, 0xC0);

  const uint8_t sn[5] = {'H', 'O', 'T', 'E', 'L'};
  ASSERT_EQ(dev_writesnr(handle, 5, sn), 0);
  uint8_t back[5] = {};
  ASSERT_EQ(dev_readsnr(handle, 5, back), 0);
  EXPECT_EQ(std::memcmp(back, sn, 5), 0);

  // Odd address and length: the library widens to words, the reader keeps the neighbours.
  const uint8_t data[3] = {0xAA, 0xBB, 0xCC};
  ASSERT_EQ(dev_writeeeprom(handle, 3, 3, data), 0);
  uint8_t e[6] = {};
  ASSERT_EQ(dev_readeeprom(handle, 2, 6, e), 0);
  EXPECT_EQ(Bytes(e, e + 6), (Bytes{0xFF, 0xAA, 0xBB, 0xCC, 0xFF, 0xFF}));

  uint8_t state = 0xEE;
  ASSERT_EQ(dev_cardstate(handle, &state), 0);
  EXPECT_EQ(state, 0x01);

  ASSERT_EQ(lcd_display_string(handle, 0, 0, 2, reinterpret_cast<const uint8_t *>("OK")), 0);
  EXPECT_FALSE(reader.lcd().blank());
  ASSERT_EQ(lcd_clear(handle), 0);
  EXPECT_TRUE(reader.lcd().blank());
  EXPECT_EQ(reader.frames().front(), (Bytes{0x00, 0x01, 0x00}));  // open_device's probe
}

TEST_F(SimUsb, PinArrivesAfterTheMemberHasTyped) {
  pad_ready(20);
  reader.pinpad().queue({MemberAction::type_pin, "123456", 4000});
  const uint32_t before = clock->tick_ms();
  uint8_t pin[16] = {};
  ASSERT_EQ(zq_kb_getpin(handle, 1, pin), 0);
  EXPECT_STREQ(reinterpret_cast<char *>(pin), "123456");
  EXPECT_GE(clock->tick_ms() - before, 4000u);
  EXPECT_LT(clock->tick_ms() - before, 5000u);
  EXPECT_GT(usb.polls_refused, 0u);  // the library really polled while the member typed
}

TEST_F(SimUsb, KeypadTimeoutAndCancelAreReaderFailures) {
  pad_ready(6);
  reader.pinpad().queue({MemberAction::let_time_out, "", 0});
  reader.pinpad().queue({MemberAction::cancel, "", 1500});
  uint8_t pin[16] = {};
  const uint32_t before = clock->tick_ms();
  EXPECT_EQ(zq_kb_getpin(handle, 1, pin), static_cast<int16_t>(-vexsim::sw::kPinTimeout));
  const uint32_t waited = clock->tick_ms() - before;
  EXPECT_GE(waited, 6000u);
  EXPECT_LT(waited, 7000u);  // within the library's stretched link timeout
  EXPECT_EQ(zq_kb_getpin(handle, 1, pin), static_cast<int16_t>(-vexsim::sw::kPinCancelled));
  EXPECT_EQ(pin[0], 0);
}

TEST_F(SimUsb, EncryptedPinBlockWithDownloadedKeys) {
  pad_ready(20);
  ASSERT_EQ(zq_kb_downloadmainkey(handle, 0, 0, "1122334455667788"), 0);
  // The work key travels encrypted under the main key; this is E(main, 0123456789ABCDEF).
  const uint8_t main_key[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  const uint8_t work[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  uint8_t enc[8];
  vexdrv::des_ecb(std::span<const uint8_t, 8>(main_key), work, enc, 8, vexdrv::DesDirection::encrypt);
  char text[17];
  for (int i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02X", enc[i]);
  ASSERT_EQ(zq_kb_downloaduserkey(handle, 0, 0, 2, text), 0);
  ASSERT_EQ(zq_kb_activekey(handle, 0, 2), 0);
  reader.pinpad().queue({MemberAction::type_pin, "123456", 800});
  char block[17] = {};
  ASSERT_EQ(zq_kb_getenpin(handle, 1, "123456789012", block), 0);
  uint8_t got[8], clear[8];
  for (int i = 0; i < 8; ++i)
    got[i] = static_cast<uint8_t>(std::stoi(std::string(block + 2 * i, 2), nullptr, 16));
  vexdrv::des_ecb(std::span<const uint8_t, 8>(work), got, clear, 8, vexdrv::DesDirection::decrypt);
  EXPECT_EQ(Bytes(clear, clear + 8), (Bytes{0x06, 0x12, 0x26, 0x62, 0xA9, 0x87, 0x6F, 0xED}));
}

TEST_F(SimUsb, LongFramesTravelInSeveralReports) {
  // 200 EEPROM bytes: the write frame is 211 bytes, the read reply 208; then a 4-report LCD frame.
  uint8_t data[200];
  for (int i = 0; i < 200; ++i) data[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(dev_writeeeprom(handle, 0, 200, data), 0);
  uint8_t back[200] = {};
  ASSERT_EQ(dev_readeeprom(handle, 0, 200, back), 0);
  EXPECT_EQ(std::memcmp(back, data, 200), 0);
  const size_t before = usb.reports_set;
  ASSERT_EQ(lcd_display_string(handle, 3, 0, 16, reinterpret_cast<const uint8_t *>("0123456789ABCDEF")), 0);
  EXPECT_EQ(usb.reports_set - before, 2u);  // 6 + 256 payload bytes + 5 = 267-byte frame
  EXPECT_EQ(reader.frames().back().size(), 6u + 256);
}

TEST_F(SimUsb, DiscoverySkipsTheOtherDevicesAndClosesThem) {
  // A mouse and the reader's keypad interface (reader IDs, no feature report)
  // come first; the library opens and closes both before the reader.
  close_device(handle);
  const size_t opens = usb.opens;
  handle = open_device(0, 115200);
  ASSERT_GT(handle, 1);
  EXPECT_EQ(usb.opens - opens, vexsim::UsbEndpoint::kDevices);
  EXPECT_EQ(usb.open_descriptors(), 1u);
  EXPECT_EQ(vexdrv::link_state().feature_report_length, vexsim::UsbEndpoint::kReportLength);
  uint8_t len = 0, version[100] = {};
  EXPECT_EQ(get_version(handle, &len, version), 0);
  EXPECT_EQ(usb.reports_refused, 0u);
}

TEST_F(SimUsb, OnlyReportsOfTheAnnouncedLengthAreTaken) {
  const size_t frames = reader.frames().size();  // the version probe of open_device
  // A frame that would be heard, were its report of the right length.
  std::array<uint8_t, vexsim::UsbEndpoint::kReportLength + 1> longer{6,    0x02, 0x00, 0x03, 0x00,
                                                                     0x01, 0x00, 0x01, 0x03};
  EXPECT_FALSE(usb.set_feature(handle, longer));
  EXPECT_FALSE(usb.set_feature(handle, std::span<const uint8_t>(longer.data(), 64)));
  EXPECT_FALSE(usb.get_feature(handle, std::span<uint8_t>(longer.data(), 64)));
  EXPECT_EQ(usb.reports_refused, 3u);
  EXPECT_EQ(reader.frames().size(), frames);
  uint8_t len = 0, version[100] = {};
  EXPECT_EQ(get_version(handle, &len, version), 0);  // the library's own reports fit
}

TEST_F(SimUsb, LibraryCopesWithMalformedReplies) {
  uint8_t state = 0xEE;
  // A failure carrying data: the status comes back, nothing is copied.
  reader.inject({vexsim::ReplyFault::failed_with_data, 0, 0});
  EXPECT_EQ(dev_cardstate(handle, &state), -0x0112);
  EXPECT_EQ(state, 0xEE);
  // A nonzero third header byte is not the library's business.
  reader.inject({vexsim::ReplyFault::third_byte, 0, 0x5A});
  EXPECT_EQ(dev_cardstate(handle, &state), 0);
  EXPECT_EQ(state, 0x01);
  // Status words of 8000 and above wrap to positive values, still failures.
  state = 0xEE;
  for (const auto &[word, status] : {std::pair{0x8000, -32768}, {0x9000, 28672}, {0xFFFF, 1}}) {
    reader.inject({vexsim::ReplyFault::status_word, static_cast<uint16_t>(word), 0});
    EXPECT_EQ(dev_cardstate(handle, &state), status) << word;
    EXPECT_EQ(state, 0xEE);
  }
}

TEST_F(SimUsb, UnpluggedReaderIsNotFound) {
  close_device(handle);
  usb.set_present(false);
  EXPECT_EQ(open_device(-1, 9600), -19);  // no USB reader, and no serial port -1
  usb.set_present(true);
  handle = open_device(0, 115200);
  EXPECT_GT(handle, 1);
}

// A fake clock that runs an action once its time has come: something happens
// to the reader while the library waits.
class AlarmClock : public vexa_test::FakeClock {
 public:
  void sleep_ms(uint32_t ms) override {
    FakeClock::sleep_ms(ms);
    if (action_ && static_cast<int32_t>(tick_ms() - at_) >= 0) std::exchange(action_, nullptr)();
  }
  void at(uint32_t tick, std::function<void()> action) {
    at_ = tick;
    action_ = std::move(action);
  }

 private:
  uint32_t at_ = 0;
  std::function<void()> action_;
};

class SimUsbUnplug : public ::testing::Test {
 protected:
  void SetUp() override {
    vexdrv::set_clock(&clock);
    vexdrv::reset_link_state();
    handle = open_device(0, 115200);
    ASSERT_GT(handle, 1);
  }
  void TearDown() override {
    close_device(handle);
    vexdrv::set_clock(nullptr);
  }

  AlarmClock clock;
  vexsim::VirtualReader reader;
  vexsim::UsbEndpoint usb{reader};
  int32_t handle = 0;
};

TEST_F(SimUsbUnplug, UnpluggedReaderFailsTheCallAtOnceAndIsFoundAgain) {
  struct Case {
    const char *name;
    bool keypad_timing;        // zq_kb_settimeout's 21 s timeout and poll interval 0, else 5000/100
    uint32_t unplug_after_ms;  // into the PIN entry; 0: unplugged before the call
    uint32_t fails_within_ms;  // after the unplug
  };
  const Case cases[] = {
      {"unplugged before the call", false, 0, 0},
      {"unplugged while the member types, keypad timing", true, 1500, 1},
      {"unplugged while the member types, default timing", false, 1500, 100 + 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    set_kb_type(1);
    ASSERT_EQ(zq_kb_settimeout(handle, 20), 0);
    ASSERT_EQ(zq_kb_setpasslen(handle, 6), 0);
    if (!c.keypad_timing) vexdrv::set_link_timeouts(5000, 100);
    uint32_t unplugged_at = clock.tick_ms();
    if (c.unplug_after_ms == 0) {
      usb.set_present(false);
    } else {
      // The reader is pulled at that moment; the endpoint learns of it when
      // the sleep crossing it ends, as a real request would find it gone then.
      reader.pinpad().queue({MemberAction::type_pin, "123456", 4000});
      unplugged_at = clock.tick_ms() + c.unplug_after_ms;
      clock.at(unplugged_at, [&] { usb.set_present(false); });
    }
    uint8_t pin[16] = {};
    EXPECT_EQ(zq_kb_getpin(handle, 1, pin), RS_USB_BAD_HANDLE);
    EXPECT_LE(clock.tick_ms() - unplugged_at, c.fails_within_ms);
    EXPECT_EQ(pin[0], 0);

    usb.set_present(true);
    EXPECT_EQ(dev_beep(handle, 1, 1, 1), RS_USB_BAD_HANDLE);  // the old handle stays dead
    EXPECT_EQ(close_device(handle), RS_OK);
    handle = open_device(0, 115200);
    ASSERT_GT(handle, 1);
    uint8_t len = 0, version[100];
    EXPECT_EQ(get_version(handle, &len, version), RS_OK);
  }
}

}  // namespace
