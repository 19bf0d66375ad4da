/*
 * Walks text one UTF-8 sequence at a time through decodeUtf8, where a length of 0 marks bytes that
 * do not decode. One loop serves both escaping and plain replacement, chosen at compile time, so
 * the two agree on which characters turn into '?'.
 */
#include "protocol/XmlText.h"

#include <cstdint>

#include "core/Utf8.h"

namespace vexa {

namespace {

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
    const size_t n = decodeUtf8(s, i, cp);
    if (n == 0) {
      out += '?';
      // Moves on by a single byte, so decoding picks up again at the next one: the bytes 41 FF 42
      // come out as "A?B".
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
    const size_t n = decodeUtf8(bytes, i, cp);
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

// Only the value is escaped; the name is copied as it stands, so it must already be a valid
// element name.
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
