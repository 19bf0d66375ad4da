// Contact CPU/SAM commands, contact_select and contact_verify against a
// recording reader: payloads byte for byte, refusals, outputs.
#include <gtest/gtest.h>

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

TEST(CpuCardCommands, EachSendsItsPayloadByteForByte) {
  uint8_t atr[100], len8 = 0, resp[1000];
  uint16_t len16 = 0;
  char text[601];
  const uint8_t apdu[] = {0x00, 0x84, 0x00, 0x00, 0x08};
  const PayloadCase cases[] = {
      {"reset slot 3", [&](int32_t h) { return ICC_Reset(h, 3, atr, &len8); }, "C4 30 01"},
      {"power-up slot 0", [&](int32_t h) { return ICC_PowerOn(h, 0, atr, &len8); }, "C0 30 00"},
      {"reset at 38400", [&](int32_t h) { return ICC_Reset_Baud(h, 0, 0x30, atr, &len8); }, "C0 30 31"},
      {"power-up at 38400", [&](int32_t h) { return ICC_PowerOn_Baud(h, 0, 0x30, atr, &len8); }, "C0 30 30"},
      {"reset at 115200 SAM 4", [&](int32_t h) { return ICC_Reset_Baud(h, 4, 0x50, atr, &len8); },
       "C5 30 51"},
      {"power-up hex SAM 1", [&](int32_t h) { return ICC_PowerOn_hex(h, 1, text, &len8); }, "C2 30 00"},
      {"APDU", [&](int32_t h) { return ICC_CommandExchange(h, 0, apdu, 5, resp, &len16); },
       "C0 31 00 00 84 00 00 08"},
      {"APDU hex", [&](int32_t h) { return ICC_CommandExchange_hex(h, 0, "0084000008", text); },
       "C0 31 00 00 84 00 00 08"},
      {"APDU hex, odd digit ignored, lower case",
       [&](int32_t h) { return ICC_CommandExchange_hex(h, 2, "00a40000f", text); }, "C3 31 00 00 A4 00 00"},
      {"power-down SAM 4", [](int32_t h) { return ICC_PowerOff(h, 4); }, "C5 32 00"},
      {"select AT88SC102", [](int32_t h) { return contact_select(h, 5); }, "C0 3F 00 05"},
  };
  ExpectEachSendsItsPayload(cases);
}

TEST(CpuCardCommands, RefusalsSendNothingAndLeaveLengthsZero) {
  uint8_t atr[100];
  uint8_t resp[1000];
  char text[601] = "untouched";
  const Bytes long_cmd(998, 0x00);
  const std::string long_hex(2 * 298, 'A');
  struct Refusal {
    const char *name;
    std::function<int16_t(int32_t, uint8_t &, uint16_t &)> call;
    int16_t status;
    char cleared;  // 'a' atrlen, 'r' resplen, '-' none: cleared before any check
  };
  const Refusal cases[] = {
      {"slot 5", [&](int32_t h, uint8_t &n, uint16_t &) { return ICC_Reset(h, 5, atr, &n); }, -19, 'a'},
      {"power-up slot 5", [&](int32_t h, uint8_t &n, uint16_t &) { return ICC_PowerOn(h, 5, atr, &n); }, -19,
       'a'},
      {"baud 0x60", [&](int32_t h, uint8_t &n, uint16_t &) { return ICC_Reset_Baud(h, 0, 0x60, atr, &n); },
       -19, 'a'},
      {"baud 0x00", [&](int32_t h, uint8_t &n, uint16_t &) { return ICC_PowerOn_Baud(h, 0, 0x00, atr, &n); },
       -19, 'a'},
      {"baud 0x31", [&](int32_t h, uint8_t &n, uint16_t &) { return ICC_Reset_Baud(h, 0, 0x31, atr, &n); },
       -19, 'a'},
      {"hex power-up slot 7",
       [&](int32_t h, uint8_t &n, uint16_t &) { return ICC_PowerOn_hex(h, 7, text, &n); }, -19, 'a'},
      {"empty APDU",
       [&](int32_t h, uint8_t &, uint16_t &n) { return ICC_CommandExchange(h, 0, resp, 0, resp, &n); }, -19,
       'r'},
      {"APDU beyond 997 bytes",
       [&](int32_t h, uint8_t &, uint16_t &n) {
         return ICC_CommandExchange(h, 0, long_cmd.data(), 998, resp, &n);
       },
       -19, 'r'},
      {"APDU slot 5",
       [&](int32_t h, uint8_t &, uint16_t &n) { return ICC_CommandExchange(h, 5, resp, 4, resp, &n); }, -19,
       'r'},
      {"hex not a digit",
       [&](int32_t h, uint8_t &, uint16_t &) { return ICC_CommandExchange_hex(h, 0, "00G4", text); }, -1,
       '-'},
      {"hex bad digit beats bad slot",
       [&](int32_t h, uint8_t &, uint16_t &) { return ICC_CommandExchange_hex(h, 9, "0x", text); }, -1, '-'},
      {"hex empty", [&](int32_t h, uint8_t &, uint16_t &) { return ICC_CommandExchange_hex(h, 0, "", text); },
       -19, '-'},
      {"hex one digit",
       [&](int32_t h, uint8_t &, uint16_t &) { return ICC_CommandExchange_hex(h, 0, "0", text); }, -19, '-'},
      {"hex slot 5",
       [&](int32_t h, uint8_t &, uint16_t &) { return ICC_CommandExchange_hex(h, 5, "0084", text); }, -19,
       '-'},
      {"hex beyond 297 bytes",
       [&](int32_t h, uint8_t &, uint16_t &) {
         return ICC_CommandExchange_hex(h, 0, long_hex.c_str(), text);
       },
       -19, '-'},
      {"power-down slot 5", [](int32_t h, uint8_t &, uint16_t &) { return ICC_PowerOff(h, 5); }, -19, '-'},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RecordingReader r;
    uint8_t len8 = 0xEE;
    uint16_t len16 = 0xEEEE;
    EXPECT_EQ(c.call(r.handle(), len8, len16), c.status);
    EXPECT_TRUE(r.payloads.empty());
    EXPECT_EQ(len8, c.cleared == 'a' ? 0 : 0xEE);
    EXPECT_EQ(len16, c.cleared == 'r' ? 0 : 0xEEEE);
  }
  EXPECT_STREQ(text, "untouched");
}

