#include "core/ServiceCore.h"

#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "member/MemberMessageHandlerUnit.h"
#include "police/PoliceMessageHandlerUnit.h"

namespace vexa {

TServiceCore::TServiceCore(std::filesystem::path dataDir, TInstallSettings install, TClock &clock,
                           TInterfaceMode mode)
    : dataDir_(std::move(dataDir)), install_(std::move(install)), clock_(clock), mode_(mode) {
  const std::filesystem::path optionFile = dataDir_ / kOptionFile;
  option_ = std::make_unique<TOption>(optionFile);
  option_->Load();
  log_ = std::make_unique<TLogFile>(dataDir_, clock_);
  sysOption_ = std::make_unique<TSysOption>(optionFile, install_.DefaultPassword);
  sysOption_->Load();
  recordStore_ = std::make_shared<TDoorlockRecordManager>(dataDir_ / kRecordStoreFile, *log_);
}

TServiceCore::~TServiceCore() {
  // Devices first (they log while closing), then the record store, the system
  // settings, the log and the member settings: the reverse of creation.
  member_.reset();
  police_.reset();
  doorlock_.reset();
  recordStore_.reset();
  sysOption_.reset();
  log_.reset();
  option_.reset();
}

std::unique_ptr<TMessageHandler> TServiceCore::CreateHandler() {
  switch (mode_) {
    case TInterfaceMode::Member:
      return std::make_unique<TMemberMessageHandler>(*this);
    case TInterfaceMode::Doorlock:
      return std::make_unique<TDoorlockMessageHandler>(*this);
    case TInterfaceMode::Police:
      return std::make_unique<TPoliceMessageHandler>(*this);
  }
  return nullptr;
}

int TServiceCore::ListenPort() const {
  const TSysOption::Values v = sysOption_->Get();
  switch (mode_) {
    case TInterfaceMode::Doorlock: return v.DoorlockPortNo;
    case TInterfaceMode::Police: return v.PolicePortNo;
    case TInterfaceMode::Member: return v.MemberPortNo;
  }
  return v.MemberPortNo;
}

const char *TServiceCore::WindowTitle() const {
  switch (mode_) {
    case TInterfaceMode::Doorlock: return "KorvelQuessa门锁接口";
    case TInterfaceMode::Police: return "KorvelQuessa公安接口";
    case TInterfaceMode::Member: return "KorvelQuessa会员卡接口";
  }
  return "";
}

const char *TServiceCore::StartLine() const {
  switch (mode_) {
    case TInterfaceMode::Doorlock: return "门锁接口监听服务器已经启动...";
    case TInterfaceMode::Police: return "公安接口监听服务器已经启动...";
    case TInterfaceMode::Member: return "会员卡接口监听服务器已经启动...";
  }
  return "";
}

}  // namespace vexa
