/*
 * Moves the card reader settings between Option.ini and a mutex-guarded set of values, and maps
 * port names to numbers. File work happens on a copy outside the lock, so readers of get never
 * wait for the disk.
 */
#include "app/Option.h"

#include "app/IniFile.h"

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
  if (portName == "USB" || portName == "COM1") return 0;
  static const char *const kCom[] = {"COM2", "COM3", "COM4", "COM5", "COM6"};
  // COM2 is at index 0 and gives 1.
  for (int i = 0; i < 5; ++i)
    if (portName == kCom[i]) return i + 1;
  return std::nullopt;
}

}  // namespace vexa
