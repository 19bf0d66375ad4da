// The door-lock record store on a real SQLite file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/Clock.h"
#include "doorlock/DoorlockRecordManager.h"
#include "doorlock/SqliteDb.h"
#include "fixed_clock.h"
#include "log/LogFile.h"
#include "log_lines.h"
#include "service_test_util.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

class DoorlockStore : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("doorlock_store_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    log_ = std::make_unique<LogFile>(dir_, clock_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Messages of the log without their time prefix.
  std::vector<std::string> LogMessages() const {
    return vexa_test::LogMessages(vexa_test::ReadFile(log_->fileName()));
  }

  // Rows of a query on the file, columns joined by '|'.
  std::vector<std::string> Rows(const char *sql) const {
    SqliteDb db((dir_ / "Client.db").string());
    auto st = db.prepare(sql);
    std::vector<std::string> rows;
    while (st.step()) rows.push_back(st.columnText(0));
    return rows;
  }

  static DateTime At(const char *text) { return *parseStoredDateTime(text); }

  vexa_test::FixedClock clock_{LocalTime{2026, 12, 15, 5, 0, 0}};
  fs::path dir_;
  std::unique_ptr<LogFile> log_;
};

TEST_F(DoorlockStore, UnknownRoomIsAddedByUpdateAndFoundAgain) {
  DoorlockRecordManager store(dir_ / "Client.db", *log_);
  ASSERT_TRUE(store.isOpen());
  EXPECT_EQ(store.getLastCheckInTime("000101"), 0);
  EXPECT_TRUE(LogMessages().empty()) << "a missing row is not a failure";

  store.updateLastCheckInTime("000101", At("2010-03-05 13:30:00.000"));
  EXPECT_EQ(LogMessages(), std::vector<std::string>{"新建房间000101"});
  EXPECT_EQ(store.getLastCheckInTime("000101"), At("2010-03-05 13:30:00.000"));

  store.updateLastCheckInTime("000101", At("2011-01-02 03:04:05.678"));
  EXPECT_EQ(store.getLastCheckInTime("000101"), At("2011-01-02 03:04:05.678"));
  EXPECT_EQ(LogMessages().size(), 1u) << "an existing room is only updated";
  EXPECT_EQ(Rows("select RoomNo || '|' || LastCheckInTime from T_Room"),
            std::vector<std::string>{"000101|2011-01-02 03:04:05.678"});
}

TEST_F(DoorlockStore, RoomNumbersAreDataNotStatementText) {
  DoorlockRecordManager store(dir_ / "Client.db", *log_);
  const std::vector<std::string> rooms = {"O'Brien", "1'; drop table T_Room; --", "房间'01", ""};
  for (size_t i = 0; i < rooms.size(); ++i) store.insertRoom(rooms[i], At("2010-03-05 13:30:00") + double(i));
  for (size_t i = 0; i < rooms.size(); ++i)
    EXPECT_EQ(store.getLastCheckInTime(rooms[i]), At("2010-03-05 13:30:00") + double(i)) << rooms[i];
  EXPECT_EQ(store.getLastCheckInTime("O'Brie"), 0);

  IssueCardRecord r;
  r.roomNo = "O'Brien";
  r.guestName = "Dan O'Neil";
  r.registerId = "R'1";
  r.lastCheckInTime = r.checkInTime = r.checkOutTime = r.opratingTime = At("2010-03-05 13:30:00");
  store.addIssueCardRecord(r);
  EXPECT_EQ(Rows("select RoomNo || '|' || GuestName || '|' || RegisterId from T_IssueCardRecord"),
            std::vector<std::string>{"O'Brien|Dan O'Neil|R'1"});
}

TEST_F(DoorlockStore, IssueCardRecordKeepsEveryField) {
  DoorlockRecordManager store(dir_ / "Client.db", *log_);
  IssueCardRecord r{"REG-7",
                    "9007199254740993",
                    "000101",
                    1,
                    At("2010-03-05 13:30:00"),
                    At("2010-03-05 13:31:00"),
                    At("2010-03-07 13:00:00"),
                    true,
                    "张三",
                    At("2026-12-15 05:00:00.250")};
  store.addIssueCardRecord(r);
  EXPECT_EQ(Rows("select RegisterId||'|'||CardNo||'|'||RoomNo||'|'||CardType||'|'||LastCheckInTime||'|'||"
                 "CheckInTime||'|'||CheckOutTime||'|'||IsCopy||'|'||GuestName||'|'||OpratingTime"
                 " from T_IssueCardRecord"),
            std::vector<std::string>{"REG-7|9007199254740993|000101|1|2010-03-05 13:30:00.000|"
                                     "2010-03-05 13:31:00.000|2010-03-07 13:00:00.000|1|张三|"
                                     "2026-12-15 05:00:00.250"});
  EXPECT_TRUE(LogMessages().empty());
}

