// Door-lock requests over the real listener in mode 1, with a test door-lock
// device, a fixed clock and the record store on a real Client.db.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "doorlock/BaseDoorlock.h"
#include "doorlock/DoorlockRecordManager.h"
#include "doorlock/SqliteDb.h"
#include "doorlock_police_harness.h"
#include "sqlite_sleeps.h"
#include "wait.h"

namespace vexa {
namespace {

using vexa_test::Reply;

// This binary run with VEXA_HOLD_STORE=FILE is another program holding
// FILE's write lock: an exclusive transaction, "held" on standard output,
// then the commit once its standard input closes.
const int kStoreHolder = [] {
  const char *file = std::getenv("VEXA_HOLD_STORE");
  if (!file) return 0;
  SqliteDb db(file);
  db.execute("begin exclusive");
  db.execute(
      "insert or replace into T_Room(RoomNo, LastCheckInTime) values('HOLDER', '2000-01-01 00:00:00.000')");
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  db.execute("commit");
  std::_Exit(0);
}();

// The holder as a second process; release() lets it commit and end.
class StoreHolder {
 public:
  explicit StoreHolder(const std::filesystem::path &file) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string env = "VEXA_HOLD_STORE=" + file.string();
    char *envp[] = {const_cast<char *>(env.c_str()), nullptr};
    char self[] = "/proc/self/exe";
    char *argv[] = {self, nullptr};
    if (posix_spawn(&pid_, self, &actions, nullptr, argv, envp) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    release_ = in[1];
    char said[8] = {};
    held_ = pid_ > 0 && ::read(out[0], said, 5) == 5 && std::string(said) == "held\n";
    ::close(out[0]);
  }
  ~StoreHolder() { Release(); }
  bool held() const { return held_; }
  // 0 once the holder has committed and ended.
  int Release() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    int status = -1;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};
using vexa_test::ServiceHarness;

std::string Fmt(DateTime t) {
  return formatDateTime(t).value_or("<none>");
}

class TestDoorlock final : public BaseDoorlock {
 public:
  struct Issue {
    std::string registerId, building, floor, room, guest;
    std::string start, start2, end, end2;  // formatted
    bool isCopy;
  };

  void showOptions() override {}
  bool openPort() override { return true; }
  bool beep() override { return true; }
  bool closePort() override { return true; }
  bool issueCard(std::string_view registerId, std::string_view building, std::string_view floor,
                 std::string_view room, std::string_view guest, DateTime start, DateTime start2, DateTime end,
                 DateTime end2, bool isCopy, int64_t &cardNo) override {
    {
      std::unique_lock lock(mu);
      issues.push_back({std::string(registerId), std::string(building), std::string(floor), std::string(room),
                        std::string(guest), Fmt(start), Fmt(start2), Fmt(end), Fmt(end2), isCopy});
      if (giveCardNo) cardNo = nextCardNo++;
      if (holdFirst && issues.size() == 1) held.wait(lock, [&] { return !holdFirst; });
    }
    // Holds the card on the encoder a moment, as a real one does.
    if (issueDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(issueDelayMs));
    return issueResult;
  }
  bool readCard(int64_t &cardNo) override {
    if (readResult) cardNo = readCardNo;
    return readResult;
  }
  bool eraseCard() override { return eraseResult; }

  // The first card stays on the encoder until release().
  void Release() {
    {
      std::lock_guard lock(mu);
      holdFirst = false;
    }
    held.notify_all();
  }
  bool WaitForIssues(size_t n) {
    return vexa_test::WaitUntil([&] { return Issues().size() >= n; });
  }

  std::vector<Issue> Issues() {
    std::lock_guard lock(mu);
    return issues;
  }

