// Contactless CPU card end to end against the virtual reader: activation,
// APDUs through the card's operating system, close, remembered ATS.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cards/rf_cpu_card.h"
#include "fake_clock.h"
#include "sim/cards/rf_cpu_card.h"
#include "sim/status_words.h"
#include "sim/usb_endpoint.h"
#include "sim/virtual_reader.h"
#include "vexdrv.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr std::array<uint8_t, 4> kUid = {0xA1, 0xB2, 0xC3, 0xD4};
const Bytes kAts = {0x75, 0x77, 0x81, 0x02, 0x80};  // the virtual card's ATS after its length byte

class RfCpuCardSim : public ::testing::Test {
 protected:
  void SetUp() override {
    vexdrv::reset_remembered_ats();
    handle = open_device(0, 115200);
    ASSERT_GT(handle, 1);
    reader.place_rf(std::make_unique<vexsim::RfCpuCard>(kUid));
  }
  void TearDown() override { close_device(handle); }

  Bytes challenge() {
    const uint8_t apdu[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    std::array<uint8_t, 300> resp{};
    uint16_t len = 0;
    EXPECT_EQ(ExchangePro(handle, apdu, sizeof apdu, resp.data(), &len), 0);
    return Bytes(resp.begin(), resp.begin() + len);
  }

  vexa_test::ScopedFakeClock clock;
  vexsim::VirtualReader reader;
  vexsim::UsbEndpoint usb{reader};
  int32_t handle = 0;
};

TEST_F(RfCpuCardSim, OpenChallengeClose) {
  std::array<uint8_t, 97> uid{};
  std::array<uint8_t, 97> ats{};
  uint8_t atrlen = 0;
  ASSERT_EQ(OpenCard(handle, 0, uid.data(), ats.data(), &atrlen), 0);
  EXPECT_EQ(Bytes(uid.begin(), uid.begin() + 4), Bytes(kUid.begin(), kUid.end()));
  ASSERT_EQ(atrlen, kAts.size());
  EXPECT_EQ(Bytes(ats.begin(), ats.begin() + atrlen), kAts);

  const Bytes first = challenge();
  ASSERT_EQ(first.size(), 10u);
  EXPECT_EQ(first[8], 0x90);
  EXPECT_EQ(first[9], 0x00);
  const Bytes second = challenge();
  ASSERT_EQ(second.size(), 10u);
  EXPECT_NE(Bytes(first.begin(), first.begin() + 8), Bytes(second.begin(), second.begin() + 8));

  ASSERT_EQ(CloseCard(handle), 0);
  const uint8_t apdu[] = {0x00, 0x84, 0x00, 0x00, 0x08};
  uint8_t resp[300];
  uint16_t len = 5;
  EXPECT_EQ(ExchangePro(handle, apdu, sizeof apdu, resp, &len),
            static_cast<int16_t>(-vexsim::sw::kNotPowered));
  EXPECT_EQ(len, 0);
}

TEST_F(RfCpuCardSim, HexFormsAndCardStatusWordsInTheData) {
  char uid[195];
  char ats[195];
  uint8_t atrlen = 0;
  ASSERT_EQ(OpenCard_hex(handle, 0, uid, ats, &atrlen), 0);
  EXPECT_STREQ(uid, "A1B2C3D4");
  EXPECT_STREQ(ats, "7577810280");
  EXPECT_EQ(atrlen, 5);
  // The other form a reader may give, the whole ATS with TL: passed on as it comes.
  dynamic_cast<vexsim::RfCpuCard *>(reader.rf())->ats_with_tl = true;
  ASSERT_EQ(OpenCard_hex(handle, 0, uid, ats, &atrlen), 0);
  EXPECT_STREQ(ats, "067577810280");
  EXPECT_EQ(atrlen, 6);

  char resp[601];
  ASSERT_EQ(ExchangePro_hex(handle, "0084000004", resp), 0);
  ASSERT_EQ(std::strlen(resp), 12u);
  EXPECT_STREQ(resp + 8, "9000");
  // An unknown instruction is the card's answer, not a library failure.
  ASSERT_EQ(ExchangePro_hex(handle, "00EE000000", resp), 0);
  EXPECT_STREQ(resp, "6D00");
  EXPECT_EQ(CloseCard(handle), 0);
}

TEST_F(RfCpuCardSim, ResetCardRepeatsTheAtsOfTheLastOpenCard) {
  uint8_t ats[97];
  uint8_t atrlen = 0;
  EXPECT_EQ(Reset_Card(handle, ats, &atrlen), RS_CARD_NOT_OPENED);

  uint8_t uid[97];
  ASSERT_EQ(Open_Card(handle, 0, uid), 0);
  reader.clear_frames();
  ASSERT_EQ(Reset_Card(handle, ats, &atrlen), 0);
  EXPECT_EQ(Bytes(ats, ats + atrlen), kAts);
  EXPECT_TRUE(reader.frames().empty()) << "Reset_Card talks to nobody";

  // Card gone: the next Open_Card fails and the remembered ATS is emptied.
  ASSERT_EQ(CloseCard(handle), 0);
  reader.remove_rf();
  EXPECT_EQ(Open_Card(handle, 0, uid), static_cast<int16_t>(-vexsim::sw::kNoCard));
  ASSERT_EQ(Reset_Card(handle, ats, &atrlen), 0);
  EXPECT_EQ(atrlen, 0);
}

}  // namespace