TEST_F(DoorlockStore, RowsSurviveReopening) {
  {
    DoorlockRecordManager store(dir_ / "Client.db", *log_);
    store.insertRoom("000101", At("2010-03-05 13:30:00"));
  }
  DoorlockRecordManager again(dir_ / "Client.db", *log_);
  EXPECT_EQ(again.getLastCheckInTime("000101"), At("2010-03-05 13:30:00"));
}

TEST_F(DoorlockStore, FailuresAreLoggedAndSwallowed) {
  DoorlockRecordManager store(dir_ / "Client.db", *log_);
  store.insertRoom("000101", At("2010-03-05 13:30:00"));
  store.insertRoom("000101", At("2011-03-05 13:30:00"));  // RoomNo is unique
  auto log = LogMessages();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "新建房间000101");
  EXPECT_NE(log[1].find("UNIQUE"), std::string::npos) << log[1];
  EXPECT_EQ(store.getLastCheckInTime("000101"), At("2010-03-05 13:30:00"));

  // A time edited into something unreadable is a failure, not a time.
  {
    SqliteDb db((dir_ / "Client.db").string());
    db.execute("update T_Room set LastCheckInTime='soon'");
  }
  EXPECT_EQ(store.getLastCheckInTime("000101"), 0);
  log = LogMessages();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_NE(log[2].find("soon"), std::string::npos) << log[2];

  // A time that does not decode is refused before it reaches the file.
  store.updateLastCheckInTime("000102", -5);
  EXPECT_EQ(LogMessages().size(), 4u);
  EXPECT_EQ(store.getLastCheckInTime("000102"), 0);
}

TEST_F(DoorlockStore, UnusableDatabaseIsLoggedOnceThenEachOperationFails) {
  struct Case {
    const char *name;
    fs::path file;
    bool garbage;
  } cases[] = {
      {"folder missing", dir_ / "no-such-folder" / "Client.db", false},
      {"not a database", dir_ / "Client.db", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log_->fileName());
    if (c.garbage) std::ofstream(c.file, std::ios::binary) << std::string(4096, 'x');
    DoorlockRecordManager store(c.file, *log_);
    EXPECT_EQ(LogMessages().size(), 1u) << "one line at start";

    EXPECT_EQ(store.getLastCheckInTime("000101"), 0);
    store.updateLastCheckInTime("000101", At("2010-03-05 13:30:00"));
    store.insertRoom("000101", At("2010-03-05 13:30:00"));
    store.addIssueCardRecord(IssueCardRecord{});
    const auto log = LogMessages();
    EXPECT_EQ(log.size(), 5u) << "one line per operation";
    for (const auto &line : log) EXPECT_FALSE(line.empty());
    for (const auto &line : log) EXPECT_EQ(line.find("新建房间"), std::string::npos);
  }
}

TEST_F(DoorlockStore, ConcurrentOperationsKeepTheirOwnParameters) {
  DoorlockRecordManager store(dir_ / "Client.db", *log_);
  constexpr int kThreads = 4, kEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string room = "R" + std::to_string(t);
      for (int i = 0; i < kEach; ++i) {
        const DateTime when = At("2010-03-05 00:00:00") + t + i / 1440.0;
        store.updateLastCheckInTime(room, when);
        IssueCardRecord r;
        r.roomNo = room;
        r.cardNo = std::to_string(t * 1000 + i);
        r.guestName = "guest" + std::to_string(t);
        r.lastCheckInTime = r.checkInTime = r.checkOutTime = r.opratingTime = when;
        store.addIssueCardRecord(r);
        EXPECT_EQ(formatStoredDateTime(store.getLastCheckInTime(room)), formatStoredDateTime(when));
      }
    });
  }
  for (auto &th : threads) th.join();

  // Every record pairs the room, card number, guest and time of its own thread.
  const auto rows = Rows(
      "select count(*) from T_IssueCardRecord where substr(RoomNo,2) = cast(CardNo/1000 as text)"
      " and GuestName = 'guest' || substr(RoomNo,2)"
      " and strftime('%H:%M', CheckInTime) = printf('00:%02d', CardNo % 1000)");
  EXPECT_EQ(rows, std::vector<std::string>{std::to_string(kThreads * kEach)});
  EXPECT_EQ(Rows("select count(*) from T_Room"), std::vector<std::string>{std::to_string(kThreads)});
  EXPECT_EQ(LogMessages().size(), size_t(kThreads)) << "each room added once, nothing failed";
}

TEST_F(DoorlockStore, SimultaneousUpdatesOfANewRoomAddItOnce) {
  DoorlockRecordManager store(dir_ / "Client.db", *log_);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] { store.updateLastCheckInTime("000101", At("2010-03-05 13:30:00") + t); });
  for (auto &th : threads) th.join();
  EXPECT_EQ(LogMessages(), std::vector<std::string>{"新建房间000101"});
}

}  // namespace
}  // namespace vexa
