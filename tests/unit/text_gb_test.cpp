// GB2312 and GBK codes of characters, the one conversion the service, the
// Demo, vexctl and the font tables share: what each code page holds, the two
// spellings of the middle dot and the dash, and text that is not UTF-8.
#include <gtest/gtest.h>

#include "text/gb_text.h"

using vexdrv::text::CodePage;

namespace {

TEST(GbText, CodeOfEachCharacter) {
  const struct {
    char32_t c;
    const char *gb2312, *gbk;
  } cases[] = {
      {U'A', "A", "A"},
      {0x01, "\x01", "\x01"},  // controls are ASCII; callers that show text refuse them
      {U'中', "\xD6\xD0", "\xD6\xD0"},
      {U'，', "\xA3\xAC", "\xA3\xAC"},
      {0x00B7, "\xA1\xA4", "\xA1\xA4"},  // middle dot: both spellings in GB2312
      {0x30FB, "\xA1\xA4", ""},
      {0x2014, "\xA1\xAA", "\xA1\xAA"},  // dash: both spellings in GB2312
      {0x2015, "\xA1\xAA", "\xA8\x44"},
      {U'丂', "", "\x81\x40"},         // GBK only
      {U'é', "\xA8\xA6", "\xA8\xA6"},  // the pinyin row
      {0x20AC, "", "\x80"},            // euro sign: GBK's one single byte above ASCII
      {U'한', "", ""},
      {0x1F600, "", ""},
      {0xD800, "", ""},  // a surrogate is no character
      {0x110000, "", ""},
  };
  vexdrv::text::GbEncoder gb2312(CodePage::gb2312), gbk(CodePage::gbk);
  ASSERT_TRUE(gb2312.ok() && gbk.ok());
  for (const auto &c : cases) {
    EXPECT_EQ(gb2312.code(c.c), c.gb2312) << std::hex << uint32_t(c.c);
    EXPECT_EQ(gbk.code(c.c), c.gbk) << std::hex << uint32_t(c.c);
  }
}

TEST(GbText, TextRefusedNamingEachCharacterOnceOrWhereItIsNotUtf8) {
  const struct {
    std::string utf8;
    std::string bytes;
    std::vector<std::string> refused;
    std::optional<size_t> malformed;
  } cases[] = {
      {"1中A",
       "1\xD6\xD0"
       "A",
       {},
       {}},
      {"", "", {}, {}},
      {"a😀b丂😀", "", {"😀", "丂"}, {}},
      {"ab\xFF", "", {}, 2},
      {"a\xC0\x80", "", {}, 1},      // overlong NUL
      {"a\xED\xA0\x80", "", {}, 1},  // a surrogate
      {"\xE4\xB8", "", {}, 0},       // cut short
      {"丂\x80", "", {"丂"}, 3},
  };
  for (const auto &c : cases) {
    const auto got = vexdrv::text::encode(c.utf8, CodePage::gb2312);
    EXPECT_EQ(got.bytes, c.bytes) << c.utf8;
    EXPECT_EQ(got.refused, c.refused) << c.utf8;
    EXPECT_EQ(got.malformed, c.malformed) << c.utf8;
  }
  EXPECT_EQ(vexdrv::text::encode("会员丂", CodePage::gbk).bytes, "\xBB\xE1\xD4\xB1\x81\x40");
}

TEST(GbText, Gb2312CodesAsTheDisplayDrawsThem) {
  const struct {
    uint8_t first, second;
    std::optional<char32_t> c;
  } cases[] = {
      {0xD6, 0xD0, U'中'},        {0xA1, 0xA4, 0x30FB},       {0xA1, 0xAA, 0x2015},
      {0xA3, 0xC1, U'Ａ'},        {0xD7, 0xF9, U'座'},        {0xD7, 0xFA, std::nullopt},
      {0xA2, 0xA1, std::nullopt}, {0xAA, 0xA1, std::nullopt}, {0xF8, 0xA1, std::nullopt},
      {0x81, 0x40, std::nullopt}, {0xB0, 0xA0, std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(vexdrv::text::gb2312_char(c.first, c.second), c.c) << std::hex << int(c.first) << int(c.second);
}

}  // namespace
