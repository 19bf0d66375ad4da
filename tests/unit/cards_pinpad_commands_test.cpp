// PIN pad: payloads, the order of checks, the process-wide flags and key
// store, host-side decryption, and the link timing it changes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "cards/pinpad.h"
#include "link/link_state.h"
#include "recording_reader.h"
#include "vexdrv.h"

using vexa_test::bytes;
using vexa_test::Bytes;
using vexa_test::RecordingReader;

namespace {

class Pinpad : public ::testing::Test {
 protected:
  void SetUp() override { vexdrv::reset_pinpad_state(); }
  // Both flags set, as after the usual set-up calls.
  void ready() {
    ASSERT_EQ(zq_kb_settimeout(r.handle(), 20), 0);
    ASSERT_EQ(zq_kb_setpasslen(r.handle(), 6), 0);
    r.payloads.clear();
  }
  RecordingReader r;
};

TEST_F(Pinpad, OpenCloseAndActivekeyAreLocal) {
  EXPECT_EQ(zq_kb_open(-5, 0), 0);
  EXPECT_EQ(zq_kb_open(3, 115200), 0);
  EXPECT_EQ(zq_kb_close(0), 0);
  EXPECT_EQ(zq_kb_close(r.handle()), 0);
  EXPECT_EQ(zq_kb_activekey(0, -1, 300), 0);
  EXPECT_EQ(zq_kb_activekey(r.handle(), 2, 3), 0);
  set_kb_type(1);
  EXPECT_TRUE(r.payloads.empty());
  EXPECT_EQ(vexdrv::pinpad_state().active_work_key, 3);
  EXPECT_EQ(vexdrv::pinpad_state().active_main_key, 2);
}

TEST_F(Pinpad, SettimeoutRaisesTheLinkTimeoutForEveryLaterExchange) {
  const uint32_t before = vexdrv::link_state().link_timeout_ms;
  EXPECT_EQ(zq_kb_settimeout(r.handle(), 5), RS_BAD_ARGUMENT);
  EXPECT_EQ(vexdrv::link_state().link_timeout_ms, before);
  EXPECT_TRUE(r.payloads.empty());

  ASSERT_EQ(zq_kb_settimeout(r.handle(), 6), 0);
  EXPECT_EQ(r.payloads.at(0), bytes("C5 01 00 06"));
  EXPECT_EQ(vexdrv::link_state().link_timeout_ms, 7000u);
  EXPECT_EQ(vexdrv::link_state().poll_interval_ms, 0u);

  ASSERT_EQ(zq_kb_settimeout(r.handle(), 20), 0);
  EXPECT_EQ(vexdrv::link_state().link_timeout_ms, 21000u);
  ASSERT_EQ(zq_kb_settimeout(r.handle(), 255), 0);
  EXPECT_EQ(vexdrv::link_state().link_timeout_ms, 256000u);
}

TEST_F(Pinpad, RefusedSettingsChangeNoState) {
  const auto before = vexdrv::link_state();
  r.reply_status(0x0001);
  EXPECT_EQ(zq_kb_settimeout(r.handle(), 20), -1);
  EXPECT_EQ(vexdrv::link_state().link_timeout_ms, before.link_timeout_ms);
  EXPECT_EQ(vexdrv::link_state().poll_interval_ms, before.poll_interval_ms);
  EXPECT_FALSE(vexdrv::pinpad_state().timeout_set);
  r.reply_status(0x0001);
  EXPECT_EQ(zq_kb_setpasslen(r.handle(), 6), -1);
  EXPECT_FALSE(vexdrv::pinpad_state().length_set);
}

TEST_F(Pinpad, SetpasslenRange) {
  EXPECT_EQ(zq_kb_setpasslen(r.handle(), 0), RS_BAD_ARGUMENT);
  EXPECT_EQ(zq_kb_setpasslen(r.handle(), 15), RS_BAD_ARGUMENT);
  EXPECT_TRUE(r.payloads.empty());
  EXPECT_EQ(zq_kb_setpasslen(r.handle(), 1), 0);
  EXPECT_EQ(zq_kb_setpasslen(r.handle(), 14), 0);
  EXPECT_EQ(r.payloads.at(0), bytes("C5 02 00 01"));
  EXPECT_EQ(r.payloads.at(1), bytes("C5 02 00 0E"));
}

TEST_F(Pinpad, PinReadingChecksPromptThenTimeoutThenLength) {
  uint8_t pin[16] = {};
  char block[40] = "untouched";
  for (int32_t bad : {0, 3, -1}) {
    EXPECT_EQ(zq_kb_getpin(r.handle(), bad, pin), RS_BAD_ARGUMENT);
    EXPECT_EQ(zq_kb_getenpin(r.handle(), bad, "123456789012", block), RS_BAD_ARGUMENT);
    EXPECT_EQ(zq_kb_getenpin_nb(r.handle(), bad, 0, block), RS_BAD_ARGUMENT);
  }
  // The card number is converted before the flags are looked at.
  EXPECT_EQ(zq_kb_getenpin(r.handle(), 1, "12345678901", block), RS_FAILED);
  EXPECT_EQ(zq_kb_getenpin(r.handle(), 1, "12345678901X", block), RS_FAILED);

  EXPECT_EQ(zq_kb_getpin(r.handle(), 1, pin), RS_PIN_TIMEOUT_NOT_SET);
  EXPECT_EQ(zq_kb_getenpin(r.handle(), 1, "123456789012", block), RS_PIN_TIMEOUT_NOT_SET);
  EXPECT_EQ(zq_kb_getenpin_nb(r.handle(), 2, 0, block), RS_PIN_TIMEOUT_NOT_SET);
  ASSERT_EQ(zq_kb_settimeout(r.handle(), 20), 0);
  EXPECT_EQ(zq_kb_getpin(r.handle(), 1, pin), RS_PIN_LENGTH_NOT_SET);
  EXPECT_EQ(zq_kb_getenpin(r.handle(), 1, "123456789012", block), RS_PIN_LENGTH_NOT_SET);
  EXPECT_EQ(zq_kb_getenpin_nb(r.handle(), 2, 0, block), RS_PIN_LENGTH_NOT_SET);
  EXPECT_EQ(r.payloads.size(), 1u) << "only the timeout went out";
  EXPECT_STREQ(block, "untouched");
}

TEST_F(Pinpad, LengthFlagAloneIsNotEnough) {
  ASSERT_EQ(zq_kb_setpasslen(r.handle(), 6), 0);
  uint8_t pin[16];
  EXPECT_EQ(zq_kb_getpin(r.handle(), 1, pin), RS_PIN_TIMEOUT_NOT_SET);
}

TEST_F(Pinpad, KeypadKindChoosesThePinCommand) {
  ready();
  struct Case {
    int32_t kind;
    int32_t prompt;
    const char *getpin;
    const char *getenpin_head;
  };
  const Case cases[] = {
      {1, 1, "C5 05 00 1B 49", "C5 06 00 1B 49"}, {1, 2, "C5 05 00 1B 45", "C5 06 00 1B 45"},
      {0, 2, "C5 09 00 1B 45", "C5 0A 00 1B 45"}, {0, 1, "C5 09 00 1B 49", "C5 0A 00 1B 49"},
      {2, 1, "C5 09 00 1B 49", "C5 0A 00 1B 49"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.getpin);
    r.payloads.clear();
    set_kb_type(c.kind);
    uint8_t pin[16];
    char block[40];
    r.reply_ok(bytes("31 32 33 34 35 36"));
    ASSERT_EQ(zq_kb_getpin(r.handle(), c.prompt, pin), 0);
    r.reply_ok(Bytes(8, 0));
    ASSERT_EQ(zq_kb_getenpin(r.handle(), c.prompt, "000000000000", block), 0);
    r.reply_ok(Bytes(8, 0));
    ASSERT_EQ(zq_kb_getenpin_nb(r.handle(), c.prompt, 7, block), 0);
    EXPECT_EQ(r.payloads.at(0), bytes(c.getpin));
    EXPECT_EQ(Bytes(r.payloads.at(1).begin(), r.payloads.at(1).begin() + 5), bytes(c.getenpin_head));
    EXPECT_EQ(r.payloads.at(2), bytes(std::string("C5 08 00 1B ") + (c.prompt == 1 ? "49" : "45") + " 07"));
  }
}

TEST_F(Pinpad, GetpinCopiesExactlyTheReply) {
  ready();
  uint8_t pin[16];
  std::memset(pin, 0, sizeof pin);
  r.reply_ok(bytes("31 32 33 34 35 36"));
  ASSERT_EQ(zq_kb_getpin(r.handle(), 1, pin), 0);
  EXPECT_STREQ(reinterpret_cast<char *>(pin), "123456");

  r.reply_status(0x0007);  // the member cancelled
  std::memset(pin, 0, sizeof pin);
  EXPECT_EQ(zq_kb_getpin(r.handle(), 1, pin), -7);
  EXPECT_EQ(pin[0], 0);
  // A reply beyond the 16-byte area: tests/unit/reply_area_test.cpp.
}

TEST_F(Pinpad, GetenpinCarriesActiveWorkKeyAndCardNumber) {
  ready();
  ASSERT_EQ(zq_kb_activekey(r.handle(), 0, 3), 0);
  set_kb_type(1);
  r.reply_ok(bytes("01 23 45 67 89 AB CD EF"));
  char block[40];
  ASSERT_EQ(zq_kb_getenpin(r.handle(), 1, "6225880abcde", block), 0);
  EXPECT_EQ(r.payloads.at(0), bytes("C5 06 00 1B 49 03 00 00 62 25 88 0A BC DE"));
  EXPECT_STREQ(block, "0123456789ABCDEF");

  r.reply_ok(bytes("FE DC BA 98 76 54 32 10"));
  ASSERT_EQ(zq_kb_getenpin_nb(r.handle(), 2, 9, block), 0);
  EXPECT_EQ(r.payloads.at(1), bytes("C5 08 00 1B 45 09"));
  EXPECT_STREQ(block, "FEDCBA9876543210");
}

TEST_F(Pinpad, KeyDownloadPayloads) {
  EXPECT_EQ(zq_kb_downloadmainkey(r.handle(), 0, 1, "0123456789ABCDEF"), 0);
  EXPECT_EQ(zq_kb_downloadmainkey(r.handle(), 1, 2, "00112233445566778899aabbccddeeff"), 0);
  EXPECT_EQ(zq_kb_downloaduserkey(r.handle(), 0, 1, 4, "FEDCBA9876543210"), 0);
  EXPECT_EQ(zq_kb_downloaduserkey_nb(r.handle(), 1, 2, 5, "00112233445566778899AABBCCDDEEFF"), 0);
  ASSERT_EQ(r.payloads.size(), 4u);
  EXPECT_EQ(r.payloads[0], bytes("C5 03 00 00 01 0123456789ABCDEF"));
  EXPECT_EQ(r.payloads[1], bytes("C5 03 00 01 02 00112233445566778899AABBCCDDEEFF"));
  EXPECT_EQ(r.payloads[1].size(), 21u);
  EXPECT_EQ(r.payloads[2], bytes("C5 04 00 00 01 04 FEDCBA9876543210"));
  EXPECT_EQ(r.payloads[2].size(), 14u);
  EXPECT_EQ(r.payloads[3], bytes("C5 07 00 01 02 05 00112233445566778899AABBCCDDEEFF"));
}

TEST_F(Pinpad, KeyDownloadRefusalsSendNothing) {
  EXPECT_EQ(zq_kb_downloadmainkey(r.handle(), 2, 0, "0123456789ABCDEF"), RS_BAD_ARGUMENT);
  EXPECT_EQ(zq_kb_downloadmainkey(r.handle(), -1, 0, "0123456789ABCDEF"), RS_BAD_ARGUMENT);
  EXPECT_EQ(zq_kb_downloaduserkey(r.handle(), 0, 0, 0, "0123456789ABCDE"), RS_FAILED);      // 15 digits
  EXPECT_EQ(zq_kb_downloaduserkey_nb(r.handle(), 1, 0, 0, "0123456789ABCDEF"), RS_FAILED);  // 16 of 32
  EXPECT_EQ(zq_kb_downloadmainkey(r.handle(), 0, 0, "0123456789ABCDEZ"), RS_FAILED);
  EXPECT_TRUE(r.payloads.empty());
}

TEST_F(Pinpad, DownloadsKeepTheirKeyInTheSlot) {
  auto &st = vexdrv::pinpad_state();
  ASSERT_EQ(zq_kb_downloadmainkey(r.handle(), 1, 3, "00112233445566778899AABBCCDDEEFF"), 0);
  EXPECT_EQ(st.main_keys[3].kind, 1);
  EXPECT_EQ(Bytes(st.main_keys[3].key.begin(), st.main_keys[3].key.end()),
            bytes("00112233445566778899AABBCCDDEEFF"));
  // An 8-byte key replaces the whole slot.
  ASSERT_EQ(zq_kb_downloadmainkey(r.handle(), 0, 3, "0123456789ABCDEF"), 0);
  EXPECT_EQ(st.main_keys[3].kind, 0);
  EXPECT_EQ(Bytes(st.main_keys[3].key.begin(), st.main_keys[3].key.end()),
            bytes("0123456789ABCDEF 0000000000000000"));

  ASSERT_EQ(zq_kb_downloaduserkey(r.handle(), 0, 0, 15, "1111111111111111"), 0);
  EXPECT_EQ(st.work_keys[15].key[0], 0x11);
  ASSERT_EQ(zq_kb_downloaduserkey_nb(r.handle(), 1, 0, 0, "2222222222222222AAAAAAAAAAAAAAAA"), 0);
  EXPECT_EQ(st.work_keys[0].kind, 1);
  EXPECT_EQ(st.work_keys[0].key[15], 0xAA);
}

TEST_F(Pinpad, KeyNumbersAbove15AreSentButNotStored) {
  const vexdrv::PinpadState before = vexdrv::pinpad_state();
  ASSERT_EQ(zq_kb_downloadmainkey(r.handle(), 0, 16, "0123456789ABCDEF"), 0);
  ASSERT_EQ(zq_kb_downloaduserkey(r.handle(), 0, 0, 255, "0123456789ABCDEF"), 0);
  ASSERT_EQ(zq_kb_downloaduserkey_nb(r.handle(), 0, 200, 16, "0123456789ABCDEF"), 0);
  EXPECT_EQ(r.payloads.at(0), bytes("C5 03 00 00 10 0123456789ABCDEF"));
  EXPECT_EQ(r.payloads.at(1), bytes("C5 04 00 00 00 FF 0123456789ABCDEF"));
  EXPECT_EQ(r.payloads.at(2), bytes("C5 07 00 00 C8 10 0123456789ABCDEF"));
  const auto &after = vexdrv::pinpad_state();
  for (size_t i = 0; i < vexdrv::kKeySlots; ++i) {
    EXPECT_EQ(after.main_keys[i].key, before.main_keys[i].key);
    EXPECT_EQ(after.work_keys[i].key, before.work_keys[i].key);
  }
}

TEST_F(Pinpad, FailedDownloadKeepsTheOldKey) {
  ASSERT_EQ(zq_kb_downloaduserkey(r.handle(), 0, 0, 1, "1111111111111111"), 0);
  r.reply_status(0x0009);
  EXPECT_EQ(zq_kb_downloaduserkey(r.handle(), 0, 0, 1, "2222222222222222"), -9);
  EXPECT_EQ(vexdrv::pinpad_state().work_keys[1].key[0], 0x11);
}

// FIPS 46 worked example: key 133457799BBCDFF1, 0123456789ABCDEF -> 85E813540F0AB405.
TEST_F(Pinpad, PwdDecryptUsesSingleDesForAnEightByteWorkKey) {
  ASSERT_EQ(zq_kb_downloaduserkey(r.handle(), 0, 0, 2, "133457799BBCDFF1"), 0);
  ASSERT_EQ(zq_kb_activekey(r.handle(), 0, 2), 0);
  const Bytes cipher = bytes("85E813540F0AB405");
  uint8_t out[16] = {};
  ASSERT_EQ(pwd_decrypt(cipher.data(), 8, out), 0);
  EXPECT_EQ(Bytes(out, out + 8), bytes("0123456789ABCDEF"));
}

TEST_F(Pinpad, PwdDecryptUsesTripleDesForASixteenByteWorkKey) {
  const Bytes key = bytes("0123456789ABCDEF FEDCBA9876543210");
  ASSERT_EQ(zq_kb_downloaduserkey(r.handle(), 1, 0, 7, "0123456789ABCDEFFEDCBA9876543210"), 0);
  ASSERT_EQ(zq_kb_activekey(r.handle(), 0, 7), 0);
  const Bytes plain = bytes("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
  uint8_t cipher[16];
  ASSERT_EQ(des3_encrypt(key.data(), plain.data(), 16, cipher), 0);
  uint8_t out[16] = {};
  ASSERT_EQ(pwd_decrypt(cipher, 16, out), 0);
  EXPECT_EQ(Bytes(out, out + 16), plain);
  uint8_t single[16];
  ASSERT_EQ(des_decrypt(key.data(), cipher, 16, single), 0);
  EXPECT_NE(Bytes(single, single + 16), plain);
}

TEST_F(Pinpad, PwdDecryptRefusals) {
  uint8_t data[16] = {};
  uint8_t out[16];
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(pwd_decrypt(data, 0, out), RS_BAD_ARGUMENT);
  EXPECT_EQ(pwd_decrypt(data, 17, out), RS_BAD_ARGUMENT);
  for (int32_t work : {16, 255, -1}) {
    ASSERT_EQ(zq_kb_activekey(r.handle(), 0, work), 0);
    EXPECT_EQ(pwd_decrypt(data, 8, out), RS_BAD_ARGUMENT);
  }
  EXPECT_EQ(out[0], 0xEE);
  // Slot 0 before any download: the all-zero single-DES key.
  ASSERT_EQ(zq_kb_activekey(r.handle(), 0, 0), 0);
  EXPECT_EQ(pwd_decrypt(data, 8, out), 0);
  EXPECT_EQ(Bytes(out, out + 8), bytes("8CA64DE9C1B123A7"));
}

// The pad answers the PIN block (format 0: length, digits, F fill, XOR the
// PAN field 0000 + 12 card digits) encrypted with the active work key; the
// text getenpin gives back decrypts with that key to the PIN typed. The
// ciphertexts were made outside this code (OpenSSL, DES-ECB and DES-EDE).
TEST_F(Pinpad, EncryptedPinBlockDecryptsToTheTypedPin) {
  struct Case {
    const char *name;
    int32_t kind;
    const char *key;
    const char *cipher;  // PIN 1234, card 123456789012
  } cases[] = {
      {"single DES", 0, "133457799BBCDFF1", "D3EAFFD6204E65BD"},
      {"triple DES", 1, "0123456789ABCDEFFEDCBA9876543210", "21B97251DB63358D"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    vexdrv::reset_pinpad_state();
    ready();
    ASSERT_EQ(zq_kb_downloaduserkey(r.handle(), c.kind, 0, 4, c.key), 0);
    ASSERT_EQ(zq_kb_downloaduserkey(r.handle(), 0, 0, 5, "FEDCBA9876543210"), 0);  // not the active one
    ASSERT_EQ(zq_kb_activekey(r.handle(), 0, 4), 0);
    set_kb_type(1);
    r.reply_ok(bytes(c.cipher));
    char block[40] = {};
    ASSERT_EQ(zq_kb_getenpin(r.handle(), 1, "123456789012", block), 0);
    EXPECT_STREQ(block, c.cipher);

    const Bytes cipher = bytes(block);
    uint8_t clear[8] = {};
    ASSERT_EQ(pwd_decrypt(cipher.data(), 8, clear), 0);
    const Bytes pan = bytes("0000123456789012");
    for (size_t i = 0; i < 8; ++i) clear[i] ^= pan[i];
    EXPECT_EQ(Bytes(clear, clear + 8), bytes("041234FFFFFFFFFF"));
  }
}

// The PIN pad answers only once the member is done; a silent pad costs the
// raised link timeout, not the ordinary one. Runs on the fake clock.
TEST_F(Pinpad, SilentKeypadTimesOutAfterTheRaisedLinkTimeout) {
  ready();
  r.reply_silence();
  const uint32_t before = r.clock().tick_ms();
  uint8_t pin[16] = {};
  EXPECT_EQ(zq_kb_getpin(r.handle(), 1, pin), RS_USB_TIMEOUT);
  const uint32_t waited = r.clock().tick_ms() - before;
  EXPECT_GE(waited, 21000u);
  EXPECT_LT(waited, 22000u);
}

TEST_F(Pinpad, RaisedTimeoutAlsoGovernsOtherFamilies) {
  ready();
  r.reply_silence();
  const uint32_t before = r.clock().tick_ms();
  uint8_t data[16];
  EXPECT_EQ(rf_read(r.handle(), 4, data), RS_USB_TIMEOUT);
  EXPECT_GE(r.clock().tick_ms() - before, 21000u);
}

}  // namespace
