// The Demo's CPU card dialogs (contact and SAM seats, contactless card)
// against the virtual reader on USB.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "CommandText.h"
#include "CpuCardDlg.h"
#include "DemoHarness.h"
#include "DeviceWorker.h"
#include "RfCpuCardDlg.h"
#include "Screenshot.h"
#include "sim/cards/rf_cpu_card.h"
#include "vexdrv.h"

using vexa_test::child;
using vexa_test::logOf;

namespace {
// Drives the contact card dialog and the contactless card dialog, and compares what they show with
// what the virtual reader received. Each test starts with an open reader, puts in the cards it
// needs and opens its dialogs; logs carry the newest line on top. The recorded frames, turned into
// byte arrays here for easy comparison, prove which seat, rate or command was really sent. Several
// tests plant a marker text in a field first, so that a field left alone can be told from one
// written again.
QByteArray frameBytes(const vexsim::Bytes &f) {
  return QByteArray(reinterpret_cast<const char *>(f.data()), qsizetype(f.size()));
}
}  // namespace

// The first frame byte names the seat: 0xC0 the CPU card, 0xC2 SAM1, 0xC3 SAM2 and 0xC1 the
// contactless card. In list 1141 the CPU card is item 0 and SAM1 to SAM3 are items 1 to 3, the
// same numbers as the reader's contact slots.
class DemoCpuCardTest : public vexa_test::DialogFixture {
  Q_OBJECT

  // The command payloads of class `cls`, instruction 31, after those two bytes.
  QList<QByteArray> apdus(uint8_t cls) {
    // The size test comes first, so both leading bytes can be read. What is left may still have
    // one byte in front of the command, so callers compare the end, not the whole.
    QList<QByteArray> out;
    for (const auto &f : sim->reader.frames())
      if (f.size() > 2 && f[0] == cls && f[1] == 0x31) out.append(frameBytes(f).mid(2));
    return out;
  }

 private slots:
  void init() { openReader(); }
  void cleanup() { closeReader(); }

  void sam2ResetNamesTheSeat() {
    sim->reader.insert_contact(2, vexsim::make_contact_card("sam"));
    auto dlg = open<vexa::demo::CpuCardDlg>();
    QCOMPARE(text(dlg.get(), 1041), QStringLiteral("0084000008"));
    // The label gets a text that is no number, so the successful toInt below proves that the reset
    // wrote a time into it.
    child<QLabel>(dlg.get(), 1177)->setText(QStringLiteral("x"));
    child<QComboBox>(dlg.get(), 1141)->setCurrentIndex(2);
    press(dlg.get(), 1030);
    QCOMPARE(logOf(dlg.get(), 1069), QStringLiteral("SAM2上电复位成功!\r\n"));
    QVERIFY(text(dlg.get(), 1043).startsWith(QStringLiteral("3B5918")));
    bool ok = false;
    child<QLabel>(dlg.get(), 1177)->text().toInt(&ok);
    QVERIFY(ok);
    // Frames from opening the reader are in the list too, so one match anywhere is enough; 0xC3
    // 0x30 is the reset sent to item 2.
    bool sentToSam2 = false;
    for (const auto &f : sim->reader.frames()) sentToSam2 |= f.size() >= 2 && f[0] == 0xC3 && f[1] == 0x30;
    QVERIFY(sentToSam2);

    // An empty seat: the failure on top, fields and time as they were.
    child<QLabel>(dlg.get(), 1177)->setText(QStringLiteral("7"));
    child<QComboBox>(dlg.get(), 1141)->setCurrentIndex(3);
    press(dlg.get(), 1030);
    QCOMPARE(logOf(dlg.get(), 1069).section(QStringLiteral("\r\n"), 0, 0),
             QStringLiteral("SAM3上电复位失败，错误号：-0x0101."));
    // The failure line ends right where the earlier success line begins: the log grew at the top
    // and lost nothing.
    QVERIFY(logOf(dlg.get(), 1069).endsWith(QStringLiteral(".\r\nSAM2上电复位成功!\r\n")));
    QVERIFY(text(dlg.get(), 1043).startsWith(QStringLiteral("3B5918")));
    QCOMPARE(child<QLabel>(dlg.get(), 1177)->text(), QStringLiteral("7"));
    vexa_test::SaveScreenshot(dlg.get(), QStringLiteral("demo_cpucard"));
  }

