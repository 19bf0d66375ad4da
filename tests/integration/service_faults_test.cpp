// VexaMember when things around it fail: a reader that drops bytes, answers
// late or vanishes mid-request and comes back; a data folder it cannot write;
// a disk that fills under the log; a process killed while saving Option.ini.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "app/IniFile.h"
#include "app/Option.h"
#include "app/SysOption.h"
#include "core/Clock.h"
#include "fake_clock.h"
#include "log/LogFile.h"
#include "member/VexdrvApi.h"
#include "member/VexdrvRfMember.h"
#include "probe_window.h"
#include "root/ServiceCore.h"
#include "service_test_util.h"
#include "unprivileged_user.h"
#include "vexsim_process.h"
#include "wait.h"

using namespace vexa_test;

namespace {

const std::string kRead = Framed("<R type=\"ReadMemberCard\"><a/><b>0</b></R>");
const std::string kWrite = Framed("<R type=\"WriteMemberCard\"><a/><b>00012345</b><c/><d/><e/></R>");
const std::string kReadOk = MemberResponse("200", "读卡成功", "00012345");
const std::string kReadFailed = MemberResponse("500", "读卡失败", "");

struct FixedTime : vexa::Clock {
  vexa::LocalTime now() override { return {2026, 12, 15, 9, 30, 0}; }
};

// The service's core, listener and library in this process on vexsim's pty,
// as the front desk runs them, with the library on a clock the test can move
// on: once the reader has sent all it will for a request, the link time-out
// that follows passes without being waited out.
struct ReaderFaults : ::testing::Test {
  static constexpr uint32_t kLinkTimeoutMs = 5000;

  TempDir dir;
  ProbeWindow patientOpen;
  ForwardClock libraryClock;
  ClockInstalled libraryClockInstalled{libraryClock};
  FixedTime localTime;
  std::unique_ptr<VexsimProcess> sim;
  vexa::VexdrvLibrary library;
  std::unique_ptr<vexa::ServiceCore> core;
  std::unique_ptr<vexa::TcpServer> server;

