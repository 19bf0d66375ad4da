// The door-lock test dialog (door-lock mode with a device installed): its
// times, a card issued with its boxes as start and end, delays aside; erasing
// the card on the encoder; copy cards against the record store (Client.db).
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
#include "doorlock/SqliteDb.h"
#include "log_lines.h"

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
    // The parts are joined with slashes so that one comparison covers all four: 00, 01, 01 and
    // Test give "00/01/01/Test".
    issued =
        std::string(building) + "/" + std::string(floor) + "/" + std::string(room) + "/" + std::string(guest);
    // Of the four times only start and end are kept; the two unnamed ones are dropped.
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

// A time that cannot be formatted becomes "?", so a comparison fails with a readable text rather
// than on an empty optional.
QString text(vexa::DateTime t) {
  return QString::fromStdString(vexa::formatDateTime(t).value_or("?"));
}

// A lock system's card encoder: the card lying on it (none, blank, or a room
// card) and the numbers it gives the cards it writes, from 1001.
struct Encoder final : vexa::BaseDoorlock {
  struct RoomCard {
    std::string room;
    vexa::DateTime start = 0, end = 0;
    bool copy = false;
    int64_t number = 0;
  };
  void showOptions() override {}
  bool openPort() override { return true; }
  bool beep() override { return true; }
  bool closePort() override { return true; }
  bool issueCard(std::string_view, std::string_view building, std::string_view floor, std::string_view room,
                 std::string_view, vexa::DateTime start, vexa::DateTime, vexa::DateTime end, vexa::DateTime,
                 bool copy, int64_t &cardNo) override {
    // Refused before a number is drawn: a failed issue uses up no number, and the next card
    // written still gets the one that was due.
    if (!cardPresent) return false;
    cardNo = nextNumber++;
    // Replaces whatever was on the card. The codes are joined without separators, so 00, 01 and 01
    // give "000101", the form in which T_Room and the journal name the room.
    card = RoomCard{std::string(building) + std::string(floor) + std::string(room), start, end, copy, cardNo};
    return true;
  }
  bool readCard(int64_t &cardNo) override {
    // A blank card and a missing one fail alike, and cardNo is left untouched in both cases.
    if (!cardPresent || !card) return false;
    cardNo = card->number;
    return true;
  }
  bool eraseCard() override {
    if (!cardPresent) return false;
    // The card stays on the encoder and becomes blank. Erasing a card that is blank already
    // succeeds too.
    card.reset();
    return true;
  }
  // What lies on the encoder, in words.
  QString holds() const {
    if (!cardPresent) return QStringLiteral("no card");
    if (!card) return QStringLiteral("blank");
    // The first arg call fills %1 to %4 with strings in one pass, the second puts the number in
    // %5. A copy reads "000101 <start>..<end> copy #1001"; without the copy flag %4 becomes
    // nothing.
    return QStringLiteral("%1 %2..%3%4 #%5")
        .arg(QString::fromStdString(card->room), text(card->start), text(card->end),
             card->copy ? QStringLiteral(" copy") : QString())
        .arg(card->number);
  }

  bool cardPresent = true;
  // Empty means a blank card, which is also the starting state. It counts only while cardPresent
  // is true.
  std::optional<RoomCard> card;
  int64_t nextNumber = 1001;
};

// Door-lock mode on a real record store, the encoder installed, the dialog.
struct LockBench {
  explicit LockBench(const std::string &options) : service(options, vexa::InterfaceMode::Doorlock) {}
  // Presses a button that starts a device job and returns when the job is done. The job must be
  // posted within the click, because busy is checked before the event loop runs again; a button
  // press that is refused with a message does not fit here. After it returns, a test may read or
  // change the encoder from the GUI thread.
  void click(const char *button) {
    child<QPushButton>(&dialog, button)->click();
    QVERIFY(worker.busy());
    QTRY_VERIFY(!worker.busy());
  }
  QLineEdit *edit(const char *name) { return child<QLineEdit>(&dialog, name); }
  // The first column of each row of a query on Client.db.
  QStringList rows(const char *sql) {
    // Opens its own connection for each query, so it sees what is in the file and not what the
    // dialog holds. The statement is declared after the database and so goes before it.
    vexa::SqliteDb db((service.dir.path() / vexa::ServiceCore::kRecordStoreFile).string());
    auto st = db.prepare(sql);
    QStringList out;
    while (st.step()) out << QString::fromStdString(st.columnText(0));
    return out;
  }
  QStringList logEntries() const {
    QStringList out;
    // Reads the whole log each time, so a later call returns the earlier entries as well.
    for (const auto &e : vexa_test::LogEntries(vexa_test::ReadLogFile(service.dir.path())))
      out << QString::fromStdString(e);
    return out;
  }

