/*
 * Reads and writes one ini section through a locked set of values and translates port names to
 * device numbers. Load and Save work on a private copy and touch the mutex only to swap or fetch
 * it whole.
 */
#include "app/OptionUnit.h"

#include "app/IniFile.h"

namespace vexa {

namespace {
constexpr const char *kSection = "MemberOption";
}

void TOption::Load() {
  const TIniFile ini = TIniFile::Load(fileName_);
  Values v;
  if (auto s = ini.Read(kSection, "PortName")) v.PortName = *s;
  if (auto s = ini.Read(kSection, "Block"))
    if (auto n = ParseInt32(*s)) v.Block = *n;
  if (auto s = ini.Read(kSection, "IsInputPwd"))
    if (auto n = ParseInt32(*s)) v.IsInputPwd = *n != 0;
  if (auto s = ini.Read(kSection, "CardTypeName")) v.CardTypeName = *s;
  Set(v);
}

bool TOption::Save() {
  const Values v = Get();
  // The file is read again before the keys are replaced, so that whatever else it holds by now is
  // written back with them.
  TIniFile ini = TIniFile::Load(fileName_);
  ini.Write(kSection, "PortName", v.PortName);
  ini.Write(kSection, "Block", std::to_string(v.Block));
  ini.Write(kSection, "IsInputPwd", v.IsInputPwd ? "1" : "0");
  ini.Write(kSection, "CardTypeName", v.CardTypeName);
  return ini.SaveAtomic(fileName_);
}

TOption::Values TOption::Get() const {
  std::lock_guard lock(mutex_);
  return values_;
}

void TOption::Set(const Values &v) {
  std::lock_guard lock(mutex_);
  values_ = v;
}

std::optional<int> TOption::PortNumber(const std::string &portName) {
  if (portName == "USB" || portName == "COM1") return 0;
  static const char *const kCom[] = {"COM2", "COM3", "COM4", "COM5", "COM6"};
  // COM4 sits at index 2 and so gives 3.
  for (int i = 0; i < 5; ++i)
    if (portName == kCom[i]) return i + 1;
  return std::nullopt;
}

}  // namespace vexa
