/*
 * Splits a control line into words and turns words into checked values. Each parser returns a
 * value of the requested length or range or throws a ControlError, so handlers can use results
 * without testing them again.
 */
#include "sim/control_words.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vexsim {

namespace {
int nibble(char c, const std::string &whole) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  throw ControlError("not a hex digit in " + whole);
}
}  // namespace

std::vector<std::string> control_words(std::string_view line) {
  // A '#' cuts the line even inside a word, so no argument can contain one, file names included.
  if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  std::vector<std::string> out;
  std::istringstream in{std::string(line)};
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

Bytes parse_hex(const std::string &s, size_t want) {
  if (s.size() % 2) throw ControlError("odd number of hex digits: " + s);
  Bytes out;
  // The first digit of a pair is the high half: "A1" gives 10 * 16 + 1 = 161.
  for (size_t i = 0; i < s.size(); i += 2)
    out.push_back(static_cast<uint8_t>(nibble(s[i], s) << 4 | nibble(s[i + 1], s)));
  if (want && out.size() != want) throw ControlError(s + ": need " + std::to_string(want) + " bytes");
  return out;
}

long parse_number(const std::string &s, long lo, long hi) {
  size_t used = 0;
  long v = 0;
  try {
    // Base 0 lets the prefix decide: "10" is 10, "0x10" is 16 and "010" is 8. `used` exposes
    // trailing characters, so "12x" is refused below.
    v = std::stol(s, &used, 0);
  } catch (const std::exception &) {
    throw ControlError("not a number: " + s);
  }
  if (used != s.size() || v < lo || v > hi)
    throw ControlError(s + ": out of range " + std::to_string(lo) + ".." + std::to_string(hi));
  return v;
}

uint16_t parse_hex_word(const std::string &s, long hi) {
  // The prefix makes bare digits hex: "6A82" gives 27266. A word with its own "0x" is refused, as
  // parsing stops at the second x. `hi` must not exceed 0xFFFF, or the cast would drop bits.
  return static_cast<uint16_t>(parse_number("0x" + s, 0, hi));
}

std::string hex_text(std::span<const uint8_t> bytes) {
  std::string s;
  char d[3];
  for (uint8_t v : bytes) {
    std::snprintf(d, sizeof d, "%02X", v);
    s += d;
  }
  return s;
}

Bytes read_image_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw ControlError("cannot read " + path);
  Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // A file of exactly 1048576 bytes still passes.
  if (b.size() > (1u << 20)) throw ControlError(path + ": larger than any card image");
  return b;
}

void write_image_file(const std::string &path, std::span<const uint8_t> bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw ControlError("cannot write " + path);
}

}  // namespace vexsim
