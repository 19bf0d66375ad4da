// VexaMember's main window and About box: titles, start line, actions, menu
// and tool bar order, accessibility names; the door-lock and police modes
// (their title, start line and requests, what Test and Options open, with a
// device and without); a port that is taken; and the program itself: a second
// start, SIGTERM without the dialog, no display.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include "AboutDialog.h"
#include "DeviceWorker.h"
#include "MainWindow.h"
#include "MemberServiceFixture.h"
#include "ModalDriver.h"
#include "ModeDevices.h"
#include "Ports.h"
#include "RecordingMessageBoxes.h"
#include "Screenshot.h"
#include "Widgets.h"
#include "root/InterfaceModes.h"
#include "tcp_client.h"

using vexa_test::MemberService;
using vexa_test::RecordingMessageBoxes;

namespace {

using vexa_test::child;
using vexa_test::LockWithCard;
using vexa_test::PoliceWithGuest;

// A separator becomes "|" and an action without an object name becomes "", so one list comparison
// checks order, grouping and count together.
QStringList actionNames(const QList<QAction *> &actions) {
  QStringList out;
  for (QAction *a : actions) out << (a->isSeparator() ? QStringLiteral("|") : a->objectName());
  return out;
}

// Expected in member mode as the window title, the application display name, the title of the
// error box and, after "关于 ", the About caption.
const QString kTitle = QStringLiteral("KorvelQuessa会员卡接口");

// The five actions with their captions and icons, the menus and the tool bar:
// the same in every mode.
void CheckActionsMenusAndToolBar(QMainWindow &window) {
  // QAction::text() returns the caption with its "&" mnemonic, so the access keys are compared
  // too. TestAction is the one expected without an icon.
  const struct {
    const char *name, *text;
    bool icon;
  } actions[] = {{"ExitAction", "退出(&X)", true},
                 {"OptionAction", "选项(&O)...", true},
                 {"ChangePasswordAction", "更改管理员密码(&C)", true},
                 {"AboutAction", "关于(&A)...", true},
                 {"TestAction", "测试(&T)", false}};
  for (const auto &a : actions) {
    auto *action = child<QAction>(&window, a.name);
    QCOMPARE(action->text(), QString::fromUtf8(a.text));
    QCOMPARE(!action->icon().isNull(), a.icon);
  }
  auto *bar = child<QMenuBar>(&window, "MainMenu");
  // Three empty names also fix the number of menus at three. A failed QCOMPARE returns from this
  // function, so the indexes 0 to 2 used below are in range.
  QCOMPARE(actionNames(bar->actions()), (QStringList{"", "", ""}));  // menus carry no object name
  QStringList titles;
  for (QAction *m : bar->actions()) titles << m->text();
  QCOMPARE(titles, (QStringList{"文件(&F)", "工具(&T)", "帮助(&H)"}));
  QCOMPARE(actionNames(bar->actions()[0]->menu()->actions()), QStringList{"ExitAction"});
  QCOMPARE(actionNames(bar->actions()[1]->menu()->actions()),
           (QStringList{"OptionAction", "TestAction", "|", "ChangePasswordAction"}));
  QCOMPARE(actionNames(bar->actions()[2]->menu()->actions()), QStringList{"AboutAction"});
  // TestAction is in the Tools menu but not on the tool bar. Comparing the whole list would catch
  // it being added here.
  QCOMPARE(actionNames(child<QToolBar>(&window, "ToolBar")->actions()),
           (QStringList{"OptionAction", "ChangePasswordAction", "|", "AboutAction", "|", "ExitAction"}));
}

// Triggers `action` and names the modal dialog it opened ("" for none) by
// object name and caption, closing it.
QString ModalOpenedBy(QAction *action) {
  // Stays empty when no visible QDialog turns up before trigger() returns, which is how callers
  // recognise "nothing opened".
  QString seen;
  QTimer poll;
  poll.setInterval(5);
  // A modal dialog keeps trigger() from returning, but its nested event loop still delivers timer
  // events, so this handler is what can look at the dialog and close it.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget());
    // The cast gives null both for no modal widget and for one that is not a QDialog. A dialog not
    // yet visible is left for the next tick, 5 ms later.
    if (!d || !d->isVisible()) return;
    // For the door-lock test dialog this gives "DoorlockTestForm 测试", the form the testOpens
    // column uses.
    seen = d->objectName() + QLatin1Char(' ') + d->windowTitle();
    // Ends the dialog's event loop so that trigger() can return. Without it the test would hang in
    // the dialog.
    d->reject();
  });
  // Must run before trigger(), which does not come back while a dialog is open.
  poll.start();
  action->trigger();
  return seen;
}

