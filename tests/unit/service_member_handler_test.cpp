// The member request handler: parameters by position, the cases that get no
// response, the results table and its log lines.
#include <gtest/gtest.h>

#include "fixed_clock.h"
#include "log_lines.h"
#include "root/ServiceCore.h"
#include "service_test_util.h"

using namespace vexa;
using vexa_test::MemberResponse;

namespace {

// Sends whole request strings through the handler that ServiceCore creates and checks three
// results: the bytes written back, the calls that reach the member device and the text of the log
// file. The device here only records its calls and returns what a test has set. The core owns it,
// while the fixture keeps a plain pointer to steer and inspect it. Each request gets a new handler
// and connection, but the device and the log last for the whole test, so calls and entries pile up
// from one request to the next unless a test clears them.
struct RecordingMember : BaseMember {
  struct Call {
    // A read leaves all the texts but kind empty, and a write leaves needPassword false.
    std::string kind, cardNo, t1, t2, t3;
    bool needPassword = false;
    int32_t channel = 0;
  };
  std::vector<Call> calls;
  // One switch for both operations: false makes writeCard return false and readCard return no
  // card, until a test sets it back.
  bool result = true;
  bool writeCard(const std::string &c, const std::string &a, const std::string &b, const std::string &d,
                 int32_t ch, const GoOn &) override {
    // Recorded before the result is returned, so a failed write counts as a call too.
    calls.push_back({"write", c, a, b, d, false, ch});
    return result;
  }
  std::optional<MemberCard> readCard(bool need, int32_t ch, const GoOn &) override {
    calls.push_back({"read", "", "", "", "", need, ch});
    if (!result) return std::nullopt;
    MemberCard card;
    card.cardNo = "00012345";
    // The password is filled in only on request, so its presence in a response shows that the flag
    // reached the device.
    if (need) card.password = "654321";
    return card;
  }
};

struct MemberHandler : ::testing::Test {
  vexa_test::TempDir dir;
  // Members are built in the order they are declared, and core takes dir and clock in its
  // constructor, so both must stay above it.
  vexa_test::FixedClock clock{{2026, 12, 15, 9, 30, 0}};
  ServiceCore core{dir.path(), vexa_test::ShippedInstall(), clock};
  // Not owned: it is valid only while core holds the installed device.
  RecordingMember *member = nullptr;

