// PIN entry requests as PC/SC programs send them with SCardControl (the
// verify and modify structures of the PIN-pad features), and the placing
// of entered digits into the command they carry. Outside input: every field
// is checked before anything is entered or sent.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vexa_pcsc {

struct PinFormat {
  enum class Encoding : uint8_t { kBinary = 0, kBcd = 1, kAscii = 2 };
  bool units_bytes = false;  // positions in bytes, else in bits
  uint8_t position = 0;      // of the PIN in its block, in those units
  bool right_justified = false;
  Encoding encoding = Encoding::kBinary;
  uint8_t length_bits = 0;  // size of the PIN length field, 0 for none
  uint8_t block_bytes = 0;  // size of the PIN block, 0 for just the digits
  bool length_units_bytes = false;
  uint8_t length_position = 0;  // of the length field in its block
  uint8_t min_digits = 0, max_digits = 0;
};

struct PinRequest {
  bool modify = false;
  uint8_t timeout_s = 0;  // 0: the driver's own
  PinFormat format;
  // Where each PIN block starts, in bytes after the command's header.
  uint8_t offset_old = 0, offset_new = 0;
  bool ask_old = true;   // modify: the current PIN is entered too
  bool confirm = false;  // modify: the new PIN is entered twice
  uint8_t messages = 0;  // how many prompts the program wants shown
  std::vector<uint8_t> apdu;
};

// The structures, multi-byte fields little-endian; nullopt for one whose
// fields contradict each other or the command it carries.
std::optional<PinRequest> parse_verify_structure(std::span<const uint8_t> in);
std::optional<PinRequest> parse_modify_structure(std::span<const uint8_t> in);

// Writes `digits` (ASCII '0'-'9') and, where the format has one, their count
// into `apdu`'s data field, the block starting `block_offset` bytes after
// the header. False, leaving no digit behind, when they do not fit.
bool place_pin(const PinFormat &format, std::string_view digits, uint8_t block_offset,
               std::span<uint8_t> apdu);

// The status words of a PIN entry that did not reach the card.
namespace pin_sw {
constexpr uint16_t kTimedOut = 0x6400;
constexpr uint16_t kCancelled = 0x6401;
constexpr uint16_t kNewPinsDiffer = 0x6402;
constexpr uint16_t kWrongLength = 0x6403;  // fewer or more digits than the request allows
constexpr uint16_t kBadStructure = 0x6B80;
}  // namespace pin_sw

}  // namespace vexa_pcsc
