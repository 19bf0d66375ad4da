// The member option dialog: case-insensitive selection, the port list, the
// save and its message, and the block check that comes before any change.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "MemberServiceFixture.h"
#include "OptionDialog.h"
#include "RecordingMessageBoxes.h"
#include "Screenshot.h"
#include "Widgets.h"
#include "app/Option.h"

using vexa_test::MemberService;
using vexa_test::RecordingMessageBoxes;

namespace {

using vexa_test::child;

// Keeps the order of the box, so comparing with a list checks the order of the entries too.
QStringList items(QComboBox *box) {
  QStringList out;
  for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
  return out;
}

// The fixed entries at the head of the port list. USB is at index 0, so index n selects COMn; the
// tests that call setCurrentIndex rely on this.
const QStringList kSeven = {"USB", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6"};

}  // namespace

// Each test builds the dialog on an Option, presses a button and then looks at three places: the
// message boxes, the values in memory and the file. The dialogs are shown, not executed, so a
// click has done its work when it returns.
class MemberOptionTest : public QObject {
  Q_OBJECT
 private slots:
  // The file has "com2" and "MIFARE 1", the lists have "COM2" and "Mifare 1". The entries are
  // matched without regard to case, and saving writes the spelling of the list.
  void lowerCasePortIsShownAndSavedAsListed() {
    MemberService service(
        "[MemberOption]\r\nPortName=com2\r\nBlock=8\r\nIsInputPwd=1\r\nCardTypeName=MIFARE 1\r\n");
    // An empty folder searched for devices, so that serial ports of the machine running the test
    // cannot lengthen the list.
    vexa_test::TempDir noDevices;
    RecordingMessageBoxes boxes;
    vexa::gui::OptionDialog dialog(service.core->option(), boxes, nullptr,
                                   QString::fromStdString(noDevices.path().string()));
    dialog.show();
    vexa_test::SaveScreenshot(&dialog, "member_option");
    QCOMPARE(dialog.windowTitle(), QStringLiteral("SelvoVexa读卡器接口配置"));
    auto *ports = child<QComboBox>(&dialog, "PortNameCmb");
    QVERIFY(!ports->isEditable());
    QCOMPARE(items(ports), kSeven);
    QCOMPARE(ports->currentText(), QStringLiteral("COM2"));
    QCOMPARE(child<QComboBox>(&dialog, "CardTypeNameCmb")->currentText(), QStringLiteral("Mifare 1"));
    QCOMPARE(child<QLineEdit>(&dialog, "BlockEdit")->text(), QStringLiteral("8"));
    QVERIFY(child<QCheckBox>(&dialog, "IsInputPwdChk")->isChecked());
    // Buddies name the boxes for screen readers.
    QCOMPARE(child<QLabel>(&dialog, "PortNameLabel")->buddy(), ports);
    QCOMPARE(child<QLabel>(&dialog, "BlockLabel")->buddy(), child<QLineEdit>(&dialog, "BlockEdit"));

    child<QPushButton>(&dialog, "OKBtn")->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(boxes.shown.size(), size_t(1));
    QCOMPARE(boxes.shown[0].icon, QMessageBox::Information);
    QCOMPARE(boxes.shown[0].title, QStringLiteral("提示"));
    QCOMPARE(boxes.shown[0].text, QStringLiteral("请重新启动程序,以启用设置的参数！"));
    // A second Option read from the file shows what was written; the last line of the test checks
    // the values held by the running service.
    vexa::Option saved(service.optionFile());
    saved.load();
    QCOMPARE(saved.get().portName, std::string("COM2"));
    QCOMPARE(saved.get().cardTypeName, std::string("Mifare 1"));
    QCOMPARE(saved.get().block, 8);
    QCOMPARE(service.core->option().get().portName, std::string("COM2"));
  }

