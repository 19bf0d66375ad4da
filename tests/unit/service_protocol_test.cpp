// The request frame, strict UTF-8, the request's root/type/children, escaping,
// the member response text and the bound on refusal log lines.
#include <gtest/gtest.h>

#include "core/Clock.h"
#include "fixed_clock.h"
#include "log/LogFile.h"
#include "log_lines.h"
#include "member/MemberMessageHandler.h"
#include "protocol/PeerFilter.h"
#include "protocol/RefusalLog.h"
#include "protocol/RequestFramer.h"
#include "protocol/RequestXml.h"
#include "protocol/XmlText.h"
#include "service_test_util.h"

using namespace vexa;

namespace {

// Checks, each on its own, the steps between raw socket bytes and the reply: joining segments up
// to a NUL, strict UTF-8, turning XML into a type and numbered children, and writing an escaped
// response with its closing NUL. The address filter and the limiter for refusal log lines are
// tested here as well. The steps are not chained: each test builds its own objects and feeds them
// literal input. The byte view copies nothing, so a view of a temporary string may only be used
// within the same expression, as the calls to feed do.
std::span<const uint8_t> Bytes(const std::string &s) {
  return {reinterpret_cast<const uint8_t *>(s.data()), s.size()};
}

// The first NUL ends the request, even in the middle of a segment. Complete is final: a later feed
// changes neither the state nor the text.
TEST(RequestFramer, SegmentsAreJoinedAndBytesAfterNulIgnored) {
  RequestFramer f;
  EXPECT_EQ(f.feed(Bytes("<a type=")), RequestFramer::State::NeedMore);
  EXPECT_EQ(f.feed(Bytes("\"x\"/>")), RequestFramer::State::NeedMore);
  // The length is given because the text begins with a NUL, at which a plain C string would end.
  EXPECT_EQ(f.feed(Bytes(std::string("\0garbage\0", 9))), RequestFramer::State::Complete);
  EXPECT_EQ(f.request(), "<a type=\"x\"/>");
  EXPECT_EQ(f.feed(Bytes("more")), RequestFramer::State::Complete);
  EXPECT_EQ(f.request(), "<a type=\"x\"/>");
}

// The NUL itself does not count: 10000 + 6384 bytes and then a NUL still complete.
TEST(RequestFramer, SizeLimitIs16384BytesBeforeTheNul) {
  const std::string max(16384, 'a');
  RequestFramer ok;
  ok.feed(Bytes(max.substr(0, 10000)));
  EXPECT_EQ(ok.feed(Bytes(max.substr(10000) + std::string(1, '\0'))), RequestFramer::State::Complete);
  EXPECT_EQ(ok.request().size(), 16384u);

  RequestFramer over;
  // A full buffer without its NUL is not yet an error; byte 16385 decides, and here it is not a
  // NUL.
  over.feed(Bytes(max));
  EXPECT_EQ(over.feed(Bytes("a")), RequestFramer::State::TooLong);
  RequestFramer lone;
  EXPECT_EQ(lone.feed(Bytes(std::string(1, '\0'))), RequestFramer::State::Complete);
  EXPECT_EQ(lone.request(), "");
}

TEST(Utf8, StrictDecoding) {
  const std::pair<std::string, bool> cases[] = {
      {"plain", true},
      {"\xE8\xAF\xBB\xE5\x8D\xA1", true},  // 读卡
      {"\xF0\x9F\x98\x80", true},
      {"\xC0\xAF", false},          // overlong '/'
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE8\xAF", false},          // cut short
      {"\xFF", false},
      {"\x80", false},
  };
  for (const auto &[bytes, valid] : cases) {
    EXPECT_EQ(isValidUtf8(bytes), valid) << ::testing::PrintToString(bytes);
    // Text that is not UTF-8 comes out empty, so a caller can't tell it from an empty request.
    EXPECT_EQ(decodeRequestText(bytes), valid ? bytes : "");
  }
}

TEST(XmlText, EscapesReservedAndReplacesForbidden) {
  EXPECT_EQ(xmlEscape("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&apos;");
  // Control characters that XML 1.0 does not allow become a question mark; tab and 0x7F are
  // allowed and stay.
  EXPECT_EQ(xmlEscape(std::string("x\x01y\tz\x7f", 6)), "x?y\tz\x7f");
  EXPECT_EQ(xmlEscape("\xEF\xBF\xBE"), "?");  // U+FFFE
  // Bytes that are not UTF-8 are replaced one by one, giving two marks here, while the three bytes
  // of U+FFFE above form one character and give one.
  EXPECT_EQ(xmlEscape("\xFF\xFE"), "??");
  EXPECT_EQ(xmlEscape("会员"), "会员");
}

// The root's own name does not matter, and its type attribute is found in any case. Numbers may
// have blanks around them and a sign; a word, or a position past the last child, gives nullopt.
TEST(RequestXml, TypeAttributeAndChildrenByPosition) {
  RequestXml r;
  ASSERT_TRUE(
      r.load("<Anything TYPE=\" \tReadMemberCard \"><x>a&amp;b</x><y> 1 </y><z>-3</z><w>two</w></Anything>"));
  EXPECT_EQ(r.type(), "ReadMemberCard");
  EXPECT_EQ(r.childCount(), 4u);
  EXPECT_EQ(r.childText(0), "a&b");
  EXPECT_EQ(r.childInt(1), 1);
  EXPECT_EQ(r.childInt(2), -3);
  EXPECT_EQ(r.childInt(3), std::nullopt);
  EXPECT_EQ(r.childText(4), std::nullopt);

  RequestXml noType;
  ASSERT_TRUE(noType.load("<r kind=\"x\"/>"));
  EXPECT_EQ(noType.type(), std::nullopt);
  for (const char *bad : {"", "not xml", "<a><b></a>", "<?xml version=\"1.0\"?>"}) {
    RequestXml x;
    EXPECT_FALSE(x.load(bad)) << bad;
  }
}

TEST(RequestXml, ReferencesInValues) {
  using namespace std::string_literals;
  struct Case {
    const char *value;
    std::optional<std::string> text;  // nullopt: the request is refused as XML
  };
  const Case cases[] = {
      {"&lt;&gt;&amp;&apos;&quot;", "<>&'\""},
      {"&#65;&#x42;&#x43;&#x4f1a;", "ABC会"},
      {"1&#0;2",
       "1\0"s
       "2"},  // kept whole, for the card number check to refuse
      {"&#x1b;[2J&#13;&#10;", "\x1b[2J\r\n"},
      {"&#x10FFFF;", "\xf4\x8f\xbf\xbf"},
      {"&#x110000;", std::nullopt},
      {"&#99999999999999999999;", std::nullopt},
      {"&#xD800;", std::nullopt},
      {"&foo; &#xZZ; &# & ;&", "&foo; &#xZZ; &# & ;&"},  // no reference: left as it is
  };
  for (const Case &c : cases) {
    RequestXml r;
    // The type also holds a reference, &#77; for M, so each row that loads checks decoding in
    // attributes as well.
    const std::string doc = std::string("<R type=\"Read&#77;\"><a>") + c.value + "</a></R>";
    EXPECT_EQ(r.load(doc), c.text.has_value()) << c.value;
    if (!c.text) {
      EXPECT_NE(r.error().find("is no Unicode character"), std::string::npos) << r.error();
      continue;
    }
    EXPECT_EQ(r.type(), "ReadM");
    EXPECT_EQ(r.childText(0), *c.text) << c.value;
  }
  RequestXml cdata;
  // The same object loads another document next, so a failed load must leave nothing behind that
  // spoils the following one.
  ASSERT_TRUE(cdata.load("<R type=\"&#x110000;x\"/>") == false);
  EXPECT_EQ(cdata.error(), "XML error in attribute type: &#x110000; is no Unicode character");
  // The root has three children here: the element, the text after it and the comment, at positions
  // 0, 1 and 2.
  ASSERT_TRUE(cdata.load("<R><a><![CDATA[&amp;&#0;]]></a>&amp;&#x41;<!--&amp;--></R>"));
  EXPECT_EQ(cdata.childText(0), "&amp;&#0;");  // CDATA and comments are taken as written
  EXPECT_EQ(cdata.childText(1), "&A");
  EXPECT_EQ(cdata.childText(2), "&amp;");
}

// The comment before the root is not counted, but the one inside takes position 1 and so moves <b>
// to position 2. A client that adds a comment thereby shifts its own parameters.
TEST(RequestXml, CommentsAndProcessingInstructionsUnderTheRootArePositions) {
  RequestXml r;
  ASSERT_TRUE(
      r.load("<!-- before --><R type=\"ReadMemberCard\"><a/><!-- note --><b>1</b><?pi data?><c>2</c>"
             "text</R>"));
  EXPECT_EQ(r.childCount(), 6u);
  EXPECT_EQ(r.childText(1), " note ");
  EXPECT_EQ(r.childInt(2), 1);
  // A processing instruction yields its data, not its target "pi".
  EXPECT_EQ(r.childText(3), "data");
  EXPECT_EQ(r.childInt(4), 2);
  EXPECT_EQ(r.childText(5), "text");
}

// Fields without a value are still written as an empty pair of tags, so the sequence of elements
// does not depend on which are filled.
TEST(MemberResponse, EightElementsInOrderWithEscapedValues) {
  MemberResponse r;
  r.resultCode = "200";
  r.resultMessage = "读卡成功";
  r.cardNo = "00012345";
  EXPECT_EQ(responseToXml(r),
            "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>读卡成功</"
            "ResultMessage>"
            "<CardNo>00012345</CardNo><ExpireDate></ExpireDate><GuestName></GuestName><Score></Score>"
            "<Password></Password></DoorResponse>");
  r.cardNo = "<x>&";
  r.password = "12";
  const std::string xml = responseToXml(r);
  EXPECT_NE(xml.find("<CardNo>&lt;x&gt;&amp;</CardNo>"), std::string::npos);
  EXPECT_TRUE(xml.ends_with("<Password>12</Password></DoorResponse>"));
}

TEST(SendResponse, OneWriteOfUtf8AndOneNul) {
  vexa_test::RecordingConnection c;
  sendResponse(c, "读卡成功");
  EXPECT_EQ(c.writes, 1);
  // Four characters of three bytes each make 12, and the NUL makes 13; the explicit length keeps
  // that NUL in the expected string.
  EXPECT_EQ(c.data, std::string("\xE8\xAF\xBB\xE5\x8D\xA1\xE6\x88\x90\xE5\x8A\x9F\0", 13));
}

TEST(PeerFilter, AllowedClientsTable) {
  const auto ip = [](uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return (uint32_t{a} << 24) | (uint32_t{b} << 16) | (uint32_t{c} << 8) | d;
  };
  struct Case {
    const char *list;
    uint32_t peer;
    bool allowed;
  };
  const Case cases[] = {
      {"", ip(8, 8, 8, 8), true},
      {"  ", ip(8, 8, 8, 8), true},
      {"127.0.0.1", ip(127, 0, 0, 1), true},
      {"127.0.0.1", ip(127, 0, 0, 2), false},
      {"10.0.0.0/8, 192.168.1.7", ip(10, 200, 3, 4), true},
      {"10.0.0.0/8, 192.168.1.7", ip(192, 168, 1, 7), true},
      {"10.0.0.0/8;192.168.1.7", ip(11, 0, 0, 1), false},
      {"0.0.0.0/0", ip(1, 2, 3, 4), true},
      {"front-desk", ip(127, 0, 0, 1), false},        // nothing parses: nobody
      {"192.168.1.0/33", ip(192, 168, 1, 1), false},  // bad prefix length ignored
      {"192.168.1.9/24", ip(192, 168, 1, 200), true},
  };
  for (const Case &c : cases) EXPECT_EQ(PeerFilter(c.list).allows(c.peer), c.allowed) << c.list;
}

TEST(RefusalLog, ManyAddressesGiveABoundedNumberOfLinesAndOneCountOfTheRest) {
  vexa_test::TempDir dir;
  vexa_test::FixedClock clock({2026, 12, 15, 9, 0, 0});
  LogFile log(dir.path(), clock);
  RefusalLog refusals(log);
  // Times are passed in with each call, so the test crosses a minute without waiting.
  const auto start = RefusalLog::TimePoint{} + std::chrono::hours(1);
  // 3000 addresses, each knocking three times within the minute.
  for (int round = 0; round < 3; ++round)
    for (uint32_t a = 0; a < 3000; ++a) refusals.note(0x0A000000 + a, "拒绝连接:", "10.x", start);
  std::vector<std::string> lines = vexa_test::LogMessages(vexa_test::ReadFile(log.fileName()));
  // No count of the rest yet: it is written only when a refusal arrives in a later minute.
  EXPECT_EQ(lines.size(), static_cast<size_t>(RefusalLog::kLinesPerMinute));
  // The next minute's first refusal says how many went unlogged, then is logged itself.
  refusals.note(0x0B000001, "拒绝连接:", "11.0.0.1", start + RefusalLog::kInterval);
  lines = vexa_test::LogMessages(vexa_test::ReadFile(log.fileName()));
  ASSERT_EQ(lines.size(), static_cast<size_t>(RefusalLog::kLinesPerMinute) + 2);
  // Left out: all but the logged addresses' knocks (theirs are per-address repeats).
  EXPECT_EQ(lines[lines.size() - 2],
            "前一分钟另有" + std::to_string(3 * (3000 - RefusalLog::kLinesPerMinute)) + "次拒绝未逐条记录");
  EXPECT_EQ(lines.back(), "拒绝连接:11.0.0.1");
}

// Logged at 0, 60 and 120 seconds; those at 59 and 61 fall within a minute of a logged one.
// Exactly 60 seconds is already a new minute, and the two repeats bring no line that counts them.
TEST(RefusalLog, OneAddressIsLoggedOnceAMinute) {
  vexa_test::TempDir dir;
  vexa_test::FixedClock clock({2026, 12, 15, 9, 0, 0});
  LogFile log(dir.path(), clock);
  RefusalLog refusals(log);
  const auto start = RefusalLog::TimePoint{} + std::chrono::hours(1);
  for (const auto at : {start, start + std::chrono::seconds(59), start + std::chrono::seconds(60),
                        start + std::chrono::seconds(61), start + std::chrono::seconds(120)})
    refusals.note(0x7F000001, "拒绝连接:", "127.0.0.1", at);
  EXPECT_EQ(vexa_test::LogMessages(vexa_test::ReadFile(log.fileName())),
            std::vector<std::string>(3, "拒绝连接:127.0.0.1"));
}

}  // namespace
