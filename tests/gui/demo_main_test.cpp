// The Demo's main dialog against the virtual reader: on USB in process, and
// through vexsim's pseudo-terminal for the serial ports and the baud change.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>

#include "AboutDlg.h"
#include "DemoDlg.h"
#include "DemoHarness.h"
#include "DeviceWorker.h"
#include "GuiApplication.h"
#include "InfoBox.h"
#include "RecordingMessageBoxes.h"
#include "Screenshot.h"
#include "service_test_util.h"
#include "sim/contact_card.h"
#include "vexdrv.h"
#include "vexdrv_linux.h"
#include "vexsim_process.h"

using vexa::demo::DemoDlg;
using vexa_test::child;
using vexa_test::logOf;

namespace {

// The process's icon theme pointed at `folder` (as hicolor) while it lives.
class IconThemeIn {
 public:
  explicit IconThemeIn(const std::filesystem::path &folder)
      : searchPaths_(QIcon::themeSearchPaths()), theme_(QIcon::themeName()) {
    QIcon::setThemeSearchPaths({QString::fromStdString(folder.string())});
    QIcon::setThemeName(QStringLiteral("hicolor"));
  }
  ~IconThemeIn() {
    QIcon::setThemeSearchPaths(searchPaths_);
    QIcon::setThemeName(theme_);
  }
  IconThemeIn(const IconThemeIn &) = delete;
  IconThemeIn &operator=(const IconThemeIn &) = delete;

 private:
  QStringList searchPaths_;
  QString theme_;
};

}  // namespace

class DemoMainTest : public QObject {
  Q_OBJECT
  std::unique_ptr<vexa_test::UsbReader> sim;
  // The dialog is built from the boxes and the worker, so it is declared after them: members are
  // destroyed in reverse order and the dialog goes first.
  std::unique_ptr<vexa_test::RecordingMessageBoxes> boxes;
  std::unique_ptr<vexa::gui::DeviceWorker> worker;
  std::unique_ptr<DemoDlg> dlg;

  QPushButton *button(int control) { return child<QPushButton>(dlg.get(), control); }
  QString log() { return logOf(dlg.get(), 1025); }
  // Clicks an enabled button and returns once the worker is idle. A failed check in here leaves
  // only this helper, not the test that called it, so the test's own checks still run afterwards.
  void press(int control) {
    QVERIFY(button(control)->isEnabled());
    QTest::mouseClick(button(control), Qt::LeftButton);
    QTRY_VERIFY(!worker->busy());
  }
  void connectReader() {
    press(1000);
    // A handle above 1 is what counts as connected here; cleanup uses the same bound to decide
    // whether there is something to close.
    QVERIFY2(dlg->deviceHandle() > 1, qPrintable(log()));
  }

 private slots:
  void init() {
    sim = std::make_unique<vexa_test::UsbReader>();
    boxes = std::make_unique<vexa_test::RecordingMessageBoxes>();
    worker = std::make_unique<vexa::gui::DeviceWorker>();
    dlg = std::make_unique<DemoDlg>(*boxes, *worker);
    dlg->show();
    // Clicks and focus need a window that is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
  }
  // Takes things down from the outside in: the device is closed while its reader still exists,
  // then the dialog goes before the worker it uses, and the reader last.
  void cleanup() {
    if (dlg->deviceHandle() > 1) close_device(dlg->deviceHandle());
    dlg.reset();
    worker.reset();
    sim.reset();
    // Serial bindings are held by the library, not by the objects above, so they would otherwise
    // carry over into the next test.
    for (int port : {8, 9}) vexdrv_bind_serial_port(port, nullptr);
  }

