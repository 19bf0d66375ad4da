// The Demo's dialogs for the reader's own units: its EEPROM, its display and
// the 2.4 GHz card unit, against the virtual reader on USB.
#include <iconv.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QTest>
#include <array>

#include "DemoHarness.h"
#include "DeviceWorker.h"
#include "EepromDlg.h"
#include "Gb2312Text.h"
#include "LcdDlg.h"
#include "LcdPreview.h"
#include "RecordingMessageBoxes.h"
#include "Screenshot.h"
#include "TelecomCardDlg.h"
#include "vexdrv.h"
#include "vexdrv_linux.h"

using vexa_test::child;
using vexa_test::logOf;

// The dialog tests open a dialog on the fixture's `worker` and `handle`, fill and press its
// controls by number, then look at the outcome from several sides: the dialog's log and fields,
// the recorded message boxes, and the frames and state of the virtual reader in `sim`. Frames pile
// up as commands are sent, so a test that counts them clears them just before the press it is
// about. The display tests also read the preview's painted picture back, and one test checks the
// GB2312 conversion with no dialog at all.
class DemoReaderUnitsTest : public vexa_test::DialogFixture {
  Q_OBJECT
  std::unique_ptr<vexa_test::RecordingMessageBoxes> boxes;

  // The display pixels the preview paints lit, read back from its picture.
  static std::vector<bool> previewPixels(vexa::demo::LcdPreview *preview) {
    // One sample is taken per display pixel, at the centre of its painted square, so edges between
    // squares don't matter. The result is row by row: pixel (x, y) is at y * 128 + x, which the
    // tests below index directly.
    const QImage shot = preview->grab().toImage();
    std::vector<bool> lit;
    for (int y = 0; y < vexa::demo::LcdPreview::kHeight; ++y)
      for (int x = 0; x < vexa::demo::LcdPreview::kWidth; ++x)
        lit.push_back(shot.pixelColor(vexa::demo::LcdPreview::pixelRect(x, y).center()).lightness() < 100);
    return lit;
  }
  // Whether the preview strikes out the cell at row and cell: red at its middle.
  static bool struck(vexa::demo::LcdPreview *preview, int row, int cell) {
    const QImage shot = preview->grab().toImage();
    // A cell is 8 pixels wide and 16 high, so row 1, cell 2 is sampled at display pixel (20, 24).
    const QPoint mid = vexa::demo::LcdPreview::pixelRect(cell * 8 + 4, row * 16 + 8).topLeft();
    const QColor c = shot.pixelColor(mid);
    // Both halves are needed: a dark pixel fails the test on red, and a pale one fails the test on
    // green.
    return c.red() > 150 && c.green() < 100;
  }
  // The LCD show commands sent (00 0C 00 00 row column cells), as row, column, cell count.
  std::vector<std::array<int, 3>> shown() {
    std::vector<std::array<int, 3>> out;
    // The size test comes first so that the row and column bytes can be indexed. A cell takes 16
    // bytes after the six of the header: 11 cells make a frame of 182 bytes, and (182 - 6) / 16
    // gives 11 back.
    for (const auto &f : sim->reader.frames())
      if (f.size() >= 6 && f[0] == 0x00 && f[1] == 0x0C) out.push_back({f[4], f[5], int(f.size() - 6) / 16});
    return out;
  }

 private slots:
  // Qt Test runs this before each test function and each data row, so the counts of recorded boxes
  // start from zero every time.
  void init() {
    openReader();
    boxes = std::make_unique<vexa_test::RecordingMessageBoxes>();
  }
  // A failed check returns from the test function at once. Closing the reader here, and not at the
  // end of the tests, lets it happen after a failure too.
  void cleanup() { closeReader(); }