  // The order of the members matters: they are built from top to bottom and destroyed in reverse.
  // The service must exist before the encoder is installed in its core, and the dialog comes last
  // because it is built from the core, encoder, worker and boxes; it also goes first, while these
  // are still alive.
  MemberService service;
  std::shared_ptr<Encoder> installed = std::make_shared<Encoder>();
  // The same object that the core is given, so a test can lift the card off or look at it while
  // the dialog works with it.
  Encoder &encoder = *installed;
  // Installed before the dialog takes the core's door-lock parts.
  const bool deviceInstalled = (service.core->installDoorlockDevice(installed), true);
  vexa_test::RecordingMessageBoxes boxes;
  vexa::gui::DeviceWorker worker;
  vexa::gui::DoorlockTestDialog dialog{service.core->doorlockParts(), encoder, worker, boxes};
};

}  // namespace

// Two tests use a device that only records what it was told; the erase and copy tests use
// LockBench, whose encoder keeps a card from one button press to the next.
class MemberDoorlockTest : public QObject {
  Q_OBJECT
 private slots:
  void timesAndAnIssuedCard() {
    // Both delays are set to something other than zero, so that a delay applied by mistake would
    // show in the times the device receives.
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
    // The boxes start one hour before and two days after the clock: 10:30 less an hour is 09:30,
    // and 5 March plus two days is 7 March.
    QCOMPARE(child<QLineEdit>(&dialog, "CheckOutDateTimeTxt")->text(), QStringLiteral("2026-03-07 10:30:00"));
    QCOMPARE(child<QLineEdit>(&dialog, "RoomBuildingCodeTxt")->text(), QStringLiteral("00"));
    QVERIFY(!child<QCheckBox>(&dialog, "IsCopyCheckBox")->isChecked());
    vexa_test::SaveScreenshot(&dialog, "member_doorlock_test");

    child<QPushButton>(&dialog, "WriteCardBtn")->click();
    // The device's fields are written by the job, so they are read only when the worker is idle.
    QTRY_VERIFY(!worker.busy());
    // The boxes as they are: the delays do not apply (record store off).
    QCOMPARE(QString::fromStdString(device.issued), QStringLiteral("00/01/01/Test"));
    QCOMPARE(text(device.startTime), QStringLiteral("2026-03-05 09:30:00"));
    QCOMPARE(text(device.endTime), QStringLiteral("2026-03-07 10:30:00"));

    child<QPushButton>(&dialog, "ReadCardBtn")->click();
    // Waits for the box itself, since the number gets there after the job has read it.
    QTRY_COMPARE(child<QLineEdit>(&dialog, "CardNoTxt")->text(), QStringLiteral("4711"));
    QVERIFY(boxes.shown.empty());
  }

