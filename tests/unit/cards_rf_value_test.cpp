// Value blocks: layout, acceptance rule, and the checked, chained counter
// operations against a recording reader.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "cards/mifare.h"
#include "recording_reader.h"
#include "vexdrv.h"

using vexa_test::bytes;
using vexa_test::Bytes;
using vexa_test::RecordingReader;

namespace {

Bytes value_block(uint32_t value, uint8_t block) {
  Bytes b(16);
  vexdrv::encode_value_block(value, block, std::span<uint8_t, 16>(b.data(), 16));
  return b;
}

TEST(RfValue, InitvalSendsTheLayoutOfTheValueBlock) {
  RecordingReader r;
  ASSERT_EQ(rf_initval(r.handle(), 8, 100), 0);
  ASSERT_EQ(r.payloads.size(), 1u);
  EXPECT_EQ(r.payloads[0], bytes("C1 47 00 08 64 00 00 00 9B FF FF FF 64 00 00 00 08 F7 08 F7"));

  ASSERT_EQ(rf_initval(r.handle(), 0x3E, 0x12345678), 0);
  EXPECT_EQ(r.payloads[1], bytes("C1 47 00 3E 78 56 34 12 87 A9 CB ED 78 56 34 12 3E C1 3E C1"));
}

TEST(RfValue, ReadvalReadsBackWhatInitvalWrote) {
  for (uint32_t v : {0u, 1u, 100u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(v);
    RecordingReader r;
    ASSERT_EQ(rf_initval(r.handle(), 5, v), 0);
    const Bytes written(r.payloads[0].begin() + 4, r.payloads[0].end());
    r.reply_ok(written);
    uint32_t got = 7;
    ASSERT_EQ(rf_readval(r.handle(), 5, &got), 0);
    EXPECT_EQ(got, v);
    EXPECT_EQ(r.payloads[1], bytes("C1 46 00 05"));
  }
}

TEST(RfValue, AcceptanceRule) {
  struct Case {
    const char *name;
    Bytes block;
    int16_t status;
  };
  auto with = [](Bytes b, size_t i, uint8_t v) {
    b[i] = v;
    return b;
  };
  const Bytes good = value_block(0x01020304, 6);
  const Case cases[] = {
      {"well formed", good, 0},
      {"all zero", Bytes(16, 0x00), RS_BAD_ARGUMENT},
      {"byte 2 equals byte 6", with(good, 6, good[2]), RS_BAD_ARGUMENT},
      // Only "differs" is tested where the layout has a complement.
      {"byte 5 not the exact complement", with(good, 5, 0x00), 0},
      {"copy differs at byte 11", with(good, 11, 0x99), RS_BAD_ARGUMENT},
      {"byte 12 differs from 14", with(good, 14, 0x07), RS_BAD_ARGUMENT},
      {"bytes 12 to 15 all equal", with(with(good, 13, 6), 15, 6), RS_BAD_ARGUMENT},
      {"byte 13 differs from 15", with(good, 15, 0x00), RS_BAD_ARGUMENT},
      {"address of another block", value_block(0x01020304, 200), 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RecordingReader r;
    r.reply_ok(c.block);
    uint32_t v = 0xDEADBEEF;
    EXPECT_EQ(rf_readval(r.handle(), 6, &v), c.status);
    EXPECT_EQ(v, c.status == 0 ? 0x01020304u : 0xDEADBEEFu);
  }
}

TEST(RfValue, ReadvalReportsAFailedReadAsValueReadFailed) {
  RecordingReader r;
  uint32_t v = 9;
  r.reply_status(0x0013);
  EXPECT_EQ(rf_readval(r.handle(), 4, &v), RS_VALUE_READ_FAILED);
  r.reply_silence();
  EXPECT_EQ(rf_readval(r.handle(), 4, &v), RS_VALUE_READ_FAILED);
  r.reply_ok(Bytes(8, 0x01));  // half a block
  EXPECT_EQ(rf_readval(r.handle(), 4, &v), RS_VALUE_READ_FAILED);
  EXPECT_EQ(v, 9u);
}

struct CounterCase {
  const char *name;
  bool up;
  uint32_t current;
  uint32_t amount;
  int16_t status;
};

TEST(RfValue, IncrementAndDecrementCheckBeforeSending) {
  const CounterCase cases[] = {
      {"increment to the top", true, 0xFFFFFFF0u, 15, 0},
      {"increment past the top", true, 0xFFFFFFF0u, 16, RS_VALUE_OVERFLOW},
      {"increment huge", true, 1, 0xFFFFFFFFu, RS_VALUE_OVERFLOW},
      {"increment by zero", true, 0xFFFFFFFFu, 0, 0},
      {"decrement to zero", false, 5, 5, 0},
      {"decrement below zero", false, 5, 6, RS_VALUE_INSUFFICIENT},
      {"decrement from zero", false, 0, 1, RS_VALUE_INSUFFICIENT},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RecordingReader r;
    r.reply_ok(value_block(c.current, 0x21));
    const int16_t st =
        c.up ? rf_increment(r.handle(), 0x21, c.amount) : rf_decrement(r.handle(), 0x21, c.amount);
    EXPECT_EQ(st, c.status);
    if (c.status != 0) {
      ASSERT_EQ(r.payloads.size(), 1u) << "only the read may go out";
      continue;
    }
    ASSERT_EQ(r.payloads.size(), 3u);
    EXPECT_EQ(r.payloads[0], bytes("C1 46 00 21"));
    Bytes cmd = bytes(c.up ? "C1 48 00 21" : "C1 49 00 21");
    for (int i = 0; i < 4; ++i) cmd.push_back(static_cast<uint8_t>(c.amount >> (8 * i)));
    EXPECT_EQ(r.payloads[1], cmd);
    EXPECT_EQ(r.payloads[2], bytes("C1 4B 00 21"));
  }
}

TEST(RfValue, AmountTravelsLeastSignificantByteFirst) {
  RecordingReader r;
  r.reply_ok(value_block(0, 4));
  ASSERT_EQ(rf_increment(r.handle(), 4, 0x0A0B0C0D), 0);
  EXPECT_EQ(r.payloads[1], bytes("C1 48 00 04 0D 0C 0B 0A"));
}

// A counter operation is read, increment/decrement, transfer: the first step
// that fails ends it with its own status, and nothing further is sent.
TEST(RfValue, AChainStopsAtItsFirstFailedStep) {
  struct Reply {
    Bytes data;
    uint16_t status = 0;
  };
  struct ChainCase {
    const char *name;
    bool up;
    std::vector<Reply> replies;
    int16_t status;
    size_t sent;
  };
  const Reply valueFifty{value_block(50, 4), 0}, ok{{}, 0};
  const ChainCase cases[] = {
      {"increment: the block is no value block", true, {{Bytes(16, 0x00), 0}}, RS_VALUE_READ_FAILED, 1},
      {"decrement: the read fails", false, {{{}, 0x0004}}, RS_VALUE_READ_FAILED, 1},
      {"increment: the counter command fails", true, {valueFifty, {{}, 0x6F00}}, -0x6F00, 2},
      {"decrement: the counter command fails", false, {valueFifty, {{}, 0x6F00}}, -0x6F00, 2},
      {"increment: the transfer fails", true, {valueFifty, ok, {{}, 0x0005}}, -5, 3},
      {"decrement: the transfer fails", false, {valueFifty, ok, {{}, 0x0005}}, -5, 3},
  };
  for (const ChainCase &c : cases) {
    SCOPED_TRACE(c.name);
    RecordingReader r;
    for (const Reply &reply : c.replies) {
      if (reply.status)
        r.reply_status(reply.status);
      else
        r.reply_ok(reply.data);
    }
    r.reply_ok();  // a further step would be answered: only the status above may stop it
    EXPECT_EQ(c.up ? rf_increment(r.handle(), 4, 1) : rf_decrement(r.handle(), 4, 1), c.status);
    EXPECT_EQ(r.payloads.size(), c.sent);
  }
}

}  // namespace