  void startsAsSpecifiedWithEveryControlNamed() {
    QCOMPARE(dlg->windowTitle(), QStringLiteral("演示程序1.1.0.7 动态库2.3.2.9"));
    // USB at index 0 and ten serial ports after it, so index 10 is COM10.
    QCOMPARE(child<QComboBox>(dlg.get(), 1002)->count(), 11);
    QCOMPARE(child<QComboBox>(dlg.get(), 1002)->currentText(), QStringLiteral("USB"));
    QCOMPARE(child<QComboBox>(dlg.get(), 1002)->itemText(10), QStringLiteral("COM10"));
    QCOMPARE(child<QComboBox>(dlg.get(), 1003)->currentText(), QStringLiteral("115200"));
    QCOMPARE(child<QComboBox>(dlg.get(), 1011)->currentText(), QStringLiteral("9600"));
    QCOMPARE(child<QComboBox>(dlg.get(), 1019)->currentText(), QStringLiteral("关"));
    QCOMPARE(child<QLineEdit>(dlg.get(), 1012)->text(), QStringLiteral("1"));
    QCOMPARE(child<QLineEdit>(dlg.get(), 1013)->text(), QStringLiteral("2"));
    QCOMPARE(child<QLineEdit>(dlg.get(), 1014)->text(), QStringLiteral("3"));
    QVERIFY(child<QRadioButton>(dlg.get(), 1020)->isChecked());
    QVERIFY(!button(1161)->isEnabled());
    QVERIFY(!child<QRadioButton>(dlg.get(), 1075)->isVisible());
    QVERIFY(!child<QRadioButton>(dlg.get(), 1075)->isEnabled());
    // Every input has its label as buddy, so it is named and reachable by Alt-key.
    for (int c : {1002, 1003, 1018, 1026, 1011, 1019, 1012, 1013, 1014}) {
      // Objects are named after their control number, as label1002 and ctl1002. The null test
      // comes before buddy(), so a missing label fails the check instead of crashing it.
      auto *label = dlg->findChild<QLabel *>(QStringLiteral("label%1").arg(c));
      QVERIFY2(label && label->buddy() == dlg->findChild<QWidget *>(QStringLiteral("ctl%1").arg(c)),
               qPrintable(QString::number(c)));
    }
    vexa_test::SaveScreenshot(dlg.get(), QStringLiteral("demo_main"));
  }

  // Connects twice in a row, then disconnects twice, the second time with nothing open, to show
  // that no connection is left behind and that the log tells each outcome.
  void connectTwiceClosesFirstThenDisconnect() {
    connectReader();
    QCOMPARE(log(), QStringLiteral("建立连接成功，连接端口：USB.\r\n"));
    QCOMPARE(child<QLineEdit>(dlg.get(), 1018)->text(), QString::fromStdString(sim->reader.units().version));
    connectReader();
    QCOMPARE(sim->usb.open_descriptors(), size_t(1));  // the first connection was closed
    press(1001);
    QCOMPARE(dlg->deviceHandle(), 0);
    QVERIFY(log().startsWith(QStringLiteral("断开连接成功！\r\n建立连接成功，连接端口：USB.\r\n")));
    QVERIFY(!child<QLineEdit>(dlg.get(), 1018)->text().isEmpty());  // version kept

    // A cleared log is taken as it stands by the next operation.
    QTest::mouseClick(button(1074), Qt::LeftButton);
    press(1001);
    // Compared as a whole, not by its beginning: the lines cleared by button 1074 must not come
    // back.
    QCOMPARE(log(), QStringLiteral("断开连接失败！\r\n"));
  }

