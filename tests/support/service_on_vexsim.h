// VexaMember (headless) as a program on a vexsim reader's pty, over real
// TCP: the fixture of the tests that run the service as the front desk does.
// With VEXA_READER_ON_USB=1 the reader is a HID device of the kernel instead
// (vexsim --uhid) and the service's PortName is USB: the same tests then run
// on the kernel's HID stack and the library's hidraw code.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hidraw_node.h"
#include "log_lines.h"
#include "service_test_util.h"
#include "vexsim_process.h"

namespace vexa_test {

struct ServiceOnVexsim : ::testing::Test {
  TempDir dir;
  std::unique_ptr<VexsimProcess> sim;
  std::unique_ptr<ChildProcess> service;
  uint16_t port = 0;
  std::string portName;  // the service's PortName: the pty's link, or USB
  bool onUsb = false;    // VEXA_READER_ON_USB=1: the reader is a uhid device

  void SetUp() override {
    if (Env("VEXSIM").empty() || Env("VEXAMEMBER").empty()) GTEST_SKIP() << "VEXSIM/VEXAMEMBER not set";
    onUsb = Env("VEXA_READER_ON_USB") == "1";
    static int plugged = 0;
    const std::string uniq = "vexa-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++plugged);
    VexsimProcess::Options options;
    if (onUsb) options.args = {"--uhid", uniq};
    sim = std::make_unique<VexsimProcess>(dir.path(), options);
    ASSERT_TRUE(sim->ready()) << sim->Stderr();
    if (onUsb) {
      ASSERT_FALSE(AwaitHidrawNode(uniq, 10000).empty()) << "no hidraw node for " << uniq;
    }
    portName = onUsb ? "USB" : sim->link().string();
    WriteServiceFolder(dir.path(), portName, SysOptions());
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
