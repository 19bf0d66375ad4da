#include "app/InstallSettings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "app/IniFile.h"

namespace vexa {

bool isHexDigits(std::string_view text, size_t count) {
  if (text.size() != count) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::optional<InstallSettings> InstallSettings::load(const std::filesystem::path &file, std::string *error) {
  auto fail = [&](std::string why) -> std::optional<InstallSettings> {
    if (error) *error = file.string() + ": " + why;
    return std::nullopt;
  };
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return fail("installation settings file not found");
  // It holds the card keys: a copy anyone on the machine can read is refused
  // rather than used.
  if (st.st_mode & S_IROTH)
    return fail("readable by other users, and it holds the card keys; refused. Make it private: chmod o-r " +
                file.string());
  if (::access(file.c_str(), R_OK) != 0)
    return fail("installation settings cannot be read by this user (it is kept readable by its owner only)");
  std::string why;
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto s = parse(text, &why);
  if (!s) return fail(why);
  return s;
}

std::optional<InstallSettings> InstallSettings::parse(std::string_view text, std::string *error) {
  auto fail = [&](const char *why) -> std::optional<InstallSettings> {
    if (error) *error = why;
    return std::nullopt;
  };
  const IniFile ini = IniFile::parse(text);
  auto password = ini.read("Install", "DefaultPassword");
  auto memberKey = ini.read("Install", "MemberKey");
  auto pinKey = ini.read("Install", "PinPadKey");
  if (!password) return fail("[Install] DefaultPassword is missing");
  if (!memberKey || !isHexDigits(*memberKey, 12)) return fail("[Install] MemberKey must be 12 hex digits");
  if (!pinKey || !isHexDigits(*pinKey, 16)) return fail("[Install] PinPadKey must be 16 hex digits");
  InstallSettings s;
  s.defaultPassword = *password;
  s.memberKey = *memberKey;
  s.pinPadKey = *pinKey;
  return s;
}

std::optional<InstallSettings> InstallSettings::find(const std::filesystem::path &dataDir,
                                                     const std::filesystem::path &systemFile,
                                                     std::string *error) {
  const std::filesystem::path local = dataDir / kFileName;
  std::error_code ec;
  if (std::filesystem::exists(local, ec)) return load(local, error);
  if (!systemFile.empty() && std::filesystem::exists(systemFile, ec)) return load(systemFile, error);
  if (error)
    *error = "installation settings not found: neither " + local.string() +
             (systemFile.empty() ? std::string() : " nor " + systemFile.string()) + " exists";
  return std::nullopt;
}

std::filesystem::path systemInstallFile() {
#ifdef VEXA_SYSTEM_INSTALL_FILE
  return VEXA_SYSTEM_INSTALL_FILE;
#else
  return "/etc/vexa-member/Install.ini";
#endif
}

}  // namespace vexa
