// The Demo's AT88SC102 dialog against the virtual reader on USB.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "At88sc102Dlg.h"
#include "DemoHarness.h"
#include "DeviceWorker.h"
#include "RecordingMessageBoxes.h"
#include "Screenshot.h"
#include "vexdrv.h"

using vexa_test::child;
using vexa_test::logOf;

// Runs the AT88SC102 dialog against a virtual reader, pressing its controls by their numbers.
// Before each test and each data row, init opens the reader, puts the card in slot 0 and selects
// its type; the test then builds its own dialog on the shared handle, worker and boxes. Results
// show in two places: device outcomes go to log field 1139 with the newest line on top, refused
// input goes to a recorded message box. The frames kept by the reader show whether a press reached
// it at all.
class DemoAt88sc102Test : public vexa_test::DialogFixture {
  Q_OBJECT
  std::unique_ptr<vexa_test::RecordingMessageBoxes> boxes;

 private slots:
  void init() {
    openReader();
    boxes = std::make_unique<vexa_test::RecordingMessageBoxes>();
    sim->reader.insert_contact(0, vexsim::make_contact_card("at88sc102"));
    QCOMPARE(contact_select(handle, 5), int16_t(0));  // as the main dialog does before opening
  }
  void cleanup() { closeReader(); }

  void checksCodesAndCounters() {
    vexa::demo::At88sc102Dlg dlg(*boxes, *worker, handle);
    dlg.show();
    for (int c : {1119, 1125, 1126, 1136}) QVERIFY(!child<QWidget>(&dlg, c)->isEnabled());
    press(&dlg, 1127);
    QCOMPARE(logOf(&dlg, 1139), QStringLiteral("102卡片测试成功，该卡片是AT88SC102卡!\r\n"));
    type(&dlg, 1024, QStringLiteral("F0F0"));  // the virtual card's code
    press(&dlg, 1108);
    QVERIFY(logOf(&dlg, 1139).startsWith(QStringLiteral("密码校验成功!\r\n")));
    press(&dlg, 1103);
    QVERIFY(logOf(&dlg, 1139).startsWith(QStringLiteral("读取密码成功!\r\n")));
    // Field 1130 was not typed into, so F0F0 can only have come from the read, not from field
    // 1024.
    QCOMPARE(child<QLineEdit>(&dlg, 1130)->text(), QStringLiteral("F0F0"));
    press(&dlg, 1107);
    QVERIFY(logOf(&dlg, 1139).startsWith(QStringLiteral("获取密码错误次数成功!\r\n")));
    QVERIFY(!child<QLineEdit>(&dlg, 1027)->text().isEmpty());
    press(&dlg, 1089);  // zone 1, address 0, 64 bytes
    QVERIFY(logOf(&dlg, 1139).startsWith(QStringLiteral("读取数据成功!\r\n")));
    // Each byte is shown as two digits and a blank, so 64 bytes make 192 characters.
    QCOMPARE(text(&dlg, 1082).size(), 64 * 3);
    QVERIFY(boxes->shown.empty());
    vexa_test::SaveScreenshot(&dlg, QStringLiteral("demo_at88sc102"));

    // The card leaves while the dialog stays open: the next read must log its failure on top and
    // empty field 1130, which still holds F0F0.
    sim->reader.remove_contact(0);
    press(&dlg, 1103);
    QCOMPARE(logOf(&dlg, 1139).section(QStringLiteral("\r\n"), 0, 0),
             QStringLiteral("读取密码失败，错误号：-0x0101."));
    QVERIFY(child<QLineEdit>(&dlg, 1130)->text().isEmpty());
  }

