// The VexaMember program itself: start-up, the single-instance guard, a port
// that cannot be bound, the reader absent, and the stop on SIGTERM.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "log_lines.h"
#include "service_test_util.h"
#include "tcp_client.h"

using namespace vexa_test;

namespace {

struct Program : ::testing::Test {
  TempDir dir;
  std::string exe = Env("VEXAMEMBER");

  void SetUp() override {
    if (exe.empty()) GTEST_SKIP() << "VEXAMEMBER not set";
    WriteInstallFile(dir.path());
    SetPort(0);  // the system picks a free one; the program names it in its port file
  }
  void SetPort(uint16_t port) {
    WriteFile(dir.path() / "Option.ini",
              "[SysOption]\nMemberPortNo=" + std::to_string(port) +
                  "\n[MemberOption]\nPortName=" + (dir.path() / "no-reader").string() + "\n");
  }
  std::filesystem::path PortFile(const std::string &name) const { return dir.path() / (name + ".port"); }
  std::unique_ptr<ChildProcess> Start(const std::string &name = "service") {
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{exe, "--headless", "--data-dir", dir.path().string(), "--port-file",
                                 PortFile(name).string()},
        dir.path(), name);
  }
  std::string Log() { return ReadLogFile(dir.path()); }
};

TEST_F(Program, ServesWithoutReaderAndStopsCleanlyOnSigterm) {
  auto service = Start();
  const uint16_t port = WaitForPortFile(PortFile("service"), *service);
  ASSERT_NE(port, 0) << service->Stderr();
  EXPECT_EQ(
      Exchange(port, {Framed("<R type=\"ReadMemberCard\"><a/><b>0</b></R>")}),
      "<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode><ResultMessage>读卡失败</"
      "ResultMessage>"
      "<CardNo></CardNo><ExpireDate></ExpireDate><GuestName></GuestName><Score></Score><Password></Password>"
      "</DoorResponse>" +
          std::string(1, '\0'));
  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(10000), 0);
  // The start line comes once the port is bound, with the address, the reader and the folder.
  EXPECT_EQ(service->Stdout(),
            "KorvelQuessa会员卡接口\n会员卡接口监听服务器已经启动... 0.0.0.0:" + std::to_string(port) +
                ", 读卡器端口 " + (dir.path() / "no-reader").string() + ", 数据目录 " + dir.path().string() +
                "\n接口监听服务器已经停止。\n");
  // Start-up's reader check, then the request: one device line each.
  const std::string failed = "卡设备打开失败:" + (dir.path() / "no-reader").string() + "\r\n";
  const std::string log = Log();
  const size_t a = log.find(failed), b = log.find("收到消息: \r\n"), c = log.find(failed, a + 1),
               d = log.find("读卡失败\r\n");
  EXPECT_TRUE(a != std::string::npos && a < b && b < c && c < d && d != std::string::npos) << log;
  EXPECT_EQ(log.find(failed, c + 1), std::string::npos);
}

// A PortName outside the table, as a person types it, does not stop the
// start: every card operation fails at the open, the log's line as it is and
// the reason on the line after it, so the option dialog can mend it.
TEST_F(Program, PortNameOutsideTheTableStartsAndEachOperationSaysWhy) {
  WriteFile(dir.path() / "Option.ini", "[SysOption]\nMemberPortNo=0\n[MemberOption]\nPortName=com2\n");
  auto service = Start();
  const uint16_t port = WaitForPortFile(PortFile("service"), *service);
  ASSERT_NE(port, 0) << service->Stderr();
  EXPECT_NE(Exchange(port, {Framed("<R type=\"ReadMemberCard\"><a/><b>0</b></R>")}).find("读卡失败"),
            std::string::npos);
  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(10000), 0) << service->Stderr();
  const std::string fail = "卡设备打开失败:com2",
                    why = "原因:PortName=com2 is neither USB, COM1 to COM6 nor a device path";
  std::vector<std::string> device;
  for (const std::string &line : LogMessages(Log()))
    if (line.starts_with("卡设备") || line.starts_with("原因:")) device.push_back(line);
  // The start's reader check, then the request.
  EXPECT_EQ(device, (std::vector<std::string>{fail, why, fail, why})) << Log();
}

// Every signal that ends a headless service's session stops it in order:
// its stop line written, its exit status 0.
TEST_F(Program, StopSignalsStopInOrderWithTheStopLine) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const std::string name = "signal" + std::to_string(sig);
    auto service = Start(name);
    ASSERT_NE(WaitForPortFile(PortFile(name), *service), 0) << service->Stderr();
    service->Signal(sig);
    EXPECT_EQ(service->Wait(10000), 0);
    EXPECT_TRUE(service->Stdout().ends_with("\n接口监听服务器已经停止。\n")) << service->Stdout();
  }
}

// Resident memory of a process in KiB, from /proc.
long ResidentKiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

