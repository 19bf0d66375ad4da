// Where the reader is, from the name pcscd passes: "usb:23a4/020c:..." from
// hot-plug (one of the supported readers), or a serial device path from a
// reader.conf entry, optionally with ":BAUD" (default 115200).
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vexa_pcsc {

struct DeviceTarget {
  bool usb = false;
  std::string path;  // serial device
  int baud = 115200;
};

std::optional<DeviceTarget> parse_device_name(std::string_view name);

// What each slot is, as the driver names it.
constexpr int kSlotCount = 6;
constexpr int kFieldSlot = 5;
const char *slot_name(int slot);

}  // namespace vexa_pcsc
