#include "app/Option.h"

#include "app/IniFile.h"
#include "vexdrv_linux.h"

namespace vexa {

namespace {
constexpr const char *kSection = "MemberOption";
}

void Option::load() {
  const IniFile ini = IniFile::load(fileName_);
  // Starts from the defaults, so a key that is absent or no number resets to its default instead
  // of keeping the value held before.
  Values v;
  if (auto s = ini.read(kSection, "PortName")) v.portName = *s;
  if (auto s = ini.read(kSection, "Block"))
    if (auto n = parseInt32(*s)) v.block = *n;
  if (auto s = ini.read(kSection, "IsInputPwd"))
    if (auto n = parseInt32(*s)) v.isInputPwd = *n != 0;
  if (auto s = ini.read(kSection, "CardTypeName")) v.cardTypeName = *s;
  set(v);
}

bool Option::save() {
  const Values v = get();
  IniFile ini = IniFile::load(fileName_);
  ini.write(kSection, "PortName", v.portName);
  ini.write(kSection, "Block", std::to_string(v.block));
  ini.write(kSection, "IsInputPwd", v.isInputPwd ? "1" : "0");
  ini.write(kSection, "CardTypeName", v.cardTypeName);
  return ini.saveAtomic(fileName_);
}

Option::Values Option::get() const {
  std::lock_guard lock(mutex_);
  return values_;
}

void Option::set(const Values &v) {
  std::lock_guard lock(mutex_);
  values_ = v;
}

std::optional<int> Option::portNumber(const std::string &portName) {
  if (portName == "USB") return 0;
  const int32_t port = vexdrv_com_port(portName.c_str());
  if (port < 0 || port >= kComPorts) return std::nullopt;
  return port;
}

std::vector<std::string> Option::portNames() {
  std::vector<std::string> names{"USB"};
  for (int n = 1; n <= kComPorts; ++n) names.push_back("COM" + std::to_string(n));
  return names;
}

std::string Option::portNameProblem(const std::string &portName) {
  if (portNumber(portName) || portName.starts_with('/')) return {};
  return "PortName=" + portName + " is neither USB, COM1 to COM" + std::to_string(kComPorts) +
         " nor a device path";
}

}  // namespace vexa
