/*
 * Byte-wise text helpers that ignore the locale and allocate nothing. Integer parsing trims first,
 * then insists that the whole remainder is a number.
 */
#include "core/Text.h"

#include <charconv>

namespace vexa {

namespace {
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

// The result is a view into the caller's text. The unsigned casts keep UTF-8 bytes from 0x80 up
// from comparing as negative and being trimmed.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return s;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::optional<int> parseInt32(std::string_view text) {
  std::string_view t = trimBlanks(text);
  // from_chars accepts a minus sign but no plus.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  int value = 0;
  const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // Stopping early ("12a") or leaving the int range means no integer.
  if (ec != std::errc{} || ptr != t.data() + t.size()) return std::nullopt;
  return value;
}

}  // namespace vexa
