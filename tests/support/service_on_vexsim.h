// VexaMember (headless) as a program on a vexsim reader's pty, over real
// TCP: the fixture of the tests that run the service as the front desk does.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "log_lines.h"
#include "service_test_util.h"
#include "vexsim_process.h"

namespace vexa_test {

struct ServiceOnVexsim : ::testing::Test {
  TempDir dir;
  std::unique_ptr<VexsimProcess> sim;
  std::unique_ptr<ChildProcess> service;
  uint16_t port = 0;

  void SetUp() override {
    if (Env("VEXSIM").empty() || Env("VEXAMEMBER").empty()) GTEST_SKIP() << "VEXSIM/VEXAMEMBER not set";
    sim = std::make_unique<VexsimProcess>(dir.path());
    ASSERT_TRUE(sim->ready());
    WriteServiceFolder(dir.path(), sim->link(), SysOptions());
    service = std::make_unique<ChildProcess>(
        std::vector<std::string>{Env("VEXAMEMBER"), "--headless", "--data-dir", dir.path().string(),
                                 "--port-file", (dir.path() / "service.port").string()},
        dir.path(), "service");
    port = WaitForPortFile(dir.path() / "service.port", *service);
    ASSERT_NE(port, 0) << service->Stderr();
  }
  // Lines of [SysOption] a test's fixture adds.
  virtual std::string SysOptions() const { return ""; }
  void TearDown() override {
    if (service) {
      service->Signal(SIGTERM);
      EXPECT_EQ(service->Wait(30000), 0);
    }
  }
  // The generous limit only keeps a hung service from hanging the test.
  std::string Ask(const std::string &framed) { return Exchange(port, {framed}, 40000); }
  // The service's log file; empty before the first entry.
  std::filesystem::path LogFile() const { return FindLogFile(dir.path()); }
  // Its entries, without their time prefix.
  std::vector<std::string> LogLines() const {
    const auto file = LogFile();
    return file.empty() ? std::vector<std::string>{} : LogMessages(ReadFile(file));
  }
};

}  // namespace vexa_test
