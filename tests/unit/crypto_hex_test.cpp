#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/hex.h"
#include "vexdrv.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(HexAsc, WritesUpperCaseDigitsAndTerminator) {
  const uint8_t data[] = {0x00, 0x9F, 0xA0, 0xFF};
  char text[10];
  std::memset(text, '#', sizeof text);
  EXPECT_EQ(hex_asc(data, text, 4), RS_OK);
  EXPECT_EQ(std::string(text, 9), std::string("009FA0FF\0", 9));
  EXPECT_EQ(text[9], '#');

  std::memset(text, '#', sizeof text);
  EXPECT_EQ(hex_asc(data, text, 0), RS_OK);
  EXPECT_EQ(text[0], '\0');
  EXPECT_EQ(text[1], '#');
}

struct AscHexCase {
  const char *text;
  uint32_t length;
  int16_t status;
  Bytes expected;  // the whole output area of length + 1 bytes afterwards
};

class AscHex : public testing::TestWithParam<AscHexCase> {};

TEST_P(AscHex, ConvertsOrStopsAtFirstBadCharacter) {
  const auto &c = GetParam();
  Bytes out(c.length + 1, 0xEE);  // 0xEE marks bytes never written
  EXPECT_EQ(asc_hex(c.text, out.data(), c.length), c.status);
  EXPECT_EQ(out, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AscHex,
    testing::Values(AscHexCase{"a0Ff", 2, RS_OK, {0xA0, 0xFF, 0x00}},
                    AscHexCase{"12G4", 2, RS_FAILED, {0x12, 0xEE, 0xEE}},
                    AscHexCase{"123", 2, RS_FAILED, {0x12, 0xEE, 0xEE}},   // NUL where a digit belongs
                    AscHexCase{"1 23", 2, RS_FAILED, {0xEE, 0xEE, 0xEE}},  // spaces are not skipped
                    AscHexCase{"ABCDEF", 2, RS_OK, {0xAB, 0xCD, 0x00}},    // only 2 * length read
                    AscHexCase{"", 0, RS_OK, {0x00}}, AscHexCase{"", 1, RS_FAILED, {0xEE, 0xEE}},
                    AscHexCase{"0g", 1, RS_FAILED, {0xEE, 0xEE}},  // letters past F
                    AscHexCase{"09af:@/`", 4, RS_FAILED, {0x09, 0xAF, 0xEE, 0xEE, 0xEE}}));

TEST(AscHex, ReadsNoFurtherThanTheFirstBadDigit) {
  // A text of one character followed by unreadable memory: the NUL stops the
  // conversion before the byte after it is read.
  const char text[1] = {'\0'};
  uint8_t out[3] = {0xEE, 0xEE, 0xEE};
  EXPECT_EQ(asc_hex(text, out, 2), RS_FAILED);
}

TEST(HexRoutines, RoundTripAllByteValues) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  std::string text(513, '\0');
  vexdrv::bytes_to_hex(all, text.data());
  Bytes back(256);
  EXPECT_EQ(vexdrv::hex_to_bytes(text.c_str(), back), RS_OK);
  EXPECT_EQ(back, all);
  for (char &ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(vexdrv::hex_to_bytes(text.c_str(), back), RS_OK);
  EXPECT_EQ(back, all);
}

}  // namespace
