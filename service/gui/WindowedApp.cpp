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
#include "app/PortFile.h"
#include "root/WindowedFace.h"

namespace vexa::gui {

RefusalBox refusalBox(const StartProblem &problem) {
  using Kind = StartProblem::Kind;
  const QString title = QStringLiteral("VexaMember");
  const QString detail = QString::fromStdString(problem.detail);
  const QString seeAdmin = QStringLiteral("请联系管理员");
  auto box = [&](const QString &what, const QString &todo) {
    return RefusalBox{QMessageBox::Critical, title,
                      what + QStringLiteral("\n\n") + seeAdmin + todo + QStringLiteral("\n\n(") + detail +
                          QStringLiteral(")")};
  };
  switch (problem.kind) {
    case Kind::InstanceLockFailed:
      return {QMessageBox::Information, QStringLiteral("Error"), QStringLiteral("创建互斥对象失败!")};
    case Kind::AlreadyRunning:
      return {QMessageBox::Information, QStringLiteral("警告"), QStringLiteral("程序已经在运行!")};
    case Kind::DataFolderMissing:
      return box(QStringLiteral("数据文件夹不存在，程序无法启动。"),
                 QStringLiteral("创建该文件夹，或用 --data-dir 指定一个数据文件夹。"));
    case Kind::DataFolderUnwritable:
      return box(QStringLiteral("数据文件夹无法写入（日志、设置和记录都保存在这里），程序无法启动。"),
                 QStringLiteral("让当前用户可以写入该文件夹。"));
    case Kind::TextConversionMissing:
      return box(QStringLiteral("系统缺少 GBK 文字转换，无法读写会员卡，程序无法启动。"),
                 QStringLiteral("安装系统的 GBK 转换模块（glibc 的 gconv 模块）。"));
    case Kind::Settings:
      return box(QStringLiteral("设置文件 Option.ini 中有无法使用的设置，程序无法启动。"),
                 QStringLiteral("改正括号中列出的设置，或删除该行以使用默认值。"));
    case Kind::Listen:
      return box(QStringLiteral("接口监听服务器无法启动。"), QStringLiteral("检查端口设置。"));
    case Kind::InstallSettings:
      break;
  }
  const QString desk = QString::fromLatin1(InstallSettings::kDeskGroup);
  switch (problem.install) {
    case InstallProblem::Missing:
      return box(QStringLiteral("找不到安装设置文件 Install.ini，程序无法启动。"),
                 QStringLiteral("安装或恢复 Install.ini。"));
    case InstallProblem::Unreadable:
      return box(QStringLiteral("当前用户无法读取安装设置文件 Install.ini，程序无法启动。"),
                 QStringLiteral("把您加入前台组：adduser 用户 %1（之后重新登录）。").arg(desk));
    case InstallProblem::ReadableByOthers:
      return box(QStringLiteral("安装设置文件 Install.ini 含有卡片密钥，却可被所有用户读取，已拒绝使用。"),
                 QStringLiteral("收回其他用户的读权限：chmod o-r Install.ini。"));
    case InstallProblem::WritableByOthers:
    case InstallProblem::ForeignOwner:
    case InstallProblem::UnsafeFolder:
      return box(QStringLiteral("安装设置文件 Install.ini 或其所在文件夹可被其他用户修改，已拒绝使用。"),
                 QStringLiteral("把它交给 root 并只允许前台组读取：chown root:%1 Install.ini; chmod 0640 "
                                "Install.ini。")
                     .arg(desk));
    case InstallProblem::Malformed:
    case InstallProblem::None:
      break;
  }
  return box(QStringLiteral("安装设置文件 Install.ini 的内容有误，程序无法启动。"),
             QStringLiteral("改正 Install.ini 中的密钥。"));
}

std::unique_ptr<MemberService> startWindowed(const MemberStart &start, MessageBoxes &boxes) {
  StartProblem problem;
  auto service = MemberService::assemble(start, &problem);
  if (!service) {
    std::fprintf(stderr, "%s\n", problem.line.c_str());
    const RefusalBox b = refusalBox(problem);
    boxes.show(nullptr, b.icon, b.title, b.text);
  }
  return service;
}

}  // namespace vexa::gui

namespace vexa {

namespace {

long residentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

using gui::DeviceWorker;
using gui::MainWindow;
using gui::QtMessageBoxes;
using gui::StopSignals;

namespace {

// The main window over a started service, until it closes or a stop signal.
int runMainWindow(MemberService &service, QtMessageBoxes &boxes, StopSignals &stopSignals,
                  const std::filesystem::path &portFile) {
  DeviceWorker worker;  // outlives the window, so its jobs end before the core goes
  MainWindow window(service.core(), boxes, worker);
  QObject::connect(&stopSignals, &StopSignals::stopRequested, &window, [&window] {
    window.closeWithoutPassword();
    QCoreApplication::exit(0);  // also ends a dialog's loop
  });
  QObject::connect(qApp, &QGuiApplication::commitDataRequest, &window, [&window](QSessionManager &session) {
    if (!window.sessionEnding(session.allowsInteraction())) session.cancel();
    session.release();
  });
  if (!portFile.empty() && window.isListening() && !writePortFile(portFile, window.listeningPort())) {
    std::fprintf(stderr, "VexaMember: cannot write %s\n", portFile.c_str());
    window.closeWithoutPassword();
    return 1;
  }
  window.show();
  if (qEnvironmentVariable("VEXAMEMBER_QUIT_AFTER_SHOWN") == QLatin1String("1")) {
    QTimer::singleShot(0, &window, [&window] {
      std::printf("shown rss_kb=%ld\n", residentKb());
      std::fflush(stdout);
      window.closeWithoutPassword();
    });
  }
  return QApplication::exec();
}

}  // namespace

int runWindowed(const MemberStart &start, const std::filesystem::path &portFile, int argc, char **argv) {
  if (!gui::displayAvailable()) {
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
  gui::setUpApplication(app, qtTranslation);
  gui::setDesktopEntry(QStringLiteral("vexa-member"));  // refusal boxes carry the icon too
  QtMessageBoxes boxes;
  // A stop before the window exists ends whatever box is waiting.
  QObject::connect(&stopSignals, &StopSignals::stopRequested, &app, [] { QCoreApplication::exit(0); });

  const std::unique_ptr<MemberService> service = gui::startWindowed(start, boxes);
  if (!service) return 1;
  return runMainWindow(*service, boxes, stopSignals, portFile);
}

}  // namespace vexa