  MemberHandler() {
    auto m = std::make_unique<RecordingMember>();
    // Taken before the move, because m is null afterwards.
    member = m.get();
    core.installMemberDevice(std::move(m));
  }
  // An empty return value means that no response was sent. More than one write for a request fails
  // the test here, whichever test made the call.
  std::string Handle(const std::string &request) {
    vexa_test::RecordingConnection c;
    core.createHandler()->handleMessage(c, request);
    EXPECT_LE(c.writes, 1);
    return c.data;
  }
  std::string Log() { return vexa_test::ReadFile(core.log().fileName()); }
};

// The card number is at position 1 and the three texts at positions 2 to 4; with no sixth child
// the channel is -1. Five children are the minimum.
TEST_F(MemberHandler, WriteWithFiveChildrenIsPerformedWithFourNot) {
  EXPECT_EQ(Handle("<R type=\"WriteMemberCard\"><a>x</a><b>00012345</b><c>t1</c><d>t2</d><e>t3</e></R>"),
            MemberResponse("200", "写卡成功", "00012345"));
  ASSERT_EQ(member->calls.size(), 1u);
  EXPECT_EQ(member->calls[0].cardNo, "00012345");
  EXPECT_EQ(member->calls[0].t1, "t1");
  EXPECT_EQ(member->calls[0].t3, "t3");
  EXPECT_EQ(member->calls[0].channel, -1);
  EXPECT_EQ(Handle("<R type=\"WriteMemberCard\"><a/><b>1</b><c/><d/></R>"), "");
  // Still the one call from the first request: the short one never reached the device.
  EXPECT_EQ(member->calls.size(), 1u);
}

// The sixth child only switches the channel on. Its own value, 0, is not used: the number comes
// from position 2, so "11" gives 11, and "hotel", being no number, gives -1.
TEST_F(MemberHandler, WriteChannelComesFromPositionTwoWhenPositionFiveExists) {
  Handle("<R type=\"WriteMemberCard\"><a/><b>1</b><c>11</c><d/><e/><f>0</f></R>");
  Handle("<R type=\"WriteMemberCard\"><a/><b>1</b><c>hotel</c><d/><e/><f>0</f></R>");
  ASSERT_EQ(member->calls.size(), 2u);
  EXPECT_EQ(member->calls[0].channel, 11);
  EXPECT_EQ(member->calls[1].channel, -1);
}

TEST_F(MemberHandler, FailedWriteStillReportsTheRequestedNumberEscaped) {
  member->result = false;
  // The number is decoded to <7& on reading, escaped again for the response, and logged in its
  // decoded form.
  EXPECT_EQ(Handle("<R type=\"WriteMemberCard\"><a/><b>&lt;7&amp;</b><c/><d/><e/></R>"),
            MemberResponse("500", "写卡失败", "&lt;7&amp;"));
  EXPECT_NE(Log().find("写卡失败,卡号为:<7&\r\n"), std::string::npos);
}

// Only 1 asks for the password; 0 and 2 both read without it, and a flag that is no number stops
// the request. A third child gives the channel, or -1 if it is not a number.
TEST_F(MemberHandler, ReadFlagAndChannel) {
  struct Case {
    std::string children;
    bool performed, needPassword;
    int32_t channel;
  };
  const Case cases[] = {
      {"<a/><b>1</b>", true, true, -1},           {"<a/><b>0</b>", true, false, -1},
      {"<a/><b>2</b><c>11</c>", true, false, 11}, {"<a/><b>0</b><c>x</c>", true, false, -1},
      {"<a/><b>yes</b>", false, false, 0},        {"<a/>", false, false, 0},
  };
  for (const Case &c : cases) {
    // The device outlives each case, so without this the count of one below would include earlier
    // reads.
    member->calls.clear();
    const std::string out = Handle("<Q type=\"ReadMemberCard\">" + c.children + "</Q>");
    EXPECT_EQ(!out.empty(), c.performed) << c.children;
    if (!c.performed) {
      EXPECT_TRUE(member->calls.empty());
      continue;
    }
    ASSERT_EQ(member->calls.size(), 1u);
    EXPECT_EQ(member->calls[0].needPassword, c.needPassword) << c.children;
    EXPECT_EQ(member->calls[0].channel, c.channel) << c.children;
    EXPECT_EQ(out, MemberResponse("200", "读卡成功", "00012345", c.needPassword ? "654321" : ""));
  }
}

TEST_F(MemberHandler, ReadSuccessAndFailureLogLines) {
  Handle("<Q type=\"ReadMemberCard\"><a/><b>0</b></Q>");
  member->result = false;
  EXPECT_EQ(Handle("<Q type=\"ReadMemberCard\"><a/><b>0</b></Q>"), MemberResponse("500", "读卡失败", ""));
  const std::string log = Log();
  const std::string req = "收到消息: \r\n<Q type=\"ReadMemberCard\"><a/><b>0</b></Q>\r\n";
  const size_t first = log.find(req);
  ASSERT_NE(first, std::string::npos);
  const size_t ok = log.find("读卡成功，卡号为：00012345\r\n");
  // Both requests have the same text, so the search starts one byte later to find the second and
  // not the first again.
  const size_t second = log.find(req, first + 1);
  const size_t fail = log.find("读卡失败\r\n");
  EXPECT_TRUE(first < ok && ok < second && second < fail) << log;
}

TEST_F(MemberHandler, RequestsThatGetNoResponseAreStillLogged) {
  for (const std::string &request :
       {std::string(""), std::string("garbage"), std::string("<R/>"),
        std::string("<R type=\"readmembercard\"><a/><b>0</b></R>"), std::string("<R type=\"IssueCard\"/>"),
        std::string("<R type=\"WriteMemberCard\"/>")}) {
    EXPECT_EQ(Handle(request), "") << request;
    EXPECT_NE(Log().find("收到消息: \r\n" + request + "\r\n"), std::string::npos);
  }
  EXPECT_TRUE(member->calls.empty());
  // The attribute name matches in any case and white space around the value is dropped, but the
  // value itself is compared with case, as "readmembercard" above shows.
  EXPECT_EQ(Handle("<R Type=\" \r\n ReadMemberCard\t\"><a/><b>0</b></R>"),
            MemberResponse("200", "读卡成功", "00012345"));
}

// The rows fail at successive steps: decoding, parsing, finding the type, knowing it, counting the
// children and reading the flag. Long values are cut: 300 letters are logged as the first 64
// followed by the full length.
TEST_F(MemberHandler, UnperformedRequestsLogWhy) {
  struct Case {
    std::string request;
    std::string why;
  };
  const Case cases[] = {
      {"", "empty request (or not UTF-8)"},
      {"garbage", "XML error at byte 7: No document element found"},
      {"<R type=\"ReadMemberCard\"><a/><b>0</b>", "XML error at byte 36: Start-end tags mismatch"},
      {"<R/>", "根元素没有type属性"},
      {"<R type=\"readmembercard\"><a/><b>0</b></R>", "未知的请求类型:readmembercard"},
      {"<R type=\"Read\x1b[2JCard\"/>", "未知的请求类型:Read\\x1b[2JCard"},
      {"<R type=\"" + std::string(300, 'T') + "\"/>",
       "未知的请求类型:" + std::string(64, 'T') + "...(300字节)"},
      {"<R type=\"WriteMemberCard\"><a/><b/><c/><d/></R>", "WriteMemberCard需要5个子节点,收到4个"},
      {"<R type=\"ReadMemberCard\"><a/></R>", "ReadMemberCard需要2个子节点,收到1个"},
      {"<R type=\"ReadMemberCard\"><a/><b>yes</b></R>", "ReadMemberCard的密码标志不是整数:yes"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Handle(c.request), "") << c.why;
    const auto entries = vexa_test::LogEntries(Log());
    ASSERT_FALSE(entries.empty());
    // The reason must be the last entry, after the one for the received message.
    EXPECT_EQ(entries.back(), "请求无法执行,不予应答:" + c.why);
  }
  EXPECT_TRUE(member->calls.empty());
}

TEST_F(MemberHandler, ValuesFromTheRequestReachTheLogEscapedAndBounded) {
  member->result = false;
  const std::string longNo(16384, '9');
  Handle("<R type=\"WriteMemberCard\"><a/><b>" + longNo + "</b><c/><d/><e/></R>");
  // The bare text before <b> is a child too and takes position 0, so the card number is still at
  // position 1 and the count is still five.
  Handle("<R type=\"WriteMemberCard\">\x1b[2J<b>\x01\x02\x1b[2J</b><c/><d/><e/></R>");
  const auto entries = vexa_test::LogEntries(Log());
  // Two entries for each request: the message received, then the failed write.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[1], "写卡失败,卡号为:" + std::string(64, '9') + "...(16384字节)");
  EXPECT_EQ(entries[2],
            "收到消息: \r\n<R type=\"WriteMemberCard\">\\x1b[2J<b>\\x01\\x02\\x1b[2J</b><c/><d/><e/></R>");
  EXPECT_EQ(entries[3], "写卡失败,卡号为:\\x01\\x02\\x1b[2J");
  EXPECT_EQ(Log().find('\x1b'), std::string::npos);
}

// No device is installed, yet the request is answered, with the same 500 response that a failed
// read gives.
TEST(MemberHandlerWithoutDevice, AnswersFailure) {
  vexa_test::TempDir dir;
  vexa_test::FixedClock clock{{2026, 12, 15, 9, 30, 0}};
  ServiceCore core{dir.path(), vexa_test::ShippedInstall(), clock};
  vexa_test::RecordingConnection c;
  core.createHandler()->handleMessage(c, "<Q type=\"ReadMemberCard\"><a/><b>1</b></Q>");
  EXPECT_EQ(c.data, MemberResponse("500", "读卡失败", ""));
}

}  // namespace
