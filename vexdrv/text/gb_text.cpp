#include "text/gb_text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace vexdrv::text {

namespace {

// The two GB2312 codes that converters give different characters; both
// spellings are taken, and the display's fonts draw the second.
struct Spelling {
  char32_t common, display;
  const char *code;
};
constexpr Spelling kSpellings[] = {{0x00B7, 0x30FB, "\xA1\xA4"}, {0x2014, 0x2015, "\xA1\xAA"}};

std::string to_utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

bool is_scalar(char32_t c) {
  return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

#ifdef _WIN32
constexpr void *kNoConverter = nullptr;

std::string system_code(void *, char32_t c) {
  const std::string utf8 = to_utf8(c);
  wchar_t wide[4];
  const int w =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), wide, 4);
  if (w <= 0) return {};
  char out[8];
  BOOL lossy = FALSE;
  const int n = WideCharToMultiByte(936, 0, wide, w, out, sizeof out, nullptr, &lossy);
  if (n <= 0 || lossy) return {};
  return std::string(out, static_cast<size_t>(n));
}
#else
const auto kNoConverter = reinterpret_cast<void *>(static_cast<intptr_t>(-1));

std::string system_code(void *cd, char32_t c) {
  const iconv_t conv = static_cast<iconv_t>(cd);
  iconv(conv, nullptr, nullptr, nullptr, nullptr);
  std::string utf8 = to_utf8(c);
  char out[8];
  char *in_p = utf8.data();
  char *out_p = out;
  size_t in_left = utf8.size(), out_left = sizeof out;
  if (iconv(conv, &in_p, &in_left, &out_p, &out_left) == static_cast<size_t>(-1) || in_left != 0) return {};
  return std::string(out, static_cast<size_t>(out_p - out));
}
#endif

}  // namespace

bool is_gb2312(std::string_view code) {
  if (code.size() == 1) return static_cast<uint8_t>(code[0]) < 0x80;
  if (code.size() != 2) return false;
  const auto hi = static_cast<uint8_t>(code[0]), lo = static_cast<uint8_t>(code[1]);
  if (lo < 0xA1 || lo > 0xFE) return false;
  auto in = [lo](uint8_t first, uint8_t last) { return lo >= first && lo <= last; };
  // Symbol rows A1-A9 with their gaps, the hanzi rows B0-F7 (row D7 ends at F9).
  switch (hi) {
    case 0xA1:
    case 0xA3:
      return true;
    case 0xA2:
      return in(0xB1, 0xE2) || in(0xE5, 0xEE) || in(0xF1, 0xFC);
    case 0xA4:
      return in(0xA1, 0xF3);
    case 0xA5:
      return in(0xA1, 0xF6);
    case 0xA6:
      return in(0xA1, 0xB8) || in(0xC1, 0xD8);
    case 0xA7:
      return in(0xA1, 0xC1) || in(0xD1, 0xF1);
    case 0xA8:
      return in(0xA1, 0xBA) || in(0xC5, 0xE9);
    case 0xA9:
      return in(0xA4, 0xEF);
    case 0xD7:
      return in(0xA1, 0xF9);
    default:
      return hi >= 0xB0 && hi <= 0xF7;
  }
}

GbEncoder::GbEncoder(CodePage page) : page_(page), cd_(kNoConverter) {
#ifndef _WIN32
  cd_ = iconv_open(page == CodePage::gbk ? "GBK" : "GB2312", "UTF-8");
#endif
}

GbEncoder::~GbEncoder() {
#ifndef _WIN32
  if (ok()) iconv_close(static_cast<iconv_t>(cd_));
#endif
}

bool GbEncoder::ok() const {
#ifdef _WIN32
  return true;
#else
  return cd_ != kNoConverter;
#endif
}

std::string GbEncoder::code(char32_t c) {
  if (!ok() || !is_scalar(c)) return {};
  if (c < 0x80) return std::string(1, static_cast<char>(c));
  if (page_ == CodePage::gb2312)
    for (const Spelling &s : kSpellings)
      if (c == s.common || c == s.display) return s.code;
  std::string code = system_code(cd_, c);
  if (code.empty() || (code.size() == 1 && static_cast<uint8_t>(code[0]) < 0x80)) return {};
  if (page_ == CodePage::gb2312 && !is_gb2312(code)) return {};
  return code;
}

size_t decode_utf8(std::string_view text, size_t i, char32_t &c) {
  const auto b = static_cast<uint8_t>(text[i]);
  const size_t n = b < 0x80             ? 1
                   : (b & 0xE0) == 0xC0 ? 2
                   : (b & 0xF0) == 0xE0 ? 3
                   : (b & 0xF8) == 0xF0 ? 4
                                        : 0;
  if (n == 0 || i + n > text.size()) return 0;
  c = n == 1 ? b : b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    const auto next = static_cast<uint8_t>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    c = c << 6 | (next & 0x3F);
  }
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[n] || !is_scalar(c)) return 0;
  return n;
}

GbText encode(std::string_view utf8, CodePage page) {
  GbEncoder encoder(page);
  GbText out;
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = 0;
    const size_t n = decode_utf8(utf8, i, c);
    if (n == 0) {
      out.malformed = i;
      break;
    }
    const std::string code = encoder.code(c);
    if (code.empty()) {
      const std::string ch(utf8.substr(i, n));
      bool seen = false;
      for (const std::string &r : out.refused) seen = seen || r == ch;
      if (!seen) out.refused.push_back(ch);
    }
    out.bytes += code;
    i += n;
  }
  if (!out.ok()) out.bytes.clear();
  return out;
}

std::optional<char32_t> gb2312_char(uint8_t first, uint8_t second) {
  const char pair[2] = {static_cast<char>(first), static_cast<char>(second)};
  const std::string_view code(pair, 2);
  if (!is_gb2312(code)) return std::nullopt;
  for (const Spelling &s : kSpellings)
    if (code == s.code) return s.display;
#ifdef _WIN32
  wchar_t wide[2];
  const int w = MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, pair, 2, wide, 2);
  if (w != 1) return std::nullopt;
  return static_cast<char32_t>(wide[0]);
#else
  const iconv_t cd = iconv_open("UCS-4BE", "GB2312");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  char in[2] = {pair[0], pair[1]};
  unsigned char out[8];
  char *in_p = in, *out_p = reinterpret_cast<char *>(out);
  size_t in_left = 2, out_left = sizeof out;
  const bool done = iconv(cd, &in_p, &in_left, &out_p, &out_left) != static_cast<size_t>(-1) &&
                    in_left == 0 && out_left == 4;
  iconv_close(cd);
  if (!done) return std::nullopt;
  return char32_t{out[0]} << 24 | char32_t{out[1]} << 16 | char32_t{out[2]} << 8 | out[3];
#endif
}

}  // namespace vexdrv::text
