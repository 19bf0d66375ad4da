// The IDs a HID node's uevent names, as the kernel writes them
// ("HID_ID=0003:000023A4:0000020C" among its lines).
#pragma once
#include <cstdint>
#include <string_view>

namespace vexdrv {

namespace hid_uevent_detail {
constexpr bool hex_field(std::string_view s, uint32_t &value) {
  if (s.empty() || s.size() > 8) return false;
  uint32_t v = 0;
  for (char c : s) {
    uint32_t d;
    if (c >= '0' && c <= '9')
      d = static_cast<uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F')
      d = static_cast<uint32_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
      d = static_cast<uint32_t>(c - 'a' + 10);
    else
      return false;
    v = v << 4 | d;
  }
  value = v;
  return true;
}
}  // namespace hid_uevent_detail

// The vendor and product of the HID_ID line; false when there is none, it
// is malformed, or an ID is beyond 16 bits.
constexpr bool parse_hid_uevent(std::string_view text, uint16_t &vendor, uint16_t &product) {
  using hid_uevent_detail::hex_field;
  constexpr std::string_view kKey = "HID_ID=";
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    if (line.substr(0, kKey.size()) != kKey) continue;
    line.remove_prefix(kKey.size());  // bus:vendor:product
    const size_t a = line.find(':');
    const size_t b = a == std::string_view::npos ? a : line.find(':', a + 1);
    uint32_t bus = 0, v = 0, p = 0;
    if (b == std::string_view::npos || !hex_field(line.substr(0, a), bus) ||
        !hex_field(line.substr(a + 1, b - a - 1), v) || !hex_field(line.substr(b + 1), p) || v > 0xFFFF ||
        p > 0xFFFF)
      return false;
    vendor = static_cast<uint16_t>(v);
    product = static_cast<uint16_t>(p);
    return true;
  }
  return false;
}

}  // namespace vexdrv
