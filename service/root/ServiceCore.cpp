/*
 * Builds the objects that the service shares in one interface mode, and joins the listener to that
 * mode's handler. The order of creation matters because later objects are given references to
 * earlier ones.
 */
#include "root/ServiceCore.h"

#include "doorlock/BaseDoorlock.h"
#include "doorlock/DoorlockRecordManager.h"
#include "police/BasePolice.h"

namespace vexa {

ServiceCore::ServiceCore(std::filesystem::path dataDir, InstallSettings install, Clock &clock,
                         InterfaceMode mode)
    : dataDir_(std::move(dataDir)),
      install_(std::move(install)),
      clock_(clock),
      mode_(interfaceModeRow(mode)) {
  const std::filesystem::path optionFile = dataDir_ / kOptionFile;
  option_ = std::make_unique<Option>(optionFile);
  option_->load();
  log_ = std::make_unique<LogFile>(dataDir_, clock_);
  sysOption_ = std::make_unique<SysOption>(optionFile, install_.defaultPassword);
  sysOption_->load();
  // Takes a reference to the log, so the log has to exist before the store and be released after
  // it.
  recordStore_ = std::make_shared<DoorlockRecordManager>(dataDir_ / kRecordStoreFile, *log_);
}

ServiceCore::~ServiceCore() {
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

DoorlockParts ServiceCore::doorlockParts() {
  return {*log_, *sysOption_, clock_, recordStore_.get(), doorlock_.get()};
}

// Port and settings are read here once; a later change of the settings takes a new listener.
std::unique_ptr<TcpServer> ServiceCore::createListener(TcpServer::WaitCalls calls) {
  return std::make_unique<TcpServer>(
      listenerSettings(sysOption().get(), listenPort()),
      [this](Connection &connection, const std::string &request) {
        // A new handler serves each request and is gone afterwards. The lambda holds `this`, so
        // the core must outlive the listener.
        if (auto handler = createHandler()) handler->handleMessage(connection, request);
      },
      log(), calls);
}

}  // namespace vexa