TEST_F(Program, ALargeOptionFileIsNotKeptInMemoryOnceRead) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator keeps freed memory by design";
#endif
  std::string ini =
      "[SysOption]\nMemberPortNo=0\n[MemberOption]\nPortName=" + (dir.path() / "no-reader").string() +
      "\n[Notes]\n";
  const std::string note = "note=" + std::string(59, 'x') + "\n";
  while (ini.size() < (50u << 20)) ini += note;
  WriteFile(dir.path() / "Option.ini", ini);
  auto service = Start();
  ASSERT_NE(WaitForPortFile(PortFile("service"), *service, 60000), 0) << service->Stderr();
  // Read twice at start (member and system settings), each 50 MiB of lines while it lasts.
  EXPECT_LT(ResidentKiB(service->pid()), 40 * 1024);
  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(30000), 0);
}

TEST_F(Program, SecondStartIsRefusedAndTheFirstKeepsServing) {
  auto first = Start("first");
  const uint16_t port = WaitForPortFile(PortFile("first"), *first);
  ASSERT_NE(port, 0) << first->Stderr();
  auto second = Start("second");
  EXPECT_EQ(second->Wait(10000), 1);
  EXPECT_NE(second->Stderr().find("程序已经在运行!"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(PortFile("second")));
  EXPECT_TRUE(first->Running());
  EXPECT_NE(Exchange(port, {Framed("<R type=\"ReadMemberCard\"><a/><b>0</b></R>")}), "");
  first->Signal(SIGINT);
  EXPECT_EQ(first->Wait(10000), 0);
}

TEST_F(Program, RefusedSecondStartChangesNoFile) {
  auto first = Start("first");
  const uint16_t port = WaitForPortFile(PortFile("first"), *first);
  ASSERT_NE(port, 0) << first->Stderr();
  // A plain password written by hand while the first instance runs is hashed
  // by the next start that holds the lock, not by a refused one.
  const std::string option = "[SysOption]\nPassword=frontdesk\nMemberPortNo=" + std::to_string(port) + "\n";
  WriteFile(dir.path() / "Option.ini", option);
  auto second = Start("second");
  EXPECT_EQ(second->Wait(10000), 1);
  EXPECT_NE(second->Stderr().find("程序已经在运行!"), std::string::npos);
  EXPECT_EQ(ReadFile(dir.path() / "Option.ini"), option);
  first->Signal(SIGTERM);
  EXPECT_EQ(first->Wait(10000), 0);
}

TEST_F(Program, PortTakenEndsWithFailureAndReason) {
  const HeldPort held(HeldPort::kListening, INADDR_ANY);  // held by this test until the end
  ASSERT_TRUE(held.ok());
  const uint16_t port = held.port();
  SetPort(port);
  auto service = Start();
  EXPECT_EQ(service->Wait(10000), 1);
  EXPECT_NE(service->Stderr().find(std::to_string(port)), std::string::npos) << service->Stderr();
  EXPECT_FALSE(std::filesystem::exists(PortFile("service")));
  EXPECT_EQ(service->Stdout().find("监听服务器已经启动"), std::string::npos) << service->Stdout();
}

TEST_F(Program, MissingInstallationSettingsAndBadArguments) {
  std::filesystem::remove(dir.path() / "Install.ini");
  auto service = Start();
  EXPECT_EQ(service->Wait(10000), 1);
  EXPECT_NE(service->Stderr().find("Install.ini"), std::string::npos);
  ChildProcess help({exe, "--help"}, dir.path(), "help");
  EXPECT_EQ(help.Wait(5000), 0);
  EXPECT_NE(help.Stdout().find("--data-dir"), std::string::npos);
  EXPECT_NE(help.Stdout().find("--port-file"), std::string::npos);
  ChildProcess bad({exe, "--bogus"}, dir.path(), "bad");
  EXPECT_EQ(bad.Wait(5000), 2);
}

// The keys must not lie open to every user of the machine: the service
// refuses such a file, names it and the fix, and leaves the folder as it was.
TEST_F(Program, InstallationSettingsReadableByOthersAreRefused) {
  const auto install = dir.path() / "Install.ini";
  auto dataFiles = [&] {  // the child's captured output aside
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir.path()))
      if (e.path().extension() != ".out" && e.path().extension() != ".err")
        names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  for (auto mode : {std::filesystem::perms(0644), std::filesystem::perms(0604)}) {
    std::filesystem::permissions(install, mode);
    const std::string before = ReadFile(install);
    const auto filesBefore = dataFiles();
    auto service = Start();
    EXPECT_EQ(service->Wait(10000), 1);
    EXPECT_NE(service->Stderr().find("chmod o-r " + install.string()), std::string::npos)
        << service->Stderr();
    EXPECT_EQ(ReadFile(install), before);
    EXPECT_EQ(std::filesystem::status(install).permissions(), mode);
    EXPECT_EQ(dataFiles(), filesBefore);  // no log, no lock, no port file
  }
}

TEST_F(Program, MissingDataFolderEndsWithFailureAndNamesIt) {
  const auto missing = dir.path() / "no-such-folder";
  ChildProcess service({exe, "--headless", "--data-dir", missing.string()}, dir.path(), "service");
  EXPECT_EQ(service.Wait(10000), 1);
  EXPECT_NE(service.Stderr().find(missing.string()), std::string::npos) << service.Stderr();
  EXPECT_FALSE(std::filesystem::exists(missing));  // not made on the way
}

}  // namespace
