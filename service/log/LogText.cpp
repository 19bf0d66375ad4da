/*
 * Walks text one decoded character at a time; a decodeUtf8 result of 0 marks a byte that does not
 * decode, and each loop deals with that byte alone. logValue cuts the raw text before escaping it,
 * so its limit counts input bytes and the logged form can be longer.
 */
#include "log/LogText.h"

#include <cstdint>
#include <cstdio>

#include "core/Utf8.h"

namespace vexa {

namespace {

bool isControl(char32_t cp) {
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F);
}

void appendHex(std::string &out, const char *format, unsigned value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, format, value);
  out += buf;
}

// Bytes of whole characters within the first `maxBytes` of s.
size_t prefixLength(std::string_view s, size_t maxBytes) {
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp = 0;
    const size_t n = decodeUtf8(s, i, cp);
    const size_t step = n == 0 ? 1 : n;
    // With maxBytes 64, a 3-byte character starting at offset 62 would end at 65, so the cut falls
    // at 62.
    if (i + step > maxBytes) break;
    i += step;
  }
  return i;
}

}  // namespace

std::string escapeForLog(std::string_view utf8, bool keepLines) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp = 0;
    const size_t n = decodeUtf8(utf8, i, cp);
    if (n == 0) {
      // Goes through uint8_t because a signed char such as 0xFF would widen to ffffffff.
      appendHex(out, "\\x%02x", static_cast<uint8_t>(utf8[i]));
      ++i;
      continue;
    }
    const bool line = cp == '\r' || cp == '\n' || cp == '\t';
    if (isControl(cp) && !(keepLines && line)) {
      appendHex(out, cp < 0x80 ? "\\x%02x" : "\\u%04x", static_cast<unsigned>(cp));
    } else {
      out.append(utf8.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string logValue(std::string_view utf8, size_t maxBytes) {
  if (utf8.size() <= maxBytes) return escapeForLog(utf8);
  return escapeForLog(utf8.substr(0, prefixLength(utf8, maxBytes))) + "...(" + std::to_string(utf8.size()) +
         "字节)";
}

bool hasControlOrInvalid(std::string_view utf8) {
  size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp = 0;
    const size_t n = decodeUtf8(utf8, i, cp);
    if (n == 0 || isControl(cp)) return true;
    i += n;
  }
  return false;
}

}  // namespace vexa
