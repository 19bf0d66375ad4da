// The member service as the program runs it, one assembly for both faces
// (headless and windowed): the start-up checks in their order, the core, the
// reader, the listener, and the stop. A face only decides how a refused
// start is shown.
//
// Checks, in order: the data folder exists and takes files; the card code
// page converts; Install.ini is found, private and well-formed; the settings
// in Option.ini are readable and in range; no other instance runs on the data
// folder (the lock comes before anything is written there, so a refused start
// changes nothing).
#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "app/InstallSettings.h"
#include "app/InstanceGuard.h"
#include "core/Clock.h"
#include "member/GbkText.h"
#include "protocol/TcpServer.h"
#include "root/ServiceCore.h"

namespace vexa {

class VexdrvRfMember;

struct MemberStart {
  std::filesystem::path dataDir;
  // Install.ini used when the data folder has none.
  std::filesystem::path systemInstallFile;
  // The code page card text is kept in; a test names one with no converter.
  const char *cardCodePage = kCardCodePage;
};

struct StartProblem {
  enum class Kind {
    DataFolderMissing,
    DataFolderUnwritable,
    TextConversionMissing,
    InstallSettings,
    Settings,
    InstanceLockFailed,
    AlreadyRunning,
    Listen,
  };
  Kind kind = Kind::Listen;
  // The line the terminal gets (without "\n").
  std::string line;
  // What was refused, without the program's name (file, setting, reason).
  std::string detail;
  // With Kind::InstallSettings: which rule the file broke.
  InstallProblem install = InstallProblem::None;
};

class MemberService {
  struct Key {
    explicit Key() = default;
  };

 public:
  MemberService(Key, const std::filesystem::path &dataDir);
  // Runs the checks and assembles core and reader (opened once as a check;
  // its outcome is only logged). Null with *problem when a check refuses.
  static std::unique_ptr<MemberService> assemble(const MemberStart &start, StartProblem *problem);
  ~MemberService();  // stops listening, closes the reader
  MemberService(const MemberService &) = delete;
  MemberService &operator=(const MemberService &) = delete;

  ServiceCore &core() { return *core_; }

  // Listens on the mode's port (or `port` when >= 0). False with *problem.
  bool listen(StartProblem *problem, int port = -1);
  uint16_t port() const { return server_ ? server_->port() : 0; }
  void stop();

 private:
  SystemClock clock_;
  InstanceGuard guard_;  // held for the life of the service
  std::unique_ptr<ServiceCore> core_;
  VexdrvRfMember *reader_ = nullptr;  // owned by the core, with its library seam
  std::unique_ptr<TcpServer> server_;
};

// The data folder's own checks: it exists and takes a file.
bool checkDataFolder(const std::filesystem::path &dir, StartProblem *problem);

}  // namespace vexa
