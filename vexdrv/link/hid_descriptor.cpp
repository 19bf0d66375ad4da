// Feature report length for report ID 6, from the HID report descriptor.
// Walks the items properly: short and long items, the global state with
// Push/Pop, and every Feature main item adding size x count bits to the
// report ID in force.
#include <cstdint>
#include <span>

#include "link/channel.h"

namespace vexdrv {
namespace {

struct Globals {
  uint32_t report_size = 0;
  uint32_t report_count = 0;
  uint32_t report_id = 0;
};

uint32_t item_value(std::span<const uint8_t> data) {
  uint32_t v = 0;
  for (size_t i = 0; i < data.size(); ++i) v |= static_cast<uint32_t>(data[i]) << (8 * i);
  return v;
}

}  // namespace

uint16_t feature_report_length_for_id6(std::span<const uint8_t> d) {
  constexpr size_t kMaxStack = 16;
  Globals stack[kMaxStack];
  size_t depth = 0;
  Globals g;
  uint64_t bits_id6 = 0;
  bool ids_used = false;

  size_t i = 0;
  while (i < d.size()) {
    const uint8_t prefix = d[i];
    if (prefix == 0xFE) {  // long item: size, tag, data; carries nothing we need
      if (i + 2 >= d.size()) return 0;
      size_t len = d[i + 1];
      if (i + 3 + len > d.size()) return 0;
      i += 3 + len;
      continue;
    }
    static constexpr uint8_t kSizes[4] = {0, 1, 2, 4};
    const size_t len = kSizes[prefix & 3];
    if (i + 1 + len > d.size()) return 0;
    const uint32_t value = item_value(d.subspan(i + 1, len));
    const uint8_t type = (prefix >> 2) & 3;
    const uint8_t tag = prefix >> 4;
    i += 1 + len;

    if (type == 1) {  // global
      switch (tag) {
        case 7:
          g.report_size = value;
          break;
        case 8:
          if (value == 0) return 0;  // report ID 0 is reserved
          g.report_id = value;
          ids_used = true;
          break;
        case 9:
          g.report_count = value;
          break;
        case 10:
          if (depth == kMaxStack) return 0;
          stack[depth++] = g;
          break;
        case 11:
          if (depth == 0) return 0;
          g = stack[--depth];
          break;
        default:
          break;
      }
    } else if (type == 0 && tag == 0xB) {  // Feature
      if (g.report_id == 6) {
        bits_id6 += static_cast<uint64_t>(g.report_size) * g.report_count;
        if (bits_id6 > 8u * 65535u) return 0;
      }
    }
  }
  if (!ids_used || bits_id6 == 0) return 0;
  const uint64_t bytes = (bits_id6 + 7) / 8 + 1;  // report ID byte included
  return bytes > 65535 ? 0 : static_cast<uint16_t>(bytes);
}

}  // namespace vexdrv