  void eepromReadsWhatWasWritten() {
    // The bytes go straight into the simulated memory, so the read is checked without relying on
    // the write. Each byte holds its own address, which makes a shifted or short read visible.
    for (size_t i = 0; i < 200; ++i) sim->reader.units().eeprom[i] = uint8_t(i);
    vexa::demo::EepromDlg dlg(*worker, handle);
    dlg.show();
    press(&dlg, 1163);  // address 0, length 200
    QCOMPARE(logOf(&dlg, 1169), QStringLiteral("读数据成功!\r\n"));
    const QString read = text(&dlg, 1165);
    // The field shows a byte as two digits and a blank, so 200 bytes give 600 characters. The last
    // two, c6 and c7, are addresses 198 and 199.
    QCOMPARE(read.size(), 600);
    QVERIFY(read.startsWith(QStringLiteral("00 01 02 ")));
    QVERIFY(read.endsWith(QStringLiteral("c6 c7 ")));

    type(&dlg, 1167, QStringLiteral("10"));
    type(&dlg, 1168, QStringLiteral("2"));
    // Mixed case and a blank between the pairs are accepted: this is two bytes, as the length
    // field says.
    setText(&dlg, 1166, QStringLiteral("ab CD"));
    press(&dlg, 1164);
    // The newest line stands on top, above the one left by the read.
    QCOMPARE(logOf(&dlg, 1169), QStringLiteral("写数据成功!\r\n读数据成功!\r\n"));
    QCOMPARE(int(sim->reader.units().eeprom[10]), 0xAB);
    QCOMPARE(int(sim->reader.units().eeprom[11]), 0xCD);
    // Byte 12 still has its preset value, so the write stopped after the two bytes asked for.
    QCOMPARE(int(sim->reader.units().eeprom[12]), 12);
    press(&dlg, 1163);
    QCOMPARE(text(&dlg, 1165), QStringLiteral("ab cd "));
    vexa_test::SaveScreenshot(&dlg, QStringLiteral("demo_eeprom"));
  }

