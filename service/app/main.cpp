// VexaMember: the member-card interface service, with its main window
// (gui/WindowedApp) or, with --headless, without windows.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "WindowedApp.h"
#include "app/InstallSettings.h"
#include "app/InstanceGuard.h"
#include "app/PortFile.h"
#include "app/SetupCheck.h"
#include "core/ServiceCore.h"
#include "member/GbkText.h"
#include "member/VexdrvApi.h"
#include "member/VexdrvRfMember.h"
#include "protocol/TcpServer.h"

namespace {

const char kUsage[] =
    "Usage: VexaMember [--headless] [--data-dir DIR]\n"
    "       VexaMember --check [--data-dir DIR]\n"
    "  --headless      run the service without windows (until SIGTERM or Ctrl-C);\n"
    "                  without it the main window opens (a display is needed)\n"
    "  --data-dir DIR  folder of Option.ini, Install.ini, the log files and Client.db\n"
    "                  (default: the program's folder; for an installed program\n"
    "                  $XDG_DATA_HOME/vexa-member, i.e. ~/.local/share/vexa-member)\n"
    "  --port-file F   once listening, write the port number to F (with MemberPortNo=0\n"
    "                  the system picks a free port; scripts and tests read it here)\n"
    "  --check         look over the installation (data folder, Install.ini, Option.ini, port,\n"
    "                  readers, GBK converter) without changing anything; exit 0 when all is well\n"
    "  --help          this text\n";

std::filesystem::path programFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

// Without --data-dir: the program's folder, as the service always had; but an
// installed program (in the system's bin folder) keeps its data in the user's
// own folder, $XDG_DATA_HOME/vexa-member (~/.local/share/vexa-member).
// `create` false (--check) leaves the disk as it is.
std::filesystem::path defaultDataDir(bool create) {
  const std::filesystem::path folder = programFolder();
#ifdef VEXA_INSTALLED_BINDIR
  std::error_code ec;
  if (std::filesystem::equivalent(folder, VEXA_INSTALLED_BINDIR, ec)) {
    const char *xdg = std::getenv("XDG_DATA_HOME");
    const char *home = std::getenv("HOME");
    std::filesystem::path base;
    if (xdg && *xdg) {
      base = xdg;
    } else if (home && *home) {
      base = std::filesystem::path(home) / ".local" / "share";
    } else {
      return folder;
    }
    const std::filesystem::path dir = base / "vexa-member";
    if (create) {
      std::filesystem::create_directories(dir, ec);
      std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
    }
    return dir;
  }
#endif
  return folder;
}

// 0 when a file can be made in `dir`, else why not (errno); tried by making
// one, which is what the service will do there.
int unwritableReason(const std::filesystem::path &dir) {
  std::string probe = (dir / ".write-check.XXXXXX").string();
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return errno;
  ::close(fd);
  ::unlink(probe.c_str());
  return 0;
}

int run(const std::filesystem::path &dataDir, const std::filesystem::path &portFile) {
  // Stop signals are taken by sigwait below; every thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // Card text is GBK; without the converter every read and write would fail.
  if (const std::string missing = vexa::missingTextConversion(); !missing.empty()) {
    std::fprintf(stderr, "VexaMember: %s\n", missing.c_str());
    return 1;
  }

  std::string error;
  auto install = vexa::InstallSettings::find(dataDir, vexa::systemInstallFile(), &error);
  if (!install) {
    std::fprintf(stderr, "VexaMember: %s\n", error.c_str());
    return 1;
  }
  // The instance lock comes before anything that writes into the data folder
  // (loading the settings replaces a plain password by its hash, the record
  // store creates its file), so a refused start changes nothing.
  vexa::InstanceGuard guard(dataDir);
  if (guard.state() == vexa::InstanceGuard::State::Failed) {
    std::fprintf(stderr, "创建互斥对象失败!\n");
    return 1;
  }
  if (guard.state() == vexa::InstanceGuard::State::AlreadyRunning) {
    std::fprintf(stderr, "程序已经在运行!\n");
    return 1;
  }

  vexa::SystemClock clock;
  // Settings, log, system settings, record store.
  vexa::ServiceCore core(dataDir, *install, clock, vexa::InterfaceMode::Member);

  vexa::VexdrvLibrary library;
  auto member = std::make_unique<vexa::VexdrvRfMember>(core.option(), core.log(), library, install->memberKey,
                                                       install->pinPadKey);
  member->open();  // a reader check; its outcome is only logged
  vexa::VexdrvRfMember *device = member.get();
  core.installMemberDevice(std::move(member));

  int status = 0;
  {
    vexa::TcpServer server(
        vexa::listenerSettings(core.sysOption().get(), core.listenPort()),
        [&c = core](vexa::Connection &connection, const std::string &request) {
          if (auto handler = c.createHandler()) handler->handleMessage(connection, request);
        },
        core.log());
    std::printf("%s\n", core.windowTitle());
    std::printf("%s\n", core.startLine());
    std::fflush(stdout);
    if (!server.start(&error)) {
      std::fprintf(stderr, "VexaMember: %s\n", error.c_str());
      status = 1;
    } else if (!portFile.empty() && !vexa::writePortFile(portFile, server.port())) {
      std::fprintf(stderr, "VexaMember: cannot write %s\n", portFile.c_str());
      server.stop();
      status = 1;
    } else {
      int sig = 0;
      sigwait(&stopSignals, &sig);
      server.stop();
      std::printf("接口监听服务器已经停止。\n");
    }
  }
  device->close();
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  bool headless = false;
  bool check = false;
  std::filesystem::path dataDir;
  std::filesystem::path portFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--check") {
      check = true;
    } else if (arg == "--headless") {
      headless = true;
    } else if (arg == "--data-dir" && i + 1 < argc) {
      dataDir = argv[++i];
    } else if (arg == "--port-file" && i + 1 < argc) {
      portFile = argv[++i];
    } else {
      std::fprintf(stderr, "VexaMember: unknown argument %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (dataDir.empty()) dataDir = defaultDataDir(!check);
  std::error_code ec;
  if (check)
    return vexa::runSetupCheck({std::filesystem::absolute(dataDir, ec), vexa::systemInstallFile()}, stdout);
  if (!std::filesystem::is_directory(dataDir, ec)) {
    std::fprintf(stderr, "VexaMember: data folder %s does not exist\n", dataDir.c_str());
    return 1;
  }
  // The log, Client.db and saved settings all go there: a folder that takes
  // no file would lose every one of them, so the desk hears it now.
  if (const int error = unwritableReason(dataDir); error != 0) {
    std::fprintf(stderr, "VexaMember: data folder %s is not writable: %s\n", dataDir.c_str(),
                 std::strerror(error));
    return 1;
  }
  if (!headless) return vexa::gui::runWindowed(std::filesystem::absolute(dataDir, ec), portFile, argc, argv);
  return run(std::filesystem::absolute(dataDir, ec), portFile);
}