  void serialPortsAreNumberedFromZeroAndOpenFailuresShowTheirOwnStatus() {
    if (vexa_test::Env("VEXSIM").empty()) QSKIP("VEXSIM not set");
    vexa_test::TempDir dir;
    vexa_test::VexsimProcess vexsim(dir.path());
    QVERIFY2(vexsim.ready(), vexsim.Stderr().c_str());
    const QString link = QString::fromStdString(vexsim.link().string());
    sim->usb.set_present(false);  // only the serial port can answer
    // A path inside the fresh temporary directory that nothing creates, so opening COM9 must fail.
    const QByteArray missing = QByteArray::fromStdString((dir.path() / "no-such-port").string());
    vexdrv_bind_serial_port(9, link.toLocal8Bit().constData());
    vexdrv_bind_serial_port(8, missing.constData());
    // open_device's own result, not the status of the close before it: COM9
    // cannot be opened (-21); with no USB reader, "USB" (-1) falls through to
    // serial port 255, which does not exist (-19).
    struct Case {
      int index;
      QString port;
      int32_t libraryPort;
      QString failure;  // empty: it connects
    } cases[] = {{10, "COM10", 9, ""}, {9, "COM9", 8, "-0x0015"}, {0, "USB", -1, "-0x0013"}};
    // The case that connects comes first, so the next attempt has an open connection to close and
    // its failure must not be mistaken for that close's result.
    for (const Case &c : cases) {
      child<QComboBox>(dlg.get(), 1002)->setCurrentIndex(c.index);
      // The library's port is the list index minus one: 10 gives 9 for COM10, and 0 gives -1 for
      // USB.
      QCOMPARE(DemoDlg::portArgument(c.index), c.libraryPort);
      // Clicked directly because connectReader would demand an open handle, and two of the three
      // cases are meant to fail.
      QTest::mouseClick(button(1000), Qt::LeftButton);
      QTRY_VERIFY(!worker->busy());
      if (c.failure.isEmpty()) {
        QVERIFY2(log().startsWith(QStringLiteral("建立连接成功，连接端口：%1.\r\n").arg(c.port)),
                 qPrintable(log()));
      } else {
        // The status is shown as a minus sign and four hex digits: -21 becomes -0x0015 and -19
        // becomes -0x0013.
        QCOMPARE(log().section(QStringLiteral("\r\n"), 0, 0),
                 QStringLiteral("建立连接失败，连接端口：%1，错误号: %2.").arg(c.port, c.failure));
      }
    }
  }

  void baudChangeReconnectsAtTheNewRate() {
    if (vexa_test::Env("VEXSIM").empty()) QSKIP("VEXSIM not set");
    vexa_test::TempDir dir;
    vexa_test::VexsimProcess vexsim(dir.path());
    QVERIFY2(vexsim.ready(), vexsim.Stderr().c_str());
    const QString link = QString::fromStdString(vexsim.link().string());
    sim->usb.set_present(false);
    vexdrv_bind_serial_port(9, link.toLocal8Bit().constData());
    child<QComboBox>(dlg.get(), 1002)->setCurrentIndex(10);
    connectReader();
    // List 1011 holds the rate to change to, list 1003 the rate used for connecting; index 3 is
    // 57600.
    child<QComboBox>(dlg.get(), 1011)->setCurrentIndex(3);
    press(1004);
    QVERIFY2(log().startsWith(QStringLiteral("更改波特率成功!\r\n")), qPrintable(log()));
    // The new rate is checked from three sides: the connect list follows it, the simulator reports
    // it, and a further command still gets through.
    QCOMPARE(child<QComboBox>(dlg.get(), 1003)->currentText(), QStringLiteral("57600"));
    QVERIFY(vexsim.Control("status").find("57600") != std::string::npos);
    press(1007);  // the reopened link works at the new rate
    QVERIFY2(log().startsWith(QStringLiteral("设置LED灯状态成功!\r\n")), qPrintable(log()));
  }

  void ledSendsItsByte() {
    connectReader();
    // Switched on first, so that the 0x00 at the end is a real change.
    child<QComboBox>(dlg.get(), 1019)->setCurrentIndex(1);
    press(1007);
    QCOMPARE(sim->reader.units().led, uint8_t(0xC0));
    QVERIFY(log().startsWith(QStringLiteral("设置LED灯状态成功!\r\n")));
    child<QComboBox>(dlg.get(), 1019)->setCurrentIndex(0);
    press(1007);
    QCOMPARE(sim->reader.units().led, uint8_t(0x00));
  }

