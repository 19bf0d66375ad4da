// Bytes written as hex in tests ("FF CA 00 00"), and back. Characters that are
// not hex digits separate nothing and are skipped.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexa_test {

inline std::vector<uint8_t> Hex(std::string_view text) {
  std::vector<uint8_t> out;
  int half = -1;
  for (char c : text) {
    const int v = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                         : -1;
    if (v < 0) continue;
    if (half < 0) {
      half = v;
    } else {
      out.push_back(static_cast<uint8_t>(half << 4 | v));
      half = -1;
    }
  }
  return out;
}

inline std::string ToHex(std::span<const uint8_t> bytes) {
  std::string s;
  char two[3];
  for (uint8_t x : bytes) {
    std::snprintf(two, sizeof two, "%02X", x);
    s += two;
  }
  return s;
}

}  // namespace vexa_test
