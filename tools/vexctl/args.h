// Command-line words to positionals and options, and the strict readers of
// numbers and hex that every subcommand uses. Bad input throws UsageError
// naming the argument, which main turns into exit status 2.
#pragma once
#include <cstdint>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vexctl {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An option the command takes: "name" is a flag, "name=" takes a value.
using OptionDecl = std::string_view;

class Args {
 public:
  std::vector<std::string> positional;
  std::map<std::string, std::string, std::less<>> options;

  bool has(std::string_view name) const { return options.find(name) != options.end(); }
  // The option's value, or `fallback` when it was not given.
  std::string_view value(std::string_view name, std::string_view fallback = {}) const;
  // Positional `index`, named `what` in the error when it is missing.
  const std::string &at(size_t index, std::string_view what) const;
  // Refuses positionals beyond the first `count`.
  void at_most(size_t count) const;
};

// `--name value`, `--name=value`, flags; `--` ends the options.
Args parse_args(std::span<const std::string> words, std::span<const OptionDecl> decls);

// Decimal, or hexadecimal with 0x; no sign, blanks or trailing characters.
uint64_t parse_number(std::string_view text, std::string_view what, uint64_t min, uint64_t max);
// An even number of hex digits, nothing else; between min_bytes and max_bytes.
std::vector<uint8_t> parse_hex(std::string_view text, std::string_view what, size_t min_bytes,
                               size_t max_bytes);
std::string to_hex(std::span<const uint8_t> bytes);

}  // namespace vexctl
