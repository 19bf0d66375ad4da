#include "app/SettingsCheck.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "app/AllowedClients.h"
#include "app/IniFile.h"
#include "app/Option.h"
#include "app/SysOption.h"

namespace vexa {

namespace {

struct IntKey {
  const char *section, *key;
  int low, high;
};
constexpr IntKey kIntKeys[] = {
    {"SysOption", "MemberPortNo", 0, 65535},
    {"SysOption", "DoorlockPortNo", 0, 65535},
    {"SysOption", "PolicePortNo", 0, 65535},
    {"SysOption", "ScanPortNo", 0, 65535},
    {"SysOption", "MaxConnections", 1, 1 << 20},
    {"SysOption", "MaxOpenConnections", 1, 1 << 20},
    {"SysOption", "MaxConnectionsPerClient", 1, 1 << 20},
    {"SysOption", "ReadTimeoutSeconds", 0, SysOption::kMaxReadTimeoutSeconds},
    {"MemberOption", "Block", 1, 255},
    {"MemberOption", "IsInputPwd", 0, 1},
    {"DoorlockOption", "DelayMinutes", -100000, 100000},
    {"DoorlockOption", "DelayMinutes2", -100000, 100000},
    {"DoorlockOption", "UseNativeDoorlockDb", 0, 1},
    {"DoorlockOption", "SaveDoorlockRecord", 0, 1},
};

// UTF-16 (either byte order, with or without its mark) has NUL bytes in
// ASCII text; no settings file this program reads has any.
bool looksLikeUtf16(std::string_view text) {
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) return true;
  return text.find('\0') != std::string_view::npos;
}

}  // namespace

std::vector<std::string> settingsProblems(std::string_view text) {
  std::vector<std::string> wrong;
  if (looksLikeUtf16(text)) {
    wrong.emplace_back(
        "the file is in UTF-16 (or holds NUL bytes), not text this program reads: save it as UTF-8");
    return wrong;
  }
  const IniFile ini = IniFile::parse(text);
  for (const IntKey &k : kIntKeys) {
    const auto value = ini.read(k.section, k.key);
    if (!value || value->empty()) continue;  // absent: the default
    const auto n = parseInt32(*value);
    if (!n || *n < k.low || *n > k.high)
      wrong.push_back(std::string("[") + k.section + "] " + k.key + "=" + *value + " is not a number from " +
                      std::to_string(k.low) + " to " + std::to_string(k.high));
  }
  if (const auto block = ini.read("MemberOption", "Block"); block)
    if (const auto n = parseInt32(*block); n && (*n < 128 ? *n % 4 == 3 : *n % 16 == 15))
      wrong.push_back("[MemberOption] Block=" + *block + " is a sector trailer");
  if (const auto port = ini.read("MemberOption", "PortName"))
    if (!Option::portNumber(*port) && (port->empty() || (*port)[0] != '/'))
      wrong.push_back("[MemberOption] PortName=" + *port + " is neither USB, COM1 to COM6 nor a device path");
  if (const auto clients = ini.read("SysOption", "AllowedClients"))
    for (const std::string &entry : parseAllowedClients(*clients).unreadable)
      wrong.push_back("[SysOption] AllowedClients entry \"" + entry +
                      "\" is neither an IPv4 address nor a network a.b.c.d/n (n from 0 to 32)");
  return wrong;
}

std::vector<std::string> optionFileProblems(const std::filesystem::path &file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in || ::access(file.c_str(), R_OK) != 0)
    return {"the file cannot be read by this user (" + std::string(std::strerror(errno)) + ")"};
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return settingsProblems(text);
}

}  // namespace vexa
