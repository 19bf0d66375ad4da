#include "pcsc/device_name.h"

#include <charconv>

#include "reader_ids.h"

namespace vexa_pcsc {
namespace {

bool parse_hex4(std::string_view s, unsigned &out) {
  if (s.size() != 4) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
  return ec == std::errc{} && p == s.data() + s.size();
}

}  // namespace

std::optional<DeviceTarget> parse_device_name(std::string_view name) {
  DeviceTarget t;
  if (name.starts_with("usb:")) {
    // usb:VVVV/PPPP, then whatever the hot-plug back end adds
    unsigned vendor = 0, product = 0;
    if (name.size() < 13 || name[8] != '/' || !parse_hex4(name.substr(4, 4), vendor) ||
        !parse_hex4(name.substr(9, 4), product))
      return std::nullopt;
    if (!vexdrv::is_reader_id(static_cast<uint16_t>(vendor), static_cast<uint16_t>(product)))
      return std::nullopt;
    t.usb = true;
    return t;
  }
  if (name.empty() || name.size() > 255) return std::nullopt;
  t.path = std::string(name);
  if (const size_t colon = name.rfind(':'); colon != std::string_view::npos) {
    const std::string_view rate = name.substr(colon + 1);
    int baud = 0;
    auto [p, ec] = std::from_chars(rate.data(), rate.data() + rate.size(), baud);
    if (ec != std::errc{} || p != rate.data() + rate.size()) return std::nullopt;
    if (baud != 9600 && baud != 19200 && baud != 38400 && baud != 57600 && baud != 115200)
      return std::nullopt;
    t.baud = baud;
    t.path = std::string(name.substr(0, colon));
    if (t.path.empty()) return std::nullopt;
  }
  return t;
}

const char *slot_name(int slot) {
  static constexpr const char *kNames[kSlotCount] = {"contact card slot", "SAM 1", "SAM 2", "SAM 3", "SAM 4",
                                                     "contactless field"};
  return slot >= 0 && slot < kSlotCount ? kNames[slot] : "no such slot";
}

}  // namespace vexa_pcsc
