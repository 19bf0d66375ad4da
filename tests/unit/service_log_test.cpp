// The log file: name from the start day, 20-character prefix, CR LF, whole
// entries from many threads, failures swallowed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "fixed_clock.h"
#include "log/LogFile.h"
#include "log/LogText.h"
#include "log_lines.h"
#include "service_test_util.h"

using namespace vexa;
using vexa_test::ReadFile;
using vexa_test::TempDir;

namespace {

TEST(LogFile, NameFromStartDayEntriesWithPrefixAndCrLf) {
  TempDir dir;
  vexa_test::FixedClock clock({2010, 3, 5, 14, 7, 9});
  LogFile log(dir.path(), clock);
  EXPECT_EQ(log.fileName(), dir.path() / "20100305.LOG");
  log.writeLog("卡设备打开成功:USB");
  clock.set({2010, 3, 6, 0, 0, 1});  // past midnight: still the start day's file
  // The message has line breaks of its own, which go into the file unchanged, so one entry can
  // cover several lines and only its first line has a prefix.
  log.writeLog("收到消息: \r\n<a>\r\nb</a>");
  EXPECT_EQ(ReadFile(dir.path() / "20100305.LOG"),
            "2010-03-05 14:07:09 卡设备打开成功:USB\r\n"
            "2010-03-06 00:00:01 收到消息: \r\n<a>\r\nb</a>\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "20100306.LOG"));
  // Nineteen characters of date and time plus one space. Single-digit fields are padded with
  // zeros, which keeps the width fixed for code that cuts the prefix off by position.
  EXPECT_EQ(LogFile::timePrefix({2026, 12, 5, 4, 3, 2}).size(), 20u);
}

TEST(LogFile, MirrorGetsEachEntryWithLfOnlyAndTheFileStaysAsItIs) {
  TempDir dir;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  vexa_test::FixedClock clock({2026, 1, 2, 3, 4, 5});
  {
    // The third argument is the descriptor for the mirror, here the write end of a pipe. The inner
    // scope ends the log before that end is closed.
    LogFile log(dir.path(), clock, fds[1]);
    log.writeLog("收到消息: \r\n<a/>");
    log.writeLog("读卡成功");
  }
  ::close(fds[1]);
  std::string mirrored;
  char buf[256];
  // The loop ends when read returns 0, which happens only after the write end is closed; with it
  // still open, the test would hang here.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) mirrored.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  // The mirror gets the message without the time prefix, and each CR LF becomes LF, including the
  // one inside the message.
  EXPECT_EQ(mirrored, "收到消息: \n<a/>\n读卡成功\n");
  EXPECT_EQ(ReadFile(dir.path() / "20260102.LOG"),
            "2026-01-02 03:04:05 收到消息: \r\n<a/>\r\n2026-01-02 03:04:05 读卡成功\r\n");
}

TEST(LogFile, SecondStartOnTheSameDayAppends) {
  TempDir dir;
  vexa_test::FixedClock clock({2026, 1, 2, 3, 4, 5});
  // The temporary is gone at the end of the statement, so the next line meets an existing file
  // just as a restarted service would.
  LogFile(dir.path(), clock).writeLog("one");
  LogFile(dir.path(), clock).writeLog("two");
  EXPECT_EQ(ReadFile(dir.path() / "20260102.LOG"), "2026-01-02 03:04:05 one\r\n2026-01-02 03:04:05 two\r\n");
}

TEST(LogFile, AFileMovedOrRemovedBetweenEntriesIsStartedAgainUnderItsName) {
  TempDir dir;
  vexa_test::FixedClock clock({2026, 1, 2, 3, 4, 5});
  LogFile log(dir.path(), clock);
  const auto moved = dir.path() / "taken.LOG";
  log.writeLog("one");
  std::filesystem::rename(log.fileName(), moved);
  // The entry has to go to the name and not to a file kept open: a descriptor held since "one"
  // would follow the rename and put "two" into the moved file.
  log.writeLog("two");
  EXPECT_EQ(ReadFile(moved), "2026-01-02 03:04:05 one\r\n");
  EXPECT_EQ(ReadFile(log.fileName()), "2026-01-02 03:04:05 two\r\n");
  std::filesystem::remove(log.fileName());
  log.writeLog("three");
  EXPECT_EQ(ReadFile(log.fileName()), "2026-01-02 03:04:05 three\r\n");
}

TEST(LogFile, UnwritableFolderIsSwallowedAndTheGapNamedLater) {
  TempDir dir;
  vexa_test::FixedClock clock({2026, 1, 2, 3, 4, 5});
  const auto folder = dir.path() / "missing" / "folder";
  LogFile log(folder, clock);
  log.writeLog("lost");  // returns normally, makes no folders
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
  // Writable again: the next entry is written after one naming the gap.
  std::filesystem::create_directories(folder);
  log.writeLog("found");
  // The gap entry carries the system's reason and the number of lost entries, and it comes before
  // the entry that got through.
  EXPECT_EQ(ReadFile(folder / "20260102.LOG"),
            "2026-01-02 03:04:05 日志写入失败(No such file or directory),丢失1条记录\r\n"
            "2026-01-02 03:04:05 found\r\n");
}

TEST(LogFile, ManyThreadsWriteWholeEntries) {
  TempDir dir;
  vexa_test::FixedClock clock({2026, 1, 2, 3, 4, 5});
  LogFile log(dir.path(), clock);
  // Long entries make a torn or interleaved write likely to show up as a wrong line length.
  const std::string body(3000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) log.writeLog("T" + std::to_string(t) + ":" + body);
    });
  // The threads use the log and the body by reference, so they must all finish before the file is
  // read and the locals go away.
  for (auto &th : threads) th.join();
  const std::string text = ReadFile(log.fileName());
  ASSERT_TRUE(text.ends_with("\r\n"));
  const std::vector<std::string> lines = vexa_test::LogLines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    // 20 for the prefix, 3 for a tag such as "T0:", then the body, so 3023 in all. The tag stays
    // at three characters because the thread numbers are 0 to 7.
    ASSERT_EQ(lines[i].size(), 20 + 3 + body.size()) << "entry " << i;
    EXPECT_TRUE(vexa_test::HasTimeStamp(lines[i])) << lines[i];
    EXPECT_TRUE(lines[i].ends_with(body));
  }
  // 8 threads with 50 entries each. The count is checked last, so a damaged entry is named first.
  EXPECT_EQ(lines.size(), 400u);
}

