// The member test dialog against the virtual reader in process (its USB
// endpoint behind the library): open, close and beep, with a reader and
// without; write and read a member card, a read with no card, and a PIN typed
// on the virtual pad while the dialog stays responsive.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "DeviceWorker.h"
#include "MemberServiceFixture.h"
#include "MemberTestDialog.h"
#include "Screenshot.h"
#include "Widgets.h"
#include "log_lines.h"
#include "member/VexdrvApi.h"
#include "member/VexdrvRfMember.h"
#include "no_hid.h"
#include "sim/control.h"
#include "sim/usb_endpoint.h"
#include "sim/virtual_reader.h"

using vexa_test::MemberService;

namespace {

using vexa_test::child;

// The service's member device on a virtual reader (or, unplugged, on a
// machine with no USB reader), and the dialog on it.
struct Bench {
  explicit Bench(const std::string &options = "", bool plugged = true) : service(options) {
    if (plugged)
      hid = std::make_unique<vexsim::UsbEndpoint>(reader);
    else
      hid = std::make_unique<vexa_test::NoUsb>();
    if (!plugged) {  // nor a serial one where the port name points
      auto v = service.core->option().get();
      v.portName = noReader().toStdString();
      service.core->option().set(v);
    }
  }
  QString noReader() const { return QString::fromStdString((service.dir.path() / "no-reader").string()); }
  // Control lines only while no job runs: the reader is not shared between threads.
  QString control(const std::string &line) {
    const auto a = controller.execute(line);
    return a.ok ? QString::fromStdString(a.text)
                : QStringLiteral("error: ") + QString::fromStdString(a.error);
  }
  void click(const char *button) { child<QPushButton>(&dialog, button)->click(); }
  QLineEdit *edit(const char *name) { return child<QLineEdit>(&dialog, name); }
  QStringList logEntries() const {
    QStringList out;
    for (const auto &e : vexa_test::LogEntries(vexa_test::ReadLogFile(service.dir.path())))
      out << QString::fromStdString(e);
    return out;
  }
  // The command payloads the reader received, in hex.
  QStringList frames() const {
    QStringList out;
    for (const auto &f : reader.frames())
      out << QByteArray(reinterpret_cast<const char *>(f.data()), qsizetype(f.size())).toHex().toUpper();
    return out;
  }

  vexsim::VirtualReader reader;
  std::unique_ptr<vexdrv::HidBackend> hid;  // installed as the library's HID seam while it lives
  vexsim::Control controller{reader};
  MemberService service;
  vexa::VexdrvLibrary library;
  vexa::VexdrvRfMember device{service.core->option(), service.core->log(), library,
                              service.core->install().memberKey, service.core->install().pinPadKey};
  vexa::gui::DeviceWorker worker;  // before the dialog goes, after the device
  vexa::gui::MemberTestDialog dialog{device, worker};
};

}  // namespace