  std::mutex mu;
  std::condition_variable held;
  bool holdFirst = false;
  std::vector<Issue> issues;
  bool issueResult = true;
  bool giveCardNo = true;
  int64_t nextCardNo = 1001;
  int issueDelayMs = 0;
  bool readResult = true;
  int64_t readCardNo = 0;
  bool eraseResult = true;
};

// "IssueCard" for building 00, floor 01, room 01.
std::string IssueRequest(const std::string &copy = "0", const std::string &checkInDate = "2010-03-05",
                         const std::string &checkInTime = "14:00:00", const std::string &room = "01") {
  return "<Request type=\"IssueCard\"><RequestID>9</RequestID><RegisterId>REG-1</RegisterId>"
         "<Building>00</Building><Floor>01</Floor><Room>" +
         room +
         "</Room><Guest>张三</Guest>"
         "<InDate>" +
         checkInDate + "</InDate><InTime>" + checkInTime +
         "</InTime>"
         "<OutDate>2010-03-07</OutDate><OutTime>12:00:00</OutTime><Copy>" +
         copy + "</Copy></Request>";
}

std::string Response(const char *code, const char *message, const char *cardNo) {
  return std::string("<DoorResponse><RequestID></RequestID><ResultCode>") + code +
         "</ResultCode><ResultMessage>" + message + "</ResultMessage><CardNo>" + cardNo +
         "</CardNo></DoorResponse>" + std::string(1, '\0');
}

class DoorlockRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = std::make_shared<TestDoorlock>();
    h_.core().installDoorlockDevice(device_);
  }
  void Configure(bool nativeDb, bool saveRecord, int delay = 30, int delay2 = 60) {
    auto v = h_.core().sysOption().get();
    v.useNativeDoorlockDb = nativeDb;
    v.saveDoorlockRecord = saveRecord;
    v.delayMinutes = delay;
    v.delayMinutes2 = delay2;
    h_.core().sysOption().set(v);
  }
  DoorlockRecordManager &Store() { return *h_.core().recordStore(); }
  std::vector<std::string> Rows(const char *sql) {
    SqliteDb db((h_.dir() / "Client.db").string());
    auto st = db.prepare(sql);
    std::vector<std::string> rows;
    while (st.step()) rows.push_back(st.columnText(0));
    return rows;
  }
  static DateTime At(const char *text) { return *parseDateTime(text); }

  // Before the store opens: its busy waits can then be counted, not slept.
  vexa_test::SqliteSleeps &sqliteSleeps_ = vexa_test::SqliteSleeps::instance();
  ServiceHarness h_{InterfaceMode::Doorlock};  // now: 2026-12-15 05:00:00
  std::shared_ptr<TestDoorlock> device_;
};

TEST_F(DoorlockRequests, DelaysMoveStartAndEndWithoutTheStore) {
  Configure(false, false);
  h_.Start();
  const Reply r = h_.Send(IssueRequest() + '\0');
  EXPECT_EQ(r.bytes, Response("200", "发卡成功", "1001"));
  EXPECT_TRUE(r.closed);
  const auto issues = device_->Issues();
  ASSERT_EQ(issues.size(), 1u);
  const auto &i = issues[0];
  EXPECT_EQ(i.registerId, "REG-1");
  EXPECT_EQ(i.building + "|" + i.floor + "|" + i.room + "|" + i.guest, "00|01|01|张三");
  EXPECT_EQ(i.start, "2010-03-05 13:30:00");
  EXPECT_EQ(i.start2, "2010-03-05 13:30:00");
  EXPECT_EQ(i.end, "2010-03-07 13:00:00");
  EXPECT_EQ(i.end2, "2010-03-07 13:00:00");
  EXPECT_FALSE(i.isCopy);
  EXPECT_EQ(h_.LogMessages(), (std::vector<std::string>{"收到消息: \r\n" + IssueRequest(), "执行操作->",
                                                        "房间(01)发卡成功", "完成一次操作"}));
  EXPECT_TRUE(Rows("select RoomNo from T_Room").empty());
}

TEST_F(DoorlockRequests, RegularCardWithTheStoreStartsFromNow) {
  Configure(true, false);
  h_.Start();
  // The request's check-in makes no difference, whatever it says.
  EXPECT_EQ(h_.Send(IssueRequest("false", "2030-01-01", "09:00") + '\0').bytes,
            Response("200", "发卡成功", "1001"));
  ASSERT_EQ(device_->Issues().size(), 1u);
  EXPECT_EQ(device_->Issues()[0].start, "2026-12-15 04:30:00");
  EXPECT_EQ(device_->Issues()[0].end, "2010-03-07 13:00:00");
  EXPECT_EQ(Fmt(Store().getLastCheckInTime("000101")), "2026-12-15 04:30:00");
  const auto log = h_.LogMessages();
  EXPECT_NE(std::find(log.begin(), log.end(), "新建房间000101"), log.end());

  // A later regular card moves the room's time on.
  h_.clock().set({2026, 12, 16, 10, 15, 0});
  EXPECT_EQ(h_.Send(IssueRequest("0") + '\0').bytes, Response("200", "发卡成功", "1002"));
  EXPECT_EQ(Fmt(Store().getLastCheckInTime("000101")), "2026-12-16 09:45:00");
}

