#include "protocol/XmlText.h"

#include <cstdint>

namespace vexa {

namespace {

// Length of the UTF-8 sequence at s[i] and its code point, or 0 if invalid.
size_t decodeOne(std::string_view s, size_t i, char32_t &cp) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t n;
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool xmlAllowed(char32_t cp) {
  if (cp < 0x20) return cp == 0x09 || cp == 0x0A || cp == 0x0D;
  return cp != 0xFFFE && cp != 0xFFFF;
}

template <bool escape>
std::string clean(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp = 0;
    const size_t n = decodeOne(s, i, cp);
    if (n == 0) {
      out += '?';
      ++i;
      continue;
    }
    if (!xmlAllowed(cp)) {
      out += '?';
    } else if (escape && cp == '&') {
      out += "&amp;";
    } else if (escape && cp == '<') {
      out += "&lt;";
    } else if (escape && cp == '>') {
      out += "&gt;";
    } else if (escape && cp == '"') {
      out += "&quot;";
    } else if (escape && cp == '\'') {
      out += "&apos;";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp = 0;
    const size_t n = decodeOne(bytes, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string xmlEscape(std::string_view utf8) {
  return clean<true>(utf8);
}
std::string replaceNonXmlChars(std::string_view utf8) {
  return clean<false>(utf8);
}

void appendXmlElement(std::string &out, const char *name, std::string_view value) {
  out += '<';
  out += name;
  out += '>';
  out += xmlEscape(value);
  out += "</";
  out += name;
  out += '>';
}

}  // namespace vexa
