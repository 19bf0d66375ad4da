/*
 * Decodes by lead byte: it gives the length and the first bits, and each continuation byte adds
 * six more. E4 B8 AD starts with 4, becomes 0x138, then 0x4E2D.
 */
#include "core/Utf8.h"

#include <cstdint>

namespace vexa {

// The index must lie inside the text. When 0 is returned, cp may hold a partial value.
size_t decodeUtf8(std::string_view s, size_t i, char32_t &cp) {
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
  // A value below min was written longer than needed, such as C0 80 for 0.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace vexa
