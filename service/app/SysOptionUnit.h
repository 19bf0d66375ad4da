// System settings, sections [SysOption] and [DoorlockOption] of Option.ini:
// administrator password, listening ports, door-lock options, and the
// listener's limits (ListenAddress, AllowedClients, MaxConnections,
// ReadTimeoutSeconds, all in [SysOption]).
//
// The password is kept as an Argon2id string. A plain value found at Load is
// accepted and at once replaced in the file by its hash; with no Password key
// the installation's default password applies.
#pragma once
#include <filesystem>
#include <mutex>
#include <string>

namespace vexa {

class TSysOption {
 public:
  struct Values {
    int DoorlockPortNo = 8886;
    bool UseNativeDoorlockDb = false;
    bool SaveDoorlockRecord = false;
    int PolicePortNo = 8885;
    int MemberPortNo = 8883;
    int ScanPortNo = 8881;
    int DelayMinutes = 0;
    int DelayMinutes2 = 0;
    // Listener limits (ours).
    std::string ListenAddress = "0.0.0.0";
    std::string AllowedClients;  // empty: everyone; else IPv4 addresses or a.b.c.d/n, comma separated
    int MaxConnections = 64;
    int ReadTimeoutSeconds = 60;
  };

  TSysOption(std::filesystem::path fileName, std::string defaultPassword)
      : fileName_(std::move(fileName)), password_(std::move(defaultPassword)) {}

  void Load();
  // Writes every key of its sections (the password as a hash); atomic.
  bool Save();

  Values Get() const;
  void Set(const Values &v);

  // The check of the password dialog (trimmed entry, exact comparison).
  bool CheckPassword(std::string_view entry) const;
  // Sets a new password (kept hashed); the caller then calls Save.
  void SetPassword(std::string_view password);
  // The stored form: an Argon2id string, or the plain installation default
  // while the file holds no Password key.
  std::string StoredPassword() const;

  const std::filesystem::path &FileName() const { return fileName_; }

 private:
  const std::filesystem::path fileName_;
  mutable std::mutex mutex_;
  Values values_;
  std::string password_;
};

}  // namespace vexa
