// Card mechanism, record unit and 2.4 GHz unit commands against a recording
// reader: payloads, the first-byte status queries, reply areas.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "payload_cases.h"
#include "recording_reader.h"
#include "vexdrv.h"

using vexa_test::bytes;
using vexa_test::Bytes;
using vexa_test::ExpectEachSendsItsPayload;
using vexa_test::PayloadCase;
using vexa_test::RecordingReader;

namespace {

TEST(DispenserCommands, EachSendsItsPayloadByteForByte) {
  uint16_t st = 0, len = 0;
  uint8_t data[1000];
  char text[41];
  const uint8_t cmd[] = {0xA5, 0x02, 0x03};
  const PayloadCase cases[] = {
      {"return card", [](int32_t h) { return return_card(h); }, "00 10 00"},
      {"gate test", [](int32_t h) { return magnetic_gate_test(h, 7); }, "00 11 00 07"},
      {"motor test", [](int32_t h) { return motor_test(h, 1, 5); }, "00 12 00 01 05"},
      {"query status", [&](int32_t h) { return Query_status(h, &st); }, "00 13 00"},
      {"aging test", [&](int32_t h) { return AGING_test(h, 0xFE, &st); }, "00 14 00 FE"},
      {"open record", [](int32_t h) { return open_record(h); }, "D0 01 00"},
      {"close record", [](int32_t h) { return close_record(h); }, "D0 02 00"},
      {"read record 258", [&](int32_t h) { return nt_record(h, 258, data); }, "D0 03 00 02 01 00 00"},
      {"read record 0xA1B2C3D4", [&](int32_t h) { return nt_record(h, 0xA1B2C3D4u, data); },
       "D0 03 00 D4 C3 B2 A1"},
      {"pass-through", [&](int32_t h) { return ds_command_trn(h, cmd, 3, data, &len); }, "C8 00 00 A5 02 03"},
      {"card ID", [&](int32_t h) { return Get_CARD_ID(h, data); }, "C8 01 00"},
      {"card ID hex", [&](int32_t h) { return Get_CARD_ID_hex(h, text); }, "C8 01 00"},
  };
  ExpectEachSendsItsPayload(cases, [](const PayloadCase &) { return Bytes{0x01}; });
}

TEST(DispenserCommands, StatusQueriesDeliverTheFirstReplyByte) {
  RecordingReader r;
  uint16_t status = 0xEEEE;
  r.reply_ok(bytes("85 01 02"));
  ASSERT_EQ(Query_status(r.handle(), &status), 0);
  EXPECT_EQ(status, 0x0085);
  r.reply_ok(bytes("FF"));
  ASSERT_EQ(AGING_test(r.handle(), 1, &status), 0);
  EXPECT_EQ(status, 0x00FF);
  r.reply_ok();
  EXPECT_EQ(Query_status(r.handle(), &status), RS_FAILED);
  EXPECT_EQ(status, 0x00FF);
  r.reply_status(0x0130);
  EXPECT_EQ(AGING_test(r.handle(), 1, &status), -0x0130);
  EXPECT_EQ(status, 0x00FF);
}

TEST(DispenserCommands, PassThroughChecksAndBounds) {
  RecordingReader r;
  uint8_t resp[1000];
  std::memset(resp, 0xEE, sizeof resp);
  uint16_t len = 0xEEEE;
  const Bytes cmd(998, 0x42);

  EXPECT_EQ(ds_command_trn(r.handle(), cmd.data(), 0, resp, &len), -19);
  EXPECT_EQ(len, 0);
  len = 0xEEEE;
  EXPECT_EQ(ds_command_trn(r.handle(), cmd.data(), 998, resp, &len), -19);
  EXPECT_EQ(len, 0);
  EXPECT_TRUE(r.payloads.empty());
  // Replies against the 1000-byte area: tests/unit/reply_area_test.cpp.
}

// Replies longer than the areas: tests/unit/reply_area_test.cpp.
TEST(DispenserCommands, CardIdAsText) {
  RecordingReader r;
  char text[41] = "untouched";
  r.reply_ok(bytes("DE AD BE EF"));
  ASSERT_EQ(Get_CARD_ID_hex(r.handle(), text), 0);
  EXPECT_STREQ(text, "DEADBEEF");
}

}  // namespace
