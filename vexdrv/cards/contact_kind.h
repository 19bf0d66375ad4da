// Identification bytes of the memory cards in the user slot, shared by
// contact_verify and the SLE probes' fallback reads.
#pragma once
#include <array>
#include <cstdint>
#include <span>

namespace vexdrv::cards {

constexpr uint8_t kUserSlot = 0xC0;

constexpr std::array<uint16_t, 4> kSle4442Ids = {0x8115, 0x8815, 0xA015, 0xA213};
constexpr std::array<uint16_t, 2> kSle4428Ids = {0x9223, 0x8113};

// The kind byte contact_verify reports; `unknown` is its failure case.
enum class ContactKind : uint8_t { sle4428 = 3, sle4442 = 4, blank = 255, unknown = 0 };

ContactKind classify_contact_reply(std::span<const uint8_t> reply);

inline bool id_in(std::span<const uint16_t> ids, uint8_t hi, uint8_t lo) {
  for (uint16_t k : ids)
    if (k == (hi << 8 | lo)) return true;
  return false;
}

}  // namespace vexdrv::cards
