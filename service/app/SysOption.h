// System settings, sections [SysOption] and [DoorlockOption] of Option.ini:
// administrator password, listening ports, door-lock options, and the
// listener's limits (ListenAddress, AllowedClients, MaxConnections,
// MaxOpenConnections, MaxConnectionsPerClient, MaxRequestsPerClient,
// ReadTimeoutSeconds, WriteTimeoutSeconds, all in [SysOption]).
//
// Values that are no numbers or out of range read as the defaults here; a
// start of the program refuses them first, naming each (app/SettingsCheck.h).
//
// The password is kept as an Argon2id string. A plain value found at Load is
// accepted and at once replaced in the file by its hash; with no Password key
// the installation's default password applies.
#pragma once
#include <filesystem>
#include <mutex>
#include <string>

namespace vexa {

class IniFile;

class SysOption {
 public:
  struct Values {
    int doorlockPortNo = 8886;
    bool useNativeDoorlockDb = false;
    bool saveDoorlockRecord = false;
    int policePortNo = 8885;
    int memberPortNo = 8883;
    int scanPortNo = 8881;
    int delayMinutes = 0;
    int delayMinutes2 = 0;
    // Listener limits (ours).
    std::string listenAddress = "0.0.0.0";
    std::string allowedClients;          // empty: everyone; else IPv4 addresses or a.b.c.d/n, comma separated
    int maxConnections = 64;             // requests handled at once; at least 1
    int maxOpenConnections = 8192;       // open connections; below 1 the default
    int maxConnectionsPerClient = 4096;  // open connections of one address; below 1 the default
    int maxRequestsPerClient = 4;        // requests of one address handled or waiting; below 1 the default
    int readTimeoutSeconds = 60;         // 0: no limit; outside 0..kMaxReadTimeoutSeconds the default
    int writeTimeoutSeconds = 30;        // a response's time to go out; 0: no limit; range as above
  };
  static constexpr int kMaxReadTimeoutSeconds = 86400;

  SysOption(std::filesystem::path fileName, std::string defaultPassword)
      : fileName_(std::move(fileName)), password_(std::move(defaultPassword)) {}

  void load();
  // The values `ini` gives, as load() takes them (the password aside); reads only.
  static Values readValues(const IniFile &ini);
  // Writes every key of its sections (the password as a hash); atomic.
  bool save();

  Values get() const;
  void set(const Values &v);

  // The check of the password dialog (trimmed entry, exact comparison).
  bool checkPassword(std::string_view entry) const;
  // Sets a new password (kept hashed); the caller then calls Save.
  void setPassword(std::string_view password);
  // The stored form: an Argon2id string, or the plain installation default
  // while the file holds no Password key.
  std::string storedPassword() const;

  const std::filesystem::path &fileName() const { return fileName_; }

 private:
  const std::filesystem::path fileName_;
  mutable std::mutex mutex_;
  Values values_;
  std::string password_;
};

}  // namespace vexa
