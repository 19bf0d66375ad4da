/*
 * Keeps settings in memory behind a mutex and exchanges them with an ini file. Load() fills a
 * local set of values and settles the password before it takes the lock, so other threads see the
 * old values or the new ones, never a mixture. Save() works from copies and stores the password as
 * a hash. Set() and SetPassword() touch memory only and need a following Save() to last.
 */
#include "app/SysOptionUnit.h"

#include "app/AdminPassword.h"
#include "app/IniFile.h"

namespace vexa {

namespace {
constexpr const char *kSys = "SysOption";
constexpr const char *kDoor = "DoorlockOption";

// Leaves the field unchanged when the key is absent or its text doesn't parse, which is how the
// initial values in Values survive.
void ReadInt(const TIniFile &ini, const char *section, const char *key, int &field) {
  if (auto s = ini.Read(section, key))
    if (auto n = ParseInt32(*s)) field = *n;
}
void ReadBool(const TIniFile &ini, const char *section, const char *key, bool &field) {
  if (auto s = ini.Read(section, key))
    if (auto n = ParseInt32(*s)) field = *n != 0;
}
}  // namespace

void TSysOption::Load() {
  TIniFile ini = TIniFile::Load(fileName_);
  Values v;
  const auto stored = ini.Read(kSys, "Password");
  ReadInt(ini, kSys, "DoorlockPortNo", v.DoorlockPortNo);
  ReadInt(ini, kSys, "PolicePortNo", v.PolicePortNo);
  ReadInt(ini, kSys, "MemberPortNo", v.MemberPortNo);
  ReadInt(ini, kSys, "ScanPortNo", v.ScanPortNo);
  ReadInt(ini, kDoor, "DelayMinutes", v.DelayMinutes);
  ReadInt(ini, kDoor, "DelayMinutes2", v.DelayMinutes2);
  ReadBool(ini, kDoor, "UseNativeDoorlockDb", v.UseNativeDoorlockDb);
  ReadBool(ini, kDoor, "SaveDoorlockRecord", v.SaveDoorlockRecord);
  if (auto s = ini.Read(kSys, "ListenAddress"); s && !s->empty()) v.ListenAddress = *s;
  if (auto s = ini.Read(kSys, "AllowedClients")) v.AllowedClients = *s;
  ReadInt(ini, kSys, "MaxConnections", v.MaxConnections);
  ReadInt(ini, kSys, "ReadTimeoutSeconds", v.ReadTimeoutSeconds);
  // Both limits are raised to 1 when lower, so a ReadTimeoutSeconds of 0 becomes 1 second; there
  // is no upper bound.
  if (v.MaxConnections < 1) v.MaxConnections = 1;
  if (v.ReadTimeoutSeconds < 1) v.ReadTimeoutSeconds = 1;

  std::string password;
  if (stored && IsPasswordHash(*stored)) {
    password = *stored;
  } else if (stored) {
    // A hand-written plain password: accepted, and the file keeps its hash only.
    password = HashPassword(*stored);
    // With no hash to store, the plain text serves from memory and the file isn't rewritten.
    if (password.empty()) {
      password = *stored;
    } else {
      ini.Write(kSys, "Password", password);
      ini.SaveAtomic(fileName_);
    }
  }
  std::lock_guard lock(mutex_);
  values_ = v;
  // Guarded by the key's presence, since an absent key would otherwise overwrite the installation
  // default with an empty password.
  if (stored) password_ = std::move(password);
}

bool TSysOption::Save() {
  const Values v = Get();
  std::string password = StoredPassword();
  // A plain password can still be here, either the installation default or one whose hashing
  // failed earlier; if hashing fails again, Save() gives up before touching the file.
  if (!IsPasswordHash(password)) {
    std::string hashed = HashPassword(password);
    if (hashed.empty()) return false;  // never write the password itself
    password = std::move(hashed);
    std::lock_guard lock(mutex_);
    password_ = password;
  }
  // Reads the file afresh and replaces the keys below in that copy, rather than building the
  // content from nothing.
  TIniFile ini = TIniFile::Load(fileName_);
  ini.Write(kSys, "Password", password);
  ini.Write(kSys, "DoorlockPortNo", std::to_string(v.DoorlockPortNo));
  ini.Write(kSys, "PolicePortNo", std::to_string(v.PolicePortNo));
  ini.Write(kSys, "MemberPortNo", std::to_string(v.MemberPortNo));
  ini.Write(kSys, "ScanPortNo", std::to_string(v.ScanPortNo));
  ini.Write(kDoor, "DelayMinutes", std::to_string(v.DelayMinutes));
  ini.Write(kDoor, "DelayMinutes2", std::to_string(v.DelayMinutes2));
  ini.Write(kDoor, "UseNativeDoorlockDb", v.UseNativeDoorlockDb ? "1" : "0");
  ini.Write(kDoor, "SaveDoorlockRecord", v.SaveDoorlockRecord ? "1" : "0");
  ini.Write(kSys, "ListenAddress", v.ListenAddress);
  ini.Write(kSys, "AllowedClients", v.AllowedClients);
  ini.Write(kSys, "MaxConnections", std::to_string(v.MaxConnections));
  ini.Write(kSys, "ReadTimeoutSeconds", std::to_string(v.ReadTimeoutSeconds));
  return ini.SaveAtomic(fileName_);
}

TSysOption::Values TSysOption::Get() const {
  std::lock_guard lock(mutex_);
  return values_;
}

// Takes the values as given; the lower limits are applied in Load().
void TSysOption::Set(const Values &v) {
  std::lock_guard lock(mutex_);
  values_ = v;
}

bool TSysOption::CheckPassword(std::string_view entry) const {
  return AdminPasswordMatches(StoredPassword(), entry);
}

void TSysOption::SetPassword(std::string_view password) {
  // Hashing happens before the lock is taken, so readers don't wait for it.
  std::string hashed = HashPassword(TrimBlanks(password));
  std::lock_guard lock(mutex_);
  // Should hashing fail, Save hashes again before writing anything.
  password_ = hashed.empty() ? std::string(TrimBlanks(password)) : std::move(hashed);
}

std::string TSysOption::StoredPassword() const {
  std::lock_guard lock(mutex_);
  return password_;
}

}  // namespace vexa