  // The rows press 1163 to read or 1164 to write, with one input at fault. `box` is the exact log
  // text expected and `focus` the control that must end up with the focus.
  void eepromInputErrors_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("length");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("focus");
    // The sum is what counts: 1 + 200 = 201 is refused, while 0 + 200 is read in full by the test
    // above.
    QTest::newRow("read address 1 length 200") << 1163 << "1"
                                               << "200"
                                               << ""
                                               << "起始地址长度加数据长度不能超过200!" << 1167;
    // Length 250 draws the message about the sum, and 301 in the next row the one about the
    // length, so the pair pins which check answers.
    QTest::newRow("read length 250") << 1163 << "0"
                                     << "250"
                                     << ""
                                     << "起始地址长度加数据长度不能超过200!" << 1167;
    QTest::newRow("read length 301") << 1163 << "0"
                                     << "301"
                                     << ""
                                     << "读数据长度输入有误(1-200)！" << 1168;
    QTest::newRow("read length 0") << 1163 << "0"
                                   << "x"
                                   << ""
                                   << "读数据长度输入有误(1-200)！" << 1168;
    // 300 + 1 is over the sum limit as well, but the address message is the one expected, so the
    // address is judged first.
    QTest::newRow("read address 300") << 1163 << "300"
                                      << "1"
                                      << ""
                                      << "数据地址输入有误！" << 1167;
    QTest::newRow("read address empty") << 1163 << " "
                                        << "1"
                                        << ""
                                        << "数据地址输入有误！" << 1167;
    QTest::newRow("write address empty") << 1164 << ""
                                         << "2"
                                         << "0011"
                                         << "数据地址输入有误!" << 1167;
    QTest::newRow("write length 301") << 1164 << "0"
                                      << "301"
                                      << "0011"
                                      << "数据长度输入有误!(1-200)" << 1168;
    // A lone blank counts as no data.
    QTest::newRow("write data empty") << 1164 << "0"
                                      << "2"
                                      << " "
                                      << "写入的数据不能为空!" << 1166;
    QTest::newRow("write three digits") << 1164 << "0"
                                        << "2"
                                        << "001"
                                        << "数据长度有误(请按照16进制格式输入数据)!\r\n"
                                        << 1168;
    QTest::newRow("write illegal") << 1164 << "0"
                                   << "2"
                                   << "00G1"
                                   << "写入的数据含非法字符!" << 1166;
    // 199 + 2 = 201, one byte past the end, although the address and the length would each pass
    // alone.
    QTest::newRow("write sum") << 1164 << "199"
                               << "2"
                               << "0011"
                               << "起始地址长度加数据长度不能超过200!" << 1167;
  }
  void eepromInputErrors() {
    QFETCH(int, button);
    QFETCH(QString, address);
    QFETCH(QString, length);
    QFETCH(QString, data);
    QFETCH(QString, box);
    QFETCH(int, focus);
    vexa::demo::EepromDlg dlg(*worker, handle);
    dlg.show();
    // With a text already in the log, the exact comparison below shows that an input error
    // replaces the log and isn't put on top of it.
    setText(&dlg, 1169, QStringLiteral("old"));
    type(&dlg, 1167, address);
    type(&dlg, 1168, length);
    setText(&dlg, 1166, data);
    // From here on, a frame can come only from the press, so an empty list proves the input was
    // refused before a command went out.
    sim->reader.clear_frames();
    press(&dlg, button);
    QCOMPARE(logOf(&dlg, 1169), box);
    QVERIFY(sim->reader.frames().empty());
    QTRY_COMPARE(QApplication::focusWidget(), child<QWidget>(&dlg, focus));
    // The message for empty data moves the focus without a check of the selection; the other
    // errors must also leave the faulty entry selected.
    if (!box.contains(QStringLiteral("不能为空"))) QVERIFY(focusSelected(&dlg, focus));
  }

  // The rows sit on both sides of one limit: column plus bytes may reach 15 but not 16. Bytes are
  // counted in GB2312, two for a Chinese character, so 密码1 is 5 and fits at column 10. The default
  // text is 11 bytes: 4 + 11 = 15 passes, 5 + 11 = 16 doesn't. At column 16 even an empty text is
  // refused.
  void lcdLengthAgainstColumn_data() {
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("column 0, 15 bytes") << "0" << QString(15, QLatin1Char('A')) << true;
    QTest::newRow("column 0, 16 bytes") << "0" << QString(16, QLatin1Char('A')) << false;
    QTest::newRow("column 10, 5 bytes") << "10"
                                        << "12345" << true;
    QTest::newRow("column 10, 6 bytes") << "10"
                                        << "123456" << false;
    QTest::newRow("column 10, two characters and a digit") << "10"
                                                           << "密码1" << true;
    QTest::newRow("column 16, empty") << "16"
                                      << "" << false;
    QTest::newRow("default text at column 4") << "4"
                                              << "请输入密码:" << true;
    QTest::newRow("default text at column 5") << "5"
                                              << "请输入密码:" << false;
  }
  void lcdLengthAgainstColumn() {
    QFETCH(QString, column);
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    vexa::demo::LcdDlg dlg(*boxes, *worker, handle);
    dlg.show();
    type(&dlg, 1176, column);
    type(&dlg, 1177, text);
    sim->reader.clear_frames();
    press(&dlg, 1178);
    if (accepted) {
      QVERIFY(boxes->shown.empty());
      const auto sent = shown();
      QCOMPARE(sent.size(), size_t(1));
      QCOMPARE(sent[0][1], column.toInt());
      // One cell is sent per GB2312 byte, not per character: 密码1 is three characters but five
      // cells.
      QCOMPARE(sent[0][2], int(vexa::demo::toGb2312(text).bytes.size()));
    } else {
      QCOMPARE(boxes->lastText(), QStringLiteral("显示的数据太长！"));
      QVERIFY(sim->reader.frames().empty());
    }
  }

  void lcdShowsTheDefaultTextAndClears() {
    vexa::demo::LcdDlg dlg(*boxes, *worker, handle);
    dlg.show();
    QCOMPARE(child<QLineEdit>(&dlg, 1177)->text(), QStringLiteral("请输入密码:"));
    // Five Chinese characters of two bytes each and a one-byte colon.
    QCOMPARE(vexa::demo::toGb2312(QStringLiteral("请输入密码:")).bytes.size(), 11);
    press(&dlg, 1178);
    QVERIFY(boxes->shown.empty());
    QVERIFY(!sim->reader.lcd().blank());
    vexa_test::SaveScreenshot(&dlg, QStringLiteral("demo_lcd"));
    press(&dlg, 1179);
    QVERIFY(sim->reader.lcd().blank());
    QVERIFY(boxes->shown.empty());
    close_device(handle);  // a failed clear shows its box
    press(&dlg, 1179);
    QCOMPARE(boxes->lastText(), QStringLiteral("清除屏幕失败！"));
  }

  // The preview is compared first with what the library renders and then with what the virtual
  // display lights after sending, so the three must agree pixel by pixel.
  void lcdPreviewIsWhatTheDisplayShows() {
    vexa::demo::LcdDlg dlg(*boxes, *worker, handle);
    dlg.show();
    auto *preview = dlg.findChild<vexa::demo::LcdPreview *>(QStringLiteral("lcdPreview"));
    QVERIFY(preview);
    type(&dlg, 1175, QStringLiteral("1"));
    type(&dlg, 1176, QStringLiteral("2"));
    type(&dlg, 1177, QStringLiteral("1中A"));
    // Taken before anything is sent. The later comparisons with the display and with the edited
    // fields all use this picture.
    const std::vector<bool> before = previewPixels(preview);

    // The library's own cells, at row 1 from cell 2 on.
    const QByteArray bytes = vexa::demo::toGb2312(QStringLiteral("1中A")).bytes;
    // The text is 1 + 2 + 1 bytes, hence four cells of 16 bytes.
    std::array<uint8_t, 4 * 16> cells{};
    QCOMPARE(vexdrv_lcd_render(2, int16_t(bytes.size()), reinterpret_cast<const uint8_t *>(bytes.constData()),
                               cells.data(), int32_t(cells.size())),
             int16_t(RS_OK));
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 128; ++x) {
        const int cell = x / 8 - 2;
        // A cell is two bands of eight bytes; a byte is a column of eight pixels with the top one
        // in the highest bit. Pixel (20, 29) is in cell 0, lower band, column 4: byte 8 + 4 = 12,
        // shifted right by 7 - 5 = 2. The tests on row and cell come first because they keep the
        // index inside `cells`.
        const bool lit = y / 16 == 1 && cell >= 0 && cell < 4 &&
                         (cells[size_t(cell * 16 + (y % 16) / 8 * 8 + x % 8)] >> (7 - y % 8) & 1);
        QVERIFY2(before[size_t(y * 128 + x)] == lit, qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
      }
    // The stem of the 1: cell 2, pixel column 4, rows 4 to 13 of the text row.
    QVERIFY(before[size_t((16 + 4) * 128 + 20)] && before[size_t((16 + 13) * 128 + 20)]);
    // The stem ends at row 13. These fixed pixels hold the glyph's place without using the
    // library's rendering, so an error common to both sides of the loop above would still show.
    QVERIFY(!before[size_t((16 + 14) * 128 + 20)]);
    QVERIFY(dlg.findChild<QLabel *>(QStringLiteral("lcdNote"))->text().isEmpty());

    // Sent, the display lights exactly the preview's pixels.
    press(&dlg, 1178);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 128; ++x)
        QCOMPARE(sim->reader.lcd().pixel(x, y), bool(before[size_t(y * 128 + x)]));

    // A field that is not a number leaves the preview where it was.
    type(&dlg, 1176, QStringLiteral("x"));
    QVERIFY(previewPixels(preview) == before);
    // A good row moves the picture even though the column was last typed as x.
    type(&dlg, 1175, QStringLiteral("0"));
    QVERIFY(previewPixels(preview) != before);
  }

  void lcdPreviewStrikesWhatWouldBeRefused() {
    vexa::demo::LcdDlg dlg(*boxes, *worker, handle);
    dlg.show();
    auto *preview = dlg.findChild<vexa::demo::LcdPreview *>(QStringLiteral("lcdPreview"));
    auto *note = dlg.findChild<QLabel *>(QStringLiteral("lcdNote"));
    type(&dlg, 1177, QStringLiteral("A€B€"));
    // € occurs twice in the text but is named once.
    QCOMPARE(note->text(), QStringLiteral("显示屏没有这些字符：€"));
    // A, then two struck cells for each €, B between them.
    const std::vector<bool> lit = previewPixels(preview);
    // Looks for a lit pixel in one cell of the top text row, using the picture taken above.
    auto cellLit = [&](int cell) {
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x)
          if (lit[size_t(y * 128 + cell * 8 + x)]) return true;
      return false;
    };
    QVERIFY(cellLit(0) && cellLit(3));
    for (int cell : {1, 2, 4, 5}) QVERIFY2(struck(preview, 0, cell), qPrintable(QString::number(cell)));
    // Cell 6 is the first one after the text, so the strikes must end with the second €.
    for (int cell : {0, 3, 6}) QVERIFY2(!struck(preview, 0, cell), qPrintable(QString::number(cell)));
    vexa_test::SaveScreenshot(&dlg, QStringLiteral("demo_lcd_refused"));

    // Too long for the column: the cells from the last allowed on are struck.
    type(&dlg, 1176, QStringLiteral("10"));
    type(&dlg, 1177, QStringLiteral("123456"));
    QCOMPARE(note->text(), QStringLiteral("显示的数据太长！"));
    // 10 + 6 = 16 is one too many: the first five characters fill cells 10 to 14 and stay plain,
    // and the sixth falls on cell 15.
    QVERIFY(!struck(preview, 0, 14));
    QVERIFY(struck(preview, 0, 15));
    type(&dlg, 1177, QStringLiteral("12345"));
    QVERIFY(note->text().isEmpty());
    QVERIFY(!struck(preview, 0, 15));
  }

  void lcdRefusesCharactersOutsideGb2312() {
    vexa::demo::LcdDlg dlg(*boxes, *worker, handle);
    dlg.show();
    type(&dlg, 1177, QStringLiteral("A€😀€"));
    sim->reader.clear_frames();
    press(&dlg, 1178);
    // The refused characters come once each, in order of first appearance. 😀 takes two QChars, so
    // it must be handled as one character to be listed whole.
    QCOMPARE(boxes->lastText(), QStringLiteral("显示屏没有这些字符：€😀"));
    QVERIFY(sim->reader.frames().empty());
    QCOMPARE(vexa::demo::toGb2312(QStringLiteral("A密")).bytes, QByteArray("A\xC3\xDC"));
    QVERIFY(!vexa::demo::toGb2312(QStringLiteral("丂")).refused.isEmpty());  // GBK, not GB2312
  }

  // Exactly GB2312's assigned pairs are accepted, as the C library's
  // converter (which the display font is built from) knows them.
  void gb2312PairsAreTheConvertersPairs() {
    // The converter writes its four bytes straight into a `char32_t`, which reads as the code
    // point on a little-endian machine.
    iconv_t cd = iconv_open("UCS-4LE", "GB2312");
    QVERIFY(cd != reinterpret_cast<iconv_t>(-1));
    // A pair that GB2312 leaves unassigned gives no character through iconv. GB18030 supplies one
    // for it, so that the refusal can be tested too.
    QStringDecoder gb("GB18030");
    QVERIFY(gb.isValid());
    int accepted = 0;
    for (int hi = 0xA1; hi <= 0xFE; ++hi)
      for (int lo = 0xA1; lo <= 0xFE; ++lo) {
        char code[] = {char(hi), char(lo)};
        char32_t unicode = 0;
        char *in = code, *out = reinterpret_cast<char *>(&unicode);
        size_t inLeft = 2, outLeft = sizeof unicode;
        // Puts the converter back in its initial state, so a pair that failed can't affect the
        // next one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // iconv moves the pointers and counts it is given, so they are set up anew for each pair.
        // A pair counts as assigned only if both of its bytes were used up.
        const bool assigned = iconv(cd, &in, &inLeft, &out, &outLeft) != size_t(-1) && inLeft == 0;
        const QString ch = assigned ? QString::fromUcs4(&unicode, 1) : gb.decode(QByteArrayView(code, 2));
        const auto text = vexa::demo::toGb2312(ch);
        QVERIFY2(text.refused.isEmpty() == assigned, qPrintable(QString::number(hi * 256 + lo, 16)));
        if (assigned) QCOMPARE(text.bytes, QByteArray(code, 2));
        accepted += assigned;
      }
    iconv_close(cd);
    // The loop only shows that the two sides agree. The total, out of 94 * 94 = 8836 pairs, also
    // pins how many the converter itself knows.
    QCOMPARE(accepted, 7445);
  }

  void lcdKeepsTheLastGoodColumn() {
    vexa::demo::LcdDlg dlg(*boxes, *worker, handle);
    dlg.show();
    type(&dlg, 1176, QStringLiteral("3"));
    type(&dlg, 1177, QStringLiteral("AB"));
    press(&dlg, 1178);
    // The bad column brings up its box, but the press still sends one show command, with the 3
    // that was last accepted.
    type(&dlg, 1176, QStringLiteral("-1"));
    sim->reader.clear_frames();
    press(&dlg, 1178);
    QCOMPARE(boxes->lastText(), QStringLiteral("请输入一个无符号整数。"));
    const auto sent = shown();
    QCOMPARE(sent.size(), size_t(1));
    QCOMPARE(sent[0][1], 3);
  }

  void telecomSendsAndRefuses() {
    vexa::demo::TelecomCardDlg dlg(*boxes, *worker, handle);
    dlg.show();
    sim->reader.clear_frames();
    setText(&dlg, 1171, QStringLiteral("  "));
    press(&dlg, 1170);
    QCOMPARE(boxes->lastText(), QStringLiteral("发送的数据不能为空!"));
    QVERIFY(sim->reader.frames().empty());
    QTRY_COMPARE(QApplication::focusWidget(), child<QWidget>(&dlg, 1171));

    // 1000 digits are 500 bytes, one more than allowed.
    setText(&dlg, 1171, QStringLiteral("00").repeated(500));
    press(&dlg, 1170);
    QCOMPARE(boxes->lastText(), QStringLiteral("发送的数据不能超过499个字节!"));
    QVERIFY(sim->reader.frames().empty());
    QVERIFY(focusSelected(&dlg, 1171));

    setText(&dlg, 1171, QStringLiteral("11 2G"));
    press(&dlg, 1170);
    QCOMPARE(boxes->lastText(), QStringLiteral("发送的数据含非法字符!"));
    QVERIFY(sim->reader.frames().empty());
    // The three refusals above are the only boxes. The count is the same at the end, so both the
    // success and the card's failure are reported in the log alone.
    QCOMPARE(boxes->shown.size(), size_t(3));

    setText(&dlg, 1171, QStringLiteral("A1 B2 C3 4"));  // odd last digit dropped
    press(&dlg, 1170);
    QCOMPARE(logOf(&dlg, 1173), QStringLiteral("发送命令成功!\r\n"));
    const auto &last = sim->reader.units().card24_last_command;
    // Only the tail of the command is compared: the seven digits typed give three whole bytes.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(last.data()), qsizetype(last.size())).right(3).toHex(),
             QByteArray("a1b2c3"));
    QVERIFY(text(&dlg, 1172).endsWith(QStringLiteral("A1B2C39000")));
    vexa_test::SaveScreenshot(&dlg, QStringLiteral("demo_telecom"));

    sim->reader.units().card24_id.clear();  // no card: the failure, the reply cleared
    press(&dlg, 1170);
    QCOMPARE(logOf(&dlg, 1173).section(QStringLiteral("\r\n"), 0, 0),
             QStringLiteral("发送命令失败，错误号：-0x0101."));
    QVERIFY(text(&dlg, 1172).isEmpty());
    QCOMPARE(boxes->shown.size(), size_t(3));
  }
};

// Supplies `main` with a QApplication, which the widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(DemoReaderUnitsTest)
#include "demo_reader_units_test.moc"
