// The door-lock response text and the copy flag of "IssueCard".
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "doorlock/DoorlockMessageHandler.h"

namespace vexa {
namespace {

TEST(DoorlockResponse, FourElementsInOrderWithSignedCardNumber) {
  struct Case {
    DoorlockResponse r;
    const char *xml;
  } cases[] = {
      {{},
       "<DoorResponse><RequestID></RequestID><ResultCode></ResultCode><ResultMessage></ResultMessage>"
       "<CardNo>0</CardNo></DoorResponse>"},
      {{"", "200", "注销卡成功 ", 0},
       "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>注销卡成功 "
       "</ResultMessage><CardNo>0</CardNo></DoorResponse>"},
      {{"", "200", "读卡成功", std::numeric_limits<int64_t>::max()},
       "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>读卡成功</"
       "ResultMessage>"
       "<CardNo>9223372036854775807</CardNo></DoorResponse>"},
      {{"", "500", "发卡失败", std::numeric_limits<int64_t>::min()},
       "<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode><ResultMessage>发卡失败</"
       "ResultMessage>"
       "<CardNo>-9223372036854775808</CardNo></DoorResponse>"},
  };
  for (const auto &c : cases) EXPECT_EQ(responseToXml(c.r), c.xml);
}

TEST(DoorlockResponse, CopyFlagReadings) {
  struct Case {
    const char *text;
    bool copy;
  } cases[] = {
      {"1", true},      {"0", false},   {"-1", true},     {"2", true},      {"  1 ", true},
      {"00", false},    {"0.0", false}, {"0.5", true},    {"+3", true},     {"99999999999999", true},
      {"true", true},   {"TRUE", true}, {"tRuE", true},   {" True ", true}, {"false", false},
      {"FALSE", false}, {"", false},    {"yes", false},   {"t", false},     {"1x", false},
      {"0x1", false},   {".", false},   {"1.2.3", false}, {"true1", false}, {"-", false},
  };
  for (const auto &c : cases) EXPECT_EQ(parseCopyFlag(c.text), c.copy) << '"' << c.text << '"';
}

}  // namespace
}  // namespace vexa