  void blockCheckedBeforeAnythingChanges_data() {
    QTest::addColumn<QString>("block");
    QTest::addColumn<QString>("message");
    const QString notInteger = QStringLiteral("块号“%1”不是整数，请输入数据块的编号！");
    const QString notData = QStringLiteral(
        "块号 %1 不能使用：会员数据不能写入0块或扇区尾块（每个扇区的最后一块），请输入数据块的编号！");
    // Text that is no whole number gets the first message, with the entry quoted as typed; a whole
    // number that cannot be used gets the second.
    QTest::newRow("letters") << "abc" << notInteger.arg("abc");
    QTest::newRow("digits and letters") << "4a" << notInteger.arg("4a");
    QTest::newRow("empty") << "" << notInteger.arg("");
    QTest::newRow("maker's block") << "0" << notData.arg(0);
    // Sectors of four blocks end at 3, 7, 11 and so on: 7 = 1 * 4 + 3.
    QTest::newRow("trailer of sector 1") << "7" << notData.arg(7);
    // On a 4K card the blocks from 128 are in sectors of sixteen, and 255 = 128 + 8 * 16 - 1 ends
    // the last one.
    QTest::newRow("trailer of a 4K sector") << "255" << notData.arg(255);
    // 260 leaves no remainder when divided by 4, so it is no trailer by that rule; only the upper
    // limit rules it out.
    QTest::newRow("beyond the card") << "260" << notData.arg(260);
    // A whole number, so it gets the second message. It too divides by 4 without remainder, and
    // only the lower limit stops it.
    QTest::newRow("negative") << "-4" << notData.arg(-4);
  }
  void blockCheckedBeforeAnythingChanges() {
    QFETCH(QString, block);
    QFETCH(QString, message);
    MemberService service("[MemberOption]\r\nPortName=USB\r\n");
    // Compared byte for byte at the end, so even a rewrite with other formatting would be noticed.
    const std::string fileBefore = vexa_test::ReadFile(service.optionFile());
    RecordingMessageBoxes boxes;
    vexa::gui::OptionDialog dialog(service.core->option(), boxes);
    dialog.show();
    // The port and the check box are changed along with the bad block; if they were taken over
    // before the block is checked, the values read below would differ.
    child<QComboBox>(&dialog, "PortNameCmb")->setCurrentIndex(3);  // COM3
    child<QCheckBox>(&dialog, "IsInputPwdChk")->setChecked(true);
    auto *edit = child<QLineEdit>(&dialog, "BlockEdit");
    edit->clear();
    // Typed as key presses, so an entry that the box itself held back would be missing from the
    // message. The "empty" row types nothing into the cleared box.
    QTest::keyClicks(edit, block);
    child<QPushButton>(&dialog, "OKBtn")->click();

    QVERIFY(dialog.isVisible());
    QCOMPARE(boxes.shown.size(), size_t(1));
    QCOMPARE(boxes.shown[0].icon, QMessageBox::Warning);
    QCOMPARE(boxes.shown[0].title, QStringLiteral("提示"));
    QCOMPARE(boxes.shown[0].text, message);
    QCOMPARE(dialog.focusWidget(), edit);
    const vexa::Option::Values now = service.core->option().get();
    QCOMPARE(now.portName, std::string("USB"));
    // The file names only the port, so 4 and false are the defaults that were in force before.
    QCOMPARE(now.block, 4);
    QCOMPARE(now.isInputPwd, false);
    QCOMPARE(vexa_test::ReadFile(service.optionFile()), fileBefore);
  }

