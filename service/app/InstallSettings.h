// Values fixed when the program is installed, kept out of the code: the
// default administrator password, the member key (key A of member cards, 12
// hex digits) and the PIN pad key (16 hex digits). They live in Install.ini
// in the data folder, section [Install], a file readable by its owner only.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vexa {

struct InstallSettings {
  std::string defaultPassword;  // plain or an Argon2id string
  std::string memberKey;        // 12 hex digits
  std::string pinPadKey;        // 16 hex digits

  static constexpr const char *kFileName = "Install.ini";

  // Loads `file`. Missing file, a file readable by others, missing key or a
  // key of the wrong form gives nullopt and a reason in *error (English, for
  // the operator's terminal).
  static std::optional<InstallSettings> load(const std::filesystem::path &file, std::string *error);
  // The same checks on the file's text; the reason in *error names no file.
  static std::optional<InstallSettings> parse(std::string_view text, std::string *error);

  // The file an installed service uses: Install.ini in the data folder, else
  // the system one (`systemFile`, /etc/vexa-member/Install.ini for a package).
  // With neither, nullopt and a reason naming both paths.
  static std::optional<InstallSettings> find(const std::filesystem::path &dataDir,
                                             const std::filesystem::path &systemFile, std::string *error);
};

// The system location compiled in (sysconfdir of the installation).
std::filesystem::path systemInstallFile();

bool isHexDigits(std::string_view text, size_t count);

}  // namespace vexa