  void beepValuesOutsideTheRangeAreRefused_data() {
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    const QString time = QStringLiteral("单次鸣叫时间输入有误，取值范围：1--255。\r\n");
    const QString interval = QStringLiteral("多次鸣叫间隔时间输入有误，取值范围：1--255。\r\n");
    const QString count = QStringLiteral("蜂鸣次数输入有误，取值范围：1--255。\r\n");
    // For each of the three fields the rows take the values next to the range, 0 and 256, and a
    // text that is no number.
    QTest::newRow("time 0") << 1012 << "0" << time;
    QTest::newRow("time 256") << 1012 << "256" << time;
    QTest::newRow("time letters") << 1012 << "abc" << time;
    QTest::newRow("interval 0") << 1013 << "0" << interval;
    QTest::newRow("interval 256") << 1013 << "256" << interval;
    QTest::newRow("interval letters") << 1013 << "x" << interval;
    QTest::newRow("count 0") << 1014 << "0" << count;
    QTest::newRow("count 256") << 1014 << "256" << count;
    QTest::newRow("count empty") << 1014 << "" << count;
  }
  void beepValuesOutsideTheRangeAreRefused() {
    QFETCH(int, field);
    QFETCH(QString, text);
    QFETCH(QString, message);
    connectReader();
    child<QLineEdit>(dlg.get(), field)->setText(text);
    // Focus starts elsewhere, so that its arrival at field 1012 can be seen. It goes there
    // whichever of the three fields is wrong.
    child<QLineEdit>(dlg.get(), 1014)->setFocus();
    QTest::mouseClick(button(1006), Qt::LeftButton);
    // Checked straight after the click without waiting for the worker, so the refusal has to come
    // from the dialog itself.
    QVERIFY(log().startsWith(message));
    QTRY_COMPARE(QApplication::focusWidget(), child<QWidget>(dlg.get(), 1012));
    QVERIFY(sim->reader.units().beeps.empty());
  }

  void beepWithinTheRange() {
    connectReader();
    child<QLineEdit>(dlg.get(), 1012)->setText(QStringLiteral("255"));
    // 255 is the largest value allowed; interval 2 and count 3 checked below are what the dialog
    // starts with.
    press(1006);
    QVERIFY(log().startsWith(QStringLiteral("蜂鸣器控制执行成功!\r\n")));
    QCOMPARE(sim->reader.units().beeps.size(), size_t(1));
    QCOMPARE(sim->reader.units().beeps[0].duration, uint8_t(255));
    QCOMPARE(sim->reader.units().beeps[0].interval, uint8_t(2));
    QCOMPARE(sim->reader.units().beeps[0].count, uint8_t(3));
  }

  // Steps through the seat's states in order: empty, card without power, card with power, and at
  // last no connection at all.
  void cardStateMessages() {
    connectReader();
    press(1005);
    QVERIFY(log().startsWith(QStringLiteral("检测卡座状态成功，卡座无卡!\r\n")));
    sim->reader.insert_contact(0, vexsim::make_contact_card("cpu"));
    press(1005);
    QVERIFY(log().startsWith(QStringLiteral("检测卡座状态成功，卡座有卡[未上电]!\r\n")));
    // The card is powered through the library on the dialog's own handle, so the dialog learns of
    // it only by asking the reader.
    uint8_t atr[101] = {}, length = 0;
    QCOMPARE(ICC_PowerOn(dlg->deviceHandle(), 0, atr, &length), int16_t(0));
    press(1005);
    QVERIFY(log().startsWith(QStringLiteral("检测卡座状态成功，卡座有卡[已上电]!\r\n")));
    press(1001);
    press(1005);  // no reader any more: the library's failure with its number
    QCOMPARE(log().section(QStringLiteral("\r\n"), 0, 0),
             QStringLiteral("检测卡座状态失败，错误号：-0x0021."));
  }