  void SetUp() override {
    if (Env("VEXSIM").empty()) GTEST_SKIP() << "VEXSIM not set";
    sim = std::make_unique<VexsimProcess>(dir.path());
    ASSERT_TRUE(sim->ready());
    WriteServiceFolder(dir.path(), sim->link());
    core = std::make_unique<vexa::ServiceCore>(dir.path(), ShippedInstall(), localTime);
    core->installMemberDevice(std::make_unique<vexa::VexdrvRfMember>(
        core->option(), core->log(), library, core->install().memberKey, core->install().pinPadKey));
    server = core->createListener();
    std::string error;
    ASSERT_TRUE(server->start(&error, 0)) << error;
  }
  void TearDown() override {
    if (server) server->stop();
  }
  // The generous limit only keeps a hung service from hanging the test.
  std::string Ask(const std::string &framed) { return Exchange(server->port(), {framed}, 40000); }
  std::future<std::string> AskAside(const std::string &framed) {
    return std::async(std::launch::async, [this, framed] { return Ask(framed); });
  }
  // The reader has sent all it will for the request in flight: the library's
  // clock is moved on by the link time-out until the answer is in.
  std::string PastTheLinkTimeout(std::future<std::string> &answer) {
    while (answer.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
      libraryClock.advance(kLinkTimeoutMs);
    return answer.get();
  }
  // A card with member number 00012345 on the reader, and how many replies
  // a read gets before the one to the card read itself (C1 46).
  size_t CardReadyAndRepliesBeforeTheRead() {
    EXPECT_EQ(sim->Control("place mifare1k A1B2C3D4"), "");
    EXPECT_EQ(Ask(kWrite), MemberResponse("200", "写卡成功", "00012345"));
    EXPECT_EQ(sim->Control("clear-frames"), "");
    EXPECT_EQ(Ask(kRead), kReadOk);
    std::istringstream frames(sim->Control("frames 100"));
    size_t n = 0;
    for (std::string line; std::getline(frames, line); ++n)
      if (line.starts_with("C146")) return n;
    ADD_FAILURE() << "no card read among the frames";
    return 0;
  }
  bool CardReadReceived() { return sim->Control("frames 100").find("C146") != std::string::npos; }
  bool NoReplyWaiting() { return sim->Control("status").find("replies waiting: 0\n") != std::string::npos; }
};

// The library gives up on the reply (its link timeout), the request is
// answered as failed, and the reply that comes late or broken does not spill
// into the next request.
TEST_F(ReaderFaults, BrokenOrLateReplyFailsThatRequestOnly) {
  const size_t before = CardReadyAndRepliesBeforeTheRead();
  for (const char *fault : {"drop 3", "drop 1000"}) {
    SCOPED_TRACE(fault);
    ASSERT_EQ(sim->Control("clear-frames"), "");
    ASSERT_EQ(sim->Control("fault after " + std::to_string(before) + " " + fault), "");
    auto answer = AskAside(kRead);
    // The broken reply is out: nothing more comes for the card read.
    ASSERT_TRUE(WaitUntil([&] { return CardReadReceived() && NoReplyWaiting(); }));
    EXPECT_EQ(PastTheLinkTimeout(answer), kReadFailed);
    EXPECT_EQ(Ask(kRead), kReadOk);
  }
  // A late reply goes out after the library has given up on it, by a margin
  // (5 s) no stall of the service reaches.
  ASSERT_EQ(sim->Control("clear-frames"), "");
  ASSERT_EQ(sim->Control("fault after " + std::to_string(before) + " late 5000"), "");
  auto answer = AskAside(kRead);
  ASSERT_TRUE(WaitUntil([&] { return CardReadReceived(); }));
  EXPECT_EQ(PastTheLinkTimeout(answer), kReadFailed);
  EXPECT_FALSE(NoReplyWaiting());  // answered while the reply was still held back
  ASSERT_TRUE(WaitUntil([&] { return NoReplyWaiting(); }, 30000));
  EXPECT_EQ(Ask(kRead), kReadOk);
}

// vexsim killed while the service waits for the card read's reply: the pty
// goes away under the open port. That request fails (the hung-up port is
// waited out like a silent one), the next finds no reader, and once a reader
// is back on the same path the service serves again without a restart (every
// request opens the port afresh).
TEST_F(ReaderFaults, ReaderVanishingMidReadAndComingBack) {
  const size_t before = CardReadyAndRepliesBeforeTheRead();
  ASSERT_EQ(sim->Control("clear-frames"), "");
  ASSERT_EQ(sim->Control("fault after " + std::to_string(before) + " late 600000"), "");
  auto inFlight = AskAside(kRead);
  ASSERT_TRUE(WaitUntil([&] { return CardReadReceived(); }));
  sim->Kill();
  EXPECT_EQ(PastTheLinkTimeout(inFlight), kReadFailed);

  EXPECT_EQ(Ask(kRead), kReadFailed);  // nothing behind the link now
  EXPECT_NE(ReadFile(FindLogFile(dir.path())).find("卡设备打开失败:" + sim->link().string()),
            std::string::npos);

  sim = std::make_unique<VexsimProcess>(dir.path());
  ASSERT_TRUE(sim->ready());
  ASSERT_EQ(sim->Control("place mifare1k A1B2C3D4"), "");
  EXPECT_EQ(Ask(kWrite), MemberResponse("200", "写卡成功", "00012345"));
  EXPECT_EQ(Ask(kRead), kReadOk);
}

// The data folder holds the log, Client.db and the saved settings: a folder
// that takes no file stops the start, naming the folder, with nothing made.
TEST(DataFolder, ReadOnlyFolderStopsTheStartAndNamesIt) {
  const std::string exe = Env("VEXAMEMBER");
  if (exe.empty()) GTEST_SKIP() << "VEXAMEMBER not set";
  TempDir dir;
  const auto data = dir.path() / "data";
  std::filesystem::create_directory(data);
  WriteServiceFolder(data, dir.path() / "reader");
  std::vector<std::string> argv{exe, "--headless", "--data-dir", data.string()};
  if (::geteuid() == 0) {
    // Root writes anywhere: the service runs as nobody, as a desk user would.
    if (const std::string why = WhyNoUnprivilegedUser(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    for (const auto &p : {data, data / "Install.ini", data / "Option.ini"})
      ASSERT_EQ(::chown(p.c_str(), kUnprivilegedId, kUnprivilegedId), 0);
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  ASSERT_EQ(::chmod(data.c_str(), 0555), 0);
  ChildProcess service(argv, dir.path(), "service");
  EXPECT_EQ(service.Wait(10000), 1);
  EXPECT_NE(service.Stderr().find("data folder " + data.string() + " is not writable"), std::string::npos)
      << service.Stderr();
  size_t files = 0;
  for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(data)) ++files;
  EXPECT_EQ(files, 2u);  // Install.ini and Option.ini only
  ::chmod(data.c_str(), 0755);
}

// Standing in for a disk that fills: every write takes part of the entry and
// then fails with ENOSPC, until space returns.
struct FullDisk {
  std::atomic<bool> full{false};
  ssize_t operator()(int fd, const void *data, size_t size) {
    if (!full) return ::write(fd, data, size);
    if (size > 4) return ::write(fd, data, size / 2);  // a part goes through
    errno = ENOSPC;
    return -1;
  }
};

TEST(LogOnAFullDisk, RequestsAnsweredFailureSaidOnceLoggingResumes) {
  TempDir dir;
  WriteFile(dir.path() / "Option.ini", "[SysOption]\nMemberPortNo=0\n");
  FixedTime clock;
  vexa::ServiceCore core(dir.path(), ShippedInstall(), clock, vexa::InterfaceMode::Member);
  auto disk = std::make_shared<FullDisk>();
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC | O_NONBLOCK), 0);
  core.log().setWriter([disk](int fd, const void *d, size_t n) { return (*disk)(fd, d, n); }, report[1]);
  auto ask = [&](const std::string &xml) {
    RecordingConnection connection;
    core.createHandler()->handleMessage(connection, xml);
    return connection.data;
  };
  const std::string read = "<R type=\"ReadMemberCard\"><a/><b>0</b></R>";

  core.log().writeLog("before");
  const std::string beforeFull = ReadFile(core.log().fileName());
  disk->full = true;
  // No reader installed: the read fails, and is answered all the same.
  EXPECT_EQ(ask(read), kReadFailed);
  EXPECT_EQ(ask(read), kReadFailed);
  char said[512] = {};
  const ssize_t n = ::read(report[0], said, sizeof said - 1);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(said, static_cast<size_t>(n)),
            "VexaMember: cannot write the log " + core.log().fileName().string() +
                ": No space left on device; entries are lost until it can be written\n");
  EXPECT_EQ(ReadFile(core.log().fileName()), beforeFull);  // no half entry left behind