// The text expected for the guest of PoliceWithGuest, used in two places: wrapped in
// PoliceResponse as the reply on the port, and bare in the box the Test action shows. A change to
// that guest or to the field order has to be made here too.
const char kGuestXml[] =
    "<Guest><RoomNo>0312</RoomNo><EnterTime>2026-03-05 10:00</EnterTime><IdCardTypeID>11</IdCardTypeID>"
    "<IdCardNo>11010519491231002X</IdCardNo><Name>王小明</Name><Nationality>中国</Nationality>"
    "<GenderID>1</GenderID><SalutationID>2</SalutationID><CountryCode>156</CountryCode>"
    "<ProvinceCode>110000</ProvinceCode><Address>北京市东城区</Address><Birthday>1949-12-31</Birthday>"
    "</Guest>";

}  // namespace

// The tests in this process declare service, boxes, worker and window in that order. Destruction
// runs backwards, so the window goes first, while the objects it was given by reference still
// exist. The last three tests start the real program named by VEXAMEMBER and are skipped when it
// is not set.
class MemberWindowTest : public QObject {
  Q_OBJECT
 private slots:
  // QTest runs this once before the other slots. The tests open and drop one main window after
  // another, and by default the closing of the last window would ask the application to quit,
  // which could cut short an event loop in a later test.
  void initTestCase() { qApp->setQuitOnLastWindowClosed(false); }

  void mainWindowAsTheFrontDeskSeesIt() {
    MemberService service;
    RecordingMessageBoxes boxes;
    vexa::gui::DeviceWorker worker;
    vexa::gui::MainWindow window(*service.core, boxes, worker);
    window.show();
    QCOMPARE(window.windowTitle(), kTitle);
    // The display name belongs to the whole process, so a name left by a window of another mode
    // would show up here.
    QCOMPARE(QGuiApplication::applicationDisplayName(), kTitle);
    QVERIFY(window.isListening());
    QVERIFY(window.listeningPort() != 0);
    // isListening() is the window's own word; this asks from outside whether the port accepts a
    // connection, for up to 5000 ms.
    QVERIFY(vexa_test::WaitForListener(window.listeningPort(), 5000));
    auto *memo = child<QPlainTextEdit>(&window, "InfoMemo");
    QCOMPARE(memo->toPlainText(), QStringLiteral("会员卡接口监听服务器已经启动..."));
    QVERIFY(memo->isReadOnly());
    QVERIFY(!memo->accessibleName().isEmpty());
    QVERIFY(child<QStatusBar>(&window, "StatusBar")->isVisible());

    CheckActionsMenusAndToolBar(window);
    // A failed QCOMPARE in the helper returns from the helper alone, so this test has to ask for
    // the result and stop itself.
    if (QTest::currentTestFailed()) return;
    vexa_test::SaveScreenshot(&window, "member_main_window");

    // Centred on the screen.
    const QPoint centre = window.screen()->availableGeometry().center();
    // Leaves room for rounding when halving odd sizes: one pixel off in both x and y gives a
    // length of 2 and passes, three pixels off in one direction fails. frameGeometry() includes
    // the window frame.
    QVERIFY((window.frameGeometry().center() - centre).manhattanLength() <= 2);
  }