TEST_F(DoorlockRequests, RegularCardNotIssuedLeavesTheRoomAlone) {
  Configure(true, false);
  device_->issueResult = false;
  Store().insertRoom("000101", At("2026-01-01 08:00"));
  h_.Start();
  EXPECT_EQ(h_.Send(IssueRequest() + '\0').bytes, Response("500", "发卡失败", "1001"));
  EXPECT_EQ(Fmt(Store().getLastCheckInTime("000101")), "2026-01-01 08:00:00");
}

TEST_F(DoorlockRequests, CopyForAKnownRoomUsesTheStoredTimeHoweverOld) {
  Configure(true, false);
  Store().insertRoom("000101", At("2001-02-03 08:09:10"));
  h_.Start();
  int64_t cardNo = 1001;
  for (const char *copy : {"1", "TRUE", "-7"}) {
    EXPECT_EQ(h_.Send(IssueRequest(copy) + '\0').bytes,
              Response("200", "发卡成功", std::to_string(cardNo++).c_str()));
    EXPECT_TRUE(device_->Issues().back().isCopy) << copy;
    EXPECT_EQ(device_->Issues().back().start, "2001-02-03 08:09:10") << copy;
  }
  EXPECT_EQ(Fmt(Store().getLastCheckInTime("000101")), "2001-02-03 08:09:10");
}

TEST_F(DoorlockRequests, OneRoomIsWorkedOnByOneRequestAtATime) {
  Configure(true, false);
  device_->holdFirst = true;
  h_.Start();
  // A: a copy for the unknown room 000101, held on the encoder.
  Reply a, b, c;
  std::thread ta([&] { a = h_.Send(IssueRequest("1") + '\0'); });
  ASSERT_TRUE(device_->WaitForIssues(1));
  // B: a second copy for the same room, then C: a copy for another room.
  std::thread tb([&] { b = h_.Send(IssueRequest("1") + '\0'); });
  auto performing = [&] {
    const auto log = h_.LogMessages();
    return std::count(log.begin(), log.end(), "执行操作->");
  };
  ASSERT_TRUE(vexa_test::WaitUntil([&] { return performing() == 2; })) << "B has been read and parsed";
  c = h_.Send(IssueRequest("1", "2010-03-05", "14:00:00", "02") + '\0');
  EXPECT_EQ(c.bytes, Response("200", "发卡成功", "1002")) << "other rooms go on";
  // B waits for the room A holds, and has issued nothing while it does.
  ASSERT_TRUE(vexa_test::WaitUntil([&] { return Store().waitingForRoom("000101") == 1; }))
      << "B waits until A's card is done";
  EXPECT_EQ(device_->Issues().size(), 2u) << "B waits until A's card is done";
  device_->Release();
  ta.join();
  tb.join();

  const auto issues = device_->Issues();
  ASSERT_EQ(issues.size(), 3u);
  EXPECT_EQ(issues[0].room + " " + issues[0].start, "01 2026-12-15 04:30:00");
  EXPECT_EQ(issues[1].room + " " + issues[1].start, "02 2026-12-15 04:30:00");
  EXPECT_EQ(issues[2].room + " " + issues[2].start, "01 2026-12-15 04:30:00");
  for (const Reply *r : {&a, &b}) EXPECT_NE(r->bytes.find("<ResultCode>200</ResultCode>"), std::string::npos);
  const auto log = h_.LogMessages();
  EXPECT_EQ(std::count(log.begin(), log.end(), "新建房间000101"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "新建房间000102"), 1);
  EXPECT_EQ(log.size(), size_t(3 * 4 + 2)) << "no store failure";
}

TEST_F(DoorlockRequests, CopyForAnUnknownRoomIsNotWrittenBackAfterIssue) {
  Configure(true, false);
  h_.Start();
  EXPECT_EQ(h_.Send(IssueRequest("1") + '\0').bytes, Response("200", "发卡成功", "1001"));
  const auto log = h_.LogMessages();
  // The room is added before the card is issued, and only then.
  EXPECT_EQ(log, (std::vector<std::string>{"收到消息: \r\n" + IssueRequest("1"), "执行操作->",
                                           "新建房间000101", "房间(01)发卡成功", "完成一次操作"}));
}

