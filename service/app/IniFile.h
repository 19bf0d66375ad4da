// Profile-format settings file ("[Section]" and "Key=Value" lines), read and
// updated in place: section and key names match without regard to ASCII case,
// keys and values are trimmed, one pair of matching quotes around a value is
// dropped (PortName="USB" is USB; inner quotes stay), and writing a key
// changes only its own line (or adds it), so foreign sections, comments and
// order survive a save.
// Save is atomic: a temporary file in the same folder, then rename.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Text.h"

namespace vexa {

class IniFile {
 public:
  IniFile() = default;
  // A large file's lines are many small blocks the allocator would keep after
  // they are freed: they go back to the system with the file.
  ~IniFile();
  IniFile(const IniFile &) = default;
  IniFile(IniFile &&other) noexcept;
  IniFile &operator=(const IniFile &) = default;
  IniFile &operator=(IniFile &&other) noexcept;
  // Parses text; any bytes are accepted (lines that are neither a section nor
  // a key are kept as they are and otherwise ignored).
  static IniFile parse(std::string_view text);
  // Reads the file; a missing or unreadable file gives an empty one.
  static IniFile load(const std::filesystem::path &file);

  std::optional<std::string> read(std::string_view section, std::string_view key) const;
  void write(std::string_view section, std::string_view key, std::string_view text);

  std::string text() const;
  // Writes text() to a temporary file beside `file` (mode of the existing
  // file, else 0600), flushes it and renames it over `file`. False on failure;
  // the old file is then untouched.
  bool saveAtomic(const std::filesystem::path &file) const;

 private:
  struct Line {
    std::string raw;
  };
  std::vector<Line> lines_;
  std::string eol_ = "\n";
  bool finalEol_ = true;
  bool bom_ = false;
  size_t bytes_ = 0;  // of the text parsed
};

}  // namespace vexa