  void aboutBox() {
    MemberService service;
    RecordingMessageBoxes boxes;
    vexa::gui::DeviceWorker worker;
    vexa::gui::MainWindow window(*service.core, boxes, worker);
    window.show();
    // Filled while the dialog is open and compared after it has closed. If the handler never ran
    // they would still be empty and the comparisons below would fail.
    QString caption, appTitle, version;
    // Has to be set up before the action is triggered, because trigger() returns only once the
    // dialog is closed.
    vexa_test::OnNextModal([&](QDialog *d) {
      caption = d->windowTitle();
      appTitle = child<QLabel>(d, "lblAppTitle")->text();
      version = child<QLabel>(d, "lblVersion")->text();
      QVERIFY(!child<QLabel>(d, "lblCopyright")->text().isEmpty());
      QVERIFY(!child<QLabel>(d, "lblCompany")->text().isEmpty());
      QVERIFY(!child<QWidget>(d, "mmo")->isEnabled());
      QCOMPARE(child<QPushButton>(d, "btnOK")->text(), QStringLiteral("确定(&O)"));
      vexa_test::SaveScreenshot(d, "member_about");
      // Closes the dialog and so lets trigger() below return; it comes last because the labels and
      // the screenshot need the dialog open.
      child<QPushButton>(d, "btnOK")->click();
    });
    child<QAction>(&window, "AboutAction")->trigger();
    QCOMPARE(caption, QStringLiteral("关于 ") + kTitle);
    QCOMPARE(appTitle, kTitle);
    QCOMPARE(version, QStringLiteral("版本 1.0.0.0"));
  }

  // Door-lock and police mode: the mode's title and start line, the same
  // menus, the mode's requests answered on its port; Test opens the door-lock
  // test dialog or shows the police device's guest, Options the device's own
  // dialog after the password. As shipped (no device) both do nothing and
  // the requests get the answers of a missing device.
  void otherModes_data() {
    // The mode travels as an int column and is cast back to InterfaceMode in otherModes().
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("device");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QString>("testOpens");
    QTest::addColumn<QString>("testBox");
    const QByteArray readCard("<x type=\"ReadCard\"/>");
    // Builds the complete reply, so the comparison covers element order as well as values. The
    // request has no ID, hence the empty RequestID.
    const auto door = [](const char *code, const char *message, const char *cardNo) {
      return QByteArray("<DoorResponse><RequestID></RequestID><ResultCode>") + code +
             "</ResultCode><ResultMessage>" + message + "</ResultMessage><CardNo>" + cardNo +
             "</CardNo></DoorResponse>";
    };
    QTest::newRow("door lock") << int(vexa::InterfaceMode::Doorlock) << true << readCard
                               << door("200", "读卡成功", "4711") << "DoorlockTestForm 测试"
                               << "";
    // Without a device the reply keeps its shape: code 500, the failure message and card number 0.
    QTest::newRow("door lock, no device")
        << int(vexa::InterfaceMode::Doorlock) << false << readCard << door("500", "读卡失败", "0") << ""
        << "";
    // Whatever comes is answered with the current guest, a member request too.
    const QByteArray member("<R type=\"ReadMemberCard\"><x/></R>");
    QTest::newRow("police") << int(vexa::InterfaceMode::Police) << true << member
                            << "<PoliceResponse>" + QByteArray(kGuestXml) + "</PoliceResponse>"
                            << "" << QString::fromUtf8(kGuestXml);
    // With no device the wrapper is still sent, with nothing inside it.
    QTest::newRow("police, no device") << int(vexa::InterfaceMode::Police) << false << member
                                       << QByteArray("<PoliceResponse></PoliceResponse>") << ""
                                       << "";
  }
  void otherModes() {
    QFETCH(int, mode);
    QFETCH(bool, device);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, response);
    QFETCH(QString, testOpens);
    QFETCH(QString, testBox);
    const auto interfaceMode = static_cast<vexa::InterfaceMode>(mode);
    MemberService service("", interfaceMode);
    // Both devices are installed whatever the mode, so the counters checked at the end show that
    // the Options action reaches the one belonging to the mode and leaves the other alone.
    auto lock = std::make_shared<LockWithCard>();
    auto police = std::make_shared<PoliceWithGuest>();
    if (device) {
      service.core->installDoorlockDevice(lock);
      service.core->installPoliceDevice(police);
    }
    RecordingMessageBoxes boxes;
    vexa::gui::DeviceWorker worker;
    vexa::gui::MainWindow window(*service.core, boxes, worker);
    window.show();
    // Title and start line are taken from the mode's own row, so this checks that the window uses
    // the right row, not how the texts are worded.
    const vexa::InterfaceModeRow &row = vexa::interfaceModeRow(interfaceMode);
    const QString title = QString::fromUtf8(row.windowTitle);
    QCOMPARE(window.windowTitle(), title);
    QCOMPARE(QGuiApplication::applicationDisplayName(), title);
    QCOMPARE(child<QPlainTextEdit>(&window, "InfoMemo")->toPlainText(), QString::fromUtf8(row.startLine));
    CheckActionsMenusAndToolBar(window);
    if (QTest::currentTestFailed()) return;
    QVERIFY(window.isListening());
    vexa_test::SaveScreenshot(&window, QStringLiteral("member_main_window_mode_%1%2")
                                           .arg(mode)
                                           .arg(device ? QString() : QStringLiteral("_no_device")));

