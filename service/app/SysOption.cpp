/*
 * Moves settings between an ini file and a mutex-guarded copy in memory. load() parses the file
 * through readValues(), replaces a plain password with its hash and then publishes both under the
 * lock; save() takes copies through get() and storedPassword() and writes them back. set() and
 * setPassword() change memory only, so their changes reach the disk when save() runs. The mutex is
 * not recursive, so a method must not call get() or storedPassword() while it holds the lock.
 */
#include "app/SysOption.h"

#include "app/AdminPassword.h"
#include "app/IniFile.h"

namespace vexa {

namespace {
constexpr const char *kSys = "SysOption";
constexpr const char *kDoor = "DoorlockOption";

// A missing key or a text that parseInt32 rejects leaves the field alone, so whatever the caller
// put there beforehand serves as the default.
void readInt(const IniFile &ini, const char *section, const char *key, int &field) {
  if (auto s = ini.read(section, key))
    if (auto n = parseInt32(*s)) field = *n;
}
// Any number other than 0 counts as true: "2" reads as true, and save() would write it back as
// "1".
void readBool(const IniFile &ini, const char *section, const char *key, bool &field) {
  if (auto s = ini.read(section, key))
    if (auto n = parseInt32(*s)) field = *n != 0;
}
}  // namespace

SysOption::Values SysOption::readValues(const IniFile &ini) {
  Values v;
  readInt(ini, kSys, "DoorlockPortNo", v.doorlockPortNo);
  readInt(ini, kSys, "PolicePortNo", v.policePortNo);
  readInt(ini, kSys, "MemberPortNo", v.memberPortNo);
  readInt(ini, kSys, "ScanPortNo", v.scanPortNo);
  readInt(ini, kDoor, "DelayMinutes", v.delayMinutes);
  readInt(ini, kDoor, "DelayMinutes2", v.delayMinutes2);
  readBool(ini, kDoor, "UseNativeDoorlockDb", v.useNativeDoorlockDb);
  readBool(ini, kDoor, "SaveDoorlockRecord", v.saveDoorlockRecord);
  if (auto s = ini.read(kSys, "ListenAddress"); s && !s->empty()) v.listenAddress = *s;
  if (auto s = ini.read(kSys, "AllowedClients")) v.allowedClients = *s;
  readInt(ini, kSys, "MaxConnections", v.maxConnections);
  readInt(ini, kSys, "ReadTimeoutSeconds", v.readTimeoutSeconds);
  readInt(ini, kSys, "MaxOpenConnections", v.maxOpenConnections);
  readInt(ini, kSys, "MaxConnectionsPerClient", v.maxConnectionsPerClient);
  readInt(ini, kSys, "MaxRequestsPerClient", v.maxRequestsPerClient);
  readInt(ini, kSys, "WriteTimeoutSeconds", v.writeTimeoutSeconds);
  // A low value is raised to the minimum here, while the limits below return to their defaults: 0
  // gives 1 for MaxConnections but 8192 for MaxOpenConnections.
  if (v.maxConnections < 1) v.maxConnections = 1;
  if (v.maxOpenConnections < 1) v.maxOpenConnections = Values{}.maxOpenConnections;
  if (v.maxConnectionsPerClient < 1) v.maxConnectionsPerClient = Values{}.maxConnectionsPerClient;
  // Zero passes because it means no limit; 86400 is still accepted, while 86401 or -5 gives 60.
  if (v.readTimeoutSeconds < 0 || v.readTimeoutSeconds > kMaxReadTimeoutSeconds)
    v.readTimeoutSeconds = Values{}.readTimeoutSeconds;
  if (v.maxRequestsPerClient < 1) v.maxRequestsPerClient = Values{}.maxRequestsPerClient;
  if (v.writeTimeoutSeconds < 0 || v.writeTimeoutSeconds > kMaxReadTimeoutSeconds)
    v.writeTimeoutSeconds = Values{}.writeTimeoutSeconds;
  return v;
}

void SysOption::load() {
  IniFile ini = IniFile::load(fileName_);
  const Values v = readValues(ini);
  const auto stored = ini.read(kSys, "Password");

  std::string password;
  if (stored && isPasswordHash(*stored)) {
    password = *stored;
  } else if (stored) {
    // A hand-written plain password: accepted, and the file keeps its hash only.
    password = hashPassword(*stored);
    // An empty result means hashing failed: the plain text then stays in memory only, the file is
    // left untouched, and save() tries the hash again.
    if (password.empty()) {
      password = *stored;
    } else {
      // Only the password changes in the file here; numbers that readValues() replaced stay there
      // as written until save().
      ini.write(kSys, "Password", password);
      ini.saveAtomic(fileName_);
    }
  }
  std::lock_guard lock(mutex_);
  values_ = v;
  // Without a Password key the current password stays, which on a first load is the constructor's
  // default.
  if (stored) password_ = std::move(password);
}

bool SysOption::save() {
  const Values v = get();
  std::string password = storedPassword();
  // This also catches the plain installation default, so the first successful save() puts its hash
  // into the file.
  if (!isPasswordHash(password)) {
    std::string hashed = hashPassword(password);
    if (hashed.empty()) return false;  // never write the password itself
    password = std::move(hashed);
    // The lock ends with this block, so the file work below doesn't hold up other threads.
    std::lock_guard lock(mutex_);
    password_ = password;
  }
  IniFile ini = IniFile::load(fileName_);
  ini.write(kSys, "Password", password);
  ini.write(kSys, "DoorlockPortNo", std::to_string(v.doorlockPortNo));
  ini.write(kSys, "PolicePortNo", std::to_string(v.policePortNo));
  ini.write(kSys, "MemberPortNo", std::to_string(v.memberPortNo));
  ini.write(kSys, "ScanPortNo", std::to_string(v.scanPortNo));
  ini.write(kDoor, "DelayMinutes", std::to_string(v.delayMinutes));
  ini.write(kDoor, "DelayMinutes2", std::to_string(v.delayMinutes2));
  ini.write(kDoor, "UseNativeDoorlockDb", v.useNativeDoorlockDb ? "1" : "0");
  ini.write(kDoor, "SaveDoorlockRecord", v.saveDoorlockRecord ? "1" : "0");
  ini.write(kSys, "ListenAddress", v.listenAddress);
  ini.write(kSys, "AllowedClients", v.allowedClients);
  ini.write(kSys, "MaxConnections", std::to_string(v.maxConnections));
  ini.write(kSys, "ReadTimeoutSeconds", std::to_string(v.readTimeoutSeconds));
  ini.write(kSys, "MaxOpenConnections", std::to_string(v.maxOpenConnections));
  ini.write(kSys, "MaxConnectionsPerClient", std::to_string(v.maxConnectionsPerClient));
  ini.write(kSys, "MaxRequestsPerClient", std::to_string(v.maxRequestsPerClient));
  ini.write(kSys, "WriteTimeoutSeconds", std::to_string(v.writeTimeoutSeconds));
  return ini.saveAtomic(fileName_);
}

SysOption::Values SysOption::get() const {
  std::lock_guard lock(mutex_);
  return values_;
}

void SysOption::set(const Values &v) {
  std::lock_guard lock(mutex_);
  values_ = v;
}

// Compares against a copy, so the mutex is already free while the check runs.
bool SysOption::checkPassword(std::string_view entry) const {
  return adminPasswordMatches(storedPassword(), entry);
}

void SysOption::setPassword(std::string_view password) {
  std::string hashed = hashPassword(trimBlanks(password));
  std::lock_guard lock(mutex_);
  // Should hashing fail, Save hashes again before writing anything.
  password_ = hashed.empty() ? std::string(trimBlanks(password)) : std::move(hashed);
}

std::string SysOption::storedPassword() const {
  std::lock_guard lock(mutex_);
  return password_;
}

}  // namespace vexa