TEST_F(DoorlockRequests, RecordIsWrittenEvenForACardNotIssued) {
  Configure(false, true);
  device_->issueResult = false;
  device_->giveCardNo = false;
  h_.Start();
  EXPECT_EQ(h_.Send(IssueRequest("yes") + '\0').bytes, Response("500", "发卡失败", "0"));
  EXPECT_EQ(Rows("select RegisterId||'|'||CardNo||'|'||RoomNo||'|'||CardType||'|'||LastCheckInTime||'|'||"
                 "CheckInTime||'|'||CheckOutTime||'|'||IsCopy||'|'||GuestName||'|'||OpratingTime"
                 " from T_IssueCardRecord"),
            std::vector<std::string>{"REG-1|0|000101|1|2010-03-05 13:30:00.000|2010-03-05 13:30:00.000|"
                                     "2010-03-07 13:00:00.000|0|张三|2026-12-15 05:00:00.000"});
  const auto log = h_.LogMessages();
  EXPECT_NE(std::find(log.begin(), log.end(), "房间(01)发卡失败"), log.end());

  // A number the device gave before failing is answered and recorded.
  device_->giveCardNo = true;
  device_->nextCardNo = 77;
  EXPECT_EQ(h_.Send(IssueRequest() + '\0').bytes, Response("500", "发卡失败", "77"));
  EXPECT_EQ(Rows("select CardNo from T_IssueCardRecord order by rowid"),
            (std::vector<std::string>{"0", "77"}));
}

TEST_F(DoorlockRequests, ReadAndEraseAnswerWithTheirMessages) {
  h_.Start();
  device_->readCardNo = 123456789012345;
  EXPECT_EQ(h_.Send("<x type=\"ReadCard\"/>" + std::string(1, '\0')).bytes,
            Response("200", "读卡成功", "123456789012345"));
  device_->readCardNo = -42;
  EXPECT_EQ(h_.Send("<x type=\" ReadCard\t\"/>" + std::string(1, '\0')).bytes,
            Response("200", "读卡成功", "-42"));
  device_->readResult = false;
  EXPECT_EQ(h_.Send("<x type=\"ReadCard\"/>" + std::string(1, '\0')).bytes, Response("500", "读卡失败", "0"));
  EXPECT_EQ(h_.Send("<x TYPE=\"EraseCard\"><a/></x>" + std::string(1, '\0')).bytes,
            Response("200", "注销卡成功 ", "0"));
  device_->eraseResult = false;
  EXPECT_EQ(h_.Send("<x type=\"EraseCard\"/>" + std::string(1, '\0')).bytes,
            Response("500", "注销卡失败 ", "0"));

  std::vector<std::string> results;
  for (const auto &m : h_.LogMessages())
    if (m.rfind("收到消息", 0) != 0 && m != "执行操作->" && m != "完成一次操作") results.push_back(m);
  EXPECT_EQ(results, (std::vector<std::string>{"读卡成功，卡号为：123456789012345", "读卡成功，卡号为：-42",
                                               "读卡失败", "注销卡成功", "注销卡失败"}));
}

TEST_F(DoorlockRequests, WithoutADeviceEveryOperationAnswers500) {
  h_.core().installDoorlockDevice(nullptr);
  Configure(true, true);
  h_.Start();
  EXPECT_EQ(h_.Send(IssueRequest() + '\0').bytes, Response("500", "发卡失败", "0"));
  EXPECT_EQ(h_.Send("<x type=\"ReadCard\"/>" + std::string(1, '\0')).bytes, Response("500", "读卡失败", "0"));
  EXPECT_EQ(h_.Send("<x type=\"EraseCard\"/>" + std::string(1, '\0')).bytes,
            Response("500", "注销卡失败 ", "0"));
  EXPECT_EQ(Rows("select count(*) from T_IssueCardRecord"), std::vector<std::string>{"1"});
  EXPECT_TRUE(Rows("select RoomNo from T_Room").empty()) << "no card, no room time";
}

