// A service core in a temporary data folder, listening on a free port in the
// given interface mode, with a fixed clock; plus a one-request TCP client and
// the log's messages. Shared by the door-lock and police request tests.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fixed_clock.h"
#include "log_lines.h"
#include "protocol/TcpServer.h"
#include "root/ServiceCore.h"
#include "service_test_util.h"
#include "tcp_client.h"

namespace vexa_test {

using Reply = TcpReply;

// Sends `request` as is (the caller adds the 0x00) and reads until close.
inline Reply SendRequest(uint16_t port, const std::string &request) {
  return TcpExchange(port, {request});
}

class ServiceHarness {
 public:
  explicit ServiceHarness(vexa::InterfaceMode mode, vexa::LocalTime now = {2026, 12, 15, 5, 0, 0})
      : clock_(now) {
    dir_ = std::filesystem::temp_directory_path() /
           ("vexa_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    vexa::InstallSettings install{"test-password", "FFFFFFFFFFFF", "0123456789ABCDEF"};
    core_ = std::make_unique<vexa::ServiceCore>(dir_, install, clock_, mode);
  }
  ~ServiceHarness() {
    if (server_) server_->stop();
    server_.reset();
    core_.reset();
    std::filesystem::remove_all(dir_);
  }

  vexa::ServiceCore &core() { return *core_; }
  vexa_test::FixedClock &clock() { return clock_; }
  const std::filesystem::path &dir() const { return dir_; }

  // Starts the listener once the test has installed its devices and settings.
  void Start() {
    server_ = core_->createListener();
    std::string error;
    ASSERT_TRUE(server_->start(&error, 0)) << error;
  }

  Reply Send(const std::string &request) { return SendRequest(server_->port(), request); }

  // Log entries without their 20-character time prefix; an entry that spans
  // lines keeps them joined by CR LF.
  std::vector<std::string> LogMessages() const {
    return vexa_test::LogEntries(vexa_test::ReadFile(core_->log().fileName()));
  }

 private:
  vexa_test::FixedClock clock_;
  std::filesystem::path dir_;
  std::unique_ptr<vexa::ServiceCore> core_;
  std::unique_ptr<vexa::TcpServer> server_;
};

}  // namespace vexa_test