    // A NUL byte ends the request and the reply. It is added as a char: appending the string
    // literal "\0" to a std::string would add nothing.
    const vexa_test::TcpReply reply =
        vexa_test::TcpExchange(window.listeningPort(), {request.toStdString() + '\0'});
    QCOMPARE(QByteArray::fromStdString(reply.bytes), response + '\0');
    // The server closes the connection after its answer.
    QVERIFY(reply.closed);

    // In police mode this is "" even with a guest, because the text goes through the message box
    // interface, which records it here and opens no dialog.
    QCOMPARE(ModalOpenedBy(child<QAction>(&window, "TestAction")), testOpens);
    // An empty column means no box at all, not a box with empty text.
    if (testBox.isEmpty()) {
      QVERIFY(boxes.shown.empty());
    } else {
      QCOMPARE(boxes.shown.size(), size_t(1));
      QCOMPARE(boxes.shown[0].icon, QMessageBox::NoIcon);
      QCOMPARE(boxes.shown[0].title, title);
      QCOMPARE(boxes.shown[0].text, testBox);
    }

    QString asked;
    // The password dialog is expected in every row, with or without a device, so `asked` is
    // checked before the device counters.
    vexa_test::OnNextModal([&](QDialog *d) {
      asked = d->objectName();
      QTest::keyClicks(child<QLineEdit>(d, "edtPswd"), "qelvoz");
      child<QPushButton>(d, "btnOK")->click();
    });
    child<QAction>(&window, "OptionAction")->trigger();
    QCOMPARE(asked, QStringLiteral("CheckPasswordForm"));
    // With a door-lock device in door-lock mode the counts are 1 and 0, in police mode 0 and 1,
    // and without a device both stay 0.
    QCOMPARE(lock->optionDialogs, device && interfaceMode == vexa::InterfaceMode::Doorlock ? 1 : 0);
    QCOMPARE(police->optionDialogs, device && interfaceMode == vexa::InterfaceMode::Police ? 1 : 0);
    // Same count as after the Test action: Options adds no message box of its own.
    QCOMPARE(boxes.shown.size(), size_t(testBox.isEmpty() ? 0 : 1));
  }

  // The police Test action without a guest to show, or with one whose text
  // cannot be formed, says so instead of showing an empty box.
  void policeTestWithoutAGuestText_data() {
    QTest::addColumn<QString>("gender");  // "-": no current guest
    QTest::addColumn<QString>("text");
    QTest::newRow("no guest") << "-"
                              << "当前没有旅客信息";
    // The message names the field and quotes the value that could not be read as an integer.
    QTest::newRow("gender not a number") << "男"
                                         << "当前旅客的信息无法生成: GenderID“男”不是整数";
  }
  void policeTestWithoutAGuestText() {
    QFETCH(QString, gender);
    QFETCH(QString, text);
    MemberService service("", vexa::InterfaceMode::Police);
    auto police = std::make_shared<PoliceWithGuest>();
    if (gender == QStringLiteral("-")) {
      // The device stays installed and just has no guest. That differs from having no device,
      // where the Test action shows nothing.
      police->guest.reset();
    } else {
      // The guest is held as a shared pointer to const, so it is copied, changed and put back as a
      // new object.
      vexa::Guest g = *police->guest;
      g.genderId = gender.toStdString();
      police->guest = std::make_shared<const vexa::Guest>(g);
    }
    service.core->installPoliceDevice(police);
    RecordingMessageBoxes boxes;
    vexa::gui::DeviceWorker worker;
    vexa::gui::MainWindow window(*service.core, boxes, worker);
    window.show();
    child<QAction>(&window, "TestAction")->trigger();
    QCOMPARE(boxes.shown.size(), size_t(1));
    QCOMPARE(boxes.shown[0].icon, QMessageBox::NoIcon);
    QCOMPARE(boxes.shown[0].title, QStringLiteral("KorvelQuessa公安接口"));
    QCOMPARE(boxes.shown[0].text, text);
  }

  void portTakenShowsTheSocketErrorAndTheWindowStays() {
    // Holds the port until the end of the test; the service is then configured with the same
    // number, so its listen must fail.
    const vexa_test::HeldPort taker;
    QVERIFY(taker.ok());
    MemberService service("", vexa::InterfaceMode::Member, taker.port());
    RecordingMessageBoxes boxes;
    vexa::gui::DeviceWorker worker;
    vexa::gui::MainWindow window(*service.core, boxes, worker);
    window.show();
    // Retries while running the event loop, since the box need not have been shown by the time
    // show() returns.
    QTRY_COMPARE(boxes.shown.size(), size_t(1));
    QCOMPARE(boxes.shown[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes.shown[0].title, kTitle);
    // The reason comes from strerror() in this process, so the comparison does not depend on the
    // wording or language of the system's message.
    QCOMPARE(boxes.shown[0].text, QStringLiteral("cannot listen on 127.0.0.1:%1: %2")
                                      .arg(taker.port())
                                      .arg(QString::fromLocal8Bit(strerror(EADDRINUSE))));
    QVERIFY(window.isVisible());
    QVERIFY(!window.isListening());
    // The start line stands even though nothing listens, so the memo does not tell whether the
    // port was opened; isListening() does.
    QCOMPARE(child<QPlainTextEdit>(&window, "InfoMemo")->toPlainText(),
             QStringLiteral("会员卡接口监听服务器已经启动..."));
    vexa_test::SaveScreenshot(&window, "member_main_window_port_taken");
  }

  // The program: a first start listens; a second on the same folder says so
  // and ends, leaving the first and its files alone; SIGTERM ends the first
  // without the password dialog.
  void secondStartAndStopSignal() {
    const std::string exe = vexa_test::Env("VEXAMEMBER");
    if (exe.empty()) QSKIP("VEXAMEMBER not set");
    MemberService folder;  // writes Install.ini and Option.ini; its core is dropped
    folder.core.reset();
    // The old contents are read in full before the file is rewritten, so the fixture's settings
    // stay and the section is added at the end. The port name points at a path that does not
    // exist.
    vexa_test::WriteFile(folder.optionFile(), vexa_test::ReadFile(folder.optionFile()) +
                                                  "[MemberOption]\r\nPortName=/nonexistent/reader\r\n");
    const std::string dir = folder.dir.path().string();
    // Port files and captured output go to a folder of their own, apart from the data folder the
    // two programs share.
    vexa_test::TempDir out;
    const std::filesystem::path firstPort = out.path() / "first.port",
                                secondPort = out.path() / "second.port";
    vexa_test::ChildProcess first({exe, "--data-dir", dir, "--port-file", firstPort}, out.path(), "first");
    // Gives 0 when no port was obtained; the first program's stderr is then shown as the reason.
    const uint16_t port = vexa_test::WaitForPortFile(firstPort, first, 15000);
    QVERIFY2(port != 0, first.Stderr().c_str());
    QVERIFY(vexa_test::WaitForListener(port, 5000));
    // Read once the first program listens, so that anything it wrote while starting is not blamed
    // on the second.
    const std::string optionsBefore = vexa_test::ReadFile(folder.optionFile());

    vexa_test::ChildProcess second({exe, "--data-dir", dir, "--port-file", secondPort}, out.path(), "second");
    // The signal must wait for this line: sent earlier, it could end the program before it had
    // found the first one running.
    QTRY_VERIFY_WITH_TIMEOUT(second.Stderr().find("程序已经在运行!") != std::string::npos, 15000);
    // Its message box waits for a click; a stop ends the box and the program.
    second.Signal(SIGTERM);
    // A refused start ends with status 1 even when stopped by the signal; the first program,
    // stopped the same way below, ends with 0.
    QCOMPARE(second.Wait(15000), 1);
    QVERIFY(!std::filesystem::exists(secondPort));
    QVERIFY(first.Running());
    QVERIFY(vexa_test::WaitForListener(port, 2000));
    QCOMPARE(vexa_test::ReadFile(folder.optionFile()), optionsBefore);

    first.Signal(SIGTERM);
    QCOMPARE(first.Wait(15000), 0);
  }

  // A port file that cannot be written ends the program, as without windows.
  void unwritablePortFileEndsTheProgram() {
    const std::string exe = vexa_test::Env("VEXAMEMBER");
    if (exe.empty()) QSKIP("VEXAMEMBER not set");
    MemberService folder;
    folder.core.reset();
    vexa_test::TempDir out;
    // The parent folder does not exist, so creating the file fails for root as well, which a
    // read-only folder would not ensure.
    const std::filesystem::path portFile = out.path() / "missing-folder" / "port";
    vexa_test::ChildProcess p({exe, "--data-dir", folder.dir.path().string(), "--port-file", portFile},
                              out.path(), "windowed");
    // No signal is sent here, so the program has to end by itself.
    QCOMPARE(p.Wait(15000), 1);
    QVERIFY2(p.Stderr().find("cannot write " + portFile.string()) != std::string::npos, p.Stderr().c_str());
  }

  void noDisplaySuggestsHeadless() {
    const std::string exe = vexa_test::Env("VEXAMEMBER");
    if (exe.empty()) QSKIP("VEXAMEMBER not set");
    MemberService folder;
    folder.core.reset();
    vexa_test::TempDir out;
    const std::filesystem::path portFile = out.path() / "port";
    // env removes the variables for the child alone and then becomes the program, so the exit
    // status is the program's. QT_QPA_PLATFORM goes too, because a platform such as offscreen
    // would let Qt start without a display.
    vexa_test::ChildProcess p(
        {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", exe, "--data-dir",
         folder.dir.path().string(), "--port-file", portFile},
        out.path(), "nodisplay");
    QCOMPARE(p.Wait(15000), 1);
    QVERIFY(p.Stderr().find("--headless") != std::string::npos);
    QVERIFY(!std::filesystem::exists(portFile));  // it never listened
  }
};

// Supplies main() with a QApplication, which the widgets need, and runs the private slots as
// tests. Q_OBJECT is used in a .cpp file, so the generated .moc has to be included after the
// class.
QTEST_MAIN(MemberWindowTest)
#include "member_window_test.moc"
