// The member test dialog against the virtual reader in process (its USB
// endpoint behind the library): write and read a member card, a read with no
// card, and a PIN typed on the virtual pad while the dialog stays responsive.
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
#include "member/VexdrvApi.h"
#include "member/VexdrvRfMember.h"
#include "sim/control.h"
#include "sim/usb_endpoint.h"
#include "sim/virtual_reader.h"

using vexa_test::MemberService;

namespace {

using vexa_test::child;

// The service's member device on a virtual reader, and the dialog on it.
struct Bench {
  explicit Bench(const std::string &options = "") : service(options) {}
  // Control lines only while no job runs: the reader is not shared between threads.
  QString control(const std::string &line) {
    const auto a = controller.execute(line);
    return a.ok ? QString::fromStdString(a.text)
                : QStringLiteral("error: ") + QString::fromStdString(a.error);
  }
  void click(const char *button) { child<QPushButton>(&dialog, button)->click(); }
  QLineEdit *edit(const char *name) { return child<QLineEdit>(&dialog, name); }

  vexsim::VirtualReader reader;
  vexsim::UsbEndpoint usb{reader};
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
