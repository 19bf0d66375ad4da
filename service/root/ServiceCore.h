// The composition root of VexaMember: the process-wide objects, created in the
// start-up order (member settings, log file, system settings, door-lock record
// store) and released in reverse, plus the installed devices. Everything below
// it (handlers, listener, devices) receives only the parts it uses; nothing
// below includes this file.
//
// The interface mode's row (root/InterfaceModes.h) gives the port setting, the
// title, the start line and the handler each request gets. The door-lock and
// police devices (BaseDoorlock, BasePolice) are installed by whoever has one;
// the program itself installs only the member device.
#pragma once
#include <filesystem>
#include <memory>

#include "app/InstallSettings.h"
#include "app/Option.h"
#include "app/SysOption.h"
#include "core/Clock.h"
#include "core/InterfaceMode.h"
#include "core/MessageHandler.h"
#include "doorlock/DoorlockMessageHandler.h"
#include "log/LogFile.h"
#include "member/BaseMember.h"
#include "protocol/TcpServer.h"
#include "root/InterfaceModes.h"

namespace vexa {

class DoorlockRecordManager;
class BaseDoorlock;
class BasePolice;

class ServiceCore final {
 public:
  // Creates and loads the settings, the log file (named from clock.now()) and
  // the record store, all in dataDir. The clock must outlive the core.
  ServiceCore(std::filesystem::path dataDir, InstallSettings install, Clock &clock,
              InterfaceMode mode = InterfaceMode::Member);
  ~ServiceCore();
  ServiceCore(const ServiceCore &) = delete;
  ServiceCore &operator=(const ServiceCore &) = delete;

  InterfaceMode interfaceMode() const { return mode_.mode; }
  const InterfaceModeRow &modeRow() const { return mode_; }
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

  // What door-lock work is given: the handler and the door-lock test dialog.
  DoorlockParts doorlockParts();

  // The handler of the interface mode for one request.
  std::unique_ptr<MessageHandler> createHandler() { return mode_.newHandler(*this); }
  // The listener of the mode's port (not started), handing each request to
  // the mode's handler. Tests give it their own wait calls.
  std::unique_ptr<TcpServer> createListener(TcpServer::WaitCalls calls = {});

  // The listening port of the mode (settings), and its title and start line.
  int listenPort() const { return sysOption_->get().*mode_.portSetting; }
  const char *windowTitle() const { return mode_.windowTitle; }
  const char *startLine() const { return mode_.startLine; }

  static constexpr const char *kOptionFile = "Option.ini";
  static constexpr const char *kRecordStoreFile = "Client.db";

 private:
  const std::filesystem::path dataDir_;
  const InstallSettings install_;
  Clock &clock_;
  const InterfaceModeRow &mode_;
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