  void inputErrorsInBoxes_data() {
    QTest::addColumn<int>("codeType");
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("box");
    // Ten digits are 5 bytes where this code type wants 6; the next row gives 3 bytes where 4 are
    // wanted.
    QTest::newRow("zone-1 code of 10 digits")
        << 1 << 1024 << "1122334455" << 1108 << "密码长度有误，密码应为6字节！";
    QTest::newRow("zone-2 new code of 6 digits")
        << 2 << 1028 << "112233" << 1092 << "密码长度有误，密码应为4字节！";
    QTest::newRow("code empty") << 0 << 1024 << " " << 1108 << "校验的密码不能为空!";
    QTest::newRow("new code empty") << 0 << 1028 << "" << 1092 << "新的密码不能为空!";
    QTest::newRow("code illegal") << 0 << 1024 << "F0FG" << 1108 << "校验的密码含非法字符!";
    QTest::newRow("read address 64") << 0 << 1022 << "64" << 1089 << "数据地址输入有误！";
    // 320 is 256 + 64, so its low byte is 64 and it is refused just as the row above.
    QTest::newRow("read address 320 is 64") << 0 << 1022 << "320" << 1089 << "数据地址输入有误！";
    QTest::newRow("read length 65") << 0 << 1134 << "65" << 1089 << "读数据长度输入有误(1-64)！";
    QTest::newRow("read length 256 is 0") << 0 << 1134 << "256" << 1089 << "读数据长度输入有误(1-64)！";
    QTest::newRow("change address empty") << 0 << 1022 << "" << 1124 << "数据地址输入有误！";
    QTest::newRow("change length 0") << 0 << 1134 << "0" << 1124 << "数据长度输入有误！";
  }
  void inputErrorsInBoxes() {
    QFETCH(int, codeType);
    QFETCH(int, field);
    QFETCH(QString, text);
    QFETCH(int, button);
    QFETCH(QString, box);
    vexa::demo::At88sc102Dlg dlg(*boxes, *worker, handle);
    dlg.show();
    child<QComboBox>(&dlg, 1128)->setCurrentIndex(codeType);
    // The marker makes a stray log line visible: after a refusal the log must still read exactly
    // this.
    setText(&dlg, 1139, QStringLiteral("old"));
    type(&dlg, field, text);
    // Cleared last, so that frames from opening the reader and selecting the card do not count
    // against the dialog.
    sim->reader.clear_frames();
    press(&dlg, button);
    QCOMPARE(boxes->lastText(), box);
    QCOMPARE(logOf(&dlg, 1139), QStringLiteral("old"));  // the box is not touched
    QVERIFY(sim->reader.frames().empty());
    QTRY_COMPARE(QApplication::focusWidget(), child<QWidget>(&dlg, field));
  }

  // The length field holds 4 throughout. Three bytes are too few, an illegal digit is refused, and
  // five bytes are accepted but only a1 b2 c3 d4 written, which the read with the same length then
  // shows.
  void changeDataChecksAndWrites() {
    vexa::demo::At88sc102Dlg dlg(*boxes, *worker, handle);
    dlg.show();
    type(&dlg, 1024, QStringLiteral("F0F0"));
    press(&dlg, 1108);
    type(&dlg, 1134, QStringLiteral("4"));
    setText(&dlg, 1083, QStringLiteral("a1b2c3"));
    press(&dlg, 1124);
    QCOMPARE(boxes->lastText(), QStringLiteral("数据长度有误(数据长度：4大于写入的数据长度:3)！"));
    // Eight digits are enough for four bytes, so only the G can be the cause of this refusal.
    setText(&dlg, 1083, QStringLiteral("a1b2c3G4"));
    press(&dlg, 1124);
    QCOMPARE(boxes->lastText(), QStringLiteral("写入的数据含非法字符！"));
    setText(&dlg, 1083, QStringLiteral("a1b2c3d4e5"));  // the first four bytes are written
    sim->reader.clear_frames();
    press(&dlg, 1124);
    QVERIFY2(logOf(&dlg, 1139).startsWith(QStringLiteral("写数据成功!\r\n")), qPrintable(logOf(&dlg, 1139)));
    press(&dlg, 1089);
    QCOMPARE(text(&dlg, 1082), QStringLiteral("a1 b2 c3 d4 "));
    // Only the two refusals opened a box; the successful write and read spoke through the log.
    QCOMPARE(boxes->shown.size(), size_t(2));
  }
};

// The macro supplies main(); the .moc include below is needed because the Q_OBJECT class is
// defined in a .cpp file.
QTEST_MAIN(DemoAt88sc102Test)
#include "demo_at88sc102_test.moc"
