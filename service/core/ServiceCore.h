// The service core: the process-wide objects of VexaMember, created in the
// start-up order (member settings, log file, system settings, door-lock record
// store) and released in reverse, plus the installed devices. The application
// owns one ServiceCore and hands it to the listener and the handlers; tests
// build their own with a data folder, a clock and whatever devices they need.
//
// How the handlers of the three interface modes plug in: createHandler() is
// called by TCPServerExecute for every connection and builds
//   mode 3 -> MemberMessageHandler   (member/MemberMessageHandler.h)
//   mode 1 -> DoorlockMessageHandler (doorlock/DoorlockMessageHandler.h)
//   mode 2 -> PoliceMessageHandler   (police/PoliceMessageHandler.h)
// each constructed as `Handler(ServiceCore&)`, derived from MessageHandler
// (core/MessageHandler.h). Handlers reach the log, the settings, the record
// store and their device through the accessors below. The door-lock record
// store (doorlock/DoorlockRecordManager.h) is created here as the fourth
// object, on DataDir/Client.db. The door-lock and police devices
// (BaseDoorlock, BasePolice) are installed by whoever has one; this
// deliverable leaves both slots empty.
#pragma once
#include <filesystem>
#include <memory>

#include "app/InstallSettings.h"
#include "app/Option.h"
#include "app/SysOption.h"
#include "core/Clock.h"
#include "core/MessageHandler.h"
#include "log/LogFile.h"
#include "member/BaseMember.h"

namespace vexa {

class DoorlockRecordManager;
class BaseDoorlock;
class BasePolice;

enum class InterfaceMode : int { Doorlock = 1, Police = 2, Member = 3 };

class ServiceCore {
 public:
  // Creates and loads the settings, the log file (named from clock.now()) and
  // the record store, all in dataDir. The clock must outlive the core.
  ServiceCore(std::filesystem::path dataDir, InstallSettings install, Clock &clock,
              InterfaceMode mode = InterfaceMode::Member);
  ~ServiceCore();
  ServiceCore(const ServiceCore &) = delete;
  ServiceCore &operator=(const ServiceCore &) = delete;

  InterfaceMode interfaceMode() const { return mode_; }
  const std::filesystem::path &dataDir() const { return dataDir_; }
  const InstallSettings &install() const { return install_; }
  Clock &clock() { return clock_; }
  Option &option() { return *option_; }
  LogFile &log() { return *log_; }
  SysOption &sysOption() { return *sysOption_; }
  DoorlockRecordManager *recordStore() { return recordStore_.get(); }

  // Installed devices; null while a slot is empty.
  void installMemberDevice(std::unique_ptr<BaseMember> device) { member_ = std::move(device); }
  BaseMember *memberDevice() { return member_.get(); }
  void installDoorlockDevice(std::shared_ptr<BaseDoorlock> device) { doorlock_ = std::move(device); }
  BaseDoorlock *doorlockDevice() { return doorlock_.get(); }
  void installPoliceDevice(std::shared_ptr<BasePolice> device) { police_ = std::move(device); }
  BasePolice *policeDevice() { return police_.get(); }

  // The handler of the interface mode for one connection.
  std::unique_ptr<MessageHandler> createHandler();

  // The listening port of the mode (settings), and its title and start line.
  int listenPort() const;
  const char *windowTitle() const;
  const char *startLine() const;

  static constexpr const char *kOptionFile = "Option.ini";
  static constexpr const char *kRecordStoreFile = "Client.db";

 private:
  const std::filesystem::path dataDir_;
  const InstallSettings install_;
  Clock &clock_;
  const InterfaceMode mode_;
  // Declaration order is creation order; destruction runs in reverse.
  std::unique_ptr<Option> option_;
  std::unique_ptr<LogFile> log_;
  std::unique_ptr<SysOption> sysOption_;
  std::shared_ptr<DoorlockRecordManager> recordStore_;
  std::shared_ptr<BaseDoorlock> doorlock_;
  std::shared_ptr<BasePolice> police_;
  std::unique_ptr<BaseMember> member_;
};

}  // namespace vexa
