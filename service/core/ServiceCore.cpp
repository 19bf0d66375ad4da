/*
 * Builds the settings, the log and the record store on one data folder, then answers by interface
 * mode: which handler serves a connection, which port to listen on and which texts to show. The
 * mode is fixed at construction, so these answers agree with one another for the core's whole
 * life, while the port is read from the settings at each call.
 */
#include "core/ServiceCore.h"

#include "doorlock/DoorlockMessageHandler.h"
#include "doorlock/DoorlockRecordManager.h"
#include "member/MemberMessageHandler.h"
#include "police/PoliceMessageHandler.h"

namespace vexa {

ServiceCore::ServiceCore(std::filesystem::path dataDir, InstallSettings install, Clock &clock,
                         InterfaceMode mode)
    : dataDir_(std::move(dataDir)), install_(std::move(install)), clock_(clock), mode_(mode) {
  // Option and SysOption are both given this one file.
  const std::filesystem::path optionFile = dataDir_ / kOptionFile;
  option_ = std::make_unique<Option>(optionFile);
  option_->load();
  log_ = std::make_unique<LogFile>(dataDir_, clock_);
  sysOption_ = std::make_unique<SysOption>(optionFile, install_.defaultPassword);
  sysOption_->load();
  // The store takes the log by reference, so the log has to exist first.
  recordStore_ = std::make_shared<DoorlockRecordManager>(dataDir_ / kRecordStoreFile, *log_);
}

ServiceCore::~ServiceCore() {
  // Devices first (they log while closing), then the record store, the system
  // settings, the log and the member settings: the reverse of creation.
  member_.reset();
  // From here to the record store the members are shared pointers: reset gives up the core's
  // reference, and the object lives on while another owner holds one.
  police_.reset();
  doorlock_.reset();
  recordStore_.reset();
  sysOption_.reset();
  log_.reset();
  option_.reset();
}

std::unique_ptr<MessageHandler> ServiceCore::createHandler() {
  switch (mode_) {
    case InterfaceMode::Member:
      return std::make_unique<MemberMessageHandler>(*this);
    case InterfaceMode::Doorlock:
      return std::make_unique<DoorlockMessageHandler>(*this);
    case InterfaceMode::Police:
      return std::make_unique<PoliceMessageHandler>(*this);
  }
  // Reached only by a mode value outside the enumerators, which a cast from int can produce; the
  // caller then gets null.
  return nullptr;
}

int ServiceCore::listenPort() const {
  const SysOption::Values v = sysOption_->get();
  switch (mode_) {
    case InterfaceMode::Doorlock:
      return v.doorlockPortNo;
    case InterfaceMode::Police:
      return v.policePortNo;
    case InterfaceMode::Member:
      return v.memberPortNo;
  }
  return v.memberPortNo;
}

const char *ServiceCore::windowTitle() const {
  switch (mode_) {
    case InterfaceMode::Doorlock:
      return "KorvelQuessa门锁接口";
    case InterfaceMode::Police:
      return "KorvelQuessa公安接口";
    case InterfaceMode::Member:
      return "KorvelQuessa会员卡接口";
  }
  return "";
}

const char *ServiceCore::startLine() const {
  switch (mode_) {
    case InterfaceMode::Doorlock:
      return "门锁接口监听服务器已经启动...";
    case InterfaceMode::Police:
      return "公安接口监听服务器已经启动...";
    case InterfaceMode::Member:
      return "会员卡接口监听服务器已经启动...";
  }
  return "";
}

}  // namespace vexa
