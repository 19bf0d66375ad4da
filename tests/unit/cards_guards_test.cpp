// The rules of what cannot be undone, which vexctl, the service and the
// Python package all ask the library: the Mifare layout, the sector-trailer
// rule and the memory cards' last attempt. Only the counter reading talks to
// the reader (a recording one here).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "recording_reader.h"
#include "vexdrv_linux.h"

using vexa_test::bytes;
using vexa_test::Bytes;
using vexa_test::RecordingReader;

namespace {

TEST(CardsGuards, SectorAndTrailerOfEveryKindOfBlock) {
  struct Case {
    int32_t block, sector, trailer;
  } const cases[] = {
      {0, 0, 0},
      {3, 0, 1},
      {4, 1, 0},
      {63, 15, 1},
      {126, 31, 0},
      {127, 31, 1},
      {128, 32, 0},
      {131, 32, 0},
      {143, 32, 1},
      {144, 33, 0},
      {254, 39, 0},
      {255, 39, 1},
      {-1, RS_BAD_ARGUMENT, RS_BAD_ARGUMENT},
      {256, RS_BAD_ARGUMENT, RS_BAD_ARGUMENT},  // a block number past a 4K card is no trailer
      {271, RS_BAD_ARGUMENT, RS_BAD_ARGUMENT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.block);
    EXPECT_EQ(vexdrv_mifare_sector(c.block), c.sector);
    EXPECT_EQ(vexdrv_mifare_is_trailer(c.block), c.trailer);
  }
}

// A trailer whose access bits give the three data groups 000 and the
// trailer the conditions `bits` (C1 C2 C3), its inverted copies right.
std::array<uint8_t, 16> trailer_with(unsigned bits) {
  const unsigned c1 = (bits >> 2 & 1) << 3, c2 = (bits >> 1 & 1) << 3, c3 = (bits & 1) << 3;
  std::array<uint8_t, 16> t{};
  t.fill(0xFF);
  t[6] = static_cast<uint8_t>((~c2 & 0x0F) << 4 | (~c1 & 0x0F));
  t[7] = static_cast<uint8_t>(c1 << 4 | (~c3 & 0x0F));
  t[8] = static_cast<uint8_t>(c3 << 4 | c2);
  t[9] = 0x69;
  return t;
}

TEST(CardsGuards, TrailerConditionsThatKeepTheAccessBitsWritable) {
  struct Case {
    unsigned bits;
    int32_t effect;
  } const cases[] = {
      {0b000, VEXDRV_TRAILER_FIXES_ACCESS}, {0b001, VEXDRV_TRAILER_CHANGEABLE},
      {0b010, VEXDRV_TRAILER_FIXES_ACCESS}, {0b011, VEXDRV_TRAILER_CHANGEABLE},
      {0b100, VEXDRV_TRAILER_FIXES_ACCESS}, {0b101, VEXDRV_TRAILER_CHANGEABLE},
      {0b110, VEXDRV_TRAILER_FIXES_ACCESS}, {0b111, VEXDRV_TRAILER_FIXES_ACCESS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bits);
    const auto t = trailer_with(c.bits);
    char text[256] = "untouched";
    EXPECT_EQ(vexdrv_mifare_trailer_effect(t.data(), 1, text, sizeof text), c.effect);
    EXPECT_EQ(text[0] == '\0', c.effect == VEXDRV_TRAILER_CHANGEABLE) << text;
  }
  // The factory's transport trailer is the 001 case.
  EXPECT_EQ(trailer_with(0b001)[6], 0xFF);
  EXPECT_EQ(trailer_with(0b001)[7], 0x07);
  EXPECT_EQ(trailer_with(0b001)[8], 0x80);
}

TEST(CardsGuards, AnyBrokenInvertedCopyBlocksTheSector) {
  // One flipped bit in each of the six nibbles of bytes 6-8.
  for (int byte = 6; byte <= 8; ++byte)
    for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x10}}) {
      SCOPED_TRACE(std::to_string(byte) + "/" + std::to_string(flip));
      auto t = trailer_with(0b001);
      t[byte] ^= flip;
      EXPECT_EQ(vexdrv_mifare_trailer_effect(t.data(), 5, nullptr, 0), VEXDRV_TRAILER_BLOCKS_SECTOR);
    }
}

