// Values fixed when the program is installed, kept out of the code: the
// default administrator password, the member key (key A of member cards, 12
// hex digits) and the PIN pad key (16 hex digits). They live in Install.ini
// in the data folder, section [Install], a file readable by its owner (and by
// the desk staff group, kDeskGroup), writable by its owner only, in a folder
// nobody else may change.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vexa {

// Why Install.ini was refused, for a face that explains what to do.
enum class InstallProblem {
  None,
  Missing,           // neither the data folder's nor the system one exists
  Unreadable,        // this user may not read it
  ReadableByOthers,  // every user could read the keys
  WritableByOthers,  // another user could change the keys (group or other write bit)
  ForeignOwner,      // owned by another user who is not root
  UnsafeFolder,      // its folder is writable by others or owned by another non-root user
  Malformed,         // a key missing or of the wrong form
};

struct InstallSettings {
  std::string defaultPassword;  // plain or an Argon2id string
  std::string memberKey;        // 12 hex digits
  std::string pinPadKey;        // 16 hex digits

  static constexpr const char *kFileName = "Install.ini";
  // The group of desk staff allowed to read the system Install.ini (0640).
  static constexpr const char *kDeskGroup = "vexa-desk";

  // Loads `file`. A missing or unsafe file (see InstallProblem), a missing key
  // or a key of the wrong form gives nullopt, a reason in *error (English, for
  // the operator's terminal) and the kind in *problem.
  static std::optional<InstallSettings> load(const std::filesystem::path &file, std::string *error,
                                             InstallProblem *problem = nullptr);
  // The same checks on the file's text; the reason in *error names no file.
  static std::optional<InstallSettings> parse(std::string_view text, std::string *error);

  // The file an installed service uses: Install.ini in the data folder, else
  // the system one (`systemFile`, /etc/vexa-member/Install.ini for a package).
  // With neither, nullopt and a reason naming both paths.
  static std::optional<InstallSettings> find(const std::filesystem::path &dataDir,
                                             const std::filesystem::path &systemFile, std::string *error,
                                             InstallProblem *problem = nullptr);
};

// The system location compiled in (sysconfdir of the installation).
std::filesystem::path systemInstallFile();

// Whether `file` (and its folder) may hold the keys: InstallProblem::None, or
// the problem with a reason in *error.
InstallProblem checkInstallFileSafety(const std::filesystem::path &file, std::string *error);

bool isHexDigits(std::string_view text, size_t count);

}  // namespace vexa
