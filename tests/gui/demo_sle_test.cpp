// The Demo's SLE memory card dialogs against the virtual reader on USB.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "DemoHarness.h"
#include "DeviceWorker.h"
#include "Screenshot.h"
#include "Sle4428Dlg.h"
#include "Sle4442Dlg.h"
#include "vexdrv.h"

using vexa_test::child;
using vexa_test::logOf;

// The tests put a simulated memory card in slot 0, run the dialog's type check to enable its card
// buttons, then read, write, verify the code or protect through those buttons. Results are taken
// from the log, where a success goes on top of older lines and many input errors replace the whole
// text; that is why some checks compare the start and others the exact log. The frames sent to the
// reader show whether a command went out, and with which address.
class DemoSleTest : public vexa_test::DialogFixture {
  Q_OBJECT

  std::unique_ptr<vexa::demo::Sle4442Dlg> open4442() {
    auto dlg = open<vexa::demo::Sle4442Dlg>();
    // The card buttons stay disabled until the type check has found a 4442 card, so the tests that
    // use them start from here. The check leaves its own line in the log and its frames in the
    // reader's list.
    press(dlg.get(), 1159);
    return dlg;
  }
  // The user-slot commands sent, as payloads.
  std::vector<vexsim::Bytes> slotFrames() {
    std::vector<vexsim::Bytes> out;
    // A frame belongs to the card slot if its first byte is C0. The empty test must come before
    // that byte is read.
    for (const auto &f : sim->reader.frames())
      if (!f.empty() && f[0] == 0xC0) out.push_back(f);
    return out;
  }

 private slots:
  void init() {
    openReader();
    // A new card for each test and data row, so a changed code counter or protection bit doesn't
    // carry over. The 4428 tests insert their own card in the same slot.
    sim->reader.insert_contact(0, vexsim::make_contact_card("sle4442"));
  }
  void cleanup() { closeReader(); }

  void sle4442ButtonsFollowTheTypeCheck() {
    // These must switch together: on for a 4442 card, off again for an empty slot and for a card
    // of the other type.
    const int cardButtons[] = {1108, 1140, 1107, 1089, 1091, 1105, 1106};
    vexa::demo::Sle4442Dlg dlg(*worker, handle);
    dlg.show();
    for (int b : cardButtons) QVERIFY(!child<QPushButton>(&dlg, b)->isEnabled());
    press(&dlg, 1159);
    QCOMPARE(logOf(&dlg, 1113), QStringLiteral("命令执行成功,该卡片是4442卡!\r\n"));
    for (int b : cardButtons) QVERIFY(child<QPushButton>(&dlg, b)->isEnabled());
    sim->reader.remove_contact(0);
    press(&dlg, 1159);
    // The line of the first check is still below, so only the start of the log is compared.
    QVERIFY2(logOf(&dlg, 1113).startsWith(QStringLiteral("命令执行成功,请插卡!\r\n")),
             qPrintable(logOf(&dlg, 1113)));
    for (int b : cardButtons) QVERIFY(!child<QPushButton>(&dlg, b)->isEnabled());
    // The buttons are already off at this point. This step checks that a 4428 card is told apart
    // from an empty slot and doesn't turn them on.
    sim->reader.insert_contact(0, vexsim::make_contact_card("sle4428"));
    press(&dlg, 1159);
    QVERIFY(logOf(&dlg, 1113).startsWith(QStringLiteral("命令执行成功,该卡片不是4442卡!\r\n")));
    for (int b : cardButtons) QVERIFY(!child<QPushButton>(&dlg, b)->isEnabled());
  }

