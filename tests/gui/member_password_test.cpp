// The administrator password in VexaMember's windows: the check and change
// dialogs' rules and messages, and the close, exit, options and session paths
// of the main window that it guards (the port keeps listening until it is
// given).
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTranslator>
#include <vector>

#include "ChangePasswordDialog.h"
#include "CheckPasswordDialog.h"
#include "DeviceWorker.h"
#include "GuiApplication.h"
#include "MainWindow.h"
#include "MemberServiceFixture.h"
#include "ModalDriver.h"
#include "Ports.h"
#include "RecordingMessageBoxes.h"
#include "Screenshot.h"
#include "Widgets.h"
#include "app/SysOption.h"
#include "member/BaseMember.h"

using vexa_test::MemberService;
using vexa_test::OnNextModal;
using vexa_test::RecordingMessageBoxes;

namespace {

using vexa_test::child;

// Types `entry` into the check dialog and presses its OK button.
void answer(QDialog *d, const QString &entry) {
  auto *edit = child<QLineEdit>(d, "edtPswd");
  // A second try in the same dialog may find the refused entry still in the box; without this the
  // new text would be added to it.
  edit->clear();
  QTest::keyClicks(edit, entry);
  child<QPushButton>(d, "btnOK")->click();
}

}  // namespace

// The first two tests work on the dialogs alone, the next three on a main window that opens them.
// Dialogs opened by the window are modal and block the caller, so their answer has to be arranged
// with OnNextModal before the action that opens them.
class MemberPasswordTest : public QObject {
  Q_OBJECT
 private slots:
  // The tests close one window after another, and by default Qt asks the application to quit when
  // the last one closes.
  void initTestCase() { qApp->setQuitOnLastWindowClosed(false); }

