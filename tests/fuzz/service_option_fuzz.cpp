// Arbitrary Option.ini text: parsing never fails, and writing a key changes
// what that key reads and nothing else that was readable before.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  vexa::IniFile ini = vexa::IniFile::parse(text);
  // The last pair is in lower case, so a differently cased spelling is looked up too.
  static const char *const kKeys[][2] = {{"SysOption", "Password"},          {"SysOption", "MemberPortNo"},
                                         {"MemberOption", "PortName"},       {"MemberOption", "Block"},
                                         {"DoorlockOption", "DelayMinutes"}, {"memberoption", "isinputpwd"}};
  std::string before[6];
  bool had[6];
  for (int i = 0; i < 6; ++i) {
    const auto v = ini.read(kKeys[i][0], kKeys[i][1]);
    // Keeps a missing key apart from one that is present but empty, as both leave before[i] empty.
    had[i] = v.has_value();
    if (v) before[i] = *v;
    (void)vexa::parseInt32(before[i]);
  }
  ini.write("MemberOption", "Block", "12");
  // Parsing the written text again shows that the change survives being saved, not just held in
  // memory.
  const vexa::IniFile again = vexa::IniFile::parse(ini.text());
  if (again.read("MemberOption", "Block") != "12") std::abort();
  // Index 3 is left out because it was just overwritten; index 5 is only read beforehand. Keys
  // missing before are not compared.
  for (int i : {0, 1, 2, 4}) {
    const auto v = again.read(kKeys[i][0], kKeys[i][1]);
    if (had[i] && v != before[i]) std::abort();
  }
  return 0;
}
