// The Guest element of the police response and the masked identity number.
#include <gtest/gtest.h>

#include "police/PoliceMessageHandler.h"

namespace vexa {
namespace {

Guest SampleGuest() {
  return Guest{"0312", "2026-12-15 14:00", "11010519491231002X", "王小明",    "中国", "1",
               "156",  "110000",           "北京市东城区",       "1949-12-31"};
}

TEST(PoliceGuest, ElementsInOrderWithFixedTypeAndSalutation) {
  EXPECT_EQ(
      guestToXml(SampleGuest()),
      "<Guest><RoomNo>0312</RoomNo><EnterTime>2026-12-15 14:00</EnterTime><IdCardTypeID>11</IdCardTypeID>"
      "<IdCardNo>11010519491231002X</IdCardNo><Name>王小明</Name><Nationality>中国</Nationality>"
      "<GenderID>1</GenderID><SalutationID>2</SalutationID><CountryCode>156</CountryCode>"
      "<ProvinceCode>110000</ProvinceCode><Address>北京市东城区</Address><Birthday>1949-12-31</Birthday>"
      "</Guest>");
}

TEST(PoliceGuest, SalutationIsGenderPlusOne) {
  const struct {
    const char *gender;
    const char *salutation;  // nullptr: no Guest element at all
  } table[] = {
      {"0", "1"},       {"1", "2"},
      {"2", "3"},       {"-1", "0"},
      {" 1", "2"},      {"2147483647", "2147483648"},
      {"", nullptr},    {"x", nullptr},
      {"1.0", nullptr}, {"2147483648", nullptr},
      {"男", nullptr},
  };
  for (const auto &c : table) {
    Guest g = SampleGuest();
    g.genderId = c.gender;
    const auto xml = guestToXml(g);
    if (!c.salutation) {
      EXPECT_FALSE(xml) << '"' << c.gender << '"';
      continue;
    }
    ASSERT_TRUE(xml) << '"' << c.gender << '"';
    EXPECT_NE(xml->find(std::string("<SalutationID>") + c.salutation + "</SalutationID>"), std::string::npos)
        << *xml;
  }
}

TEST(PoliceGuest, DeviceValuesAreEscaped) {
  Guest g = SampleGuest();
  g.name = "A&B <C>";
  g.address = "\"x\" 'y'";
  const auto xml = guestToXml(g);
  ASSERT_TRUE(xml);
  EXPECT_NE(xml->find("<Name>A&amp;B &lt;C&gt;</Name>"), std::string::npos) << *xml;
  EXPECT_EQ(xml->find("<C>"), std::string::npos);
  EXPECT_EQ(xml->find("\"x\""), std::string::npos);
}

TEST(PoliceGuest, IdentityNumberMaskedToLastFour) {
  struct Case {
    const char *id;
    const char *masked;
  } cases[] = {
      {"11010519491231002X", "**************002X"},
      {"12345", "*2345"},
      {"1234", "1234"},
      {"12", "12"},
      {"", ""},
      {"护照号E1234567", "*******4567"},
      {"ABC号码12", "***号码12"},
  };
  for (const auto &c : cases) EXPECT_EQ(maskIdCardNo(c.id), c.masked) << c.id;
}

}  // namespace
}  // namespace vexa