  // The time is checked on the GUI side before a job is posted, so the device never hears of the
  // card.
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
    // Well formed, but February has no 30th day: a check of the pattern alone would let it pass.
    out->setText("2026-02-30 12:00:00");
    child<QPushButton>(&dialog, "WriteCardBtn")->click();
    QCOMPARE(boxes.shown.size(), size_t(1));
    QCOMPARE(boxes.shown[0].text, QStringLiteral("“2026-02-30 12:00:00”不是有效的日期时间"));
    // No waiting is needed: the message box is already recorded when click returns, and a posted
    // job would show as busy here.
    QVERIFY(!worker.busy());
    QVERIFY(device.issued.empty());
  }

  // 销卡 leaves a blank card, which then reads as no number; with no card on
  // the encoder it fails. The log says which; the box keeps nothing stale.
  void eraseTheCardOnTheEncoder_data() {
    // The columns are the encoder's state just before the erase, what it holds afterwards, and the
    // log entries that the erase and the second read add.
    QTest::addColumn<bool>("cardPresent");
    QTest::addColumn<QString>("holds");
    QTest::addColumn<QStringList>("log");
    // Both rows end with a failed read, one for a blank card and one for no card; only the erase
    // entry tells them apart.
    QTest::newRow("room card") << true << "blank" << QStringList{"注销卡成功", "读卡失败"};
    QTest::newRow("no card") << false << "no card" << QStringList{"注销卡失败", "读卡失败"};
  }
  // Writes and reads a card first, so that the number box holds 1001 and a number left standing
  // after the failed read would be noticed.
  void eraseTheCardOnTheEncoder() {
    QFETCH(bool, cardPresent);
    QFETCH(QString, holds);
    QFETCH(QStringList, log);
    LockBench b("");
    b.dialog.show();
    b.click("WriteCardBtn");
    QCOMPARE(b.encoder.holds(), QStringLiteral("000101 2026-03-05 09:30:00..2026-03-07 10:30:00 #1001"));
    b.click("ReadCardBtn");
    QCOMPARE(b.edit("CardNoTxt")->text(), QStringLiteral("1001"));
    QCOMPARE(b.logEntries(), (QStringList{"房间(01)发卡成功", "读卡成功，卡号为：1001"}));

    // Set only now, because the write and the read above need the card in both rows.
    b.encoder.cardPresent = cardPresent;
    b.click("EraseCardBtn");
    QCOMPARE(b.encoder.holds(), holds);
    b.click("ReadCardBtn");
    QCOMPARE(b.edit("CardNoTxt")->text(), QString());
    // The first two entries, from the write and the first read, were compared above; mid(2) leaves
    // the two that are new.
    QCOMPARE(b.logEntries().mid(2), log);
    QVERIFY(b.boxes.shown.empty());
    vexa_test::SaveScreenshot(&b.dialog, QStringLiteral("member_doorlock_erase_") +
                                             QString::fromUtf8(QTest::currentDataTag()).replace(u' ', u'_'));
  }

  // A copy (复制) with the record store on carries the room's stored start,
  // however old; a room not stored yet gets now less DelayMinutes and is
  // added; a stored time that cannot be read issues nothing. The journal keeps
  // the two boxes as check-in and check-out.
  void copyCardFromTheRecordStore_data() {
    QTest::addColumn<QString>("stored");  // T_Room's time of 000101 beforehand, "" for no row
    QTest::addColumn<QString>("holds");
    QTest::addColumn<QStringList>("room");
    QTest::addColumn<QStringList>("journal");
    QTest::addColumn<QStringList>("log");
    // One journal row as the query below joins it; %1 is the start on the card. Nothing stands
    // before the first bar because RegisterId is an empty text. A null in any column would make
    // the whole joined text null in SQL.
    const QString journal = QStringLiteral(
        "|1001|000101|1|%1|2026-03-05 09:30:00.000|2026-03-07 10:30:00.000|1|Test|2026-03-05 10:30:00.000");
    // The card starts on 20 February although the check-in box says 5 March; its end still comes
    // from the check-out box. T_Room keeps its time.
    QTest::newRow("stored room") << "2026-02-20 08:15:00.000"
                                 << "000101 2026-02-20 08:15:00..2026-03-07 10:30:00 copy #1001"
                                 << QStringList{"2026-02-20 08:15:00.000"}
                                 << QStringList{journal.arg("2026-02-20 08:15:00.000")}
                                 << QStringList{"房间(01)发卡成功"};
    // The clock's 10:30 less 30 minutes gives 10:00, not the 09:30 of the check-in box. The same
    // 10:00 must be on the card, in the new T_Room row and in the journal.
    QTest::newRow("room not stored") << ""
                                     << "000101 2026-03-05 10:00:00..2026-03-07 10:30:00 copy #1001"
                                     << QStringList{"2026-03-05 10:00:00.000"}
                                     << QStringList{journal.arg("2026-03-05 10:00:00.000")}
                                     << QStringList{"新建房间000101", "房间(01)发卡成功"};
    // The card stays blank, the stored text is left as it was and no journal row is written.
    QTest::newRow("unreadable stored time")
        << "soon"
        << "blank" << QStringList{"soon"} << QStringList{}
        << QStringList{"unreadable LastCheckInTime 'soon' of room 000101",
                       "门锁记录库读取失败,未发卡:房间000101", "房间(01)发卡失败"};
  }
  void copyCardFromTheRecordStore() {
    QFETCH(QString, stored);
    QFETCH(QString, holds);
    QFETCH(QStringList, room);
    QFETCH(QStringList, journal);
    QFETCH(QStringList, log);
    LockBench b("[DoorlockOption]\r\nDelayMinutes=30\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
    if (!stored.isEmpty()) {
      // The insert needs T_Room to be there once the bench is built. The block closes this
      // connection before the dialog uses the file.
      vexa::SqliteDb db((b.service.dir.path() / vexa::ServiceCore::kRecordStoreFile).string());
      auto st = db.prepare("insert into T_Room(RoomNo, LastCheckInTime) values('000101', :t)");
      st.bind(":t", stored.toStdString());
      st.run();
    }
    b.dialog.show();
    child<QCheckBox>(&b.dialog, "IsCopyCheckBox")->setChecked(true);
    b.click("WriteCardBtn");
    QCOMPARE(b.encoder.holds(), holds);
    // Shows that a new room was added, and that a stored time, readable or not, was not
    // overwritten.
    QCOMPARE(b.rows("select LastCheckInTime from T_Room where RoomNo='000101'"), room);
    // The columns are joined into one text because rows returns only the first column.
    QCOMPARE(b.rows("select RegisterId||'|'||CardNo||'|'||RoomNo||'|'||CardType||'|'||LastCheckInTime||'|'||"
                    "CheckInTime||'|'||CheckOutTime||'|'||IsCopy||'|'||GuestName||'|'||OpratingTime"
                    " from T_IssueCardRecord"),
             journal);
    QCOMPARE(b.logEntries(), log);
    QVERIFY(b.boxes.shown.empty());
    vexa_test::SaveScreenshot(&b.dialog, QStringLiteral("member_doorlock_copy_") +
                                             QString::fromUtf8(QTest::currentDataTag()).replace(u' ', u'_'));
  }
};

QTEST_MAIN(MemberDoorlockTest)
#include "member_doorlock_test.moc"