  void checkDialog_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("right") << "qelvoz" << true;
    // Blanks around the password do not count, but the row with a blank inside must fail: the
    // entry is trimmed at its ends, not stripped of blanks.
    QTest::newRow("blanks and a tab around") << "  qelvoz \t" << true;
    QTest::newRow("letter case differs") << "QELVOZ" << false;
    QTest::newRow("one letter short") << "qelvo" << false;
    QTest::newRow("blank inside") << "qel voz" << false;
    QTest::newRow("empty") << "" << false;
  }
  void checkDialog() {
    QFETCH(QString, entry);
    QFETCH(bool, accepted);
    MemberService service;
    RecordingMessageBoxes boxes;
    vexa::gui::CheckPasswordDialog dialog(service.core->sysOption(), boxes);
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("请输入管理员密码"));
    QCOMPARE(child<QLineEdit>(&dialog, "edtPswd")->echoMode(), QLineEdit::Password);
    // One picture is enough, so only the first row takes it.
    if (QTest::currentDataTag() == QLatin1String("right"))
      vexa_test::SaveScreenshot(&dialog, "member_check_password");
    answer(&dialog, entry);
    if (accepted) {
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
      QVERIFY(boxes.shown.empty());
    } else {
      QVERIFY(dialog.isVisible());
      QCOMPARE(boxes.shown.size(), size_t(1));
      QCOMPARE(boxes.shown[0].icon, QMessageBox::Critical);
      QCOMPARE(boxes.shown[0].title, QStringLiteral("提示"));
      QCOMPARE(boxes.shown[0].text, QStringLiteral("密码错误 ！"));
      // The cursor must be back in the box, ready for the next try.
      QCOMPARE(dialog.focusWidget(), child<QLineEdit>(&dialog, "edtPswd"));
    }
  }

  void changeDialog_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("nowPasses");  // empty column text: the password is unchanged
    QTest::addColumn<bool>("changed");
    // An empty password is allowed: both entries agree, and from then on the empty entry passes.
    QTest::newRow("both empty") << ""
                                << ""
                                << "" << true;
    QTest::newRow("blanks trimmed") << " new1 "
                                    << "new1\t"
                                    << "new1" << true;
    // For the two refused rows the old password must go on working.
    QTest::newRow("mismatch") << "abc"
                              << "abd"
                              << "qelvoz" << false;
    QTest::newRow("case differs") << "abc"
                                  << "ABC"
                                  << "qelvoz" << false;
  }
  void changeDialog() {
    QFETCH(QString, entry);
    QFETCH(QString, confirm);
    QFETCH(QString, nowPasses);
    QFETCH(bool, changed);
    MemberService service;
    // A refused change must leave the file as it is, byte for byte.
    const std::string fileBefore = vexa_test::ReadFile(service.optionFile());
    RecordingMessageBoxes boxes;
    vexa::gui::ChangePasswordDialog dialog(service.core->sysOption(), boxes);
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("更改管理员密码"));
    QTest::keyClicks(child<QLineEdit>(&dialog, "edtPswd"), entry);
    QTest::keyClicks(child<QLineEdit>(&dialog, "edtConfirmPswd"), confirm);
    if (QTest::currentDataTag() == QLatin1String("blanks trimmed"))
      vexa_test::SaveScreenshot(&dialog, "member_change_password");
    child<QPushButton>(&dialog, "btnOK")->click();

    QCOMPARE(boxes.shown.size(), size_t(1));
    QCOMPARE(boxes.shown[0].title, QStringLiteral("提示"));
    // A second SysOption that shares nothing with the running one but the file. It is handed
    // "qelvoz", so its refusing that word further down shows that the loaded password has replaced
    // it.
    vexa::SysOption reloaded(service.optionFile(), "qelvoz");
    reloaded.load();
    if (changed) {
      QCOMPARE(boxes.shown[0].icon, QMessageBox::Information);
      QCOMPARE(boxes.shown[0].text, QStringLiteral("管理员密码更改成功！"));
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
      // In force at once, and in the file as a hash.
      const std::string file = vexa_test::ReadFile(service.optionFile());
      // Only the start can be compared, since the salt makes the rest differ with each change.
      QVERIFY(file.find("Password=$argon2id$") != std::string::npos);
      QVERIFY(reloaded.checkPassword(nowPasses.toStdString()));
      QVERIFY(!reloaded.checkPassword("qelvoz"));
      // The running service must take the new password as well, without a restart or a reload.
      QVERIFY(service.core->sysOption().checkPassword(nowPasses.toStdString()));
      // The check dialog takes the new one, an empty entry included.
      vexa::gui::CheckPasswordDialog check(service.core->sysOption(), boxes);
      check.show();
      answer(&check, nowPasses);
      QCOMPARE(check.result(), int(QDialog::Accepted));
    } else {
      QCOMPARE(boxes.shown[0].icon, QMessageBox::Critical);
      QCOMPARE(boxes.shown[0].text, QStringLiteral("您两次输入的密码不一致，请重新输入！"));
      QVERIFY(dialog.isVisible());
      QCOMPARE(vexa_test::ReadFile(service.optionFile()), fileBefore);
      QVERIFY(service.core->sysOption().checkPassword("qelvoz"));
      // The first entry must not have been taken over in memory before the two were compared.
      QVERIFY(!service.core->sysOption().checkPassword(entry.toStdString()));
    }
  }

  // Goes through three attempts on one window: the close button cancelled, the exit action with a
  // wrong password and then cancelled, and the close with the right one. After each refusal the
  // port is tried again with a real connection check.
  void closeNeedsThePasswordAndCancelKeepsListening() {
    MemberService service;
    service.core->installMemberDevice(std::make_unique<vexa::BaseMember>());
    RecordingMessageBoxes boxes;
    vexa::gui::DeviceWorker worker;
    // Declared outside the block, because the port is tried once more when the window is
    // destroyed.
    uint16_t port = 0;
    {
      vexa::gui::MainWindow window(*service.core, boxes, worker);
      window.show();
      port = window.listeningPort();
      QVERIFY(port != 0);
      QVERIFY(vexa_test::WaitForListener(port, 5000));

      // Close button: cancel keeps the window and the listener.
      QString seen;
      // Set before close is called: close returns only when the password dialog is finished, so
      // the handler has to run while it waits.
      OnNextModal([&](QDialog *d) {
        seen = d->objectName();
        child<QPushButton>(d, "btnCancel")->click();
      });
      // QWidget::close returns false when the window refuses its close event.
      QVERIFY(!window.close());
      QCOMPARE(seen, QStringLiteral("CheckPasswordForm"));
      QVERIFY(window.isVisible());
      QVERIFY(vexa_test::WaitForListener(port, 2000));

      // Exit action: a wrong password keeps the dialog open; cancel then.
      OnNextModal([&](QDialog *d) {
        answer(d, "QELVOZ");
        QVERIFY(d->isVisible());
        child<QPushButton>(d, "btnCancel")->click();
      });
      window.findChild<QAction *>("ExitAction")->trigger();
      QVERIFY(window.isVisible());
      QCOMPARE(boxes.lastText(), QStringLiteral("密码错误 ！"));
      QVERIFY(vexa_test::WaitForListener(port, 2000));

      // The right password closes.
      OnNextModal([&](QDialog *d) {
        // Two tries in the same dialog: the wrong entry must leave it open, and the second, with
        // blanks around it, must then be accepted.
        answer(d, "wrong");
        answer(d, " qelvoz ");
      });
      QVERIFY(window.close());
      QVERIFY(!window.isVisible());
    }
    // The window has gone, and the listener with it.
    QVERIFY(!vexa_test::WaitForListener(port, 200));
  }

  // Records the names of the dialogs in the order they open, so a password dialog that is missing,
  // or one too many, changes the list.
  void optionsAndPasswordChangeAskFirstTestDoesNot() {
    MemberService service;
    service.core->installMemberDevice(std::make_unique<vexa::BaseMember>());
    RecordingMessageBoxes boxes;
    vexa::gui::DeviceWorker worker;
    vexa::gui::MainWindow window(*service.core, boxes, worker);
    window.show();
    QStringList opened;
    // Answers the password dialog (cancels it for a null password) and, when
    // the password is given, records and closes the dialog that follows.
    auto passwordThenRecord = [&opened](const QString &password) {
      // The password is captured by value because the handler runs after passwordThenRecord has
      // returned; the list is captured by reference and outlives it.
      OnNextModal([&opened, password](QDialog *check) {
        opened << check->objectName();
        // A null QString stands for cancel, so an empty but not null one would still be typed as
        // an entry.
        if (password.isNull()) {
          child<QPushButton>(check, "btnCancel")->click();
          return;
        }
        // Arranged before the password is answered, since the next dialog may open before that
        // call returns. At this moment the password dialog is still the open one, which is why it
        // is passed along.
        OnNextModal(
            [&opened](QDialog *next) {
              opened << next->objectName();
              next->reject();
            },
            check);
        answer(check, password);
      });
    };
    passwordThenRecord(QString());  // cancelled: nothing opens
    window.findChild<QAction *>("OptionAction")->trigger();
    QCOMPARE(opened, QStringList{"CheckPasswordForm"});

    opened.clear();
    passwordThenRecord("qelvoz");
    window.findChild<QAction *>("OptionAction")->trigger();
    // Waits, because the second dialog may be recorded only after trigger has returned.
    QTRY_COMPARE(opened, (QStringList{"CheckPasswordForm", "OptionForm"}));

    opened.clear();
    passwordThenRecord("qelvoz");
    window.findChild<QAction *>("ChangePasswordAction")->trigger();
    QTRY_COMPARE(opened, (QStringList{"CheckPasswordForm", "ChangePasswordForm"}));

    opened.clear();
    // Records whichever dialog comes first, so a password dialog here would put CheckPasswordForm
    // in the list and fail the comparison.
    OnNextModal([&](QDialog *d) {
      opened << d->objectName();
      d->reject();
    });
    window.findChild<QAction *>("TestAction")->trigger();
    QCOMPARE(opened, QStringList{"MemberTestForm"});
  }

  // Covers the ends that do not start with the close button: a session ending, with and without
  // leave to ask, and a stop signal.
  void stopSignalAndSessionEnd() {
    MemberService service;
    RecordingMessageBoxes boxes;
    vexa::gui::DeviceWorker worker;
    vexa::gui::MainWindow window(*service.core, boxes, worker);
    window.show();
    // A session that may not ask waits; one that may asks, and cancel refuses.
    QVERIFY(!window.sessionEnding(false));
    OnNextModal([](QDialog *d) { child<QPushButton>(d, "btnCancel")->click(); });
    QVERIFY(!window.sessionEnding(true));
    // With the right password sessionEnding returns true, and the window remembers it for the
    // close below, for which no answer is arranged.
    OnNextModal([](QDialog *d) { answer(d, "qelvoz"); });
    QVERIFY(window.sessionEnding(true));
    // Once given, the close that follows does not ask again.
    QVERIFY(window.close());

    // A fresh service and window, since the first window has already been given its password.
    MemberService other;
    vexa::gui::MainWindow stopped(*other.core, boxes, worker);
    stopped.show();
    stopped.closeWithoutPassword();  // SIGTERM's path: no dialog
    QVERIFY(!stopped.isVisible());
    // No password dialog may be left waiting behind the closed window.
    QVERIFY(QApplication::activeModalWidget() == nullptr);
  }

  // Last: it sets up the application as both programs do, and every password
  // field then shows one "*" a character (Qt's own default is a bullet).
  void passwordFieldsMaskWithStars() {
    static QTranslator qtTranslation;  // lives as long as the application
    vexa::gui::setUpApplication(*qApp, qtTranslation);
    MemberService service;
    RecordingMessageBoxes boxes;
    vexa::gui::CheckPasswordDialog check(service.core->sysOption(), boxes);
    vexa::gui::ChangePasswordDialog change(service.core->sysOption(), boxes);
    // A bare field that belongs to neither dialog, which shows that the stars come from the
    // application's setup and not from code in the dialogs.
    QLineEdit plain;
    plain.setEchoMode(QLineEdit::Password);
    // The window is kept as a QWidget because the two dialogs are of different classes; the field
    // is looked up by name in the loop below.
    const struct {
      QWidget *window;
      const char *field;
    } fields[] = {{&check, "edtPswd"}, {&change, "edtPswd"}, {&change, "edtConfirmPswd"}};
    std::vector<QLineEdit *> edits{&plain};
    for (const auto &f : fields) edits.push_back(child<QLineEdit>(f.window, f.field));
    for (QLineEdit *edit : edits) {
      // Six characters with the blank counted, so six stars: the mask must not leave a gap that
      // gives away where the blank is.
      QTest::keyClicks(edit, QStringLiteral("qel z9"));
      // The mask changes only what is displayed; text still returns what was typed.
      QCOMPARE(edit->text(), QStringLiteral("qel z9"));
      QCOMPARE(edit->displayText(), QStringLiteral("******"));
    }
    // Shown only after the typing, so that the picture has the stars in it.
    check.show();
    vexa_test::SaveScreenshot(&check, "member_check_password_masked");
  }
};

QTEST_MAIN(MemberPasswordTest)
#include "member_password_test.moc"
