// The protocol's client: what an answer's ending means, and the answer's
// fields as scripts get them.
#include <gtest/gtest.h>

#include <string>

#include "client/AnswerXml.h"
#include "client/ClientSocket.h"
#include "tcp_client.h"

namespace {

using vexa::Ending;
using vexa::Outcome;

TEST(ServiceClient, EndingAndBytesGiveTheOutcome) {
  const std::string answer = std::string("<DoorResponse/>") + '\0';
  struct Case {
    const char *name;
    vexa::Received received;
    Outcome outcome;
  } cases[] = {
      {"answered and closed", {answer, Ending::Closed, 0}, Outcome::Answered},
      {"answered without its NUL and closed", {"<R/>", Ending::Closed, 0}, Outcome::Answered},
      {"answered, then reset", {answer, Ending::Reset, ECONNRESET}, Outcome::Answered},
      {"answered, not closed in time", {answer, Ending::TimedOut, 0}, Outcome::Answered},
      {"part of an answer in time", {"<DoorResp", Ending::TimedOut, 0}, Outcome::NoAnswer},
      {"closed unanswered", {"", Ending::Closed, 0}, Outcome::NotPerformed},
      {"reset unanswered", {"", Ending::Reset, ECONNRESET}, Outcome::Refused},
      {"nothing in time", {"", Ending::TimedOut, 0}, Outcome::NoAnswer},
      {"another error", {"", Ending::Failed, ECONNREFUSED}, Outcome::NoConnection},
  };
  for (const Case &c : cases) EXPECT_EQ(vexa::outcomeOf(c.received), c.outcome) << c.name;
}

TEST(ServiceClient, NothingListeningIsNoConnection) {
  const vexa_test::HeldPort held(vexa_test::HeldPort::kBoundOnly);
  ASSERT_TRUE(held.ok());
  const vexa::Received r = vexa::exchange(held.port(), std::string("<a/>") + '\0');
  EXPECT_EQ(r.ending, Ending::Failed);
  EXPECT_EQ(r.error, ECONNREFUSED);
  EXPECT_EQ(vexa::outcomeOf(r), Outcome::NoConnection);
}

TEST(ServiceClient, AnswerFields) {
  struct Case {
    std::string answer;
    bool xml;
    std::string element, fields;
    std::optional<std::string> resultCode;
  } cases[] = {
      {"<DoorResponse><RequestID/><ResultCode>200</ResultCode><ResultMessage>读卡成功</ResultMessage>"
       "<CardNo>0001</CardNo></DoorResponse>",
       true, "DoorResponse",
       R"({"RequestID":"","ResultCode":"200","ResultMessage":"读卡成功","CardNo":"0001"})", "200"},
      {"<DoorResponse><ResultCode>\r\n 500 </ResultCode></DoorResponse>", true, "DoorResponse",
       "{\"ResultCode\":\"\\n 500 \"}", "500"},
      // Nested elements are objects; a repeated name keeps its first.
      {"<PoliceResponse><Guest><RoomNo>0101</RoomNo><Name>张三</Name></Guest><Guest/></PoliceResponse>", true,
       "PoliceResponse", R"({"Guest":{"RoomNo":"0101","Name":"张三"}})", std::nullopt},
      {"<PoliceResponse></PoliceResponse>", true, "PoliceResponse", "{}", std::nullopt},
      {"<a><b>\"q\" \\ \x01</b></a>", true, "a", R"({"b":"\"q\" \\ \u0001"})", std::nullopt},
      {"not xml", false, "", "", std::nullopt},
      {"<a><b></a>", false, "", "", std::nullopt},
      {"", false, "", "", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answer);
    const std::optional<vexa::AnswerXml> a = vexa::readAnswer(c.answer);
    ASSERT_EQ(a.has_value(), c.xml);
    if (!a) continue;
    EXPECT_EQ(a->element, c.element);
    EXPECT_EQ(a->fieldsJson, c.fields);
    EXPECT_EQ(a->resultCode, c.resultCode);
  }
}

TEST(ServiceClient, JsonStringKeepsUtf8AndReplacesTheRest) {
  struct Case {
    std::string text, json;
  } cases[] = {
      {"读卡成功", "\"读卡成功\""},
      {"a\tb\nc\x7f", "\"a\\tb\\nc\\u007f\""},
      {"\xC3(", "\"\\ufffd(\""},
      {"\xE8\xAF", "\"\\ufffd\\ufffd\""},
      {"", "\"\""},
  };
  for (const Case &c : cases) EXPECT_EQ(vexa::jsonString(c.text), c.json) << c.text;
}

}  // namespace