TEST(LogText, ValuesFromOutsideAreEscapedAndBounded) {
  using namespace std::string_literals;
  struct Case {
    std::string in;
    std::string escaped;
  };
  // The input with a zero byte is split into two literals, since "\02" would be read as one octal
  // escape, and it needs the s suffix so that the string does not end at the zero.
  const Case cases[] = {
      {"00012345", "00012345"},
      {"\x01\x02\x1b[2J", "\\x01\\x02\\x1b[2J"},
      {"1\r\n2\t", "1\\x0d\\x0a2\\x09"},
      {"1\0"s
       "2",
       "1\\x002"},
      {"a\x7f\u0085b", "a\\x7f\\u0085b"},
      {"\xff\xc0\x80 ok 读卡", "\\xff\\xc0\\x80 ok 读卡"},  // not UTF-8 (an overlong form too)
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},         // above U+10FFFF
  };
  for (const Case &c : cases) {
    EXPECT_EQ(escapeForLog(c.in), c.escaped) << c.escaped;
    EXPECT_EQ(logValue(c.in), c.escaped) << c.escaped;
    // The check and the escaping must agree: for these inputs it is true exactly when escaping
    // changes the text.
    EXPECT_EQ(hasControlOrInvalid(c.in), c.in != c.escaped) << c.escaped;
  }
  // A received request keeps its lines; other controls are still escaped.
  EXPECT_EQ(escapeForLog("<a>\r\n\t<b>\x1b</b></a>", true), "<a>\r\n\t<b>\\x1b</b></a>");

  // Long values: a prefix cut at a character boundary, then the full length.
  EXPECT_EQ(logValue(std::string(16384, 'A')), std::string(64, 'A') + "...(16384字节)");
  // 3 + 60 + 3 gives 66 bytes. A cut at 64 would fall inside the last character, so the prefix
  // stops at 63.
  const std::string chinese = "读" + std::string(60, '1') + "卡";  // the 3-byte 卡 would end at byte 66
  EXPECT_EQ(logValue(chinese), "读" + std::string(60, '1') + "...(66字节)");
  // The limit counts input bytes before escaping: two bytes are kept, although they take eight
  // characters in the log.
  EXPECT_EQ(logValue(std::string(70, '\x1b'), 2), "\\x1b\\x1b...(70字节)");
}

}  // namespace