class MemberTestDialogTest : public QObject {
  Q_OBJECT
 private slots:
  // Open checks the reader (opens, beeps, closes it again); Close and Beep on
  // their own find no open reader and send nothing. The dialog shows nothing
  // of it: the boxes keep their texts, the log says what happened.
  void openCloseAndBeepButtons_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("plugged");
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QStringList>("log");
    // get_version (the open's probe), dev_beep 1, 1, 1, CloseCard.
    QTest::newRow("open") << "OpenPortBtn" << true << QStringList{"000100", "000200010101", "C13200"}
                          << QStringList{"卡设备打开成功:USB"};
    QTest::newRow("open, no reader") << "OpenPortBtn" << false << QStringList{}
                                     << QStringList{
                                            "卡设备打开失败:%1",
                                            "原因:-21 (RS_PORT_OPEN_FAILED: serial port cannot be opened; "
                                            "%1: No such file or directory)"};
    QTest::newRow("close") << "ClosePortBtn" << true << QStringList{} << QStringList{};
    QTest::newRow("beep") << "beepBtn" << true << QStringList{} << QStringList{};
  }
  void openCloseAndBeepButtons() {
    QFETCH(QString, button);
    QFETCH(bool, plugged);
    QFETCH(QStringList, frames);
    QFETCH(QStringList, log);
    Bench b("", plugged);
    b.dialog.show();
    b.edit("CardNoEdit")->setText("00012345");
    b.edit("PasswordEdit")->setText("123456");
    b.click(button.toLatin1().constData());
    QTRY_VERIFY(!b.worker.busy());
    QCOMPARE(b.frames(), frames);
    QCOMPARE(int(b.reader.units().beeps.size()), frames.contains("000200010101") ? 1 : 0);
    log.replaceInStrings("%1", b.noReader());
    QCOMPARE(b.logEntries(), log);
    QCOMPARE(b.edit("CardNoEdit")->text(), QStringLiteral("00012345"));
    QCOMPARE(b.edit("PasswordEdit")->text(), QStringLiteral("123456"));
    QVERIFY(child<QPushButton>(&b.dialog, "OpenPortBtn")->isEnabled());
    vexa_test::SaveScreenshot(&b.dialog, "member_test_" + button + (plugged ? "" : "_no_reader"));
  }

  void writeThenReadAMemberCard() {
    Bench b;
    QCOMPARE(b.control("place mifare1k A1B2C3D4"), QString());
    b.dialog.show();
    QCOMPARE(b.dialog.windowTitle(), QStringLiteral("测试"));
    QTest::keyClicks(b.edit("CardNoEdit"), "00012345");
    b.click("WriteCardBtn");
    // Off the GUI thread: the click returns at once with the buttons disabled.
    QVERIFY(!child<QPushButton>(&b.dialog, "ReadCardBtn")->isEnabled());
    QTRY_VERIFY(!b.worker.busy());
    QVERIFY(child<QPushButton>(&b.dialog, "ReadCardBtn")->isEnabled());
    QVERIFY(b.control("dump rf").contains("4B6F7276656C30303031323334350000"));

    b.edit("CardNoEdit")->clear();
    b.edit("PasswordEdit")->setText("old");
    b.click("ReadCardBtn");
    QTRY_VERIFY(!b.worker.busy());
    QCOMPARE(b.edit("CardNoEdit")->text(), QStringLiteral("00012345"));
    QCOMPARE(b.edit("PasswordEdit")->text(), QString());
    vexa_test::SaveScreenshot(&b.dialog, "member_test");
  }

  void readWithNoCardEmptiesBothBoxes() {
    Bench b;
    b.dialog.show();
    b.edit("CardNoEdit")->setText("00012345");
    b.edit("PasswordEdit")->setText("123456");
    b.click("ReadCardBtn");
    QTRY_VERIFY(!b.worker.busy());
    QCOMPARE(b.edit("CardNoEdit")->text(), QString());
    QCOMPARE(b.edit("PasswordEdit")->text(), QString());
    QVERIFY(vexa_test::ReadFile(b.service.core->log().fileName()).find("激活卡片失败:") != std::string::npos);
  }

  void pinTypedOnThePadWhileTheDialogStaysResponsive() {
    Bench b("[MemberOption]\r\nIsInputPwd=1\r\n");
    QCOMPARE(b.control("place mifare1k A1B2C3D4"), QString());
    QCOMPARE(b.control("block 4 4B6F7276656C30303031323334350000"), QString());
    QCOMPARE(b.control("pin 654321 300"), QString());
    b.dialog.show();
    // Posted before the read's result can be: it runs while the member types.
    bool ranWhileBusy = false;
    QTimer::singleShot(0, &b.dialog, [&] {
      ranWhileBusy = b.worker.busy() && b.edit("CardNoEdit")->text().isEmpty() &&
                     !child<QPushButton>(&b.dialog, "ReadCardBtn")->isEnabled() &&
                     !child<QPushButton>(&b.dialog, "beepBtn")->isEnabled();
      vexa_test::SaveScreenshot(&b.dialog, "member_test_pin_entry");
    });
    b.click("ReadCardBtn");
    QTRY_VERIFY_WITH_TIMEOUT(!b.worker.busy(), 30000);
    QVERIFY(ranWhileBusy);
    QCOMPARE(b.edit("CardNoEdit")->text(), QStringLiteral("00012345"));
    QCOMPARE(b.edit("PasswordEdit")->text(), QStringLiteral("654321"));
    QCOMPARE(b.edit("PasswordEdit")->echoMode(), QLineEdit::Password);
  }

  void channelFromTheTypeBox_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("channel");
    QTest::newRow("hotel card") << "酒店会员卡" << -1;
    QTest::newRow("alliance card") << "Korvel联盟卡" << 11;
    QTest::newRow("hotel card with a blank") << "酒店会员卡 " << 11;
    QTest::newRow("empty") << "" << 11;
  }
  void channelFromTheTypeBox() {
    QFETCH(QString, text);
    QFETCH(int, channel);
    vexa::BaseMember device;
    vexa::gui::DeviceWorker worker;
    vexa::gui::MemberTestDialog dialog(device, worker);
    auto *box = child<QComboBox>(&dialog, "ChannelCmb");
    QCOMPARE(box->currentIndex(), 0);
    QCOMPARE(dialog.channel(), -1);
    box->setEditText(text);
    QCOMPARE(dialog.channel(), channel);
  }
};

QTEST_MAIN(MemberTestDialogTest)
#include "member_test_dialog_test.moc"
