#include "pcsc/pin_structure.h"

#include <algorithm>

namespace vexa_pcsc {
namespace {

constexpr size_t kVerifyHead = 19, kModifyHead = 24;
constexpr size_t kApduHead = 5;        // CLA INS P1 P2 Lc: the PIN goes into the data field
constexpr size_t kMaxApdu = 5 + 255;   // a short command
constexpr uint8_t kMaxPadDigits = 14;  // what the pad can be set to take

uint32_t le32(std::span<const uint8_t> b) {
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// bmFormatString, bmPINBlockString, bmPINLengthFormat and the digit limits.
std::optional<PinFormat> parse_format(uint8_t format_string, uint8_t block_string, uint8_t length_format,
                                      uint8_t max_digits, uint8_t min_digits) {
  PinFormat f;
  f.units_bytes = format_string & 0x80;
  f.position = (format_string >> 3) & 0x0F;
  f.right_justified = format_string & 0x04;
  const uint8_t encoding = format_string & 0x03;
  if (encoding == 3) return std::nullopt;
  f.encoding = static_cast<PinFormat::Encoding>(encoding);
  f.length_bits = block_string >> 4;
  f.block_bytes = block_string & 0x0F;
  if (length_format & 0xE0) return std::nullopt;  // reserved bits
  f.length_units_bytes = length_format & 0x10;
  f.length_position = length_format & 0x0F;
  f.min_digits = std::max<uint8_t>(min_digits, 1);
  f.max_digits = std::min(max_digits, kMaxPadDigits);
  if (f.min_digits > f.max_digits) return std::nullopt;
  return f;
}

bool take_apdu(std::span<const uint8_t> in, size_t head, PinRequest &r) {
  if (in.size() < head) return false;
  const uint32_t n = le32(in.subspan(head - 4, 4));
  if (n != in.size() - head || n < kApduHead || n > kMaxApdu) return false;
  r.apdu.assign(in.begin() + static_cast<std::ptrdiff_t>(head), in.end());
  return r.apdu[4] == r.apdu.size() - kApduHead;  // Lc covers the data that follows
}

size_t digit_bits(const PinFormat &f) {
  return f.encoding == PinFormat::Encoding::kBcd ? 4 : 8;
}

void put_bits(std::span<uint8_t> out, size_t at, size_t width, uint32_t value) {
  for (size_t i = 0; i < width; ++i) {
    const size_t bit = at + i;
    const auto mask = static_cast<uint8_t>(0x80 >> (bit % 8));
    if (value >> (width - 1 - i) & 1)
      out[bit / 8] |= mask;
    else
      out[bit / 8] &= static_cast<uint8_t>(~mask);
  }
}

}  // namespace

std::optional<PinRequest> parse_verify_structure(std::span<const uint8_t> in) {
  PinRequest r;
  if (!take_apdu(in, kVerifyHead, r)) return std::nullopt;
  const auto f = parse_format(in[2], in[3], in[4], in[5], in[6]);
  if (!f) return std::nullopt;
  r.timeout_s = in[0];
  r.format = *f;
  r.messages = in[8];
  return r;
}

std::optional<PinRequest> parse_modify_structure(std::span<const uint8_t> in) {
  PinRequest r;
  if (!take_apdu(in, kModifyHead, r)) return std::nullopt;
  const auto f = parse_format(in[2], in[3], in[4], in[7], in[8]);
  if (!f) return std::nullopt;
  r.modify = true;
  r.timeout_s = in[0];
  r.format = *f;
  r.offset_old = in[5];
  r.offset_new = in[6];
  r.confirm = in[9] & 0x01;
  r.ask_old = in[9] & 0x02;
  r.messages = in[11];
  return r;
}

bool place_pin(const PinFormat &f, std::string_view digits, uint8_t block_offset, std::span<uint8_t> apdu) {
  if (apdu.size() < kApduHead || digits.size() > 15) return false;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  const std::span<uint8_t> data = apdu.subspan(kApduHead);
  const size_t data_bits = data.size() * 8;
  const size_t block = size_t{block_offset} * 8;
  const size_t field = block + f.position * (f.units_bytes ? 8u : 1u);
  const size_t pin_bits = digits.size() * digit_bits(f);
  const size_t room = f.block_bytes ? f.block_bytes * 8u : pin_bits;
  if (pin_bits > room || field + room > data_bits) return false;
  const size_t length_at = block + f.length_position * (f.length_units_bytes ? 8u : 1u);
  if (f.length_bits && length_at + f.length_bits > data_bits) return false;
  size_t at = f.right_justified ? field + room - pin_bits : field;
  for (char c : digits) {
    const auto d = static_cast<uint32_t>(c - '0');
    put_bits(data, at, digit_bits(f), f.encoding == PinFormat::Encoding::kAscii ? d + '0' : d);
    at += digit_bits(f);
  }
  if (f.length_bits) put_bits(data, length_at, f.length_bits, static_cast<uint32_t>(digits.size()));
  return true;
}

}  // namespace vexa_pcsc
