// Police requests over the real listener in mode 2 with a test police device.
#include <gtest/gtest.h>

#include <mutex>

#include "doorlock_police_harness.h"
#include "police/BasePolice.h"

namespace vexa {
namespace {

using vexa_test::Reply;
using vexa_test::ServiceHarness;

class TestPolice final : public BasePolice {
 public:
  void showOptions() override {}
  std::shared_ptr<const Guest> getGuest() override {
    std::lock_guard lock(mu_);
    return guest_;
  }
  void SetGuest(std::shared_ptr<const Guest> g) {
    std::lock_guard lock(mu_);
    guest_ = std::move(g);
  }

 private:
  std::mutex mu_;
  std::shared_ptr<const Guest> guest_;
};

std::shared_ptr<const Guest> MakeGuest(std::string gender = "1") {
  return std::make_shared<const Guest>(Guest{"0312", "2026-12-15 14:00", "11010519491231002X", "王小明",
                                             "中国", std::move(gender), "156", "110000", "北京市东城区<1>",
                                             "1949-12-31"});
}

const std::string kGuestXml =
    "<PoliceResponse><Guest><RoomNo>0312</RoomNo><EnterTime>2026-12-15 14:00</EnterTime>"
    "<IdCardTypeID>11</IdCardTypeID><IdCardNo>11010519491231002X</IdCardNo><Name>王小明</Name>"
    "<Nationality>中国</Nationality><GenderID>1</GenderID><SalutationID>2</SalutationID>"
    "<CountryCode>156</CountryCode><ProvinceCode>110000</ProvinceCode><Address>北京市东城区&lt;1&gt;</"
    "Address>"
    "<Birthday>1949-12-31</Birthday></Guest></PoliceResponse>";

class PoliceRequests : public ::testing::Test {
 protected:
  ServiceHarness h_{InterfaceMode::Police};
};

TEST_F(PoliceRequests, AnyRequestGetsTheCurrentGuest) {
  auto device = std::make_shared<TestPolice>();
  device->SetGuest(MakeGuest("1"));
  h_.core().installPoliceDevice(device);
  h_.Start();
  for (const std::string &request : {std::string(), std::string("<R type=\"ReadCard\"/>"),
                                     std::string("\x01 not xml"), std::string("<a>")}) {
    const Reply r = h_.Send(request + '\0');
    EXPECT_EQ(r.bytes, kGuestXml + '\0') << request;
    EXPECT_TRUE(r.closed);
  }
}

TEST_F(PoliceRequests, LogKeepsOnlyTheLastFourOfTheIdentityNumber) {
  auto device = std::make_shared<TestPolice>();
  device->SetGuest(MakeGuest("1"));
  h_.core().installPoliceDevice(device);
  h_.Start();
  EXPECT_EQ(h_.Send(std::string(1, '\0')).bytes, kGuestXml + '\0');
  std::string masked = kGuestXml;
  masked.replace(masked.find("11010519491231002X"), 18, "**************002X");
  EXPECT_EQ(h_.LogMessages(), (std::vector<std::string>{"收到消息: \r\n", "返回结果: \r\n" + masked}));
}

TEST_F(PoliceRequests, NoGuestGivesTheEmptyResponse) {
  const std::string empty = "<PoliceResponse></PoliceResponse>";
  {
    SCOPED_TRACE("no device");
    h_.Start();
    EXPECT_EQ(h_.Send("<x/>" + std::string(1, '\0')).bytes, empty + '\0');
    EXPECT_EQ(h_.LogMessages(), (std::vector<std::string>{"收到消息: \r\n<x/>", "返回结果: \r\n" + empty}));
  }
  {
    SCOPED_TRACE("device without a guest");
    h_.core().installPoliceDevice(std::make_shared<TestPolice>());
    EXPECT_EQ(h_.Send(std::string(1, '\0')).bytes, empty + '\0');
  }
}

TEST_F(PoliceRequests, GenderThatIsNoNumberEndsWithoutResponse) {
  auto device = std::make_shared<TestPolice>();
  device->SetGuest(MakeGuest("男"));
  h_.core().installPoliceDevice(device);
  h_.Start();
  const Reply r = h_.Send("<q/>" + std::string(1, '\0'));
  EXPECT_EQ(r.bytes, "");
  EXPECT_TRUE(r.closed);
  EXPECT_EQ(h_.LogMessages(), std::vector<std::string>{"收到消息: \r\n<q/>"});
}

}  // namespace
}  // namespace vexa
