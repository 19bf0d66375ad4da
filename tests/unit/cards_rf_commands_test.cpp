// Payloads and outputs of the plain rf_ commands against a recording reader.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

#include "payload_cases.h"
#include "recording_reader.h"
#include "vexdrv.h"

using vexa_test::bytes;
using vexa_test::Bytes;
using vexa_test::ExpectEachSendsItsPayload;
using vexa_test::PayloadCase;
using vexa_test::RecordingReader;

namespace {

const uint8_t kKey[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
const uint8_t kBlock[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                            0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

TEST(RfCommands, EachSendsItsPayloadByteForByte) {
  const PayloadCase cases[] = {
      {"reset", [](int32_t h) { return rf_reset(h); }, "C1 4E 00"},
      {"halt", [](int32_t h) { return rf_halt(h); }, "C1 45 00"},
      {"terminal is a halt", [](int32_t h) { return rf_terminal(h); }, "C1 45 00"},
      {"deselect", [](int32_t h) { return rf_desele(h); }, "C1 33 00"},
      {"card",
       [](int32_t h) {
         uint8_t snr[100];
         return rf_card(h, 0x52, snr);
       },
       "C1 40 00 52"},
      {"auth key B", [](int32_t h) { return rf_authentication_key(h, 1, 0x3B, kKey); },
       "C1 5F 00 01 3B A0 A1 A2 A3 A4 A5"},
      {"read",
       [](int32_t h) {
         uint8_t d[16];
         return rf_read(h, 0xFF, d);
       },
       "C1 46 00 FF"},
      {"write", [](int32_t h) { return rf_write(h, 4, kBlock); },
       "C1 47 00 04 000102030405060708090A0B0C0D0E0F"},
      {"read hex",
       [](int32_t h) {
         char t[33];
         return rf_read_hex(h, 9, t);
       },
       "C1 46 00 09"},
      {"write hex", [](int32_t h) { return rf_write_hex(h, 5, "00112233445566778899aabbccddeeff"); },
       "C1 47 00 05 00112233445566778899AABBCCDDEEFF"},
      {"transfer", [](int32_t h) { return rf_transfer(h, 0x80); }, "C1 4B 00 80"},
      {"restore", [](int32_t h) { return rf_restore(h, 0x81); }, "C1 4A 00 81"},
  };
  // Reads are answered with a block.
  ExpectEachSendsItsPayload(cases, [](const PayloadCase &c) {
    return std::string(c.name).find("read") == 0 ? Bytes(16, 0x5A) : Bytes{};
  });
}

TEST(RfCommands, ReaderFailureIsReturnedAndOutputsStayUntouched) {
  RecordingReader r;
  uint8_t snr[8];
  std::memset(snr, 0xEE, sizeof snr);
  r.reply_status(0x6A82);
  EXPECT_EQ(rf_card(r.handle(), 0, snr), -27266);
  EXPECT_EQ(snr[0], 0xEE);

  uint8_t data[16];
  std::memset(data, 0xEE, sizeof data);
  r.reply_status(0x0001);
  EXPECT_EQ(rf_read(r.handle(), 4, data), -1);
  EXPECT_EQ(data[0], 0xEE);

  char text[33] = "untouched";
  r.reply_status(0x0002);
  EXPECT_EQ(rf_read_hex(r.handle(), 4, text), -2);
  EXPECT_STREQ(text, "untouched");
}

TEST(RfCommands, CardCopiesTheSerialNumberAsReturned) {
  RecordingReader r;
  uint8_t snr[16];
  std::memset(snr, 0xEE, sizeof snr);
  r.reply_ok(bytes("11 22 33 44"));
  ASSERT_EQ(rf_card(r.handle(), 0, snr), 0);
  EXPECT_EQ(Bytes(snr, snr + 5), bytes("11 22 33 44 EE"));

  r.reply_ok(bytes("01 02 03 04 05 06 07"));  // a seven-byte UID card
  ASSERT_EQ(rf_card(r.handle(), 0, snr), 0);
  EXPECT_EQ(Bytes(snr, snr + 8), bytes("01 02 03 04 05 06 07 EE"));
}

TEST(RfCommands, CardReplyBeyondTheReplyAreaIsRefused) {
  RecordingReader r;
  std::array<uint8_t, 128> snr{};
  r.reply_ok(Bytes(100, 0x11));
  EXPECT_EQ(rf_card(r.handle(), 0, snr.data()), 0);
  r.reply_ok(Bytes(101, 0x22));
  EXPECT_NE(rf_card(r.handle(), 0, snr.data()), 0);
  EXPECT_EQ(snr[0], 0x11);
}

TEST(RfCommands, ReadHexGivesUpperCaseText) {
  RecordingReader r;
  r.reply_ok(Bytes(kBlock, kBlock + 16));
  char text[40];
  std::memset(text, 'x', sizeof text);
  ASSERT_EQ(rf_read_hex(r.handle(), 4, text), 0);
  EXPECT_STREQ(text, "000102030405060708090A0B0C0D0E0F");

  r.reply_ok(bytes("AB CD EF 00 00 00 00 00 00 00 00 00 00 00 00 01"));
  ASSERT_EQ(rf_read_hex(r.handle(), 4, text), 0);
  EXPECT_STREQ(text, "ABCDEF00000000000000000000000001");
}

// A block reply of the wrong size must neither overrun the caller's 16
// bytes nor pass stale bytes off as card data.
TEST(RfCommands, BlockReplyOfWrongSizeIsAFailure) {
  for (size_t n : {0u, 15u, 17u, 32u}) {
    SCOPED_TRACE(n);
    RecordingReader r;
    r.reply_ok(Bytes(n, 0x77));
    std::array<uint8_t, 40> data;
    data.fill(0xEE);
    EXPECT_NE(rf_read(r.handle(), 4, data.data()), 0);
    EXPECT_EQ(data[0], 0xEE);
    EXPECT_EQ(data[16], 0xEE);
    char text[80] = "untouched";
    r.reply_ok(Bytes(n, 0x77));
    EXPECT_NE(rf_read_hex(r.handle(), 4, text), 0);
    EXPECT_STREQ(text, "untouched");
  }
}

TEST(RfCommands, WriteHexIgnoresCaseAndUsesOnlyThe32FirstDigits) {
  RecordingReader r;
  ASSERT_EQ(rf_write_hex(r.handle(), 8, "a0b1c2d3e4f5a6b7c8d9eafb0c1d2e3f"), 0);
  ASSERT_EQ(rf_write_hex(r.handle(), 8, "A0B1C2D3E4F5A6B7C8D9EAFB0C1D2E3F"), 0);
  ASSERT_EQ(rf_write_hex(r.handle(), 8, "A0B1C2D3E4F5A6B7C8D9EAFB0C1D2E3F trailing"), 0);
  ASSERT_EQ(r.payloads.size(), 3u);
  EXPECT_EQ(r.payloads[0], bytes("C1 47 00 08 A0B1C2D3E4F5A6B7C8D9EAFB0C1D2E3F"));
  EXPECT_EQ(r.payloads[1], r.payloads[0]);
  EXPECT_EQ(r.payloads[2], r.payloads[0]);
}

TEST(RfCommands, WriteHexWithBadTextSendsNothing) {
  const char *bad[] = {
      "000102030405060708090A0B0C0D0E0",    // 31 digits
      "000102030405060708090A0B0C0D0EG0",   // G among the first 32
      "00 0102030405060708090A0B0C0D0E0F",  // a space
      "",
  };
  for (const char *text : bad) {
    SCOPED_TRACE(text);
    RecordingReader r;
    EXPECT_EQ(rf_write_hex(r.handle(), 4, text), RS_FAILED);
    EXPECT_TRUE(r.payloads.empty());
  }
}

TEST(RfCommands, BadHandleSendsNothing) {
  RecordingReader r;
  uint8_t data[16] = {};
  EXPECT_EQ(rf_read(0, 4, data), RS_BAD_HANDLE);
  EXPECT_EQ(rf_halt(-1), RS_BAD_HANDLE);
  EXPECT_TRUE(r.payloads.empty());
}

}  // namespace
