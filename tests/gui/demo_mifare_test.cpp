// The Demo's Mifare dialogs (card operations, read/write test) against the
// virtual reader on USB, on a clock that moves only when the library waits.
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include "DemoHarness.h"
#include "DeviceWorker.h"
#include "M1CardDlg.h"
#include "M1TestDlg.h"
#include "MifareBlocks.h"
#include "Screenshot.h"
#include "sim/cards/mifare_classic.h"
#include "vexdrv.h"

using vexa_test::child;
using vexa_test::logOf;
using vexsim::MifareClassic;

// Each slot opens a dialog, drives it by numeric control ids and then checks up to four places:
// the dialog's log box, its line edits, the frames the virtual reader recorded and the bytes in
// the virtual card. The log boxes put the newest line on top, so expected texts read in the
// reverse order of the steps. Before each case init opens the reader and lays a 1K card on it, and
// tests that need a 4K card or none change that first. The member card only points at an object
// handed over to the reader, and must not be deleted here.
class DemoMifareTest : public vexa_test::DialogFixture {
  Q_OBJECT
  MifareClassic *card = nullptr;

  // The serial number is fixed because the expected log lines and field 1042 quote it as A1B2C3D4.
  // Tests that change the card call remove_rf first, then this, which also moves the pointer card
  // to the new object.
  void placeCard(MifareClassic::Size size) {
    auto c = std::make_unique<MifareClassic>(size, std::array<uint8_t, 4>{0xA1, 0xB2, 0xC3, 0xD4});
    // The raw pointer has to be taken before the move below, which leaves c empty.
    card = c.get();
    sim->reader.place_rf(std::move(c));
  }
  QString hex(int block) {
    // Looks straight into the card's memory, so it adds no frame to the reader's record and shows
    // bytes that a read over the air would hide. Gives 32 upper-case digits, the form the dialogs
    // show.
    const auto b = card->block(block);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(b.data()), 16).toHex().toUpper());
  }
  // Blocks the reader was asked to read, in order (payload C1 46 00 block).
  std::vector<int> blocksRead() {
    std::vector<int> out;
    // The length is tested first, so that f[0] to f[3] exist when they are looked at.
    for (const auto &f : sim->reader.frames())
      if (f.size() == 4 && f[0] == 0xC1 && f[1] == 0x46) out.push_back(f[3]);
    return out;
  }

 private slots:
  // Qt Test runs this before each test function and again before each data row, so what one case
  // writes to its card is not there for the next.
  void init() {
    openReader();
    placeCard(MifareClassic::Size::k1K);
  }
  void cleanup() { closeReader(); }

  // Sectors 0 to 31 have 4 blocks each, later ones 16. So 2/1 gives 2 * 4 + 1 = 9, and 33/0 gives
  // 128 + 1 * 16 = 144. A block offset past the sector's end is simply added: 1/5 gives 4 + 5 = 9.
  // The result is one byte, so 40/0, which comes to 256, gives 0.
  void blockNumbers_data() {
    QTest::addColumn<int>("sector");
    QTest::addColumn<int>("block");
    QTest::addColumn<int>("number");
    QTest::newRow("2/1") << 2 << 1 << 9;
    QTest::newRow("1/5 offset not limited") << 1 << 5 << 9;
    QTest::newRow("31/3") << 31 << 3 << 127;
    QTest::newRow("32/0") << 32 << 0 << 128;
    QTest::newRow("33/0") << 33 << 0 << 144;
    QTest::newRow("39/15") << 39 << 15 << 255;
    QTest::newRow("40/0 low byte") << 40 << 0 << 0;
  }
  void blockNumbers() {
    QFETCH(int, sector);
    QFETCH(int, block);
    QFETCH(int, number);
    QCOMPARE(int(vexa::demo::blockNumber(sector, block)), number);
  }

  // Sector 33 does not exist on the 1K card from init, which ends at sector 15, so a 4K card takes
  // its place. The three presses find the card, authenticate and read.
  void cardDialogSector33Block0ReadsBlock144() {
    sim->reader.remove_rf();
    placeCard(MifareClassic::Size::k4K);
    auto dlg = open<vexa::demo::M1CardDlg>();
    press(dlg.get(), 1051);
    QCOMPARE(child<QLineEdit>(dlg.get(), 1042)->text(), QStringLiteral("A1B2C3D4"));
    QCOMPARE(child<QLineEdit>(dlg.get(), 1044)->text(), QStringLiteral("其他"));
    type(dlg.get(), 1026, QStringLiteral("33"));
    press(dlg.get(), 1053);
    press(dlg.get(), 1054);
    // Comparing the whole list also proves that no other block was read on the way.
    QCOMPARE(blocksRead(), std::vector<int>{144});
    QCOMPARE(child<QLineEdit>(dlg.get(), 1038)->text(), hex(144));
    QCOMPARE(logOf(dlg.get(), 1068), QStringLiteral("读数据成功!\r\n认证成功!\r\n寻卡片成功!\r\n"));
    vexa_test::SaveScreenshot(dlg.get(), QStringLiteral("demo_m1card"));
  }

  // Blanks are dropped and digits after the twelfth ignored, but too few digits get the message
  // for illegal characters, not one about length. The row "empty" holds two blanks, which count as
  // no key at all. Success ends with a line break, the error messages do not.
  void cardDialogKeyTexts_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("box");
    QTest::newRow("blanks between pairs") << "FF FF FF FF FF FF"
                                          << "认证成功!\r\n";
    QTest::newRow("14 digits: first 12") << "FFFFFFFFFFFF12"
                                         << "认证成功!\r\n";
    QTest::newRow("10 digits") << "FFFFFFFFFF"
                               << "认证的密码含非法字符!";
    QTest::newRow("illegal digit") << "FFFFFFFFFFFG"
                                   << "认证的密码含非法字符!";
    QTest::newRow("empty") << "  "
                           << "认证的密码不能为空!";
  }
  void cardDialogKeyTexts() {
    QFETCH(QString, key);
    QFETCH(QString, box);
    auto dlg = open<vexa::demo::M1CardDlg>();
    press(dlg.get(), 1051);
    // Removes the line logged by the card search, so that the box holds the result of the
    // authentication alone. The frames are cleared below for the same reason.
    child<QPlainTextEdit>(dlg.get(), 1068)->clear();
    type(dlg.get(), 1028, key);
    sim->reader.clear_frames();
    press(dlg.get(), 1053);
    QCOMPARE(logOf(dlg.get(), 1068), box);
    if (!box.startsWith(QStringLiteral("认证成功"))) {
      QVERIFY(sim->reader.frames().empty());  // nothing sent
      // Focus changes may need the event loop to run, hence the waiting form of the comparison.
      QTRY_COMPARE(QApplication::focusWidget(), child<QWidget>(dlg.get(), 1028));
      // An illegal key is selected whole, ready to be typed over. In the row "empty" the two
      // blanks stay unselected.
      QCOMPARE(child<QLineEdit>(dlg.get(), 1028)->selectedText(),
               box.contains(QStringLiteral("非法")) ? key : QString());
    }
  }

  // The last column tells whether the refused text ends up selected, which happens for illegal
  // content but not for empty fields. Data of the wrong length counts as illegal content. The
  // three value buttons share field 1061, yet each has its own message.
  void cardDialogInputErrors_data() {
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("selected");
    QTest::newRow("sector empty") << 1026 << "" << 1054 << "扇区号不能为空!" << false;
    QTest::newRow("block empty") << 1027 << " " << 1033 << "块地址不能为空!" << false;
    QTest::newRow("data empty") << 1040 << "" << 1055 << "写入的数据不能为空!" << false;
    QTest::newRow("data short") << 1040 << "0011" << 1055 << "写入的数据含非法字符!" << true;
    QTest::newRow("data illegal") << 1040 << QString(31, QLatin1Char('0')) + "X" << 1055
                                  << "写入的数据含非法字符!" << true;
    QTest::newRow("write value empty") << 1061 << "" << 1035 << "写入的数值不能为空!" << false;
    QTest::newRow("increment empty") << 1061 << "" << 1046 << "增加的数值不能为空!" << false;
    QTest::newRow("decrement empty") << 1061 << "" << 1050 << "减少的数值不能为空!" << false;
  }
  // No card search comes before the press, and still the input message appears: the fields are
  // checked before anything goes to the reader.
  void cardDialogInputErrors() {
    QFETCH(int, field);
    QFETCH(QString, text);
    QFETCH(int, button);
    QFETCH(QString, box);
    QFETCH(bool, selected);
    auto dlg = open<vexa::demo::M1CardDlg>();
    child<QPlainTextEdit>(dlg.get(), 1068)->setPlainText(QStringLiteral("old"));
    type(dlg.get(), field, text);
    sim->reader.clear_frames();
    press(dlg.get(), button);
    QCOMPARE(logOf(dlg.get(), 1068), box);  // replaces the box, no line break
    QVERIFY(sim->reader.frames().empty());
    QTRY_COMPARE(QApplication::focusWidget(), child<QWidget>(dlg.get(), field));
    QCOMPARE(child<QLineEdit>(dlg.get(), field)->hasSelectedText(), selected && !text.isEmpty());
  }

  // One search and one authentication of sector 1 serve all the value operations that follow. Each
  // change is read back with button 1033, and the results build on each other: 0 + 100 = 100, then
  // 100 - 30 = 70.
  void cardDialogValues() {
    auto dlg = open<vexa::demo::M1CardDlg>();
    type(dlg.get(), 1026, QStringLiteral("1"));
    type(dlg.get(), 1027, QStringLiteral("1"));  // block 5
    press(dlg.get(), 1051);
    press(dlg.get(), 1053);
    // The value is stored in 32 bits and shown without a sign, so -1 reads back as 2^32 - 1 =
    // 4294967295.
    type(dlg.get(), 1061, QStringLiteral("-1"));
    press(dlg.get(), 1035);
    QVERIFY(logOf(dlg.get(), 1068).startsWith(QStringLiteral("写值块成功!\r\n")));
    QVERIFY(MifareClassic::is_value_block(card->block(5)));
    press(dlg.get(), 1033);
    QCOMPARE(child<QLineEdit>(dlg.get(), 1059)->text(), QStringLiteral("4294967295"));

    type(dlg.get(), 1061, QStringLiteral("abc"));  // letters count as 0
    press(dlg.get(), 1035);
    press(dlg.get(), 1033);
    QCOMPARE(child<QLineEdit>(dlg.get(), 1059)->text(), QStringLiteral("0"));
    type(dlg.get(), 1061, QStringLiteral("100"));
    press(dlg.get(), 1046);
    press(dlg.get(), 1033);
    QCOMPARE(child<QLineEdit>(dlg.get(), 1059)->text(), QStringLiteral("100"));
    type(dlg.get(), 1061, QStringLiteral("30"));
    press(dlg.get(), 1050);
    press(dlg.get(), 1033);
    QCOMPARE(child<QLineEdit>(dlg.get(), 1059)->text(), QStringLiteral("70"));
    QVERIFY(logOf(dlg.get(), 1068).startsWith(QStringLiteral("读值块成功!\r\n减值操作成功!\r\n")));

    // Unlike the value operations, halting leaves its own line alone in the box, so the whole text
    // can be compared.
    press(dlg.get(), 1064);
    QCOMPARE(logOf(dlg.get(), 1068), QStringLiteral("中止成功!\r\n"));
    press(dlg.get(), 1054);  // the halted card answers no more
    QCOMPARE(logOf(dlg.get(), 1068).section(QStringLiteral("\r\n"), 0, 0),
             QStringLiteral("读数据失败，错误号：-0x0103."));
    QVERIFY(child<QLineEdit>(dlg.get(), 1038)->text().isEmpty());
  }

  // Authentication and reading are still tried after the search has failed, so one press logs
  // three lines, the read on top.
  void singleBlockReadWithNoCardLogsAllThreeFailures() {
    sim->reader.remove_rf();
    auto dlg = open<vexa::demo::M1TestDlg>();
    // Old text in the data field shows that a failed read empties it.
    child<QLineEdit>(dlg.get(), 1038)->setText(QStringLiteral("stale"));
    press(dlg.get(), 1054);
    const QStringList lines = logOf(dlg.get(), 1068).split(QStringLiteral("\r\n"));
    // Three lines give four pieces, because the text ends with a line break and split returns the
    // empty rest.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QStringLiteral("读数据失败，错误号：-0x0101."));
    QCOMPARE(lines[1], QStringLiteral("认证失败，错误号：-0x0101."));
    QCOMPARE(lines[2], QStringLiteral("寻卡片失败，错误号：-0x0101."));  // no card in the field
    QVERIFY(child<QLineEdit>(dlg.get(), 1038)->text().isEmpty());
  }

  // Sector and block are left as the dialog presets them, which leads to block 8. One press finds
  // the card, authenticates and writes.
  void singleBlockWriteAndReadBack() {
    auto dlg = open<vexa::demo::M1TestDlg>();
    type(dlg.get(), 1040, QStringLiteral("00112233445566778899AABBCCDDEEFF"));
    press(dlg.get(), 1055);
    QCOMPARE(logOf(dlg.get(), 1068),
             QStringLiteral("写数据成功!\r\n认证成功!\r\n寻卡片成功,序列号：A1B2C3D4!\r\n"));
    // Checked in the card's memory first, so the read through the dialog below is compared with
    // bytes already known to be right.
    QCOMPARE(hex(8), QStringLiteral("00112233445566778899AABBCCDDEEFF"));
    press(dlg.get(), 1054);
    QCOMPARE(child<QLineEdit>(dlg.get(), 1038)->text(), hex(8));
  }

  // Here the messages end with a line break, unlike the input errors of M1CardDlg.
  void singleBlockInputErrors_data() {
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("box");
    QTest::newRow("sector") << 1026 << "" << 1054 << "扇区号不能为空!\r\n";
    QTest::newRow("block") << 1027 << "" << 1055 << "块地址不能为空!\r\n";
    QTest::newRow("key empty") << 1028 << "" << 1054 << "认证的密码不能为空!\r\n";
    QTest::newRow("key illegal") << 1028 << "FFFFFFFFFFXX" << 1054 << "认证的密码含非法字符!\r\n";
    QTest::newRow("data empty") << 1040 << "" << 1055 << "写入的数据不能为空!\r\n";
    QTest::newRow("data illegal") << 1040 << "Z" << 1055 << "写入的数据含非法字符!\r\n";
  }
  void singleBlockInputErrors() {
    QFETCH(int, field);
    QFETCH(QString, text);
    QFETCH(int, button);
    QFETCH(QString, box);
    auto dlg = open<vexa::demo::M1TestDlg>();
    child<QPlainTextEdit>(dlg.get(), 1068)->setPlainText(QStringLiteral("old"));
    type(dlg.get(), field, text);
    sim->reader.clear_frames();
    press(dlg.get(), button);
    QCOMPARE(logOf(dlg.get(), 1068), box);
    QVERIFY(sim->reader.frames().empty());
    QTRY_COMPARE(QApplication::focusWidget(), child<QWidget>(dlg.get(), field));
  }

  // The preset range covers sector 1 alone, blocks 4 to 7. The expected text is built from the top
  // down: the end line, blocks 3 to 0, then the card search that came first.
  void readTestOfSectorOne() {
    auto dlg = open<vexa::demo::M1TestDlg>();
    QSignalSpy finished(dlg.get(), &vexa::demo::M1TestDlg::rangeTestFinished);
    press(dlg.get(), 1178);
    // The signal has already arrived when press returns, so the log can be compared without
    // waiting.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(blocksRead(), (std::vector<int>{4, 5, 6, 7}));
    QString expected = QStringLiteral("测试结束!请移开卡片!\r\n");
    for (int i = 3; i >= 0; --i) {
      QString data = hex(4 + i);
      // hex takes the stored trailer with its key, while the card answers zeros for those 6 bytes,
      // so the first 12 digits are replaced.
      if (i == 3) data.replace(0, 12, QString(12, QLatin1Char('0')));  // key A never reads back
      expected += QStringLiteral("第 1扇区 %1块--读出的数据为：%2\r\n").arg(i).arg(data);
    }
    expected += QStringLiteral("寻卡片成功,序列号：A1B2C3D4!\r\n");
    QCOMPARE(logOf(dlg.get(), 1068), expected);
    vexa_test::SaveScreenshot(dlg.get(), QStringLiteral("demo_m1test"));
  }

  // Only blocks 1 and 2 may be written: block 0 is the manufacturer's and block 3 holds the keys.
  // The last digits of the data carry the block's number, so block 2 ends in 0002. All four blocks
  // are read back all the same.
  void writeTestOfSectorZeroStampsEachBlock() {
    auto dlg = open<vexa::demo::M1TestDlg>();
    const QString block0 = hex(0), trailer = hex(3);
    child<QComboBox>(dlg.get(), 1180)->setCurrentIndex(0);
    child<QComboBox>(dlg.get(), 1144)->setCurrentIndex(0);
    press(dlg.get(), 1179);
    QCOMPARE(hex(1), QString(28, QLatin1Char('0')) + QStringLiteral("0001"));
    QCOMPARE(hex(2), QString(28, QLatin1Char('0')) + QStringLiteral("0002"));
    QCOMPARE(hex(0), block0);
    QCOMPARE(hex(3), trailer);
    QCOMPARE(blocksRead(), (std::vector<int>{0, 1, 2, 3}));
    int writes = 0;
    // Each comparison adds 0 or 1, and the size is checked before the first two bytes are looked
    // at.
    for (const auto &f : sim->reader.frames()) writes += f.size() > 1 && f[0] == 0xC1 && f[1] == 0x47;
    QCOMPARE(writes, 2);
    const QString log = logOf(dlg.get(), 1068);
    QVERIFY(log.contains(QStringLiteral("第 0扇区 1块--写数据成功!\r\n")));
    QVERIFY(log.contains(QStringLiteral("第 0扇区 2块--读出的数据为：%1\r\n").arg(hex(2))));
  }

  // Runs over sectors 3 and 4 after the keys of sector 3 were changed. A refused sector must cost
  // one log line, not one per block, and must not end the run.
  void writeTestGoesOnAfterAFailedSector() {
    // Sector 3 no longer opens with the transport key.
    std::array<uint8_t, 16> trailer{};
    std::copy(card->block(15).begin(), card->block(15).end(), trailer.begin());
    trailer.fill(0x11);
    // The fill overwrote the access bits between the two keys as well. They are stored along with
    // their complements, and 0x11 throughout would not be a valid setting, so the usual transport
    // values go back in.
    trailer[6] = 0xFF, trailer[7] = 0x07, trailer[8] = 0x80, trailer[9] = 0x69;
    card->set_block(15, trailer);
    auto dlg = open<vexa::demo::M1TestDlg>();
    child<QComboBox>(dlg.get(), 1180)->setCurrentIndex(3);
    child<QComboBox>(dlg.get(), 1144)->setCurrentIndex(4);
    press(dlg.get(), 1179);
    const QString log = logOf(dlg.get(), 1068);
    // Once for sector 3; the test goes on with sector 4, where the card, left
    // unselected by the refusal (as a real card is), refuses again.
    QCOMPARE(log.count(QStringLiteral("第 3扇区")), 1);
    QVERIFY2(log.contains(QStringLiteral("\r\n第 3扇区 0块--认证失败，错误号：-0x0104.\r\n")),
             qPrintable(log));
    QVERIFY(log.contains(QStringLiteral("第 4扇区 0块--")));
    QVERIFY(log.startsWith(QStringLiteral("测试结束!请移开卡片!\r\n")));
  }

  // The card is searched before the data is checked, so even a refusal stands above a search line.
  // A start above the end tests no sector but still ends normally. The illegal data has 27 + 5 =
  // 32 digits, so it is refused for the Q and not for its length.
  void rangeTestEdges_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("box");
    QTest::newRow("start above end") << 5 << 2 << QString(32, QLatin1Char('0'))
                                     << "测试结束!请移开卡片!\r\n寻卡片成功,序列号：A1B2C3D4!\r\n";
    // Too short for 32 digits: refused instead of writing undefined bytes.
    QTest::newRow("short data") << 1 << 1 << "00112233"
                                << "写入的数据不足32位!\r\n寻卡片成功,序列号：A1B2C3D4!\r\n";
    QTest::newRow("empty data") << 1 << 1 << " "
                                << "写入的数据不能为空!\r\n寻卡片成功,序列号：A1B2C3D4!\r\n";
    QTest::newRow("illegal data") << 1 << 1 << QString(27, QLatin1Char('0')) + "Q1234"
                                  << "写入的数据含非法字符!\r\n寻卡片成功,序列号：A1B2C3D4!\r\n";
  }
  void rangeTestEdges() {
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(QString, data);
    QFETCH(QString, box);
    auto dlg = open<vexa::demo::M1TestDlg>();
    child<QComboBox>(dlg.get(), 1180)->setCurrentIndex(start);
    child<QComboBox>(dlg.get(), 1144)->setCurrentIndex(end);
    type(dlg.get(), 1040, data);
    // Block 4 is the first block of sector 1, the one the rows with bad data aim at.
    const QString before = hex(4);
    press(dlg.get(), 1179);
    QCOMPARE(logOf(dlg.get(), 1068), box);
    QCOMPARE(hex(4), before);
  }

  void rangeTestWithoutCardShowsTheOldTextTwice() {
    sim->reader.remove_rf();
    auto dlg = open<vexa::demo::M1TestDlg>();
    child<QPlainTextEdit>(dlg.get(), 1068)->setPlainText(QStringLiteral("old"));
    press(dlg.get(), 1178);
    // The whole text is compared, so the repeated old text and the missing break at its end both
    // count.
    QCOMPARE(logOf(dlg.get(), 1068),
             QStringLiteral("寻卡片失败，错误号：-0x0101.请重新放置卡片!\r\nold\r\nold"));
  }

  // Sectors 0 to 15 make 16 * 4 = 64 blocks. Holding the clock freezes the run inside the library,
  // so the dialog can be looked at in the middle of it.
  void rangeTestStoppedHalfway() {
    sim->reader.remove_rf();
    placeCard(MifareClassic::Size::k4K);
    auto dlg = open<vexa::demo::M1TestDlg>();
    child<QComboBox>(dlg.get(), 1180)->setCurrentIndex(0);
    child<QComboBox>(dlg.get(), 1144)->setCurrentIndex(15);
    QSignalSpy finished(dlg.get(), &vexa::demo::M1TestDlg::rangeTestFinished);
    clock->holdAfterTicks(60);  // somewhere in the middle of the 64 blocks
    // A plain click, because the run cannot finish until the clock is released below.
    QTest::mouseClick(child<QPushButton>(dlg.get(), 1178), Qt::LeftButton);
    QTRY_VERIFY(clock->held());
    // The dialog is live meanwhile: progress shown, Stop usable, other tests refused.
    auto *stop = dlg->findChild<QPushButton *>(QStringLiteral("stopButton"));
    QTRY_VERIFY(dlg->findChild<QProgressBar *>(QStringLiteral("progressBar"))->value() > 0);
    QVERIFY(stop->isEnabled());
    QVERIFY(!child<QPushButton>(dlg.get(), 1179)->isEnabled());
    vexa_test::SaveScreenshot(dlg.get(), QStringLiteral("demo_m1test_running"));
    // Stop is clicked while the clock is still held, so the request is in place before the run can
    // start another block.
    QTest::mouseClick(stop, Qt::LeftButton);
    clock->release();
    QTRY_COMPARE(finished.count(), 1);
    const QString log = logOf(dlg.get(), 1068);
    QVERIFY(log.startsWith(QStringLiteral("测试结束!请移开卡片!\r\n测试已停止!\r\n")));
    const int blocks = log.count(QStringLiteral("读出的数据为"));
    // At least one block must have been read, or the run was never under way, and fewer than 64,
    // or Stop had no effect.
    QVERIFY2(blocks > 0 && blocks < 64, qPrintable(QString::number(blocks)));
    QCOMPARE(int(blocksRead().size()), blocks);  // the block in progress was finished, no more
    QVERIFY(!stop->isEnabled());
    QTRY_VERIFY(child<QPushButton>(dlg.get(), 1179)->isEnabled());
  }
};

// Supplies main with a QApplication, which widgets need. The moc file is included after it because
// the Q_OBJECT class is declared in this source file.
QTEST_MAIN(DemoMifareTest)
#include "demo_mifare_test.moc"