  void choicesAreExclusiveAndOpenTheirDialogs() {
    connectReader();
    // Chooses another card type than the one checked at the start, which must then lose its mark.
    child<QRadioButton>(dlg.get(), 1027)->click();
    QVERIFY(!child<QRadioButton>(dlg.get(), 1020)->isChecked());
    {
      vexa_test::ModalCatcher catcher;
      QTest::mouseClick(button(1024), Qt::LeftButton);
      QCOMPARE(catcher.className, QStringLiteral("vexa::demo::M1TestDlg"));
    }

    // `keypad` is -1 where no keypad is involved; 1 expects a PIN entry to be sent as instruction
    // 0x05, 0 expects 0x09.
    const struct {
      int radio;
      const char *dialog;
      int keypad;
    } cases[] = {{1020, "vexa::demo::CpuCardDlg", -1},   {1022, "vexa::demo::RfCpuCardDlg", -1},
                 {1021, "vexa::demo::Sle4442Dlg", -1},   {1158, "vexa::demo::Sle4428Dlg", -1},
                 {1023, "vexa::demo::M1CardDlg", -1},    {1076, "vexa::demo::PinPadDlg", 1},
                 {1174, "vexa::demo::InnerPinPadDlg", 0}};
    for (const auto &c : cases) {
      child<QRadioButton>(dlg.get(), c.radio)->click();
      // Each case starts with an empty record, so the entries counted below belong to this dialog
      // alone.
      sim->reader.clear_frames();
      vexa_test::ModalCatcher catcher;
      QTest::mouseClick(button(1024), Qt::LeftButton);
      QTRY_COMPARE(catcher.className, QString::fromLatin1(c.dialog));
      if (c.keypad >= 0) {
        // The keypad kind chosen before opening decides which keypad answers a PIN entry.
        QTRY_VERIFY(!worker->busy());
        // From here the test calls the library itself on the dialog's handle, which is why the
        // worker had to be idle first.
        uint8_t pin[400] = {};
        QCOMPARE(zq_kb_settimeout(dlg->deviceHandle(), 6), int16_t(0));
        QCOMPARE(zq_kb_setpasslen(dlg->deviceHandle(), 6), int16_t(0));
        // The PIN is queued before the entry starts, because zq_kb_getpin does not return until
        // the entry is over. Its six digits match the length just set.
        sim->reader.pinpad().queue({vexsim::MemberAction::type_pin, "123456", 0});
        QCOMPARE(zq_kb_getpin(dlg->deviceHandle(), 1, pin), int16_t(0));
        int entries = 0;
        for (const auto &f : sim->reader.frames())
          if (f.size() > 1 && f[0] == 0xC5 && (f[1] == 0x05 || f[1] == 0x09)) {
            QCOMPARE(f[1], uint8_t(c.keypad == 1 ? 0x05 : 0x09));
            ++entries;
          }
        // Exactly one entry: none would mean that the loop above had checked nothing.
        QCOMPARE(entries, 1);
      }
    }
    // The reader's own units have buttons of their own.
    for (const auto &[control, dialog] :
         {std::pair{1160, "vexa::demo::EepromDlg"}, std::pair{1008, "vexa::demo::LcdDlg"}}) {
      vexa_test::ModalCatcher catcher;
      QTest::mouseClick(button(control), Qt::LeftButton);
      QTRY_COMPARE(catcher.className, QString::fromLatin1(dialog));
    }
    // Counts over all radio buttons of the dialog, adding 1 for each checked one; after the whole
    // round only the last choice may be left.
    int checked = 0;
    for (auto *b : dlg->findChildren<QRadioButton *>()) checked += b->isChecked();
    QCOMPARE(checked, 1);
  }

