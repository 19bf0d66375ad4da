// The door-lock test dialog (door-lock mode with a device installed): its
// times, and a card issued with its boxes as start and end, delays aside.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "DeviceWorker.h"
#include "DoorlockTestDialog.h"
#include "MemberServiceFixture.h"
#include "RecordingMessageBoxes.h"
#include "Screenshot.h"
#include "Widgets.h"
#include "doorlock/BaseDoorlock.h"

using vexa_test::MemberService;

namespace {

using vexa_test::child;

// Keeps what IssueCard received; gives out card 4711.
struct RecordingDoorlock final : vexa::BaseDoorlock {
  void showOptions() override {}
  bool openPort() override { return true; }
  bool beep() override { return true; }
  bool closePort() override { return true; }
  bool issueCard(std::string_view, std::string_view building, std::string_view floor, std::string_view room,
                 std::string_view guest, vexa::DateTime start, vexa::DateTime, vexa::DateTime end,
                 vexa::DateTime, bool copy, int64_t &cardNo) override {
    issued =
        std::string(building) + "/" + std::string(floor) + "/" + std::string(room) + "/" + std::string(guest);
    startTime = start;
    endTime = end;
    isCopy = copy;
    cardNo = 4711;
    return true;
  }
  bool readCard(int64_t &cardNo) override {
    cardNo = 4711;
    return true;
  }
  bool eraseCard() override { return true; }
  std::string issued;
  vexa::DateTime startTime = 0, endTime = 0;
  bool isCopy = false;
};

QString text(vexa::DateTime t) {
  return QString::fromStdString(vexa::formatDateTime(t).value_or("?"));
}

}  // namespace

class MemberDoorlockTest : public QObject {
  Q_OBJECT
 private slots:
  void timesAndAnIssuedCard() {
    MemberService service("[DoorlockOption]\r\nDelayMinutes=30\r\nDelayMinutes2=60\r\n",
                          vexa::InterfaceMode::Doorlock);
    auto installed = std::make_shared<RecordingDoorlock>();
    service.core->installDoorlockDevice(installed);
    RecordingDoorlock &device = *installed;
    vexa_test::RecordingMessageBoxes boxes;
    vexa::gui::DeviceWorker worker;
    vexa::gui::DoorlockTestDialog dialog(service.core->doorlockParts(), device, worker, boxes);
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("测试"));
    // Opened at 10:30 on 2026-03-05 (the fixture's clock).
    QCOMPARE(child<QLineEdit>(&dialog, "CheckInDateTimeTxt")->text(), QStringLiteral("2026-03-05 09:30:00"));
    QCOMPARE(child<QLineEdit>(&dialog, "CheckOutDateTimeTxt")->text(), QStringLiteral("2026-03-07 10:30:00"));
    QCOMPARE(child<QLineEdit>(&dialog, "RoomBuildingCodeTxt")->text(), QStringLiteral("00"));
    QVERIFY(!child<QCheckBox>(&dialog, "IsCopyCheckBox")->isChecked());
    vexa_test::SaveScreenshot(&dialog, "member_doorlock_test");

    child<QPushButton>(&dialog, "WriteCardBtn")->click();
    QTRY_VERIFY(!worker.busy());
    // The boxes as they are: the delays do not apply (record store off).
    QCOMPARE(QString::fromStdString(device.issued), QStringLiteral("00/01/01/Test"));
    QCOMPARE(text(device.startTime), QStringLiteral("2026-03-05 09:30:00"));
    QCOMPARE(text(device.endTime), QStringLiteral("2026-03-07 10:30:00"));

    child<QPushButton>(&dialog, "ReadCardBtn")->click();
    QTRY_COMPARE(child<QLineEdit>(&dialog, "CardNoTxt")->text(), QStringLiteral("4711"));
    QVERIFY(boxes.shown.empty());
  }

  void unreadableTimeIssuesNothing() {
    MemberService service("", vexa::InterfaceMode::Doorlock);
    auto installed = std::make_shared<RecordingDoorlock>();
    service.core->installDoorlockDevice(installed);
    RecordingDoorlock &device = *installed;
    vexa_test::RecordingMessageBoxes boxes;
    vexa::gui::DeviceWorker worker;
    vexa::gui::DoorlockTestDialog dialog(service.core->doorlockParts(), device, worker, boxes);
    dialog.show();
    auto *out = child<QLineEdit>(&dialog, "CheckOutDateTimeTxt");
    out->setText("2026-02-30 12:00:00");
    child<QPushButton>(&dialog, "WriteCardBtn")->click();
    QCOMPARE(boxes.shown.size(), size_t(1));
    QCOMPARE(boxes.shown[0].text, QStringLiteral("“2026-02-30 12:00:00”不是有效的日期时间"));
    QVERIFY(!worker.busy());
    QVERIFY(device.issued.empty());
  }
};

QTEST_MAIN(MemberDoorlockTest)
#include "member_doorlock_test.moc"
