/*
 * Sorts command words into positionals and named options, checking the options against a list of
 * declarations, and converts argument text to numbers or bytes and bytes back to hex. Parsing
 * keeps values as plain text; range and format are checked later, when a command passes a value
 * from Args to parse_number or parse_hex. Both readers share one digit decoder, and rejected input
 * leaves by exception, so a caller never sees a partial result.
 */
#include "args.h"

#include <algorithm>

namespace vexctl {

namespace {

std::string quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The view points into the options map or at the caller's fallback text, so it must not outlive
// either; a temporary string as fallback lasts only to the end of the calling expression.
std::string_view Args::value(std::string_view name, std::string_view fallback) const {
  const auto it = options.find(name);
  return it == options.end() ? fallback : std::string_view(it->second);
}

const std::string &Args::at(size_t index, std::string_view what) const {
  if (index >= positional.size()) throw UsageError("missing " + std::string(what));
  return positional[index];
}

void Args::at_most(size_t count) const {
  if (positional.size() > count) throw UsageError("unexpected argument " + quoted(positional[count]));
}

Args parse_args(std::span<const std::string> words, std::span<const OptionDecl> decls) {
  Args args;
  bool options_end = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string &word = words[i];
    // An empty word and a lone "-" count as positionals. "-5" is refused as an unknown option
    // unless "--" came before it.
    if (options_end || word.size() < 2 || word.compare(0, 2, "--") != 0) {
      if (!options_end && word.size() > 1 && word[0] == '-')
        throw UsageError("unknown option " + quoted(word));
      args.positional.push_back(word);
      continue;
    }
    if (word == "--") {
      options_end = true;
      continue;
    }
    const size_t eq = word.find('=');
    // For "--slot=2" eq is 6, so the name is the 4 characters after the dashes. Only the first '='
    // splits, so a value may itself contain '='.
    const std::string name = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const auto decl = std::find_if(decls.begin(), decls.end(),
                                   [&](OptionDecl s) { return s.substr(0, s.find('=')) == name; });
    if (decl == decls.end()) throw UsageError("unknown option --" + name);
    const bool takes_value = decl->ends_with('=');
    std::string value;
    if (!takes_value) {
      if (eq != std::string::npos) throw UsageError("option --" + name + " takes no value");
    } else if (eq != std::string::npos) {
      value = word.substr(eq + 1);
    } else if (i + 1 < words.size()) {
      // The next word is taken whatever it looks like, even "--" or another option, and the
      // increment keeps the loop from reading it again.
      value = words[++i];
    } else {
      throw UsageError("option --" + name + " needs a value");
    }
    // Without this check emplace would silently keep the first value and drop the second.
    if (args.has(name)) throw UsageError("option --" + name + " given twice");
    args.options.emplace(name, std::move(value));
  }
  return args;
}

uint64_t parse_number(std::string_view text, std::string_view what, uint64_t min, uint64_t max) {
  const auto bad = [&](std::string_view why) {
    return UsageError(std::string(what) + ": " + quoted(text) + " " + std::string(why) + " (" +
                      std::to_string(min) + " to " + std::to_string(max) + ")");
  };
  std::string_view digits = text;
  int base = 10;
  // A bare "0x" is too short to count as a prefix, so it is read as decimal and fails at the 'x'.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  }
  if (digits.empty()) throw bad("is not a number");
  uint64_t value = 0;
  for (char c : digits) {
    const int d = hex_digit(c);
    if (d < 0 || d >= base) throw bad("is not a number");
    // Tested before multiplying, because unsigned arithmetic would wrap and a huge number could
    // land back inside the range.
    if (value > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
      throw bad("is out of range");
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  if (value < min || value > max) throw bad("is out of range");
  return value;
}

std::vector<uint8_t> parse_hex(std::string_view text, std::string_view what, size_t min_bytes,
                               size_t max_bytes) {
  const auto range = [&] {
    return min_bytes == max_bytes
               ? std::to_string(min_bytes) + " bytes, " + std::to_string(2 * min_bytes) + " hex digits"
               : std::to_string(min_bytes) + " to " + std::to_string(max_bytes) + " bytes";
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (hex_digit(text[i]) < 0)
      throw UsageError(std::string(what) + ": " + quoted(text) + " has a non-hex character at position " +
                       std::to_string(i + 1));
  }
  if (text.size() % 2 != 0)
    throw UsageError(std::string(what) + ": " + quoted(text) + " has an odd number of hex digits");
  const size_t n = text.size() / 2;
  // Empty text reaches this point as 0 bytes and passes only when min_bytes is 0.
  if (n < min_bytes || n > max_bytes)
    throw UsageError(std::string(what) + ": " + std::to_string(n) + " bytes given, " + range() + " expected");
  std::vector<uint8_t> bytes(n);
  // The high digit comes first: "A4" gives 10 * 16 + 4 = 164. Both digits were validated above, so
  // hex_digit cannot return -1 here.
  for (size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<uint8_t>(hex_digit(text[2 * i]) * 16 + hex_digit(text[2 * i + 1]));
  return bytes;
}

std::string to_hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(2 * bytes.size());
  for (uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

}  // namespace vexctl
