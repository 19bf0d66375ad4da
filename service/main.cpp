// VexaMember: the member-card interface service, with its main window
// (root/WindowedFace.h) or, with --headless, without windows: the headless
// face of the one assembly (root/MemberService.h), which shows a refused
// start as a line on stderr and exit status 1.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/InstallSettings.h"
#include "app/PortFile.h"
#include "member/VexdrvApi.h"
#include "root/MemberService.h"
#include "root/WindowedFace.h"
#include "setup/SetupCheck.h"

namespace {

const char kUsage[] =
    "Usage: VexaMember [--headless] [--data-dir DIR]\n"
    "       VexaMember --check [--probe-reader] [--data-dir DIR]\n"
    "  --headless      run the service without windows (until SIGTERM, SIGHUP or Ctrl-C);\n"
    "                  without it the main window opens (a display is needed)\n"
    "  --data-dir DIR  folder of Option.ini, Install.ini, the log files and Client.db\n"
    "                  (default: the program's folder; for an installed program\n"
    "                  $XDG_DATA_HOME/vexa-member, i.e. ~/.local/share/vexa-member)\n"
    "  --port-file F   once listening, write the port number to F (with MemberPortNo=0\n"
    "                  the system picks a free port; scripts and tests read it here)\n"
    "  --check         look over the installation (data folder, Install.ini, Option.ini, port,\n"
    "                  readers, GBK converter) without changing anything; exit 0 when all is well\n"
    "  --probe-reader  with --check: also open the configured reader (PortName) and close it\n"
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

int runHeadless(const vexa::MemberStart &start, const std::filesystem::path &portFile) {
  // Stop signals are taken by sigwait below; every thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);  // the terminal closed or the session ended
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  vexa::StartProblem problem;
  auto service = vexa::MemberService::assemble(start, &problem);
  if (!service) {
    std::fprintf(stderr, "%s\n", problem.line.c_str());
    return 1;
  }
  vexa::ServiceCore &core = service->core();
  std::printf("%s\n", core.windowTitle());
  std::fflush(stdout);
  if (!service->listen(&problem)) {
    std::fprintf(stderr, "%s\n", problem.line.c_str());
    return 1;
  }
  // Once the port is bound, never before: where the desk reaches the service,
  // which reader it opens, where its files go.
  std::printf("%s %s:%u, 读卡器端口 %s, 数据目录 %s\n", core.startLine(),
              core.sysOption().get().listenAddress.c_str(), static_cast<unsigned>(service->port()),
              core.option().get().portName.c_str(), core.dataDir().c_str());
  std::fflush(stdout);
  if (!portFile.empty() && !vexa::writePortFile(portFile, service->port())) {
    std::fprintf(stderr, "VexaMember: cannot write %s\n", portFile.c_str());
    return 1;
  }
  int sig = 0;
  sigwait(&stopSignals, &sig);
  service->stop();
  std::printf("接口监听服务器已经停止。\n");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  bool headless = false;
  bool check = false;
  bool probeReader = false;
  std::filesystem::path dataDir;
  std::filesystem::path portFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--check") {
      check = true;
    } else if (arg == "--probe-reader") {
      probeReader = true;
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
  if (probeReader && !check) {
    std::fprintf(stderr, "VexaMember: --probe-reader goes with --check\n%s", kUsage);
    return 2;
  }
  if (dataDir.empty()) dataDir = defaultDataDir(!check);
  std::error_code ec;
  if (check) {
    vexa::SetupCheckPlaces places{std::filesystem::absolute(dataDir, ec), vexa::systemInstallFile()};
    vexa::VexdrvLibrary library;
    if (probeReader) places.probeReader = &library;
    return vexa::runSetupCheck(places, stdout);
  }
  const vexa::MemberStart start{std::filesystem::absolute(dataDir, ec), vexa::systemInstallFile()};
  if (!headless) return vexa::runWindowed(start, portFile, argc, argv);
  return runHeadless(start, portFile);
}