TEST_F(DoorlockRequests, MemberRequestOnTheDoorlockPortIsLoggedButUnanswered) {
  h_.Start();
  const std::string request = "<DoorRequest type=\"ReadMemberCard\"><a>0</a><b>1</b></DoorRequest>";
  const Reply r = h_.Send(request + '\0');
  EXPECT_EQ(r.bytes, "");
  EXPECT_TRUE(r.closed);
  EXPECT_EQ(h_.LogMessages(),
            (std::vector<std::string>{"收到消息: \r\n" + request, "执行操作->", "完成一次操作"}));
}

TEST_F(DoorlockRequests, UnreadableIssueRequestsGetNoResponseAndTouchNothing) {
  Configure(true, true);
  h_.Start();
  const std::string nine =
      "<R type=\"IssueCard\"><a/><b>R</b><c>00</c><d>01</d><e>01</e><f>G</f><g>2010-03-05</g><h>14:00</h>"
      "<i>2010-03-07</i><j>12:00</j></R>";
  const struct {
    const char *name;
    std::string request;
    bool executed;  // "执行操作->" logged
  } cases[] = {
      {"nine children", nine, true},
      {"February 30th", IssueRequest("0", "2010-02-30"), true},
      {"hour 25", IssueRequest("0", "2010-03-05", "25:00"), true},
      {"date and time swapped", IssueRequest("0", "14:00", "2010-03-05"), true},
      {"empty check-in", IssueRequest("0", "", ""), true},
      {"not XML", "IssueCard", false},
      {"no type", "<R><a/></R>", false},
      {"lower-case type", "<R type=\"issuecard\"/>", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = h_.LogMessages().size();
    const Reply r = h_.Send(c.request + '\0');
    EXPECT_EQ(r.bytes, "");
    EXPECT_TRUE(r.closed);
    const auto log = h_.LogMessages();
    std::vector<std::string> added(log.begin() + static_cast<std::ptrdiff_t>(before), log.end());
    std::vector<std::string> expect{"收到消息: \r\n" + c.request};
    if (c.executed) expect.push_back("执行操作->");
    if (c.name == std::string("lower-case type")) expect.push_back("完成一次操作");
    EXPECT_EQ(added, expect);
  }
  EXPECT_TRUE(device_->Issues().empty());
  EXPECT_EQ(Rows("select count(*) from T_IssueCardRecord"), std::vector<std::string>{"0"});
  EXPECT_EQ(Rows("select count(*) from T_Room"), std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

// Another program holds Client.db's write lock: issuing waits the busy
// timeout, then fails without a card; the store stays whole, keeps what the
// other program wrote, and issues again once the lock is let go.
TEST_F(DoorlockRequests, LockedStoreRefusesTheCardUntilReleased) {
  h_.Start();
  const struct {
    bool native;
    const char *copy;
  } cases[] = {{true, "1"}, {false, "0"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.native ? "copy card, native store" : "regular card, journal only");
    Configure(c.native, true);
    const size_t issued = device_->Issues().size();
    const size_t journal = Rows("select RoomNo from T_IssueCardRecord").size();
    {
      StoreHolder holder(h_.dir() / "Client.db");
      ASSERT_TRUE(holder.held());
      const vexa_test::SqliteSleeps::Counted busyWait;
      EXPECT_EQ(h_.Send(IssueRequest(c.copy) + '\0').bytes, Response("500", "发卡失败", "0"));
      EXPECT_GE(busyWait.sleptMs(), 5000u);         // the whole busy timeout waited out first
      EXPECT_EQ(device_->Issues().size(), issued);  // nothing reached the encoder
      EXPECT_EQ(holder.Release(), 0);
    }
    const auto log = h_.LogMessages();
    EXPECT_NE(std::find(log.begin(), log.end(), "门锁记录库无法写入,未发卡:房间000101"), log.end());
    EXPECT_EQ(Rows("pragma integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(Rows("select RoomNo from T_Room where RoomNo='HOLDER'"), std::vector<std::string>{"HOLDER"});
    EXPECT_EQ(Rows("select RoomNo from T_IssueCardRecord").size(), journal);

    EXPECT_EQ(h_.Send(IssueRequest(c.copy) + '\0').bytes,
              Response("200", "发卡成功", std::to_string(1001 + issued).c_str()));
    EXPECT_EQ(Rows("select RoomNo from T_IssueCardRecord").size(), journal + 1);
  }
}

}  // namespace
}  // namespace vexa
