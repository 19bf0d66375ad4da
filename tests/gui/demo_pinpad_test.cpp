// The Demo's PIN pad dialogs against the virtual reader's pad on USB, on a
// clock that moves only when the library waits; the data panel without a reader.
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include "DemoHarness.h"
#include "DeviceWorker.h"
#include "PinPadDlg.h"
#include "Screenshot.h"
#include "vexdrv.h"

using vexa_test::child;
using vexa_test::logOf;

// Each test works on one PinPadDlg that init builds anew and cleanup destroys. The small helpers
// pass control ids on to the fixture, and the tests compare the log box and fields with the state
// of the virtual pad and the frames the reader received. Actions of the person at the pad are
// queued before the button that starts the entry is pressed. The data panel encrypts without the
// reader, so it is also tried with the reader gone and while a PIN entry is waiting.
class DemoPinPadTest : public vexa_test::DialogFixture {
  Q_OBJECT
  std::unique_ptr<vexa::demo::PinPadDlg> dlg;

  // This and type below look up dlg at each call, so they keep working after a test has put
  // another dialog in its place.
  void press(int control) { DialogFixture::press(dlg.get(), control); }
  void type(int control, const QString &text) { DialogFixture::type(dlg.get(), control, text); }
  QString box() { return logOf(dlg.get(), 1144); }
  // An input error: its message alone in the box, the focus on its field, nothing sent.
  void refused(int button, const QString &message, int field) {
    // Forgets frames from earlier steps, so that the check at the end speaks for this press alone.
    sim->reader.clear_frames();
    child<QPlainTextEdit>(dlg.get(), 1144)->setPlainText(QStringLiteral("old"));
    press(button);
    QCOMPARE(box(), message);
    QTRY_COMPARE(QApplication::focusWidget(), child<QWidget>(dlg.get(), field));
    QVERIFY(sim->reader.frames().empty());
  }

 private slots:
  void init() {
    openReader();
    set_kb_type(1);
    // The dialog is given the worker and the handle, so both have to exist by now.
    dlg = std::make_unique<vexa::demo::PinPadDlg>(*worker, handle);
    dlg->show();
  }
  // Unlike a local dialog, the member outlives the test function, so it is destroyed by hand, and
  // before the reader it works with is closed.
  void cleanup() {
    dlg.reset();
    closeReader();
  }

