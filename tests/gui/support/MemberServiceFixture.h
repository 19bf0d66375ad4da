// A VexaMember core for window tests: a temporary data folder with the
// shipped Install.ini and an Option.ini that listens on 127.0.0.1, on a port
// the system picks unless a test names one (plus whatever a test adds), on a
// fixed clock. The window's listeningPort() says which port it got.
#pragma once
#include <QApplication>
#include <memory>
#include <string>

#include "fixed_clock.h"
#include "root/ServiceCore.h"
#include "service_test_util.h"

namespace vexa_test {

struct MemberService {
  explicit MemberService(const std::string &moreOptions = "",
                         vexa::InterfaceMode mode = vexa::InterfaceMode::Member, uint16_t port = 0) {
    WriteInstallFile(dir.path());
    WriteFile(optionFile(), "[SysOption]\r\nMemberPortNo=" + std::to_string(port) + "\r\nDoorlockPortNo=" +
                                std::to_string(port) + "\r\nPolicePortNo=" + std::to_string(port) +
                                "\r\nListenAddress=127.0.0.1\r\n" + moreOptions);
    core = std::make_unique<vexa::ServiceCore>(dir.path(), ShippedInstall(), clock, mode);
  }
  std::filesystem::path optionFile() const { return dir.path() / "Option.ini"; }

  TempDir dir;
  vexa_test::FixedClock clock{{2026, 3, 5, 10, 30, 0}};
  std::unique_ptr<vexa::ServiceCore> core;
};

}  // namespace vexa_test