  // Opens the PIN pad, starts an entry that is held halfway and lets the pad close. The main
  // dialog must then say that it is waiting, keep its connect button disabled, and report the end
  // once the entry is released.
  void closingThePinPadDuringAnEntrySaysWhatTheDialogWaitsFor() {
    vexa_test::HoldingClock clock;  // the entry stops inside the library until released
    connectReader();
    QCOMPARE(zq_kb_settimeout(dlg->deviceHandle(), 6), int16_t(0));
    QCOMPARE(zq_kb_setpasslen(dlg->deviceHandle(), 6), int16_t(0));
    sim->reader.pinpad().queue({vexsim::MemberAction::type_pin, "123456", 1000});
    child<QRadioButton>(dlg.get(), 1076)->click();
    {
      vexa_test::ModalCatcher catcher([&clock](QWidget *pad) {
        // The hold is set before the click that starts the entry and awaited after it, so the pad
        // is not left before the entry is really stuck.
        clock.holdAfterTicks(1);
        QTest::mouseClick(child<QPushButton>(pad, 1142), Qt::LeftButton);
        QTRY_VERIFY(clock.held());
      });
      QTest::mouseClick(button(1024), Qt::LeftButton);
      QTRY_COMPARE(catcher.className, QStringLiteral("vexa::demo::PinPadDlg"));
    }
    const QString waiting = QStringLiteral("密码键盘输入尚未结束，请等待输入完成或超时!\r\n");
    // The whole log is compared: the waiting line sits on the connect line and nothing else was
    // written.
    QTRY_COMPARE(log(), waiting + QStringLiteral("建立连接成功，连接端口：USB.\r\n"));
    QVERIFY(!button(1000)->isEnabled());
    vexa_test::SaveScreenshot(dlg.get(), QStringLiteral("demo_main_pin_wait"));
    // Everything about the waiting state has to be checked before this, since the entry runs to
    // its end from here.
    clock.release();
    QTRY_VERIFY(!worker->busy());
    QVERIFY(log().startsWith(QStringLiteral("密码键盘输入已结束!\r\n") + waiting));
    QVERIFY(button(1000)->isEnabled());
  }

  void windowIconFromTheInstalledThemeName() {
    // An icon theme as the package installs it: hicolor, 16x16 apps.
    vexa_test::TempDir dir;
    const QString apps = QString::fromStdString((dir.path() / "hicolor/16x16/apps").string());
    QVERIFY(QDir().mkpath(apps));
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(Qt::darkCyan);
    QVERIFY(picture.save(apps + QStringLiteral("/vexa-demo.png")));
    QFile index(QString::fromStdString((dir.path() / "hicolor/index.theme").string()));
    QVERIFY(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=Hicolor\nDirectories=16x16/apps\n\n[16x16/apps]\nSize=16\nType=Fixed\n");
    index.close();
    const IconThemeIn themeHere(dir.path());
    DemoDlg themed(*boxes, *worker);
    // Named, so the desktop finds it at every size the theme holds.
    QCOMPARE(themed.windowIcon().name(), QStringLiteral("vexa-demo"));
    QCOMPARE(themed.windowIcon().pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::darkCyan));
  }

  // Where no icon theme has it (a build tree), each program shows the icon it
  // carries, the one its desktop entry installs.
  void windowIconCarriedByTheProgram() {
    vexa_test::TempDir dir;
    const IconThemeIn themeHere(dir.path());
    DemoDlg bare(*boxes, *worker);
    QVERIFY(!bare.windowIcon().isNull());
    const QImage carried(QStringLiteral(":/icons/vexa-demo.png"));
    QCOMPARE(carried.size(), QSize(64, 64));
    QCOMPARE(bare.windowIcon().pixmap(64, 64).toImage().pixelColor(32, 40), carried.pixelColor(32, 40));
    for (const char *name : {"vexa-demo", "vexa-member"})
      QVERIFY2(!vexa::gui::programIcon(QString::fromLatin1(name)).pixmap(64, 64).isNull(), name);
  }

  void aboutBox() {
    // The catcher must exist before the click, as the box it opens is modal; its callback runs on
    // the open box and takes the picture.
    vexa_test::ModalCatcher catcher([](QWidget *w) {
      QVERIFY(QTest::qWaitForWindowExposed(w));
      vexa_test::SaveScreenshot(w, QStringLiteral("demo_about"));
    });
    QTest::mouseClick(dlg->findChild<QPushButton *>(QStringLiteral("aboutButton")), Qt::LeftButton);
    QCOMPARE(catcher.className, QStringLiteral("vexa::demo::AboutDlg"));
  }
};

// Supplies main() with a QApplication, which the widgets above cannot do without.
QTEST_MAIN(DemoMainTest)
#include "demo_main_test.moc"