TEST(CardsGuards, TrailerEffectInWords) {
  char text[256];
  auto t = trailer_with(0b001);
  t[8] ^= 0x01;
  ASSERT_EQ(vexdrv_mifare_trailer_effect(t.data(), 7, text, sizeof text), VEXDRV_TRAILER_BLOCKS_SECTOR);
  EXPECT_STREQ(text,
               "its access bits (bytes 6-8: FF 07 81) do not match their inverted copies, and the card would "
               "block sector 7 for good");
  const auto fixed = trailer_with(0b111);
  ASSERT_EQ(vexdrv_mifare_trailer_effect(fixed.data(), 39, text, sizeof text), VEXDRV_TRAILER_FIXES_ACCESS);
  EXPECT_STREQ(
      text,
      "its access bits (bytes 6-8: 77 87 88) give the trailer the conditions 111, under which no key "
      "may write the access bits again: sector 39's access conditions would be fixed for good");
  // A short text is cut, never overrun.
  std::array<char, 12> small;
  small.fill('x');
  ASSERT_EQ(vexdrv_mifare_trailer_effect(fixed.data(), 39, small.data(), 8), VEXDRV_TRAILER_FIXES_ACCESS);
  EXPECT_STREQ(small.data(), "its acc");
  EXPECT_EQ(small[8], 'x');
}

TEST(CardsGuards, TrailerEffectRefusesWhatIsNoTrailer) {
  const auto t = trailer_with(0b001);
  EXPECT_EQ(vexdrv_mifare_trailer_effect(nullptr, 1, nullptr, 0), RS_BAD_ARGUMENT);
  EXPECT_EQ(vexdrv_mifare_trailer_effect(t.data(), -1, nullptr, 0), RS_BAD_ARGUMENT);
  EXPECT_EQ(vexdrv_mifare_trailer_effect(t.data(), 40, nullptr, 0), RS_BAD_ARGUMENT);
  EXPECT_EQ(vexdrv_mifare_trailer_effect(t.data(), 39, nullptr, 0), VEXDRV_TRAILER_CHANGEABLE);
}

TEST(CardsGuards, CodeAttemptsLeft) {
  struct Case {
    int32_t left;
    int32_t effect;
    const char *card;
    const char *text;
  } const cases[] = {
      {-1, RS_BAD_ARGUMENT, "SLE4442", "untouched"},
      {0, VEXDRV_CODE_LOCKED, "SLE4442",
       "the SLE4442's error counter is used up: the card is locked for good and takes no code"},
      {1, VEXDRV_CODE_LAST_ATTEMPT, "SLE4428",
       "the SLE4428 has one attempt left: a wrong code would lock it for good"},
      {1, VEXDRV_CODE_LAST_ATTEMPT, nullptr,
       "the card has one attempt left: a wrong code would lock it for good"},
      {2, VEXDRV_CODE_SAFE, "AT88SC102", ""},
      {8, VEXDRV_CODE_SAFE, "SLE4428", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.left);
    char text[160] = "untouched";
    EXPECT_EQ(vexdrv_code_attempt_effect(c.left, c.card, text, sizeof text), c.effect);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(vexdrv_code_attempt_effect(c.left, c.card, nullptr, 0), c.effect);
  }
}

TEST(CardsGuards, AttemptsLeftReadFromEachCardsCounter) {
  struct Case {
    const char *name;
    int32_t card;
    Bytes reply;
    Bytes payload;
    int32_t left;
  } const cases[] = {
      {"SLE4442 counter as given", VEXDRV_CODE_CARD_SLE4442, bytes("02 00 00"), bytes("C0 47 00"), 2},
      {"SLE4428 set bits at 1021", VEXDRV_CODE_CARD_SLE4428, bytes("B1"), bytes("C0 85 00 FD 03 00 01"), 4},
      {"SLE4428 used up", VEXDRV_CODE_CARD_SLE4428, bytes("00"), bytes("C0 85 00 FD 03 00 01"), 0},
      {"AT88SC102 counter as given", VEXDRV_CODE_CARD_AT88SC102, bytes("03"), bytes("C0 69 00"), 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RecordingReader r;
    r.reply_ok(c.reply);
    int32_t left = -1;
    ASSERT_EQ(vexdrv_code_attempts_left(r.handle(), c.card, &left), RS_OK);
    EXPECT_EQ(left, c.left);
    ASSERT_EQ(r.payloads.size(), 1u);
    EXPECT_EQ(r.payloads[0], c.payload);
  }
}

TEST(CardsGuards, AttemptsLeftRefusedOrFailedLeavesTheCountAlone) {
  RecordingReader r;
  int32_t left = 7;
  EXPECT_EQ(vexdrv_code_attempts_left(r.handle(), 0, &left), RS_BAD_ARGUMENT);
  EXPECT_EQ(vexdrv_code_attempts_left(r.handle(), 4, &left), RS_BAD_ARGUMENT);
  EXPECT_EQ(vexdrv_code_attempts_left(r.handle(), VEXDRV_CODE_CARD_SLE4442, nullptr), RS_BAD_ARGUMENT);
  EXPECT_TRUE(r.payloads.empty());
  r.reply_status(0x0101);
  EXPECT_EQ(vexdrv_code_attempts_left(r.handle(), VEXDRV_CODE_CARD_SLE4428, &left), -0x0101);
  EXPECT_EQ(left, 7);
}

}  // namespace
