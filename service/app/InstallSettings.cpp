#include "app/InstallSettings.h"

#include <sys/stat.h>

#include "app/IniFile.h"

namespace vexa {

bool IsHexDigits(std::string_view text, size_t count) {
  if (text.size() != count) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::optional<TInstallSettings> TInstallSettings::Load(const std::filesystem::path &file, std::string *error) {
  auto fail = [&](std::string why) -> std::optional<TInstallSettings> {
    if (error) *error = file.string() + ": " + why;
    return std::nullopt;
  };
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return fail("installation settings file not found");
  const TIniFile ini = TIniFile::Load(file);
  TInstallSettings s;
  auto password = ini.Read("Install", "DefaultPassword");
  auto memberKey = ini.Read("Install", "MemberKey");
  auto pinKey = ini.Read("Install", "PinPadKey");
  if (!password) return fail("[Install] DefaultPassword is missing");
  if (!memberKey || !IsHexDigits(*memberKey, 12)) return fail("[Install] MemberKey must be 12 hex digits");
  if (!pinKey || !IsHexDigits(*pinKey, 16)) return fail("[Install] PinPadKey must be 16 hex digits");
  s.DefaultPassword = *password;
  s.MemberKey = *memberKey;
  s.PinPadKey = *pinKey;
  return s;
}

}  // namespace vexa
