// The request frame, strict UTF-8, the request's root/type/children, escaping
// and the member response text.
#include <gtest/gtest.h>

#include "member/MemberMessageHandlerUnit.h"
#include "protocol/Framing.h"
#include "protocol/PeerFilter.h"
#include "protocol/RequestXml.h"
#include "protocol/XmlText.h"
#include "service_test_util.h"

using namespace vexa;

namespace {

std::span<const uint8_t> Bytes(const std::string &s) {
  return {reinterpret_cast<const uint8_t *>(s.data()), s.size()};
}

TEST(RequestFramer, SegmentsAreJoinedAndBytesAfterNulIgnored) {
  TRequestFramer f;
  EXPECT_EQ(f.Feed(Bytes("<a type=")), TRequestFramer::State::NeedMore);
  EXPECT_EQ(f.Feed(Bytes("\"x\"/>")), TRequestFramer::State::NeedMore);
  EXPECT_EQ(f.Feed(Bytes(std::string("\0garbage\0", 9))), TRequestFramer::State::Complete);
  EXPECT_EQ(f.Request(), "<a type=\"x\"/>");
  EXPECT_EQ(f.Feed(Bytes("more")), TRequestFramer::State::Complete);
  EXPECT_EQ(f.Request(), "<a type=\"x\"/>");
}

TEST(RequestFramer, SizeLimitIs16384BytesBeforeTheNul) {
  const std::string max(16384, 'a');
  TRequestFramer ok;
  ok.Feed(Bytes(max.substr(0, 10000)));
  EXPECT_EQ(ok.Feed(Bytes(max.substr(10000) + std::string(1, '\0'))), TRequestFramer::State::Complete);
  EXPECT_EQ(ok.Request().size(), 16384u);

  TRequestFramer over;
  over.Feed(Bytes(max));
  EXPECT_EQ(over.Feed(Bytes("a")), TRequestFramer::State::TooLong);
  TRequestFramer lone;
  EXPECT_EQ(lone.Feed(Bytes(std::string(1, '\0'))), TRequestFramer::State::Complete);
  EXPECT_EQ(lone.Request(), "");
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
    EXPECT_EQ(IsValidUtf8(bytes), valid) << ::testing::PrintToString(bytes);
    EXPECT_EQ(DecodeRequestText(bytes), valid ? bytes : "");
  }
}

TEST(XmlText, EscapesReservedAndReplacesForbidden) {
  EXPECT_EQ(XmlEscape("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&apos;");
  EXPECT_EQ(XmlEscape(std::string("x\x01y\tz\x7f", 6)), "x?y\tz\x7f");
  EXPECT_EQ(XmlEscape("\xEF\xBF\xBE"), "?");  // U+FFFE
  EXPECT_EQ(XmlEscape("\xFF\xFE"), "??");
  EXPECT_EQ(XmlEscape("会员"), "会员");
}

TEST(RequestXml, TypeAttributeAndChildrenByPosition) {
  TRequestXml r;
  ASSERT_TRUE(r.Load("<Anything TYPE=\" \tReadMemberCard \"><x>a&amp;b</x><y> 1 </y><z>-3</z><w>two</w></Anything>"));
  EXPECT_EQ(r.Type(), "ReadMemberCard");
  EXPECT_EQ(r.ChildCount(), 4u);
  EXPECT_EQ(r.ChildText(0), "a&b");
  EXPECT_EQ(r.ChildInt(1), 1);
  EXPECT_EQ(r.ChildInt(2), -3);
  EXPECT_EQ(r.ChildInt(3), std::nullopt);
  EXPECT_EQ(r.ChildText(4), std::nullopt);

  TRequestXml noType;
  ASSERT_TRUE(noType.Load("<r kind=\"x\"/>"));
  EXPECT_EQ(noType.Type(), std::nullopt);
  for (const char *bad : {"", "not xml", "<a><b></a>", "<?xml version=\"1.0\"?>"}) {
    TRequestXml x;
    EXPECT_FALSE(x.Load(bad)) << bad;
  }
}

TEST(MemberResponse, EightElementsInOrderWithEscapedValues) {
  TMemberResponse r;
  r.ResultCode = "200";
  r.ResultMessage = "读卡成功";
  r.CardNo = "00012345";
  EXPECT_EQ(ResponseToXml(r),
            "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>读卡成功</ResultMessage>"
            "<CardNo>00012345</CardNo><ExpireDate></ExpireDate><GuestName></GuestName><Score></Score>"
            "<Password></Password></DoorResponse>");
  r.CardNo = "<x>&";
  r.Password = "12";
  const std::string xml = ResponseToXml(r);
  EXPECT_NE(xml.find("<CardNo>&lt;x&gt;&amp;</CardNo>"), std::string::npos);
  EXPECT_TRUE(xml.ends_with("<Password>12</Password></DoorResponse>"));
}

TEST(SendResponse, OneWriteOfUtf8AndOneNul) {
  vexa_test::RecordingConnection c;
  SendResponse(c, "读卡成功");
  EXPECT_EQ(c.writes, 1);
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
      {"front-desk", ip(127, 0, 0, 1), false},       // nothing parses: nobody
      {"192.168.1.0/33", ip(192, 168, 1, 1), false},  // bad prefix length ignored
      {"192.168.1.9/24", ip(192, 168, 1, 200), true},
  };
  for (const Case &c : cases) EXPECT_EQ(TPeerFilter(c.list).Allows(c.peer), c.allowed) << c.list;
}

}  // namespace
