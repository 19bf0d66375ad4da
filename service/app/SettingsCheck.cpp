#include "app/SettingsCheck.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>

#include "app/AllowedClients.h"
#include "app/IniFile.h"
#include "app/Option.h"
#include "app/SysOption.h"
#include "vexdrv_linux.h"

namespace vexa {

namespace {

// Both bounds are allowed values: with 0 and 65535, port 0 passes and 65536 is refused.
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
    {"SysOption", "MaxRequestsPerClient", 1, 1 << 20},
    {"SysOption", "ReadTimeoutSeconds", 0, SysOption::kMaxReadTimeoutSeconds},
    {"SysOption", "WriteTimeoutSeconds", 0, SysOption::kMaxReadTimeoutSeconds},
    {"MemberOption", "Block", 1, 255},
    {"MemberOption", "IsInputPwd", 0, 1},
    // Any 32-bit number, as stored files may hold; any non-zero one is true.
    {"DoorlockOption", "DelayMinutes", INT32_MIN, INT32_MAX},
    {"DoorlockOption", "DelayMinutes2", INT32_MIN, INT32_MAX},
    {"DoorlockOption", "UseNativeDoorlockDb", INT32_MIN, INT32_MAX},
    {"DoorlockOption", "SaveDoorlockRecord", 0, 1},
};

// Every key this program reads, by section. Other sections belong to other
// programs and are left alone.
struct SectionKeys {
  const char *section;
  std::initializer_list<const char *> keys;
};
// A new numeric setting belongs here and in kIntKeys: listed only here its range goes unchecked,
// listed only there unknownSettings reports it as unknown.
const SectionKeys kKnownKeys[] = {
    {"SysOption",
     {"MemberPortNo", "DoorlockPortNo", "PolicePortNo", "ScanPortNo", "Password", "ListenAddress",
      "AllowedClients", "MaxConnections", "MaxOpenConnections", "MaxConnectionsPerClient",
      "MaxRequestsPerClient", "ReadTimeoutSeconds", "WriteTimeoutSeconds"}},
    {"MemberOption", {"PortName", "Block", "IsInputPwd", "CardTypeName"}},
    {"DoorlockOption", {"DelayMinutes", "DelayMinutes2", "UseNativeDoorlockDb", "SaveDoorlockRecord"}},
};

// Compares without regard to ASCII case. The casts keep tolower defined for bytes above 127, which
// are negative in a signed char.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// UTF-16 (either byte order, with or without its mark) has NUL bytes in
// ASCII text; no settings file this program reads has any.
bool looksLikeUtf16(std::string_view text) {
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) return true;
  return text.find('\0') != std::string_view::npos;
}

std::vector<std::string> problems(std::string_view text, bool withPortName) {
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
    if (const auto n = parseInt32(*block); n && vexdrv_mifare_is_trailer(*n) == 1)
      wrong.push_back("[MemberOption] Block=" + *block + " is a sector trailer");
  if (const auto port = ini.read("MemberOption", "PortName"); port && withPortName)
    if (const std::string why = Option::portNameProblem(*port); !why.empty())
      wrong.push_back("[MemberOption] " + why);
  if (const auto clients = ini.read("SysOption", "AllowedClients"))
    for (const std::string &entry : parseAllowedClients(*clients).unreadable)
      wrong.push_back("[SysOption] AllowedClients entry \"" + entry +
                      "\" is neither an IPv4 address nor a network a.b.c.d/n (n from 0 to 32)");
  return wrong;
}

}  // namespace

std::vector<std::string> settingsProblems(std::string_view text) {
  return problems(text, true);
}

std::vector<std::string> startRefusals(std::string_view text) {
  return problems(text, false);
}

std::vector<std::string> unknownSettings(std::string_view text) {
  std::vector<std::string> unknown;
  // The section being read, or null before the first header and inside sections of other programs,
  // whose keys are skipped.
  const SectionKeys *section = nullptr;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    // Without a final newline the rest of the text was the last line, and emptying it ends the
    // loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.starts_with('[') && line.ends_with(']')) {
      section = nullptr;
      for (const SectionKeys &s : kKnownKeys)
        if (sameName(trimmed(line.substr(1, line.size() - 2)), s.section)) section = &s;
      continue;
    }
    const size_t eq = line.find('=');
    if (!section || eq == std::string_view::npos || line.starts_with(';')) continue;
    const std::string_view key = trimmed(line.substr(0, eq));
    bool known = false;
    for (const char *k : section->keys) known = known || sameName(key, k);
    // Stops collecting at 20 names so that a badly damaged file does not flood the report.
    if (!known && unknown.size() < 20)
      unknown.push_back(std::string("[") + section->section + "] " + std::string(key));
  }
  return unknown;
}

std::vector<std::string> optionFileProblems(const std::filesystem::path &file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in || ::access(file.c_str(), R_OK) != 0)
    return {"the file cannot be read by this user (" + std::string(std::strerror(errno)) + ")"};
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return startRefusals(text);
}

}  // namespace vexa
