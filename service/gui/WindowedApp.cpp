#include "WindowedApp.h"

#include <signal.h>

#include <QApplication>
#include <QSessionManager>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "DeviceWorker.h"
#include "GuiApplication.h"
#include "MainWindow.h"
#include "MessageBoxes.h"
#include "StopSignals.h"
#include "app/InstallSettings.h"
#include "app/InstanceGuard.h"
#include "app/PortFile.h"
#include "core/ServiceCore.h"
#include "member/VexdrvApi.h"
#include "member/VexdrvRfMember.h"

namespace vexa::gui {

namespace {

long residentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

int runWindowed(const std::filesystem::path &dataDir, const std::filesystem::path &portFile, int argc,
                char **argv) {
  if (!displayAvailable()) {
    std::fprintf(
        stderr,
        "VexaMember: no display to open the main window on (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
        "Start it with --headless to run the service without windows.\n");
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  QApplication app(argc, argv);
  StopSignals stopSignals;  // its notifier needs the application
  QTranslator qtTranslation;
  setUpApplication(app, qtTranslation);
  QtMessageBoxes boxes;
  // A stop before the window exists ends whatever box is waiting.
  QObject::connect(&stopSignals, &StopSignals::stopRequested, &app, [] { QCoreApplication::exit(0); });

  // The guard comes before anything is read or written in the data folder, so
  // a second start leaves the running one's files alone.
  InstanceGuard guard(dataDir);
  if (guard.state() == InstanceGuard::State::Failed) {
    boxes.information(nullptr, QStringLiteral("Error"), QStringLiteral("创建互斥对象失败!"));
    return 1;
  }
  if (guard.state() == InstanceGuard::State::AlreadyRunning) {
    std::fprintf(stderr, "程序已经在运行!\n");
    boxes.information(nullptr, QStringLiteral("警告"), QStringLiteral("程序已经在运行!"));
    return 1;
  }

  std::string error;
  auto install = InstallSettings::find(dataDir, systemInstallFile(), &error);
  if (!install) {
    std::fprintf(stderr, "VexaMember: %s\n", error.c_str());
    boxes.critical(nullptr, QStringLiteral("VexaMember"), QString::fromStdString(error));
    return 1;
  }
  SystemClock clock;
  // Settings, log, system settings, record store.
  ServiceCore core(dataDir, *install, clock, InterfaceMode::Member);

  VexdrvLibrary library;
  auto member = std::make_unique<VexdrvRfMember>(core.option(), core.log(), library, install->memberKey,
                                                 install->pinPadKey);
  member->open();  // a reader check; its outcome is only logged
  VexdrvRfMember *device = member.get();
  core.installMemberDevice(std::move(member));

  int status = 0;
  {
    DeviceWorker worker;  // outlives the window, so its jobs end before the core goes
    MainWindow window(core, boxes, worker);
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &window, [&window] {
      window.closeWithoutPassword();
      QCoreApplication::exit(0);  // also ends a dialog's loop
    });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window, [&window](QSessionManager &session) {
      if (!window.sessionEnding(session.allowsInteraction())) session.cancel();
      session.release();
    });
    if (!portFile.empty() && window.isListening() && !writePortFile(portFile, window.listeningPort())) {
      std::fprintf(stderr, "VexaMember: cannot write %s\n", portFile.c_str());
      window.closeWithoutPassword();
      status = 1;
    } else {
      window.show();
      if (qEnvironmentVariable("VEXAMEMBER_QUIT_AFTER_SHOWN") == QLatin1String("1")) {
        QTimer::singleShot(0, &window, [&window] {
          std::printf("shown rss_kb=%ld\n", residentKb());
          std::fflush(stdout);
          window.closeWithoutPassword();
        });
      }
      status = app.exec();
    }
  }
  device->close();
  return status;
}

}  // namespace vexa::gui
