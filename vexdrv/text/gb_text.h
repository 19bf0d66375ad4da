// Unicode text in the two Chinese code pages of the tree: GB2312, which the
// reader's display draws (vexctl, the Demo, the font tables), and GBK, in
// which member cards keep their text (the service). One byte for ASCII, two
// for the rest. Built on iconv, on Windows on code page 936.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexdrv::text {

enum class CodePage { gb2312, gbk };

// Converts one character at a time with one converter.
class GbEncoder {
 public:
  explicit GbEncoder(CodePage page);
  ~GbEncoder();
  GbEncoder(const GbEncoder &) = delete;
  GbEncoder &operator=(const GbEncoder &) = delete;

  // False when the system has no converter for the code page.
  bool ok() const;
  // The code of `c`, empty when the code page has none. GB2312 gives only its
  // 7445 assigned codes, and takes the middle dot and the dash in both of the
  // spellings converters disagree on (U+00B7 and U+30FB for A1A4, U+2014 and
  // U+2015 for A1AA); GBK is the converter's own.
  std::string code(char32_t c);

 private:
  CodePage page_;
  void *cd_;  // iconv_t; unused on Windows
};

// Length of the UTF-8 sequence at text[i] with its scalar in `c`; 0 when it
// is malformed (cut short, overlong, a surrogate, beyond U+10FFFF).
size_t decode_utf8(std::string_view text, size_t i, char32_t &c);

struct GbText {
  std::string bytes;                 // the whole text, when nothing was refused
  std::vector<std::string> refused;  // characters without a code, each once, in order (UTF-8)
  std::optional<size_t> malformed;   // offset of the first byte that is not UTF-8
  bool ok() const { return refused.empty() && !malformed; }
};

// The text in the code page; refuses it, naming every character without a
// code, or where it stops being UTF-8. A missing converter refuses every
// character.
GbText encode(std::string_view utf8, CodePage page);

// The character of a GB2312 code as the display draws it (A1A4 the katakana
// middle dot U+30FB, A1AA the horizontal bar U+2015); nullopt for a position
// GB2312 leaves unassigned.
std::optional<char32_t> gb2312_char(uint8_t first, uint8_t second);

// True for one of GB2312's 7445 assigned codes (or an ASCII byte).
bool is_gb2312(std::string_view code);

}  // namespace vexdrv::text