  void sle4442ReadsAndNarrowsTheAddress() {
    auto dlg = open4442();
    press(dlg.get(), 1089);  // address 33, length 223: to the end of the memory
    QCOMPARE(logOf(dlg.get(), 1113), QStringLiteral("读数据成功!\r\n命令执行成功,该卡片是4442卡!\r\n"));
    // 33 + 223 = 256, the end of the memory, with three characters shown per byte.
    QCOMPARE(text(dlg.get(), 1026).size(), 223 * 3);
    type(dlg.get(), 1022, QStringLiteral("300"));
    type(dlg.get(), 1023, QStringLiteral("4"));
    // Drops the frames of the type check and the first read, so that exactly one is left to count.
    sim->reader.clear_frames();
    press(dlg.get(), 1089);
    const auto frames = slotFrames();
    QCOMPARE(frames.size(), size_t(1));
    // The address goes out as a single byte: 300 - 256 = 44.
    QCOMPARE(int(frames[0][3]), 44);
    QCOMPARE(text(dlg.get(), 1026).size(), 12);
    // 34 + 223 = 257, one byte too many.
    type(dlg.get(), 1022, QStringLiteral("34"));  // past the end: the library's failure, the field cleared
    type(dlg.get(), 1023, QStringLiteral("223"));
    press(dlg.get(), 1089);
    QCOMPARE(logOf(dlg.get(), 1113).section(QStringLiteral("\r\n"), 0, 0),
             QStringLiteral("读数据失败，错误号：-0x0013."));
    QVERIFY(text(dlg.get(), 1026).isEmpty());
  }

  void sle4442CodeAndCounter() {
    auto dlg = open4442();
    type(dlg.get(), 1024, QStringLiteral("FF FFF"));  // six characters, blank included
    press(dlg.get(), 1108);
    QCOMPARE(logOf(dlg.get(), 1113), QStringLiteral("校验的密码含非法字符!\r\n"));
    // Only two bytes, so this one fails on length, where the entry before it failed on the blank
    // although it had six characters.
    type(dlg.get(), 1024, QStringLiteral("FFFF"));
    press(dlg.get(), 1108);
    QCOMPARE(logOf(dlg.get(), 1113), QStringLiteral("密码长度有误，密码应为3字节!\r\n"));
    type(dlg.get(), 1024, QStringLiteral("ffffff"));  // the virtual card's code
    press(dlg.get(), 1108);
    QVERIFY2(logOf(dlg.get(), 1113).startsWith(QStringLiteral("密码校验成功!\r\n")),
             qPrintable(logOf(dlg.get(), 1113)));
    press(dlg.get(), 1107);
    QVERIFY(logOf(dlg.get(), 1113).startsWith(QStringLiteral("读取密码错误次数成功!\r\n")));
    // The counter stands at 3 after a correct code. The wrong code further down takes one attempt
    // away, and the next read gives 2.
    QCOMPARE(child<QLineEdit>(dlg.get(), 1027)->text(), QStringLiteral("3"));
    QVERIFY(!child<QLineEdit>(dlg.get(), 1027)->isReadOnly());  // a plain edit, as the form lists it
    press(dlg.get(), 1105);
    QVERIFY(logOf(dlg.get(), 1113).startsWith(QStringLiteral("读保护位成功!\r\n")));
    // Four bytes hold one bit for each of the first 32 addresses. All bits set means that none of
    // them is protected yet.
    QCOMPARE(child<QLineEdit>(dlg.get(), 1111)->text(), QStringLiteral("ff ff ff ff "));
    type(dlg.get(), 1024, QStringLiteral("000000"));
    press(dlg.get(), 1108);
    QCOMPARE(logOf(dlg.get(), 1113).section(QStringLiteral("\r\n"), 0, 0),
             QStringLiteral("密码校验失败，错误号：-0x0107."));
    press(dlg.get(), 1107);
    QCOMPARE(child<QLineEdit>(dlg.get(), 1027)->text(), QStringLiteral("2"));
    vexa_test::SaveScreenshot(dlg.get(), QStringLiteral("demo_sle4442"));
  }