  disk->full = false;
  EXPECT_EQ(ask(read), kReadFailed);
  // Each request logs two entries: four lost while the disk was full.
  const std::string stamp = "2026-12-15 09:30:00 ";
  EXPECT_EQ(ReadFile(core.log().fileName()),
            beforeFull + stamp + "日志写入失败(No space left on device),丢失4条记录\r\n" + stamp +
                "收到消息: \r\n" + read + "\r\n" + stamp + "读卡失败\r\n");
  EXPECT_EQ(::read(report[0], said, sizeof said), -1);  // said once only
  ::close(report[0]);
  ::close(report[1]);
}

// Option.ini is rewritten by the member settings (options dialog) and the
// system settings (password, port): a kill at any point of a save leaves the
// old file or the new one, never a mix or a stub.
TEST(OptionFileSave, KilledMidSaveLeavesOldOrNewWhole200Times) {
  TempDir dir;
  const auto file = dir.path() / "Option.ini";
  // Large enough that a save takes several writes; the foreign section is
  // kept as it is by every save.
  std::string bulk = "[Hotel]\n";
  for (int i = 0; i < 4000; ++i)
    bulk += "Note" + std::to_string(i) + "=front desk annex wing " + std::to_string(i) + "\n";
  WriteFile(file, bulk);

  // The two saves a child alternates, and the texts they leave.
  auto save = [&](int which) {
    if (which % 2 == 0) {
      vexa::Option option(file);
      option.load();
      auto v = option.get();
      v.portName = which % 4 == 0 ? "/dev/ttyUSB0" : "/dev/ttyUSB1";
      option.set(v);
      return option.save();
    }
    vexa::SysOption sys(file, "x");
    sys.load();
    auto v = sys.get();
    v.memberPortNo = which % 4 == 1 ? 8001 : 8002;
    sys.set(v);
    return sys.save();
  };
  std::set<std::string> whole;
  for (int which = 0; which < 8; ++which) {
    ASSERT_TRUE(save(which));
    whole.insert(ReadFile(file));
  }
  ASSERT_GE(whole.size(), 4u);  // two port names by two port numbers

  int insideASave = 0;  // rounds whose kill left a temporary file: where it landed
  for (int round = 0; round < 200; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      for (int which = round;; ++which) {
        save(which);
        (void)!::write(ready[1], "s", 1);
      }
    }
    ::close(ready[1]);
    // A few saves through, then a kill at a point that moves with the round.
    char c;
    for (int i = 0; i <= round % 3; ++i) ASSERT_EQ(::read(ready[0], &c, 1), 1);
    std::this_thread::sleep_for(std::chrono::microseconds(37 * (round % 29)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(ready[0]);
    const std::string text = ReadFile(file);
    ASSERT_TRUE(whole.contains(text)) << "round " << round << ": " << text.size() << " bytes";
    // A save cut short leaves at most its temporary file beside it.
    for (const auto &e : std::filesystem::directory_iterator(dir.path()))
      if (e.path() != file) insideASave += std::filesystem::remove(e.path());
  }
  RecordProperty("kills_inside_a_save", insideASave);
}

}  // namespace
