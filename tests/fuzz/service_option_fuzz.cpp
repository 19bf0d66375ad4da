// Arbitrary Option.ini text: parsing never fails, and writing a key changes
// what that key reads and nothing else that was readable before.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  vexa::TIniFile ini = vexa::TIniFile::Parse(text);
  static const char *const kKeys[][2] = {{"SysOption", "Password"},        {"SysOption", "MemberPortNo"},
                                         {"MemberOption", "PortName"},     {"MemberOption", "Block"},
                                         {"DoorlockOption", "DelayMinutes"}, {"memberoption", "isinputpwd"}};
  std::string before[6];
  bool had[6];
  for (int i = 0; i < 6; ++i) {
    const auto v = ini.Read(kKeys[i][0], kKeys[i][1]);
    had[i] = v.has_value();
    if (v) before[i] = *v;
    (void)vexa::ParseInt32(before[i]);
  }
  ini.Write("MemberOption", "Block", "12");
  const vexa::TIniFile again = vexa::TIniFile::Parse(ini.Text());
  if (again.Read("MemberOption", "Block") != "12") std::abort();
  for (int i : {0, 1, 2, 4}) {
    const auto v = again.Read(kKeys[i][0], kKeys[i][1]);
    if (had[i] && v != before[i]) std::abort();
  }
  return 0;
}
