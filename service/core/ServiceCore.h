// The service core: the process-wide objects of VexaMember, created in the
// start-up order (member settings, log file, system settings, door-lock record
// store) and released in reverse, plus the installed devices. The application
// owns one TServiceCore and hands it to the listener and the handlers; tests
// build their own with a data folder, a clock and whatever devices they need.
//
// How the handlers of the three interface modes plug in: CreateHandler() is
// called by TCPServerExecute for every connection and builds
//   mode 3 -> TMemberMessageHandler   (member/MemberMessageHandlerUnit.h)
//   mode 1 -> TDoorlockMessageHandler (doorlock/DoorlockMessageHandlerUnit.h)
//   mode 2 -> TPoliceMessageHandler   (police/PoliceMessageHandlerUnit.h)
// each constructed as `Handler(TServiceCore&)`, derived from TMessageHandler
// (core/MessageHandler.h). Handlers reach the log, the settings, the record
// store and their device through the accessors below. The door-lock record
// store (doorlock/DoorlockRecordManagerUnit.h) is created here as the fourth
// object, on DataDir/Client.db. The door-lock and police devices
// (TBaseDoorlock, TBasePolice) are installed by whoever has one; this
// deliverable leaves both slots empty.
#pragma once
#include <filesystem>
#include <memory>

#include "app/InstallSettings.h"
#include "app/OptionUnit.h"
#include "app/SysOptionUnit.h"
#include "core/Clock.h"
#include "core/MessageHandler.h"
#include "log/LogFileUnit.h"
#include "member/BaseMemberUnit.h"

namespace vexa {

class TDoorlockRecordManager;
class TBaseDoorlock;
class TBasePolice;

enum class TInterfaceMode : int { Doorlock = 1, Police = 2, Member = 3 };

class TServiceCore {
 public:
  // Creates and loads the settings, the log file (named from clock.Now()) and
  // the record store, all in dataDir. The clock must outlive the core.
  TServiceCore(std::filesystem::path dataDir, TInstallSettings install, TClock &clock,
               TInterfaceMode mode = TInterfaceMode::Member);
  ~TServiceCore();
  TServiceCore(const TServiceCore &) = delete;
  TServiceCore &operator=(const TServiceCore &) = delete;

  TInterfaceMode InterfaceMode() const { return mode_; }
  const std::filesystem::path &DataDir() const { return dataDir_; }
  const TInstallSettings &Install() const { return install_; }
  TClock &Clock() { return clock_; }
  TOption &Option() { return *option_; }
  TLogFile &Log() { return *log_; }
  TSysOption &SysOption() { return *sysOption_; }
  TDoorlockRecordManager *RecordStore() { return recordStore_.get(); }

  // Installed devices; null while a slot is empty.
  void InstallMemberDevice(std::unique_ptr<TBaseMember> device) { member_ = std::move(device); }
  TBaseMember *MemberDevice() { return member_.get(); }
  void InstallDoorlockDevice(std::shared_ptr<TBaseDoorlock> device) { doorlock_ = std::move(device); }
  TBaseDoorlock *DoorlockDevice() { return doorlock_.get(); }
  void InstallPoliceDevice(std::shared_ptr<TBasePolice> device) { police_ = std::move(device); }
  TBasePolice *PoliceDevice() { return police_.get(); }

  // The handler of the interface mode for one connection.
  std::unique_ptr<TMessageHandler> CreateHandler();

  // The listening port of the mode (settings), and its title and start line.
  int ListenPort() const;
  const char *WindowTitle() const;
  const char *StartLine() const;

  static constexpr const char *kOptionFile = "Option.ini";
  static constexpr const char *kRecordStoreFile = "Client.db";

 private:
  const std::filesystem::path dataDir_;
  const TInstallSettings install_;
  TClock &clock_;
  const TInterfaceMode mode_;
  // Declaration order is creation order; destruction runs in reverse.
  std::unique_ptr<TOption> option_;
  std::unique_ptr<TLogFile> log_;
  std::unique_ptr<TSysOption> sysOption_;
  std::shared_ptr<TDoorlockRecordManager> recordStore_;
  std::shared_ptr<TBaseDoorlock> doorlock_;
  std::shared_ptr<TBasePolice> police_;
  std::unique_ptr<TBaseMember> member_;
};

}  // namespace vexa