  // The values sit on both sides of each limit: 5 and 6, 255 and 256.
  void timeoutRange_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("sent");  // -1: refused
    QTest::newRow("5") << "5" << -1;
    QTest::newRow("6") << "6" << 6;
    QTest::newRow("255") << "255" << 255;
    QTest::newRow("256") << "256" << -1;
    QTest::newRow("empty") << "" << -1;
  }
  void timeoutRange() {
    QFETCH(QString, text);
    QFETCH(int, sent);
    type(1029, text);
    if (sent < 0) {
      refused(1151, QStringLiteral("超时时间错误(6-255)!\r\n"), 1029);
      QCOMPARE(child<QLineEdit>(dlg.get(), 1029)->selectedText(), text);
      // The pad still has the 30 seconds it started with, so the refused value did not reach it.
      QCOMPARE(sim->reader.pinpad().timeout_s(), uint8_t(30));
    } else {
      press(1151);
      QVERIFY(box().startsWith(QStringLiteral("设置密码键盘超时时间成功!\r\n")));
      QCOMPARE(int(sim->reader.pinpad().timeout_s()), sent);
    }
  }

  // 1 and 14 are the limits and are accepted, 0 and 15 lie just outside.
  void pinLengthRange_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("sent");
    QTest::newRow("0") << "0" << -1;
    QTest::newRow("15") << "15" << -1;
    QTest::newRow("14") << "14" << 14;
    QTest::newRow("1") << "1" << 1;
  }
  void pinLengthRange() {
    QFETCH(QString, text);
    QFETCH(int, sent);
    type(1095, text);
    if (sent < 0) {
      refused(1152, QStringLiteral("密码长度错误(1-14)!\r\n"), 1095);
    } else {
      press(1152);
      QVERIFY(box().startsWith(QStringLiteral("设置密码长度成功!\r\n")));
      QCOMPARE(int(sim->reader.pinpad().pin_length()), sent);
    }
  }

  void digitsOnlyFields() {
    auto *timeout = child<QLineEdit>(dlg.get(), 1029);
    timeout->clear();
    // Typed key by key, because setText would bypass a validator. The letter is dropped and the
    // digits around it stay.
    QTest::keyClicks(timeout, QStringLiteral("1a2"));
    QCOMPARE(timeout->text(), QStringLiteral("12"));
  }

  // Item 0 is DES with 16 digits, item 1 3DES with 32. Going back to item 0 fills in the repeated
  // pattern, not the main key the dialog opened with.
  void algorithmChangeFillsTheKeys() {
    auto *algorithm = child<QComboBox>(dlg.get(), 1150);
    QCOMPARE(child<QLineEdit>(dlg.get(), 1025)->text(), QStringLiteral("E5B7D9F1A3C60824"));
    algorithm->setCurrentIndex(1);
    QCOMPARE(child<QLineEdit>(dlg.get(), 1025)->text(), QStringLiteral("7E7E7E7E7E7E7E7E7E7E7E7E7E7E7E7E"));
    QCOMPARE(child<QLineEdit>(dlg.get(), 1026)->text(), QStringLiteral("9D9D9D9D9D9D9D9D9D9D9D9D9D9D9D9D"));
    QCOMPARE(child<QLineEdit>(dlg.get(), 1025)->maxLength(), 32);
    algorithm->setCurrentIndex(0);
    QCOMPARE(child<QLineEdit>(dlg.get(), 1025)->text(), QStringLiteral("7E7E7E7E7E7E7E7E"));
    QCOMPARE(child<QLineEdit>(dlg.get(), 1026)->maxLength(), 16);
  }

  void keyLengthRules() {
    // 3DES with a 16-digit main key: refused, and the field then takes 32 characters.
    auto *mainKey = child<QLineEdit>(dlg.get(), 1025);
    child<QComboBox>(dlg.get(), 1150)->setCurrentIndex(1);
    // Choosing 3DES has already raised the limit, so it is lowered by hand to see the refusal
    // raise it to 32 again.
    mainKey->setMaxLength(16);
    type(1025, QStringLiteral("1122334455667788"));
    refused(1154, QStringLiteral("输入的主密钥长度错误，3DES加密，密钥长度为32!\r\n"), 1025);
    QCOMPARE(mainKey->maxLength(), 32);
    // Four groups of 8 digits and three blanks make 35 characters, of which the field keeps 32.
    type(1025, QStringLiteral("11223344 55667788 99AABBCC DDEEFF00"));
    QCOMPARE(mainKey->text().size(), 32);  // blanks count against the limit
    type(1025, QStringLiteral("112233445566778899AABBCCDDEEFF00"));
    press(1154);
    QVERIFY(box().startsWith(QStringLiteral("下载主密钥成功!\r\n")));
    QCOMPARE(sim->reader.pinpad().main_key(0)->algorithm, uint8_t(1));

    child<QComboBox>(dlg.get(), 1150)->setCurrentIndex(0);
    type(1026, QStringLiteral("1122"));
    refused(1153, QStringLiteral("输入的工作密钥长度错误，DES加密，密钥长度为16!\r\n"), 1026);
    // A single blank counts as an empty key, so the message is not the one about length.
    type(1026, QStringLiteral(" "));
    refused(1153, QStringLiteral("工作密钥不能为空!\r\n"), 1026);
    type(1025, QString());
    refused(1154, QStringLiteral("主密钥不能为空!\r\n"), 1025);
  }

  // The timeout and the PIN length are set first. Each entry uses up one queued action: the first
  // types a PIN, the second cancels, and the cancelled one must also empty the field that still
  // shows the first PIN.
  void pinEntryInClearWithThePromptChosen() {
    press(1151);
    press(1152);
    sim->reader.pinpad().queue({vexsim::MemberAction::type_pin, "123456", 2000});
    child<QComboBox>(dlg.get(), 1128)->setCurrentIndex(1);
    press(1142);
    QCOMPARE(child<QLineEdit>(dlg.get(), 1028)->text(), QStringLiteral("123456"));
    QVERIFY(box().startsWith(QStringLiteral("获取输入的密码成功!\r\n")));
    QCOMPARE(sim->reader.pinpad().last_prompt, std::string("enter PIN again"));  // tone 2

    sim->reader.pinpad().queue({vexsim::MemberAction::cancel, "", 500});
    press(1142);
    QVERIFY(child<QLineEdit>(dlg.get(), 1028)->text().isEmpty());
    QVERIFY(box().startsWith(QStringLiteral("获取输入的密码错误，错误号：-0x0120.\r\n")));  // cancelled
  }

  // 11 digits are one too few. An encrypted entry also needs the keys in place, so the main key is
  // loaded first, then the working key, and then both are activated; the log shows these three in
  // reverse.
  void encryptedPinEntryCardNumber() {
    type(1066, QStringLiteral("83322446156"));
    refused(1156, QStringLiteral("输入的卡号长度错误，卡号长度为12!\r\n"), 1066);
    type(1066, QString());
    refused(1156, QStringLiteral("卡号不能为空!\r\n"), 1066);
    press(1151);
    press(1152);
    press(1154);
    press(1153);
    press(1062);
    QVERIFY(box().startsWith(
        QStringLiteral("激活主密钥工作密钥成功!\r\n更新工作密钥成功!\r\n下载主密钥成功!\r\n")));
    type(1066, QStringLiteral("833224461565"));
    sim->reader.pinpad().queue({vexsim::MemberAction::type_pin, "123456", 1000});
    press(1156);
    QVERIFY2(box().startsWith(QStringLiteral("获取输入的密码成功!\r\n")), qPrintable(box()));
    // 16 digits are the 8 bytes of one encrypted PIN block.
    QCOMPARE(child<QLineEdit>(dlg.get(), 1023)->text().size(), 16);
    const auto &f = sim->reader.frames().back();  // the card number travels as its 6 bytes
    // Two digits to a byte: 833224461565 becomes 83 32 24 46 15 65. Its place in the frame is left
    // open, so the bytes are searched for.
    const std::vector<uint8_t> card = {0x83, 0x32, 0x24, 0x46, 0x15, 0x65};
    QVERIFY(std::search(f.begin(), f.end(), card.begin(), card.end()) != f.end());
    vexa_test::SaveScreenshot(dlg.get(), QStringLiteral("demo_pinpad"));
  }

  void dataPanelWithoutAReader_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("encrypted");
    // D3DES validation sets (single key; double-length key, EDE).
    QTest::newRow("DES") << "0123456789ABCDEF"
                         << "0123456789ABCDE7"
                         << "C95744256A5ED31D";
    QTest::newRow("3DES") << "0123456789ABCDEF FEDCBA9876543210"
                          << "0123456789ABCDE7"
                          << "7F1D0A77826B8AFF";
  }
  // The reader is unplugged and its handle closed, yet both directions must work: the data is
  // encrypted, and the result is then decrypted back to the start. The blank in the double-length
  // key is ignored.
  void dataPanelWithoutAReader() {
    QFETCH(QString, key);
    QFETCH(QString, data);
    QFETCH(QString, encrypted);
    sim->usb.set_present(false);
    close_device(handle);
    type(1031, key);
    type(1030, data);
    press(1143);
    QCOMPARE(child<QLineEdit>(dlg.get(), 1032)->text(), encrypted);
    type(1030, encrypted);
    press(1157);
    QCOMPARE(child<QLineEdit>(dlg.get(), 1032)->text(), data);
    QVERIFY(box().isEmpty());  // nothing logged
  }

  // While the entry is held inside the library, the other PIN button is disabled but the data
  // panel stays usable.
  void dataPanelWorksWhileAPinEntryWaits() {
    press(1151);
    press(1152);
    sim->reader.pinpad().queue({vexsim::MemberAction::type_pin, "123456", 1000});
    clock->holdAfterTicks(1);  // the entry stops inside the library until released
    QTest::mouseClick(child<QPushButton>(dlg.get(), 1142), Qt::LeftButton);
    QTRY_VERIFY(clock->held());
    QVERIFY(!child<QPushButton>(dlg.get(), 1156)->isEnabled());
    type(1031, QStringLiteral("0123456789ABCDEF"));
    type(1030, QStringLiteral("0123456789ABCDE7"));
    QTest::mouseClick(child<QPushButton>(dlg.get(), 1143), Qt::LeftButton);
    // Compared at once, without waiting: the panel does its work during the click and does not
    // queue behind the entry.
    QCOMPARE(child<QLineEdit>(dlg.get(), 1032)->text(), QStringLiteral("C95744256A5ED31D"));
    QVERIFY(worker->busy());  // the entry still waits
    clock->release();
    QTRY_VERIFY(!worker->busy());
    QCOMPARE(child<QLineEdit>(dlg.get(), 1028)->text(), QStringLiteral("123456"));
  }

  // Item 1 comes first because the dialog starts on item 0, so that both calls of setCurrentIndex
  // are real changes.
  void choosingTheChosenAlgorithmAgainRestoresItsKeys() {
    auto *algorithm = child<QComboBox>(dlg.get(), 1150);
    for (int item : {1, 0}) {
      algorithm->setCurrentIndex(item);
      type(1025, QStringLiteral("11"));
      type(1026, QStringLiteral("22"));
      // Emitted by hand, since setCurrentIndex does not send activated, and picking the current
      // item again changes no index.
      emit algorithm->activated(item);  // the user picks the same item from the list
      const int digits = item == 1 ? 32 : 16;
      // The pattern is two digits long, so 32 digits take 16 repeats.
      QCOMPARE(child<QLineEdit>(dlg.get(), 1025)->text(), QStringLiteral("7E").repeated(digits / 2));
      QCOMPARE(child<QLineEdit>(dlg.get(), 1026)->text(), QStringLiteral("9D").repeated(digits / 2));
    }
  }

  // Data shorter than a block is filled up with zeros to 8 bytes, and only as many bytes of the
  // result are shown as were entered: 3 bytes in, 6 digits out.
  void dataPanelLengths() {
    type(1031, QStringLiteral("0123456789ABCDEF"));
    type(1030, QStringLiteral("010203"));
    press(1143);
    uint8_t k[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, d[8] = {1, 2, 3}, out[8] = {};
    des_encrypt(k, d, 8, out);
    QCOMPARE(child<QLineEdit>(dlg.get(), 1032)->text(),
             QString::fromLatin1(QByteArray(reinterpret_cast<char *>(out), 3).toHex().toUpper()));

    // 34 digits are 17 bytes, one more than allowed.
    type(1030, QString(34, QLatin1Char('0')));
    refused(1143, QStringLiteral("最多只能输入16个字节的数据!\r\n"), 1030);
    type(1030, QStringLiteral("0G"));
    refused(1143, QStringLiteral("输入的数据含非法字符!\r\n"), 1030);
    type(1030, QString());
    refused(1143, QStringLiteral("数据不能为空!\r\n"), 1030);
    type(1031, QStringLiteral("0123"));
    refused(1143, QStringLiteral("输入的密钥长度错误，密钥长度为16或32!\r\n"), 1031);
    // 16 characters pass the length check, so it is the X that gets this key refused.
    type(1031, QStringLiteral("0123456789ABCDEX"));
    refused(1157, QStringLiteral("输入的密钥含非法字符!\r\n"), 1031);
  }

  // For an empty key InnerPinPadDlg leaves out the exclamation mark when decrypting, but not when
  // encrypting. The texts are compared in full so that this stays as it is.
  void emptyDecryptionKeyIsTheOneDifference() {
    type(1031, QString());
    refused(1157, QStringLiteral("密钥不能为空!\r\n"), 1031);
    refused(1143, QStringLiteral("密钥不能为空!\r\n"), 1031);
    // The new dialog is complete before the assignment destroys the old one. From here on the
    // helpers act on the new one.
    dlg = std::make_unique<vexa::demo::InnerPinPadDlg>(*worker, handle);
    dlg->show();
    type(1031, QString());
    refused(1157, QStringLiteral("密钥不能为空\r\n"), 1031);
    refused(1143, QStringLiteral("密钥不能为空!\r\n"), 1031);
  }
};

// This file gets a main of its own, so it has to be built as a separate program from the Mifare
// tests.
QTEST_MAIN(DemoPinPadTest)
#include "demo_pinpad_test.moc"
