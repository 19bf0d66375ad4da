// The words of a control line and the checked reading of its arguments.
// Every refusal is a ControlError whose text is the answer's "error: ..." line.
#pragma once
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/rf_card.h"

namespace vexsim {

struct ControlError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The line up to a '#' comment, split at white space.
std::vector<std::string> control_words(std::string_view line);

// Hex digits as bytes; `want` bytes exactly when it is not 0.
Bytes parse_hex(const std::string &s, size_t want = 0);
// A number in C notation (decimal, 0x hex, 0 octal) within lo..hi.
long parse_number(const std::string &s, long lo, long hi);
// A hex word such as "6A82" within 0..hi.
uint16_t parse_hex_word(const std::string &s, long hi = 0xFFFF);
std::string hex_text(std::span<const uint8_t> bytes);

// A card image: at most 1 MiB, as no card holds more.
Bytes read_image_file(const std::string &path);
void write_image_file(const std::string &path, std::span<const uint8_t> bytes);

}  // namespace vexsim