  // The rows name a button (1089 reads, 1091 writes, 1106 protects), the three inputs, the exact
  // log text and the control that must get the focus.
  void sle4442InputErrors_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("length");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("focus");
    QTest::newRow("read address empty") << 1089 << ""
                                        << "1"
                                        << ""
                                        << "数据地址输入有误!\r\n"
                                        << 1022;
    // 256 is the largest length a read takes, so this is the first value over it.
    QTest::newRow("read length 257") << 1089 << "0"
                                     << "257"
                                     << ""
                                     << "读数据长度输入有误(1-256)!\r\n"
                                     << 1023;
    QTest::newRow("write length 0") << 1091 << "0"
                                    << "0"
                                    << ""
                                    << "数据长度输入有误!\r\n"
                                    << 1023;
    QTest::newRow("write empty") << 1091 << "0"
                                 << "2"
                                 << "  "
                                 << "写入的数据不能为空!\r\n"
                                 << 1025;
    // Five characters don't divide into pairs, because the blank is counted here.
    QTest::newRow("write pairs with a blank") << 1091 << "0"
                                              << "3"
                                              << "00 11"
                                              << "写入的字符含非法字符!\r\n"
                                              << 1025;
    // Four digits are two bytes against a length of 3. Both numbers appear in the message, and the
    // focus goes to the length, not the data.
    QTest::newRow("write length mismatch") << 1091 << "0"
                                           << "3"
                                           << "0011"
                                           << "数据长度有误(数据长度：3不等于写入的数据长度:2)！" << 1023;
    QTest::newRow("write illegal") << 1091 << "0"
                                   << "2"
                                   << "00G1"
                                   << "写入的数据含非法字符!\r\n"
                                   << 1025;
    // Reading narrows an address to one byte, which would turn 256 into 0. Here it has to be
    // refused instead, since protecting byte 0 by mistake couldn't be undone on a real card.
    QTest::newRow("protect 256 not taken as 0") << 1106 << "256"
                                                << "1"
                                                << "00"
                                                << "数据地址输入有误!\r\n"
                                                << 1022;
    // Protection covers addresses 0 to 31, so 32 is the first one outside.
    QTest::newRow("protect 32") << 1106 << "32"
                                << "1"
                                << "00"
                                << "数据地址输入有误!\r\n"
                                << 1022;
    QTest::newRow("protect data length") << 1106 << "0"
                                         << "2"
                                         << "00"
                                         << "数据长度有误(数据长度：2不等于写入的数据长度:1)！" << 1023;
  }
  void sle4442InputErrors() {
    QFETCH(int, button);
    QFETCH(QString, address);
    QFETCH(QString, length);
    QFETCH(QString, data);
    QFETCH(QString, box);
    QFETCH(int, focus);
    auto dlg = open4442();
    type(dlg.get(), 1022, address);
    type(dlg.get(), 1023, length);
    setText(dlg.get(), 1025, data);
    // The type check in open4442() has already sent frames. Without this, the test for an empty
    // list would fail on them.
    sim->reader.clear_frames();
    press(dlg.get(), button);
    // The whole log must equal the message, so the line from the type check has been replaced.
    QCOMPARE(logOf(dlg.get(), 1113), box);
    QVERIFY(sim->reader.frames().empty());
    QTRY_COMPARE(QApplication::focusWidget(), child<QWidget>(dlg.get(), focus));
  }

  void sle4442WritesAndProtects() {
    auto dlg = open4442();
    // The card accepts writes only after its code has been verified, so this step comes before any
    // of them.
    type(dlg.get(), 1024, QStringLiteral("FFFFFF"));
    press(dlg.get(), 1108);
    type(dlg.get(), 1022, QStringLiteral("40"));
    // The length is typed before the data, because a change of length puts the data field back to
    // 00.
    type(dlg.get(), 1023, QStringLiteral("2"));
    setText(dlg.get(), 1025, QStringLiteral("a1b2"));
    press(dlg.get(), 1091);
    QVERIFY(logOf(dlg.get(), 1113).startsWith(QStringLiteral("写数据成功!\r\n")));
    press(dlg.get(), 1089);
    QCOMPARE(text(dlg.get(), 1026), QStringLiteral("a1 b2 "));
    type(dlg.get(), 1022, QStringLiteral("0"));
    type(dlg.get(), 1023, QStringLiteral("1"));
    setText(dlg.get(), 1025, QStringLiteral("a2"));  // byte 0 as it is on the card
    press(dlg.get(), 1089);
    // The card sets a protection bit only when the byte sent equals the one stored, so the data is
    // taken from the read just made. The trailing blank is trimmed to leave one clean pair.
    setText(dlg.get(), 1025, text(dlg.get(), 1026).trimmed());
    press(dlg.get(), 1106);
    QVERIFY2(logOf(dlg.get(), 1113).startsWith(QStringLiteral("写保护位成功!\r\n")),
             qPrintable(logOf(dlg.get(), 1113)));
    press(dlg.get(), 1105);
    // Bit 0 of the first byte stands for address 0. It has gone from 1 to 0, turning ff into fe,
    // and the other 31 are unchanged.
    QCOMPARE(child<QLineEdit>(dlg.get(), 1111)->text(), QStringLiteral("fe ff ff ff "));
  }

  void dataLengthLimitsTheWriteField() {
    vexa::demo::Sle4442Dlg dlg(*worker, handle);
    dlg.show();
    auto *field = child<QPlainTextEdit>(&dlg, 1025);
    QCOMPARE(field->toPlainText(), QStringLiteral("00"));
    setText(&dlg, 1025, QStringLiteral("1122"));
    type(&dlg, 1023, QStringLiteral("4"));
    // Changing the length discards the earlier 1122 and restores the default 00.
    QCOMPARE(field->toPlainText(), QStringLiteral("00"));
    field->setFocus();
    field->moveCursor(QTextCursor::End);
    // Length 4 allows eight digits. The field already holds two, so six of the ten typed get in
    // and the rest are dropped.
    QTest::keyClicks(field, QStringLiteral("1122334455"));
    QCOMPARE(field->toPlainText(), QStringLiteral("00112233"));
    type(&dlg, 1023, QStringLiteral("abc"));  // no digits: no limit
    QTest::keyClicks(field, QString(600, QLatin1Char('0')));
    // The two digits of the restored 00 plus the 600 typed.
    QCOMPARE(field->toPlainText().size(), 602);
  }

  void sle4428TypeCheckAndRanges() {
    // Takes the place of the 4442 card from init(), which this dialog would report as the wrong
    // type.
    sim->reader.insert_contact(0, vexsim::make_contact_card("sle4428"));
    vexa::demo::Sle4428Dlg dlg(*worker, handle);
    dlg.show();
    QVERIFY(!child<QPushButton>(&dlg, 1089)->isEnabled());
    press(&dlg, 1159);
    QCOMPARE(logOf(&dlg, 1113), QStringLiteral("命令执行成功,该卡片是4428卡!\r\n"));
    QVERIFY(child<QPushButton>(&dlg, 1089)->isEnabled());
    type(&dlg, 1022, QStringLiteral("0"));
    type(&dlg, 1023, QStringLiteral("1024"));
    press(&dlg, 1089);
    QVERIFY(logOf(&dlg, 1113).startsWith(QStringLiteral("读数据成功!\r\n")));
    // Address 0 with length 1024 is the whole memory, the largest read allowed.
    QCOMPARE(text(&dlg, 1026).size(), 1024 * 3);
    for (const char *length : {"0", "1025"}) {  // on top of the box, not in place of it
      // Set again on each pass, so the expected text never includes the message of the pass
      // before.
      setText(&dlg, 1113, QStringLiteral("old"));
      type(&dlg, 1023, QString::fromLatin1(length));
      sim->reader.clear_frames();
      press(&dlg, 1089);
      QCOMPARE(logOf(&dlg, 1113), QStringLiteral("数据长度输入有误!请输入0-1023\r\nold"));
      QVERIFY(sim->reader.frames().empty());
    }
    // The length is put back in range first, so that the address is the only input at fault. 1024
    // is the first address past the end.
    type(&dlg, 1023, QStringLiteral("1"));
    type(&dlg, 1022, QStringLiteral("1024"));
    setText(&dlg, 1113, QStringLiteral("old"));
    press(&dlg, 1089);
    QCOMPARE(logOf(&dlg, 1113), QStringLiteral("数据地址输入有误!请输入0-1023\r\nold"));
    // The same bad address gets a different treatment per button: reading keeps the old text below
    // its message, while 1091 and 1105 replace the log.
    press(&dlg, 1091);
    QCOMPARE(logOf(&dlg, 1113), QStringLiteral("数据地址输入有误！请输入0-1023!\r\n"));
    press(&dlg, 1105);
    QCOMPARE(logOf(&dlg, 1113), QStringLiteral("数据地址输入有误!\r\n"));
    type(&dlg, 1022, QStringLiteral("0"));
    type(&dlg, 1023, QStringLiteral("1025"));
    press(&dlg, 1105);
    QCOMPARE(logOf(&dlg, 1113), QStringLiteral("读数据长度输入有误(1-1024)!\r\n"));

    type(&dlg, 1023, QStringLiteral("10"));  // protection read: two bytes an address
    press(&dlg, 1105);
    QVERIFY(logOf(&dlg, 1113).startsWith(QStringLiteral("读数据成功!\r\n")));
    // Ten addresses give 20 bytes, shown with three characters each.
    QCOMPARE(text(&dlg, 1026).size(), 20 * 3);
    vexa_test::SaveScreenshot(&dlg, QStringLiteral("demo_sle4428"));

    sim->reader.remove_contact(0);
    sim->reader.insert_contact(0, vexsim::make_contact_card("sle4442"));
    press(&dlg, 1159);
    QVERIFY(logOf(&dlg, 1113).startsWith(QStringLiteral("命令执行成功,该卡片不是4428卡!\r\n")));
    // The button was enabled by the first check, so a later check with the wrong card has to turn
    // it off again.
    QVERIFY(!child<QPushButton>(&dlg, 1089)->isEnabled());
  }

  void sle4428CodeAndWrites() {
    sim->reader.insert_contact(0, vexsim::make_contact_card("sle4428"));
    vexa::demo::Sle4428Dlg dlg(*worker, handle);
    dlg.show();
    QCOMPARE(child<QLineEdit>(&dlg, 1024)->text(), QStringLiteral("B7D2"));
    press(&dlg, 1159);
    // Three digits don't make the two bytes this card's code has; the 4442 dialog asks for three
    // bytes.
    type(&dlg, 1024, QStringLiteral("FFF"));
    press(&dlg, 1108);
    QCOMPARE(logOf(&dlg, 1113), QStringLiteral("密码长度有误，密码应为2字节!\r\n"));
    type(&dlg, 1024, QStringLiteral("FFFF"));  // the virtual card's code
    press(&dlg, 1108);
    QVERIFY(logOf(&dlg, 1113).startsWith(QStringLiteral("密码校验成功!\r\n")));

    type(&dlg, 1022, QStringLiteral("500"));
    type(&dlg, 1023, QStringLiteral("3"));
    setText(&dlg, 1025, QStringLiteral("00 11"));  // five characters
    press(&dlg, 1091);
    QCOMPARE(logOf(&dlg, 1113), QStringLiteral("写入的字符含非法字符!\r\n"));
    setText(&dlg, 1025, QStringLiteral("0011"));
    press(&dlg, 1091);
    QCOMPARE(logOf(&dlg, 1113), QStringLiteral("数据长度有误：3不等于写入的数据长度:2!"));
    // As in the 4442 dialog, a mismatch between length and data sends the focus to the length.
    QCOMPARE(QApplication::focusWidget(), child<QWidget>(&dlg, 1023));
    type(&dlg, 1023, QStringLiteral("4"));
    setText(&dlg, 1025, QStringLiteral("a1 b2c3"));
    press(&dlg, 1106);  // protection write counts the blank
    QCOMPARE(logOf(&dlg, 1113), QStringLiteral("写入的字符含非法字符!\r\n"));
    type(&dlg, 1023, QStringLiteral("3"));
    setText(&dlg, 1025, QStringLiteral("a1b2c3"));
    press(&dlg, 1091);
    QVERIFY(logOf(&dlg, 1113).startsWith(QStringLiteral("写数据成功!\r\n")));
    // Address 500 and length 3 are still in the fields, so this reads back exactly what was
    // written.
    press(&dlg, 1089);
    QCOMPARE(text(&dlg, 1026), QStringLiteral("a1 b2 c3 "));
  }
};

QTEST_MAIN(DemoSleTest)
#include "demo_sle_test.moc"