TEST(CpuCardCommands, AtrAndResponsesReachTheCaller) {
  RecordingReader r;
  const Bytes atr11 = bytes("3B 69 00 00 56 45 58 41 43 50 55");
  char text[201];
  uint8_t len8 = 0;
  r.reply_ok(atr11);
  ASSERT_EQ(ICC_PowerOn_hex(r.handle(), 0, text, &len8), 0);
  EXPECT_EQ(len8, 11);
  EXPECT_STREQ(text, "3B69000056455841435055");

  uint8_t atr[100];
  r.reply_ok(atr11);
  ASSERT_EQ(ICC_Reset(r.handle(), 1, atr, &len8), 0);
  EXPECT_EQ(Bytes(atr, atr + len8), atr11);

  const uint8_t apdu[] = {0x00, 0x84, 0x00, 0x00, 0x08};
  uint8_t resp[1000];
  uint16_t len16 = 0;
  r.reply_ok(bytes("01 02 03 04 05 06 07 08 90 00"));
  ASSERT_EQ(ICC_CommandExchange(r.handle(), 0, apdu, 5, resp, &len16), 0);
  EXPECT_EQ(Bytes(resp, resp + len16), bytes("01 02 03 04 05 06 07 08 90 00"));

  char resptext[601];
  r.reply_ok(bytes("6D 00"));
  ASSERT_EQ(ICC_CommandExchange_hex(r.handle(), 0, "00CA0000", resptext), 0);
  EXPECT_STREQ(resptext, "6D00");
}

TEST(CpuCardCommands, FailuresWriteNoOutputAndTheLongestExchangesGoThrough) {
  RecordingReader r;
  uint8_t atr[100];
  std::memset(atr, 0xEE, sizeof atr);
  uint8_t len8 = 0xEE;
  r.reply_status(0x0101);
  EXPECT_EQ(ICC_Reset(r.handle(), 0, atr, &len8), -0x0101);
  EXPECT_EQ(len8, 0);
  EXPECT_EQ(atr[0], 0xEE);

  // Replies beyond the ATR and response areas: tests/unit/reply_area_test.cpp.
  uint8_t resp[1000];
  uint16_t len16 = 0xEEEE;
  // The longest command and response that fit go through.
  const Bytes cmd997(997, 0x11);
  r.reply_ok(Bytes(1000, 0x55));
  EXPECT_EQ(ICC_CommandExchange(r.handle(), 0, cmd997.data(), 997, resp, &len16), 0);
  EXPECT_EQ(len16, 1000);
  EXPECT_EQ(r.payloads.back().size(), 1000u);

  char text[601] = "untouched";
  r.reply_ok(Bytes(300, 0xAB));
  EXPECT_EQ(ICC_CommandExchange_hex(r.handle(), 0, std::string(594, '0').c_str(), text), 0);
  EXPECT_EQ(std::strlen(text), 600u);
  EXPECT_EQ(r.payloads.back().size(), 300u);
}

TEST(CpuCardCommands, ContactVerifyClassifiesInTableOrder) {
  struct Case {
    const char *reply;
    int16_t status;
    uint8_t kind;  // expected when status is 0; else kind stays 0xEE
  };
  const Case cases[] = {
      {"81 15", 0, 4},   {"88 15", 0, 4},   {"A0 15", 0, 4},   {"A2 13 00 00", 0, 4}, {"92 23", 0, 3},
      {"81 13", 0, 3},   {"00 00", 0, 255}, {"FF FF", 0, 255}, {"12 34", -20, 0},     {"00 FF", -20, 0},
      {"FF 00", -20, 0}, {"A2", -20, 0},    {"", -20, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reply);
    RecordingReader r;
    r.reply_ok(bytes(c.reply));
    uint8_t kind = 0xEE;
    EXPECT_EQ(contact_verify(r.handle(), &kind), c.status);
    EXPECT_EQ(kind, c.status == 0 ? c.kind : 0xEE);
    ASSERT_EQ(r.payloads.size(), 1u);
    EXPECT_EQ(r.payloads[0], bytes("C0 82 00"));
  }
  RecordingReader r;
  r.reply_status(0x0101);
  uint8_t kind = 0xEE;
  EXPECT_EQ(contact_verify(r.handle(), &kind), -0x0101);
  EXPECT_EQ(kind, 0xEE);
}

}  // namespace
