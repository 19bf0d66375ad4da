// PIN pad end to end against the virtual reader's pad and its scripted
// member, on the fake clock: a 20-second entry passes in microseconds.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "cards/pinpad.h"
#include "fake_clock.h"
#include "link/link_state.h"
#include "platform/clock.h"
#include "sim/pinpad.h"
#include "sim/status_words.h"
#include "sim/usb_endpoint.h"
#include "sim/virtual_reader.h"
#include "vexdrv.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vexsim::MemberAction;

int16_t reader_failure(uint16_t status_word) {
  return static_cast<int16_t>(-status_word);
}

Bytes from_hex(const char *text) {
  const size_t n = std::strlen(text) / 2;
  Bytes out(n + 1);  // asc_hex closes with a 0x00
  EXPECT_EQ(asc_hex(text, out.data(), static_cast<uint32_t>(n)), 0);
  out.resize(n);
  return out;
}

MemberAction types(const char *pin, uint32_t after_ms) {
  return {MemberAction::type_pin, pin, after_ms};
}

class PinpadSim : public ::testing::Test {
 protected:
  void SetUp() override {
    vexdrv::reset_pinpad_state();
    handle = open_device(0, 115200);
    ASSERT_GT(handle, 1);
  }
  void TearDown() override { close_device(handle); }

  // The member-card device's set-up sequence.
  void member_setup() {
    set_kb_type(1);
    ASSERT_EQ(zq_kb_open(0, 115200), 0);
    ASSERT_EQ(zq_kb_settimeout(handle, 20), 0);
    ASSERT_EQ(zq_kb_setpasslen(handle, 6), 0);
    ASSERT_EQ(zq_kb_downloadmainkey(handle, 0, 0, "0123456789ABCDEF"), 0);
    ASSERT_EQ(zq_kb_downloaduserkey(handle, 0, 0, 0, "FEDCBA9876543210"), 0);
    ASSERT_EQ(zq_kb_activekey(handle, 0, 0), 0);
  }
  uint32_t now() { return clock.tick_ms(); }

  // Every reading of the tick costs a millisecond, as every feature request
  // does on a real bus. After zq_kb_settimeout the link polls with no pause,
  // and the in-process endpoint does not move time on a refused request, so a
  // clock that only moves on sleep would never reach the reply's time.
  vexa_test::ScopedFakeClock stepping{1};
  vexa_test::FakeClock &clock = *stepping;
  vexsim::VirtualReader reader;
  vexsim::UsbEndpoint usb{reader};
  int32_t handle = 0;
};

TEST_F(PinpadSim, MemberTypesThePin) {
  member_setup();
  EXPECT_EQ(reader.pinpad().timeout_s(), 20);
  EXPECT_EQ(reader.pinpad().pin_length(), 6);
  reader.pinpad().queue(types("123456", 3000));

  uint8_t pin[16] = {};
  const uint32_t start = now();
  ASSERT_EQ(zq_kb_getpin(handle, 1, pin), 0);
  EXPECT_STREQ(reinterpret_cast<char *>(pin), "123456");
  EXPECT_GE(now() - start, 3000u);
  EXPECT_EQ(reader.pinpad().last_prompt, "enter PIN");
  EXPECT_EQ(zq_kb_close(handle), 0);
}

// Typing for 15 s outlasts the ordinary 5 s link timeout; only the raised
// one lets the reply through. open_device puts the ordinary one back.
TEST_F(PinpadSim, SlowMemberNeedsTheRaisedLinkTimeout) {
  member_setup();
  reader.pinpad().queue(types("654321", 15000));
  uint8_t pin[16] = {};
  ASSERT_EQ(zq_kb_getpin(handle, 2, pin), 0);
  EXPECT_STREQ(reinterpret_cast<char *>(pin), "654321");
  EXPECT_EQ(reader.pinpad().last_prompt, "enter PIN again");

  close_device(handle);
  handle = open_device(0, 115200);
  ASSERT_GT(handle, 1);
  EXPECT_EQ(vexdrv::link_state().link_timeout_ms, 5000u);
  reader.pinpad().queue(types("111111", 15000));
  const uint32_t start = now();
  EXPECT_EQ(zq_kb_getpin(handle, 1, pin), RS_USB_TIMEOUT);
  EXPECT_LT(now() - start, 15000u);
}

