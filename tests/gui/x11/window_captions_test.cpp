// The captions as the desktop shows them: both programs' windows on an X
// server of the test's own (xcb, not offscreen), each window mapped and its
// _NET_WM_NAME and WM_NAME read from outside the process with xprop. Qt adds
// to a window's caption what the application sets as display name, which
// windowTitle() never shows; this is where that would be seen.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "AboutDlg.h"
#include "At88sc102Dlg.h"
#include "CpuCardDlg.h"
#include "DemoDlg.h"
#include "DeviceWorker.h"
#include "EepromDlg.h"
#include "LcdDlg.h"
#include "M1CardDlg.h"
#include "M1TestDlg.h"
#include "MainWindow.h"
#include "MemberServiceFixture.h"
#include "MessageBoxes.h"
#include "ModalDriver.h"
#include "ModeDevices.h"
#include "PinPadDlg.h"
#include "RfCpuCardDlg.h"
#include "Sle4428Dlg.h"
#include "Sle4442Dlg.h"
#include "TelecomCardDlg.h"
#include "Widgets.h"
#include "XvfbDisplay.h"
#include "doorlock/BaseDoorlock.h"
#include "member/VexdrvApi.h"
#include "member/VexdrvRfMember.h"
#include "police/BasePolice.h"

using vexa_test::MemberService;
using vexa_test::OnNextModal;

namespace {

const QString kMemberTitle = QStringLiteral("KorvelQuessa会员卡接口");

// xprop prints a text property as "NAME = "text"", with \" \\ and \ooo
// escapes for what it will not print as it is.
QString unquote(const QByteArray &quoted) {
  QByteArray out;
  for (qsizetype i = 0; i < quoted.size(); ++i) {
    const char c = quoted[i];
    if (c != '\\' || i + 1 == quoted.size()) {
      out += c;
      continue;
    }
    const char n = quoted[++i];
    if (n >= '0' && n <= '7' && i + 2 < quoted.size()) {
      out += static_cast<char>(((n - '0') << 6) | ((quoted[i + 1] - '0') << 3) | (quoted[i + 2] - '0'));
      i += 2;
    } else {
      out += n;
    }
  }
  return QString::fromUtf8(out);
}

// The named properties of a window as the X server holds them; a property
// the window lacks is missing from the map. Fails the test when xprop does.
QMap<QString, QString> xprop(WId id, const QStringList &names) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
  p.setProcessEnvironment(env);
  p.start(QStringLiteral("xprop"),
          QStringList{QStringLiteral("-id"), QString::number(id), QStringLiteral("-notype")} + names);
  QMap<QString, QString> out;
  if (!p.waitForFinished(15000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    p.kill();
    p.waitForFinished(5000);
    qWarning("xprop failed: %s %s", qPrintable(p.errorString()), p.readAllStandardError().constData());
    return out;
  }
  for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
    const qsizetype eq = line.indexOf(" = ");
    if (eq < 0) continue;
    QByteArray value = line.mid(eq + 3);
    if (value.startsWith('"') && value.endsWith('"')) value = value.mid(1, value.size() - 2);
    out.insert(QString::fromLatin1(line.left(eq)), unquote(value));
  }
  return out;
}

// The whole screen as the X server has it, for a person to look at.
void saveScreen(const QString &name) {
  const QString dir = qEnvironmentVariable("VEXA_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(dir + QStringLiteral("/x11"));
  QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QStringLiteral("/x11/") + name +
                                                       QStringLiteral(".png"));
}

// Maps the window (if not yet), then compares both name properties with
// `expected`. A failure names the window.
void expectCaption(QWidget *w, const QString &expected, const QString &shot) {
  if (!w->isVisible()) w->show();
  QVERIFY2(QTest::qWaitForWindowExposed(w, 15000), qPrintable(shot));
  const auto props = xprop(w->winId(), {QStringLiteral("_NET_WM_NAME"), QStringLiteral("WM_NAME")});
  QCOMPARE(props.value(QStringLiteral("_NET_WM_NAME"), QStringLiteral("<none>")), expected);
  QCOMPARE(props.value(QStringLiteral("WM_NAME"), QStringLiteral("<none>")), expected);
  saveScreen(shot);
}

using vexa_test::child;
using vexa_test::LockWithCard;
using vexa_test::PoliceWithGuest;

}  // namespace

class WindowCaptionsTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { qApp->setQuitOnLastWindowClosed(false); }

  // The main window as the program builds it, then each dialog through the
  // action that opens it, and a real message box.
  void memberWindows() {
    MemberService service;
    vexa::VexdrvLibrary library;
    service.core->installMemberDevice(std::make_unique<vexa::VexdrvRfMember>(
        service.core->option(), service.core->log(), library, service.core->install().memberKey,
        service.core->install().pinPadKey));
    vexa::gui::QtMessageBoxes boxes;
    vexa::gui::DeviceWorker worker;
    vexa::gui::MainWindow window(*service.core, boxes, worker);
    expectCaption(&window, kMemberTitle, QStringLiteral("member_main_window"));

    // Its icon reaches the window manager too.
    const auto props = xprop(window.winId(), {QStringLiteral("_NET_WM_ICON")});
    QVERIFY2(props.contains(QStringLiteral("_NET_WM_ICON")), "no icon on the main window");
    // Wayland gives the desktop file name as the window's app id; X11
    // desktops match the entry's StartupWMClass (the program's name).
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("vexa-member"));

    // 关于: a modal box over the main window.
    bool seen = false;
    OnNextModal([&](QDialog *d) {
      expectCaption(d, QStringLiteral("关于 ") + kMemberTitle, QStringLiteral("member_about"));
      seen = true;
      d->accept();
    });
    child<QAction>(&window, "AboutAction")->trigger();
    QVERIFY(seen);

    // 选项: the password, the option dialog, its 提示 box after the save.
    QStringList captions;
    OnNextModal([&](QDialog *check) {
      expectCaption(check, QStringLiteral("请输入管理员密码"), QStringLiteral("member_check_password"));
      captions << check->windowTitle();
      OnNextModal(
          [&](QDialog *options) {
            expectCaption(options, QStringLiteral("SelvoVexa读卡器接口配置"),
                          QStringLiteral("member_option"));
            captions << options->windowTitle();
            OnNextModal(
                [&](QDialog *box) {
                  expectCaption(box, QStringLiteral("提示"), QStringLiteral("member_option_saved_box"));
                  captions << box->windowTitle();
                  box->accept();
                },
                options);
            child<QPushButton>(options, "OKBtn")->click();
          },
          check);
      child<QLineEdit>(check, "edtPswd")->setText(QStringLiteral("qelvoz"));
      child<QPushButton>(check, "btnOK")->click();
    });
    child<QAction>(&window, "OptionAction")->trigger();
    QCOMPARE(captions.size(), 3);

    // 更改管理员密码, after the password again.
    captions.clear();
    OnNextModal([&](QDialog *check) {
      OnNextModal(
          [&](QDialog *change) {
            expectCaption(change, QStringLiteral("更改管理员密码"), QStringLiteral("member_change_password"));
            captions << change->windowTitle();
            child<QPushButton>(change, "btnCancel")->click();
          },
          check);
      child<QLineEdit>(check, "edtPswd")->setText(QStringLiteral("qelvoz"));
      child<QPushButton>(check, "btnOK")->click();
    });
    child<QAction>(&window, "ChangePasswordAction")->trigger();
    QCOMPARE(captions.size(), 1);

    // 测试: the member test dialog, no password.
    seen = false;
    OnNextModal([&](QDialog *d) {
      expectCaption(d, QStringLiteral("测试"), QStringLiteral("member_test"));
      seen = true;
      d->reject();
    });
    child<QAction>(&window, "TestAction")->trigger();
    QVERIFY(seen);
    window.closeWithoutPassword();
  }

  // The door-lock and police main windows, and what their Test action opens:
  // the door-lock test dialog, a real message box with the guest.
  void otherModeWindows_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("testCaption");
    QTest::newRow("door lock") << int(vexa::InterfaceMode::Doorlock) << "KorvelQuessa门锁接口"
                               << "测试";
    QTest::newRow("police") << int(vexa::InterfaceMode::Police) << "KorvelQuessa公安接口"
                            << "KorvelQuessa公安接口";
  }
  void otherModeWindows() {
    QFETCH(int, mode);
    QFETCH(QString, title);
    QFETCH(QString, testCaption);
    MemberService service("", static_cast<vexa::InterfaceMode>(mode));
    service.core->installDoorlockDevice(std::make_shared<LockWithCard>());
    service.core->installPoliceDevice(std::make_shared<PoliceWithGuest>());
    vexa::gui::QtMessageBoxes boxes;
    vexa::gui::DeviceWorker worker;
    vexa::gui::MainWindow window(*service.core, boxes, worker);
    const QString shot = QStringLiteral("main_window_mode_%1").arg(mode);
    expectCaption(&window, title, shot);
    bool seen = false;
    OnNextModal([&](QDialog *d) {
      expectCaption(d, testCaption, shot + QStringLiteral("_test"));
      seen = true;
      d->reject();
    });
    child<QAction>(&window, "TestAction")->trigger();
    QVERIFY(seen);
    window.closeWithoutPassword();
  }

  // The Demo's main dialog, each operation dialog over it as the main dialog
  // opens them, and a message box.
  void demoWindows() {
    vexa::gui::QtMessageBoxes boxes;
    vexa::gui::DeviceWorker worker;
    vexa::demo::DemoDlg main(boxes, worker);
    expectCaption(&main, QStringLiteral("演示程序1.1.0.7 动态库2.3.2.9"), QStringLiteral("demo_main"));
    // Its icon reaches the window manager from the build tree too.
    QVERIFY2(xprop(main.winId(), {QStringLiteral("_NET_WM_ICON")}).contains(QStringLiteral("_NET_WM_ICON")),
             "no icon on the Demo's main dialog");

    using namespace vexa::demo;
    const int32_t h = 0;  // no reader: only the windows are looked at
    std::unique_ptr<QDialog> dialogs[] = {std::make_unique<M1CardDlg>(worker, h, &main),
                                          std::make_unique<M1TestDlg>(worker, h, &main),
                                          std::make_unique<PinPadDlg>(worker, h, &main),
                                          std::make_unique<InnerPinPadDlg>(worker, h, &main),
                                          std::make_unique<CpuCardDlg>(worker, h, &main),
                                          std::make_unique<RfCpuCardDlg>(worker, h, &main),
                                          std::make_unique<Sle4442Dlg>(worker, h, &main),
                                          std::make_unique<Sle4428Dlg>(worker, h, &main),
                                          std::make_unique<At88sc102Dlg>(boxes, worker, h, &main),
                                          std::make_unique<EepromDlg>(worker, h, &main),
                                          std::make_unique<LcdDlg>(boxes, worker, h, &main),
                                          std::make_unique<TelecomCardDlg>(boxes, worker, h, &main),
                                          std::make_unique<AboutDlg>(&main)};
    const char *const expected[] = {
        "非接触式存储卡操作", "M1卡读写",       "密码键盘【加密】", "密码键盘【加密】",  "CPU卡及PSAM卡操作",
        "非接触CPU卡操作",    "SLE4442卡操作",  "SLE4428卡操作",    "AT88SC102卡片操作", "EEPROM操作",
        "显示屏测试",         "电信2.4G卡操作", "关于 Demo"};
    static_assert(std::size(dialogs) == std::size(expected));
    for (size_t i = 0; i < std::size(dialogs); ++i) {
      const QString name =
          QStringLiteral("demo_") +
          QString::fromLatin1(dialogs[i]->metaObject()->className()).section(QLatin1Char(':'), -1);
      expectCaption(dialogs[i].get(), QString::fromUtf8(expected[i]), name);
      dialogs[i]->close();
    }

    bool seen = false;
    OnNextModal([&](QDialog *box) {
      expectCaption(box, main.windowTitle(), QStringLiteral("demo_message_box"));
      seen = true;
      box->accept();
    });
    boxes.warning(&main, main.windowTitle(), QStringLiteral("AT88SC102卡选择失败！"));
    QVERIFY(seen);
  }
};

// The X server comes first: the platform is chosen when the application is
// made. Without one the test fails and says why.
int main(int argc, char **argv) {
  vexa_test::XvfbDisplay x;
  if (x.display().empty()) {
    std::fprintf(stderr, "window_captions_test: %s\n", x.error().c_str());
    return 1;
  }
  setenv("DISPLAY", x.display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  unsetenv("WAYLAND_DISPLAY");
  int status = 0;
  {
    QApplication app(argc, argv);
    WindowCaptionsTest test;
    status = QTest::qExec(&test, argc, argv);
  }
  return status;
}

#include "window_captions_test.moc"
