// Arbitrary Install.ini text: accepted only with a password and both keys of
// the right form, and then the values are exactly what the file says.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/IniFile.h"
#include "app/InstallSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  std::string error;
  const auto s = vexa::InstallSettings::parse(text, &error);
  if (!s) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (!vexa::isHexDigits(s->memberKey, 12) || !vexa::isHexDigits(s->pinPadKey, 16)) std::abort();
  const vexa::IniFile ini = vexa::IniFile::parse(text);
  if (ini.read("Install", "DefaultPassword") != s->defaultPassword ||
      ini.read("Install", "MemberKey") != s->memberKey || ini.read("Install", "PinPadKey") != s->pinPadKey)
    std::abort();
  return 0;
}