  void baudResetSendsTheCode_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("rate");
    // The code is the list index plus one in the upper four bits: index 0 gives 0x10, index 4
    // gives 0x50.
    QTest::newRow("9600") << 0 << 0x10 << "9600";
    QTest::newRow("19200") << 1 << 0x20 << "19200";
    QTest::newRow("38400") << 2 << 0x30 << "38400";
    QTest::newRow("76800") << 3 << 0x40 << "76800";
    QTest::newRow("115200") << 4 << 0x50 << "115200";
  }
  void baudResetSendsTheCode() {
    QFETCH(int, index);
    QFETCH(int, code);
    QFETCH(QString, rate);
    sim->reader.insert_contact(1, vexsim::make_contact_card("sam"));
    auto dlg = open<vexa::demo::CpuCardDlg>();
    // Item 1 is SAM1, the slot that was just given a card; list 1142 then picks the rate.
    child<QComboBox>(dlg.get(), 1141)->setCurrentIndex(1);
    child<QComboBox>(dlg.get(), 1142)->setCurrentIndex(index);
    press(dlg.get(), 1033);
    QCOMPARE(logOf(dlg.get(), 1069), QStringLiteral("SAM1带波特率（%1）复位成功!\r\n").arg(rate));
    QVERIFY(!sim->reader.frames().empty());
    // The reset is the last thing sent, so its frame is at the back; the check above keeps back()
    // off an empty list.
    const auto &f = sim->reader.frames().back();
    QCOMPARE(int(f[0]), 0xC2);
    // Only the upper four bits carry the rate, so the lower four are masked out: for 115200 the
    // result must be 0x50.
    QCOMPARE(int(f[2] & 0xF0), code);
  }

  void failedBaudResetClearsTheReply() {
    // The CPU card offers 9600 only: 115200 is refused and the reply field empties.
    sim->reader.insert_contact(0, vexsim::make_contact_card("cpu"));
    auto dlg = open<vexa::demo::CpuCardDlg>();
    press(dlg.get(), 1030);
    // The plain reset has to fill the field first, or finding it empty at the end would prove
    // nothing.
    QVERIFY(!text(dlg.get(), 1043).isEmpty());
    child<QComboBox>(dlg.get(), 1142)->setCurrentIndex(4);
    press(dlg.get(), 1033);
    QCOMPARE(logOf(dlg.get(), 1069).section(QStringLiteral("\r\n"), 0, 0),
             QStringLiteral("CPU卡带波特率（115200）复位失败，错误号：-0x010c."));
    QVERIFY(text(dlg.get(), 1043).isEmpty());
  }

  // Each row gives a command text and either the bytes that must be sent or, with `sent` empty,
  // the refusal text and whether the field's text ends up selected.
  void commandTexts_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("sent");  // empty: refused with `box`
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("selected");
    QTest::newRow("blank between pairs")
        << "00 84 00 00 08" << QByteArray::fromHex("0084000008") << "" << false;
    QTest::newRow("line breaks and tabs")
        << "0084\n00\t0008" << QByteArray::fromHex("0084000008") << "" << false;
    // Two digits make a byte and the odd last one is dropped: 008400000 becomes 00 84 00 00.
    QTest::newRow("nine digits: four bytes") << "008400000" << QByteArray::fromHex("00840000") << "" << false;
    // 499 bytes is the longest command the dialogs accept; the last row, one byte longer, is
    // refused.
    QTest::newRow("499 bytes") << QStringLiteral("00").repeated(499) << QByteArray(499, '\0') << "" << false;
    // Blanks and line breaks are skipped, so this counts as empty, and there is nothing to select.
    QTest::newRow("empty") << "  \n " << QByteArray() << "发送的数据不能为空!\r\n" << false;
    QTest::newRow("illegal") << "0084G00008" << QByteArray() << "发送的数据含非法字符!\r\n" << true;
    QTest::newRow("500 bytes") << QStringLiteral("00").repeated(500) << QByteArray()
                               << "发送的数据不能超过499个字节!\r\n"
                               << true;
  }
  // Runs every row through both dialogs, since they share the same input rules. A row ends in one
  // of three ways: refused by the dialog, refused by the library, or sent as exactly one command.
  void commandTexts() {
    QFETCH(QString, command);
    QFETCH(QByteArray, sent);
    QFETCH(QString, box);
    QFETCH(bool, selected);
    sim->reader.insert_contact(0, vexsim::make_contact_card("cpu"));
    sim->reader.place_rf(std::make_unique<vexsim::RfCpuCard>(std::array<uint8_t, 4>{1, 2, 3, 4}));
    uint8_t atr[100] = {}, length = 0;
    // Both cards are made ready through the library directly, so the send buttons work without
    // pressing the dialogs' own reset and activate buttons first.
    QCOMPARE(ICC_Reset(handle, 0, atr, &length), int16_t(0));
    uint8_t uid[100] = {}, ats[100] = {};
    QCOMPARE(OpenCard(handle, 0, uid, ats, &length), int16_t(0));
    auto contact = open<vexa::demo::CpuCardDlg>();
    auto rf = open<vexa::demo::RfCpuCardDlg>();
    // For each dialog: the command field, the send button, the log field and the frame byte of its
    // card.
    const struct {
      QWidget *dlg;
      int field, button, box;
      uint8_t cls;
    } dialogs[] = {{contact.get(), 1041, 1032, 1069, 0xC0}, {rf.get(), 1071, 1065, 1047, 0xC1}};
    for (const auto &d : dialogs) {
      d.dlg->activateWindow();  // two dialogs open: focus goes to the active one
      QVERIFY(QTest::qWaitForWindowActive(d.dlg));
      setText(d.dlg, d.box, QStringLiteral("old"));
      setText(d.dlg, d.field, command);
      // Drops the frames of the reset and activation above, so that whatever is recorded from here
      // on came from the button.
      sim->reader.clear_frames();
      press(d.dlg, d.button);
      if (sent.isEmpty()) {
        QCOMPARE(logOf(d.dlg, d.box), box);
        QVERIFY(sim->reader.frames().empty());
        auto *field = child<QPlainTextEdit>(d.dlg, d.field);
        // Focus moves through the event loop, so it is polled rather than read once.
        QTRY_COMPARE(QApplication::focusWidget(), field);
        QCOMPARE(field->textCursor().hasSelection(), selected);
      } else if (d.cls == 0xC1 && sent.size() > 297) {
        // Beyond the contactless exchange's limit: the library refuses it, nothing sent.
        QCOMPARE(logOf(d.dlg, d.box), QStringLiteral("发送命令失败，错误号：-0x0013.\r\nold"));
        // Only the 499-byte row gets here; the contact dialog sends the same command whole in the
        // branch below.
        QVERIFY(sim->reader.frames().empty());
      } else {
        const auto sentApdus = apdus(d.cls);
        QCOMPARE(sentApdus.size(), 1);
        QVERIFY2(sentApdus[0].endsWith(sent), sentApdus[0].toHex().constData());
        // Together with the line above this allows at most one byte besides the command: five
        // command bytes may arrive as five or six, never more.
        QVERIFY(sentApdus[0].size() <= sent.size() + 1);
      }
    }
  }

  // Follows one card through reset, command, power-off and removal. The command sent with no card
  // must log its failure and empty the reply field, unlike a plain reset of an empty seat, which
  // leaves the old reply standing.
  void commandReplyShownAndFailureClearsIt() {
    sim->reader.insert_contact(0, vexsim::make_contact_card("cpu"));
    auto dlg = open<vexa::demo::CpuCardDlg>();
    press(dlg.get(), 1030);
    press(dlg.get(), 1032);  // GET CHALLENGE, 8 bytes
    QCOMPARE(logOf(dlg.get(), 1069), QStringLiteral("CPU卡发送命令成功!\r\nCPU卡上电复位成功!\r\n"));
    // Ten bytes at two digits each, without blanks, make 20 characters.
    QCOMPARE(text(dlg.get(), 1043).size(), 20);  // 8 bytes and 9000
    QVERIFY(text(dlg.get(), 1043).endsWith(QStringLiteral("9000")));
    press(dlg.get(), 1031);
    QVERIFY(logOf(dlg.get(), 1069).startsWith(QStringLiteral("CPU卡卡片下电成功.\r\n")));
    sim->reader.remove_contact(0);
    press(dlg.get(), 1032);
    QCOMPARE(logOf(dlg.get(), 1069).section(QStringLiteral("\r\n"), 0, 0),
             QStringLiteral("CPU卡发送命令失败，错误号：-0x0101."));
    QVERIFY(text(dlg.get(), 1043).isEmpty());
  }

  // Both lists have the same number of items, but the same item may stand for a different command
  // in each dialog, so the two are checked side by side.
  void readyMadeCommands() {
    auto contact = open<vexa::demo::CpuCardDlg>();
    auto rf = open<vexa::demo::RfCpuCardDlg>();
    auto choose = [](QWidget *dlg, int list, int item) {
      child<QComboBox>(dlg, list)->setCurrentIndex(item);
    };
    choose(contact.get(), 1143, 8);
    // At two digits a byte, 242 characters are a command of 121 bytes.
    QCOMPARE(text(contact.get(), 1041).size(), 242);
    QVERIFY(text(contact.get(), 1041).endsWith(QStringLiteral("eeff00112233")));
    choose(contact.get(), 1143, 10);
    choose(rf.get(), 1175, 10);
    QCOMPARE(child<QComboBox>(contact.get(), 1143)->currentText(), QStringLiteral("向EF01写ff个字节"));
    QCOMPARE(child<QComboBox>(rf.get(), 1175)->currentText(), QStringLiteral("向EF01写f7个字节"));
    // The length byte ff must match the data: 000a is 2 bytes and 253 more follow, 255 in all.
    QCOMPARE(text(contact.get(), 1041),
             QStringLiteral("00d68100ff000a") + QStringLiteral("ff").repeated(253));
    // Here the length byte is f7, 247: 2 bytes of 000a, 238 of ff and the 7 closing bytes.
    QCOMPARE(text(rf.get(), 1071), QStringLiteral("00d68100f7000a") + QStringLiteral("ff").repeated(238) +
                                       QStringLiteral("11223344556677"));
    choose(contact.get(), 1143, 3);
    choose(rf.get(), 1175, 3);
    // The contact command announces 08 and carries eight bytes; the contactless one announces 00
    // and carries none.
    QCOMPARE(text(contact.get(), 1041), QStringLiteral("800e000008ffffffffffffffff"));
    QCOMPARE(text(rf.get(), 1071), QStringLiteral("800e000000"));
    choose(contact.get(), 1143, 5);
    choose(rf.get(), 1175, 5);
    QCOMPARE(text(contact.get(), 1041), QStringLiteral("80e00200070001000f0f00ff"));
    QCOMPARE(text(rf.get(), 1071), QStringLiteral("80e0000107280c00f0f0ffff"));
    choose(rf.get(), 1175, 4);  // 24 data bytes after the header
    QCOMPARE(text(rf.get(), 1071).size(), 10 + 48);
    QCOMPARE(child<QComboBox>(rf.get(), 1175)->count(), 13);
  }

  // Choosing the item that is already current does not change the index, so a dialog listening
  // only for index changes would miss it. The test emits `activated` itself, the signal QComboBox
  // gives for a user's choice even when the index stays the same.
  void choosingTheChosenCommandAgainRestoresIt() {
    auto contact = open<vexa::demo::CpuCardDlg>();
    auto rf = open<vexa::demo::RfCpuCardDlg>();
    const struct {
      QWidget *dlg;
      int list, field;
    } cases[] = {{contact.get(), 1143, 1041}, {rf.get(), 1175, 1071}};
    for (const auto &c : cases) {
      auto *list = child<QComboBox>(c.dlg, c.list);
      QCOMPARE(list->count(), 13);
      QCOMPARE(list->itemText(0), QStringLiteral("取随机数08"));
      QCOMPARE(list->itemText(12), QStringLiteral("从EF01读ff个字节"));
      // Overwrites the ready-made command, so that its return can only come from the signal.
      setText(c.dlg, c.field, QStringLiteral("00a4"));
      emit list->activated(list->currentIndex());  // the user picks the same item from the list
      QCOMPARE(text(c.dlg, c.field), QStringLiteral("0084000008"));
    }
  }

  void contactlessCardActivatesShowsUidAndCloses() {
    sim->reader.place_rf(std::make_unique<vexsim::RfCpuCard>(std::array<uint8_t, 4>{0xA1, 0xB2, 0xC3, 0xD4}));
    auto dlg = open<vexa::demo::RfCpuCardDlg>();
    press(dlg.get(), 1062);
    QCOMPARE(logOf(dlg.get(), 1047), QStringLiteral("激活卡片成功!\r\n"));
    // The four UID bytes appear as eight upper-case digits without blanks.
    QCOMPARE(child<QLineEdit>(dlg.get(), 1072)->text(), QStringLiteral("A1B2C3D4"));
    QCOMPARE(text(dlg.get(), 1073), QStringLiteral("7577810280"));
    press(dlg.get(), 1065);
    QVERIFY(logOf(dlg.get(), 1047).startsWith(QStringLiteral("发送命令成功!\r\n")));
    QVERIFY(text(dlg.get(), 1073).endsWith(QStringLiteral("9000")));
    press(dlg.get(), 1064);
    QVERIFY(logOf(dlg.get(), 1047).startsWith(QStringLiteral("关闭卡片成功.\r\n")));
    vexa_test::SaveScreenshot(dlg.get(), QStringLiteral("demo_rfcpucard"));
    // The card is still on the reader but closed, so the failure is -0x0102, not the -0x0101 of a
    // missing card further down.
    press(dlg.get(), 1065);
    QCOMPARE(logOf(dlg.get(), 1047).section(QStringLiteral("\r\n"), 0, 0),
             QStringLiteral("发送命令失败，错误号：-0x0102."));
    QVERIFY(text(dlg.get(), 1073).isEmpty());
    sim->reader.remove_rf();
    // A marker for the time label, which a failed activation must not touch.
    child<QLabel>(dlg.get(), 1176)->setText(QStringLiteral("5"));
    press(dlg.get(), 1062);
    QCOMPARE(logOf(dlg.get(), 1047).section(QStringLiteral("\r\n"), 0, 0),
             QStringLiteral("激活卡片失败，错误号：-0x0101."));
    // A failed activation keeps the UID of the last card that answered, while the failed command
    // above emptied its reply field.
    QCOMPARE(child<QLineEdit>(dlg.get(), 1072)->text(), QStringLiteral("A1B2C3D4"));
    QCOMPARE(child<QLabel>(dlg.get(), 1176)->text(), QStringLiteral("5"));
  }
};

QTEST_MAIN(DemoCpuCardTest)
#include "demo_cpucard_test.moc"
