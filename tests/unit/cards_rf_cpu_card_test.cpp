// Contactless CPU cards: activation reply, remembered ATS, APDU exchange.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "cards/rf_cpu_card.h"
#include "recording_reader.h"
#include "vexdrv.h"

using vexa_test::bytes;
using vexa_test::Bytes;
using vexa_test::RecordingReader;

namespace {

class RfCpuCard : public ::testing::Test {
 protected:
  void SetUp() override { vexdrv::reset_remembered_ats(); }
  RecordingReader r;
};

const char *kActivation = "08 04 A1 B2 C3 D4 05 75 77 81 02 80";

TEST_F(RfCpuCard, OpenCardSplitsTheActivationReply) {
  r.reply_ok(bytes(kActivation));
  std::array<uint8_t, 16> uid;
  std::array<uint8_t, 16> ats;
  uid.fill(0xEE);
  ats.fill(0xEE);
  uint8_t atrlen = 99;
  ASSERT_EQ(OpenCard(r.handle(), 0, uid.data(), ats.data(), &atrlen), 0);
  EXPECT_EQ(r.payloads.at(0), bytes("C1 30 00 00"));
  EXPECT_EQ(Bytes(uid.begin(), uid.begin() + 5), bytes("A1 B2 C3 D4 EE"));
  EXPECT_EQ(Bytes(ats.begin(), ats.begin() + 6), bytes("75 77 81 02 80 EE"));
  EXPECT_EQ(atrlen, 5);
}

TEST_F(RfCpuCard, OpenCardHexGivesTheSameBytesAsText) {
  r.reply_ok(bytes(kActivation));
  char uid[40];
  char ats[40];
  uint8_t atrlen = 0;
  ASSERT_EQ(OpenCard_hex(r.handle(), 0x26, uid, ats, &atrlen), 0);
  EXPECT_EQ(r.payloads.at(0), bytes("C1 30 00 26"));
  EXPECT_STREQ(uid, "A1B2C3D4");
  EXPECT_STREQ(ats, "7577810280");
  EXPECT_EQ(atrlen, 5);
}

TEST_F(RfCpuCard, EmptyUidAndAtsAreAccepted) {
  r.reply_ok(bytes("00 00 00"));
  char uid[8] = "x";
  char ats[8] = "x";
  uint8_t atrlen = 9;
  ASSERT_EQ(OpenCard_hex(r.handle(), 0, uid, ats, &atrlen), 0);
  EXPECT_STREQ(uid, "");
  EXPECT_STREQ(ats, "");
  EXPECT_EQ(atrlen, 0);
}

// An announced length that runs past the reply data must not be read.
TEST_F(RfCpuCard, TruncatedActivationReplyIsAFailure) {
  const char *replies[] = {
      "",                                  // nothing
      "08",                                // no UID length
      "08 04 A1 B2 C3",                    // UID cut short
      "08 04 A1 B2 C3 D4",                 // no ATS length
      "08 04 A1 B2 C3 D4 05 75 77 81 02",  // ATS cut short
      "08 FF 01 02",                       // absurd UID length
  };
  for (const char *reply : replies) {
    SCOPED_TRACE(reply);
    r.reply_ok(bytes(reply));
    std::array<uint8_t, 128> uid;
    std::array<uint8_t, 128> ats;
    uid.fill(0xEE);
    ats.fill(0xEE);
    uint8_t atrlen = 99;
    EXPECT_NE(OpenCard(r.handle(), 0, uid.data(), ats.data(), &atrlen), 0);
    EXPECT_EQ(atrlen, 0) << "cleared on entry";
    EXPECT_EQ(uid[0], 0xEE);
    EXPECT_EQ(ats[0], 0xEE);
  }
}

TEST_F(RfCpuCard, OpenCardFailureClearsAtrlen) {
  r.reply_status(0x0001);
  uint8_t uid[16];
  uint8_t ats[16];
  uint8_t atrlen = 7;
  EXPECT_EQ(OpenCard(r.handle(), 0, uid, ats, &atrlen), -1);
  EXPECT_EQ(atrlen, 0);
}

TEST_F(RfCpuCard, ResetCardBeforeAnyOpenCardIsRefusedWithoutTraffic) {
  uint8_t ats[16];
  uint8_t atrlen = 3;
  EXPECT_EQ(Reset_Card(r.handle(), ats, &atrlen), RS_CARD_NOT_OPENED);
  EXPECT_EQ(atrlen, 3);
  EXPECT_TRUE(r.payloads.empty());
}

TEST_F(RfCpuCard, ResetCardGivesTheRememberedAtsWithoutTraffic) {
  r.reply_ok(bytes(kActivation));
  uint8_t uid[16];
  ASSERT_EQ(Open_Card(r.handle(), 0, uid), 0);
  EXPECT_EQ(Bytes(uid, uid + 4), bytes("A1 B2 C3 D4"));

  uint8_t ats[16];
  uint8_t atrlen = 0;
  ASSERT_EQ(Reset_Card(r.handle(), ats, &atrlen), 0);
  EXPECT_EQ(atrlen, 5);
  EXPECT_EQ(Bytes(ats, ats + 5), bytes("75 77 81 02 80"));
  EXPECT_EQ(r.payloads.size(), 1u);

  // The flag survives CloseCard; a later failed Open_Card empties the ATS.
  ASSERT_EQ(CloseCard(r.handle()), 0);
  EXPECT_EQ(r.payloads.at(1), bytes("C1 32 00"));
  r.reply_status(0x0001);
  EXPECT_EQ(Open_Card(r.handle(), 0, uid), -1);
  atrlen = 9;
  EXPECT_EQ(Reset_Card(r.handle(), ats, &atrlen), 0);
  EXPECT_EQ(atrlen, 0);
}

TEST_F(RfCpuCard, OpenCardDoesNotTouchTheRememberedAts) {
  r.reply_ok(bytes(kActivation));
  uint8_t uid[16];
  ASSERT_EQ(Open_Card(r.handle(), 0, uid), 0);
  r.reply_ok(bytes("08 04 01 02 03 04 02 AA BB"));
  uint8_t ats[16];
  uint8_t atrlen = 0;
  ASSERT_EQ(OpenCard(r.handle(), 0, uid, ats, &atrlen), 0);
  ASSERT_EQ(Reset_Card(r.handle(), ats, &atrlen), 0);
  EXPECT_EQ(Bytes(ats, ats + atrlen), bytes("75 77 81 02 80"));
}

TEST_F(RfCpuCard, ExchangeProSendsTheApduAndReturnsTheResponse) {
  const uint8_t apdu[] = {0x00, 0x84, 0x00, 0x00, 0x08};
  r.reply_ok(bytes("01 02 03 04 05 06 07 08 90 00"));
  std::array<uint8_t, 300> resp{};
  uint16_t resplen = 0;
  ASSERT_EQ(ExchangePro(r.handle(), apdu, sizeof apdu, resp.data(), &resplen), 0);
  EXPECT_EQ(r.payloads.at(0), bytes("C1 31 00 00 84 00 00 08"));
  EXPECT_EQ(resplen, 10);
  EXPECT_EQ(Bytes(resp.begin(), resp.begin() + 10), bytes("01 02 03 04 05 06 07 08 90 00"));
}

TEST_F(RfCpuCard, ExchangeProLimits) {
  std::array<uint8_t, 400> cmd{};
  std::array<uint8_t, 300> resp{};
  uint16_t resplen = 77;
  EXPECT_EQ(ExchangePro(r.handle(), cmd.data(), 0, resp.data(), &resplen), RS_BAD_ARGUMENT);
  EXPECT_EQ(ExchangePro(r.handle(), cmd.data(), 298, resp.data(), &resplen), RS_BAD_ARGUMENT);
  EXPECT_EQ(resplen, 77) << "left alone when the check fails";
  EXPECT_TRUE(r.payloads.empty());

  r.reply_ok(Bytes(300, 0x61));
  ASSERT_EQ(ExchangePro(r.handle(), cmd.data(), 297, resp.data(), &resplen), 0);
  EXPECT_EQ(r.payloads.at(0).size(), 300u);
  EXPECT_EQ(resplen, 300);

  r.reply_ok(Bytes(301, 0x62));  // beyond the response area
  EXPECT_NE(ExchangePro(r.handle(), cmd.data(), 1, resp.data(), &resplen), 0);
  EXPECT_EQ(resplen, 0);
  EXPECT_EQ(resp[0], 0x61);
}

TEST_F(RfCpuCard, ExchangeProHex) {
  r.reply_ok(bytes("6D 00"));
  char resp[601];
  ASSERT_EQ(ExchangePro_hex(r.handle(), "0084000008", resp), 0);
  EXPECT_EQ(r.payloads.at(0), bytes("C1 31 00 00 84 00 00 08"));
  EXPECT_STREQ(resp, "6D00");

  r.reply_ok();
  ASSERT_EQ(ExchangePro_hex(r.handle(), "00a4040", resp), 0);  // odd digit dropped
  EXPECT_EQ(r.payloads.at(1), bytes("C1 31 00 00 A4 04"));
}

TEST_F(RfCpuCard, ExchangeProHexRefusals) {
  char resp[16] = "untouched";
  EXPECT_EQ(ExchangePro_hex(r.handle(), "00G4", resp), RS_FAILED);
  EXPECT_EQ(ExchangePro_hex(r.handle(), "", resp), RS_BAD_ARGUMENT);
  EXPECT_EQ(ExchangePro_hex(r.handle(), "0", resp), RS_BAD_ARGUMENT);
  EXPECT_EQ(ExchangePro_hex(r.handle(), std::string(2 * 298, '0').c_str(), resp), RS_BAD_ARGUMENT);
  EXPECT_STREQ(resp, "untouched");
  EXPECT_TRUE(r.payloads.empty());
}

}  // namespace