  void devicePathKeptAndSerialDevicesListed() {
    vexa_test::TempDir dev;
    // Only the ttyUSB and ttyACM names are expected in the list; ttyS0 and hidraw0 must be left
    // out.
    for (const char *name : {"ttyUSB0", "ttyACM1", "ttyS0", "hidraw0"})
      vexa_test::WriteFile(dev.path() / name, "");
    const QString devDir = QString::fromStdString(dev.path().string());
    MemberService service("[MemberOption]\r\nPortName=/tmp/vexa-reader\r\n");
    RecordingMessageBoxes boxes;
    vexa::gui::OptionDialog dialog(service.core->option(), boxes, nullptr, devDir);
    dialog.show();
    auto *ports = child<QComboBox>(&dialog, "PortNameCmb");
    // The fixed entries come first, then the configured path, although no such device is in the
    // folder, then the devices found, sorted by name: ttyACM1 before ttyUSB0.
    QCOMPARE(items(ports),
             (kSeven + QStringList{"/tmp/vexa-reader", devDir + "/ttyACM1", devDir + "/ttyUSB0"}));
    QCOMPARE(ports->currentText(), QStringLiteral("/tmp/vexa-reader"));
    child<QPushButton>(&dialog, "OKBtn")->click();
    vexa::Option saved(service.optionFile());
    saved.load();
    QCOMPARE(saved.get().portName, std::string("/tmp/vexa-reader"));

    // A present device set by hand is listed once.
    MemberService onDevice("[MemberOption]\r\nPortName=" + (dev.path() / "ttyUSB0").string() + "\r\n");
    // The configured ttyUSB0 takes the place after the fixed entries, ahead of ttyACM1, and is not
    // repeated among the devices found.
    vexa::gui::OptionDialog second(onDevice.core->option(), boxes, nullptr, devDir);
    QCOMPARE(items(second.findChild<QComboBox *>("PortNameCmb")),
             (kSeven + QStringList{devDir + "/ttyUSB0", devDir + "/ttyACM1"}));
  }

  void cancelChangesNothing() {
    MemberService service;
    RecordingMessageBoxes boxes;
    vexa::gui::OptionDialog dialog(service.core->option(), boxes);
    dialog.show();
    child<QComboBox>(&dialog, "PortNameCmb")->setCurrentIndex(2);
    child<QPushButton>(&dialog, "CancelBtn")->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(service.core->option().get().portName, std::string("USB"));
    QVERIFY(boxes.shown.empty());
  }

  // The file cannot be written (its folder is gone): the dialog stays open
  // with the reason, and after 取消 the reader is used as before.
  void failedSaveThenCancelKeepsWhatIsInForce() {
    vexa_test::TempDir dir;
    const std::filesystem::path file = dir.path() / "gone" / "Option.ini";
    vexa::Option option(file);
    // In force in memory only: port, block, password box and card type. The folder "gone" is never
    // created, so a save to it must fail.
    option.set({"COM2", 8, false, "Mifare 1"});
    RecordingMessageBoxes boxes;
    vexa::gui::OptionDialog dialog(option, boxes);
    dialog.show();
    child<QComboBox>(&dialog, "PortNameCmb")->setCurrentIndex(5);  // COM5
    // A data block, 12 = 3 * 4, so the block check passes and the save itself is what fails.
    child<QLineEdit>(&dialog, "BlockEdit")->setText(QStringLiteral("12"));
    child<QCheckBox>(&dialog, "IsInputPwdChk")->setChecked(true);
    child<QPushButton>(&dialog, "OKBtn")->click();

    QVERIFY(dialog.isVisible());
    QCOMPARE(boxes.shown.size(), size_t(1));
    QCOMPARE(boxes.shown[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes.shown[0].title, QStringLiteral("提示"));
    QCOMPARE(boxes.shown[0].text,
             QStringLiteral("设置无法保存到 %1！").arg(QString::fromStdString(file.string())));
    child<QPushButton>(&dialog, "CancelBtn")->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // All three boxes were changed before the failed save, so each of these values would show a
    // change that was not taken back.
    const vexa::Option::Values now = option.get();
    QCOMPARE(now.portName, std::string("COM2"));
    QCOMPARE(now.block, 8);
    QCOMPARE(now.isInputPwd, false);
    QVERIFY(!std::filesystem::exists(file));
  }
};

QTEST_MAIN(MemberOptionTest)
#include "member_option_test.moc"