TEST_F(PinpadSim, KeypadTimeoutComesFromThePadNotTheLink) {
  member_setup();
  reader.pinpad().queue({MemberAction::let_time_out, "", 0});
  uint8_t pin[16] = {};
  const uint32_t start = now();
  EXPECT_EQ(zq_kb_getpin(handle, 1, pin), reader_failure(vexsim::sw::kPinTimeout));
  const uint32_t waited = now() - start;
  EXPECT_GE(waited, 20000u);
  EXPECT_LT(waited, 21000u);
  EXPECT_EQ(pin[0], 0);

  reader.pinpad().queue({MemberAction::cancel, "", 1500});
  EXPECT_EQ(zq_kb_getpin(handle, 1, pin), reader_failure(vexsim::sw::kPinCancelled));
}

TEST_F(PinpadSim, NothingReachesThePadBeforeTimeoutAndLength) {
  reader.clear_frames();
  uint8_t pin[16] = {};
  EXPECT_EQ(zq_kb_getpin(handle, 1, pin), RS_PIN_TIMEOUT_NOT_SET);
  ASSERT_EQ(zq_kb_settimeout(handle, 6), 0);
  EXPECT_EQ(zq_kb_getpin(handle, 1, pin), RS_PIN_LENGTH_NOT_SET);
  EXPECT_EQ(reader.frames().size(), 1u);
}

TEST_F(PinpadSim, BuiltInKeypadAndDetachedPad) {
  member_setup();
  reader.pinpad().external_attached = false;
  uint8_t pin[16] = {};
  EXPECT_EQ(zq_kb_getpin(handle, 1, pin), reader_failure(vexsim::sw::kUnitAbsent));
  set_kb_type(0);
  reader.pinpad().queue(types("2468", 1000));
  ASSERT_EQ(zq_kb_getpin(handle, 1, pin), 0);
  EXPECT_STREQ(reinterpret_cast<char *>(pin), "2468");
}

// The pad's block (ISO 9564 format 0 under the work key) opened again on the
// host with pwd_decrypt and the PAN field taken off.
struct BlockCase {
  const char *name;
  int32_t algorithm;
  const char *key;
};

TEST_F(PinpadSim, EncryptedPinBlockOpensWithPwdDecrypt) {
  const BlockCase cases[] = {
      {"DES work key", 0, "133457799BBCDFF1"},
      {"triple-DES work key", 1, "0123456789ABCDEFFEDCBA9876543210"},
  };
  member_setup();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(zq_kb_downloaduserkey_nb(handle, c.algorithm, 0, 3, c.key), 0);
    ASSERT_EQ(zq_kb_activekey(handle, 0, 3), 0);
    reader.pinpad().queue(types("1234", 2000));
    char block[33] = {};
    ASSERT_EQ(zq_kb_getenpin(handle, 1, "123456789012", block), 0);
    ASSERT_EQ(std::strlen(block), 16u);

    const Bytes cipher = from_hex(block);
    std::array<uint8_t, 8> clear{};
    ASSERT_EQ(pwd_decrypt(cipher.data(), 8, clear.data()), 0);
    const Bytes pan = from_hex(
        "000012345678"
        "9012");
    for (size_t i = 0; i < 8; ++i) clear[i] ^= pan[i];
    EXPECT_EQ(Bytes(clear.begin(), clear.end()), from_hex("041234FFFFFFFFFF"));

    // The _nb form names its key itself and carries no card number.
    reader.pinpad().queue(types("987654", 2000));
    ASSERT_EQ(zq_kb_getenpin_nb(handle, 2, 3, block), 0);
    const Bytes cipher_nb = from_hex(block);
    ASSERT_EQ(pwd_decrypt(cipher_nb.data(), 8, clear.data()), 0);
    EXPECT_EQ(Bytes(clear.begin(), clear.end()), from_hex("06987654FFFFFFFF"));
  }
}

}  // namespace
