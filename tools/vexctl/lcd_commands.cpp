// Text on the reader's display: UTF-8 in, GB2312 to the library.
#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <cerrno>
#include <string>

#include "commands.h"
#include "vexdrv.h"

namespace vexctl {

namespace {

constexpr int kCells = 16;

#ifdef _WIN32
// Windows: through UTF-16 to code page 936, keeping only what GB2312 has
// (both bytes in A1-FE) and plain ASCII.
class Converter {
 public:
  bool ok() const { return true; }
  std::string convert(std::string_view ch) {
    wchar_t wide[4];
    const int w =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, ch.data(), static_cast<int>(ch.size()), wide, 4);
    if (w <= 0) return {};
    char out[8];
    BOOL lossy = FALSE;
    const int n = WideCharToMultiByte(936, 0, wide, w, out, sizeof out, nullptr, &lossy);
    if (n <= 0 || lossy) return {};
    if (n == 1 && static_cast<uint8_t>(out[0]) < 0x80) return std::string(out, 1);
    if (n != 2) return {};
    const auto hi = static_cast<uint8_t>(out[0]), lo = static_cast<uint8_t>(out[1]);
    if (hi < 0xA1 || hi > 0xFE || lo < 0xA1 || lo > 0xFE) return {};
    return std::string(out, 2);
  }
};
#else
class Converter {
 public:
  Converter() : cd_(iconv_open("GB2312", "UTF-8")) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter &) = delete;
  Converter &operator=(const Converter &) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // One character's GB2312 bytes, or empty when GB2312 has none.
  std::string convert(std::string_view ch) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char out[8];
    char *in_p = const_cast<char *>(ch.data());
    char *out_p = out;
    size_t in_left = ch.size(), out_left = sizeof out;
    if (iconv(cd_, &in_p, &in_left, &out_p, &out_left) == static_cast<size_t>(-1) || in_left != 0) return {};
    return std::string(out, static_cast<size_t>(out_p - out));
  }

 private:
  iconv_t cd_;
};
#endif

// Length of the UTF-8 sequence starting at text[i], or 0 when it is malformed.
size_t utf8_length(std::string_view text, size_t i) {
  const auto b = static_cast<uint8_t>(text[i]);
  const size_t n = b < 0x80             ? 1
                   : (b & 0xE0) == 0xC0 ? 2
                   : (b & 0xF0) == 0xE0 ? 3
                   : (b & 0xF8) == 0xF0 ? 4
                                        : 0;
  if (n == 0 || i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

// The text in GB2312; refuses it naming every character the display lacks.
std::string to_gb2312(std::string_view text) {
  Converter converter;
  if (!converter.ok())
    throw ToolError(kExitLocal, "NO_CONVERSION", "the C library has no UTF-8 to GB2312 conversion (iconv)");
  std::string out, refused;
  for (size_t i = 0; i < text.size();) {
    const size_t n = utf8_length(text, i);
    if (n == 0)
      throw ToolError(kExitLocal, "TEXT_CONVERSION", "text: not UTF-8 at byte " + std::to_string(i + 1));
    const std::string_view ch = text.substr(i, n);
    i += n;
    std::string code;
    // GB2312's A1A4 and A1AA: glibc knows them only as U+30FB and U+2015;
    // the middle dot and the em dash people type are taken as well.
    if (ch == "\u00B7")
      code = "\xA1\xA4";
    else if (ch == "\u2014")
      code = "\xA1\xAA";
    else if (static_cast<uint8_t>(ch[0]) >= 0x20 && ch[0] != 0x7F)
      code = converter.convert(ch);
    if (code.empty()) {
      const std::string shown =
          static_cast<uint8_t>(ch[0]) < 0x20 ? "control character" : "\"" + std::string(ch) + "\"";
      if (refused.find(shown) == std::string::npos) refused += (refused.empty() ? "" : ", ") + shown;
    }
    out += code;
  }
  if (!refused.empty())
    throw ToolError(kExitLocal, "TEXT_CONVERSION", "text: the display cannot show " + refused);
  return out;
}

}  // namespace

Result run_lcd(Context &c) {
  const std::string_view action = action_of(c.args, {"text", "clear"});
  if (action == "clear") {
    c.args.at_most(1);
    if (int16_t s = lcd_clear(c.session.handle())) return {s, "clearing the display", "lcd_clear"};
    return {};
  }
  c.args.at_most(2);
  const auto row = static_cast<int16_t>(parse_number(c.args.value("row", "0"), "--row", 0, 3));
  const auto column = static_cast<int16_t>(parse_number(c.args.value("column", "0"), "--column", 0, 14));
  const std::string bytes = to_gb2312(c.args.at(1, "text"));
  if (bytes.size() > static_cast<size_t>(kCells - column))
    throw UsageError("text: " + std::to_string(bytes.size()) + " cells, only " +
                     std::to_string(kCells - column) + " fit from column " + std::to_string(column) +
                     " (a Chinese character takes two)");
  if (int16_t s = lcd_display_string(c.session.handle(), row, column, static_cast<int16_t>(bytes.size()),
                                     reinterpret_cast<const uint8_t *>(bytes.data())))
    return {s, "showing the text on the display", "lcd_display_string"};
  c.out.number("row", row);
  c.out.number("column", column);
  c.out.number("cells", static_cast<int64_t>(bytes.size()));
  c.out.hex("gb2312",
            std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
  return {};
}

}  // namespace vexctl
