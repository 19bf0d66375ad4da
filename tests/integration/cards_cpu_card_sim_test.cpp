// Contact CPU card and SAM end to end: the library over the in-process USB
// channel of the virtual reader, with cards in the user slot and a SAM slot.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "sim/status_words.h"
#include "sim/usb_endpoint.h"
#include "sim/virtual_reader.h"
#include "vexdrv.h"

namespace {

using Bytes = std::vector<uint8_t>;

class CpuCardSim : public ::testing::Test {
 protected:
  void SetUp() override {
    reader.insert_contact(0, vexsim::make_contact_card("cpu"));
    reader.insert_contact(2, vexsim::make_contact_card("sam"));
    handle = open_device(0, 115200);
    ASSERT_GT(handle, 1);
  }
  void TearDown() override { close_device(handle); }

  Bytes apdu(uint8_t slot, const Bytes &cmd) {
    std::array<uint8_t, 1000> resp{};
    uint16_t len = 0;
    EXPECT_EQ(
        ICC_CommandExchange(handle, slot, cmd.data(), static_cast<uint16_t>(cmd.size()), resp.data(), &len),
        0);
    return Bytes(resp.begin(), resp.begin() + len);
  }

  vexa_test::ScopedFakeClock clock;
  vexsim::VirtualReader reader;
  vexsim::UsbEndpoint usb{reader};
  int32_t handle = 0;
};

TEST_F(CpuCardSim, ResetAndApduOnTheUserSlotAndASamSlot) {
  for (uint8_t slot : {0, 2}) {
    SCOPED_TRACE(slot);
    std::array<uint8_t, 100> atr{};
    uint8_t atrlen = 0;
    ASSERT_EQ(ICC_Reset(handle, slot, atr.data(), &atrlen), 0);
    ASSERT_GE(atrlen, 4);
    EXPECT_EQ(atr[0], 0x3B);
    EXPECT_EQ(std::string(atr.begin() + 8, atr.begin() + 11), slot == 0 ? "CPU" : "SAM");

    const Bytes challenge = apdu(slot, {0x00, 0x84, 0x00, 0x00, 0x08});
    ASSERT_EQ(challenge.size(), 10u);
    EXPECT_EQ(Bytes(challenge.end() - 2, challenge.end()), (Bytes{0x90, 0x00}));
    EXPECT_NE(apdu(slot, {0x00, 0x84, 0x00, 0x00, 0x08}), challenge);

    char resp[601];
    ASSERT_EQ(ICC_CommandExchange_hex(handle, slot, "00A40000023F00", resp), 0);
    EXPECT_STREQ(resp, "6117");
    ASSERT_EQ(ICC_CommandExchange_hex(handle, slot, "00c0000017", resp), 0);
    EXPECT_EQ(std::string(resp).substr(0, 4), "6F15");
    EXPECT_EQ(std::string(resp).substr(std::strlen(resp) - 4), "9000");
    ASSERT_EQ(ICC_CommandExchange_hex(handle, slot, "00CA000000", resp), 0);
    EXPECT_STREQ(resp, "6D00");

    ASSERT_EQ(ICC_PowerOff(handle, slot), 0);
    const uint8_t cmd[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    std::array<uint8_t, 1000> out{};
    uint16_t len = 0xEEEE;
    EXPECT_EQ(ICC_CommandExchange(handle, slot, cmd, 5, out.data(), &len),
              -static_cast<int>(vexsim::sw::kNotPowered));
    EXPECT_EQ(len, 0);
  }
}

TEST_F(CpuCardSim, PowerUpAtARateAndHexAtr) {
  char text[201];
  uint8_t atrlen = 0;
  ASSERT_EQ(ICC_PowerOn_hex(handle, 0, text, &atrlen), 0);
  EXPECT_EQ(std::strlen(text), 2u * atrlen);
  EXPECT_EQ(std::string(text, 2), "3B");

  std::array<uint8_t, 100> atr{};
  ASSERT_EQ(ICC_Reset_Baud(handle, 2, 0x50, atr.data(), &atrlen), 0);
  ASSERT_EQ(reader.frames().back(), (Bytes{0xC3, 0x30, 0x51}));
  ASSERT_EQ(ICC_PowerOn_Baud(handle, 0, 0x10, atr.data(), &atrlen), 0);
  EXPECT_EQ(reader.frames().back(), (Bytes{0xC0, 0x30, 0x10}));
}

TEST_F(CpuCardSim, RatesTheAtrDoesNotOfferAreRefused) {
  // ISO/IEC 7816-3 8.3/9: a card takes only the rates its ATR offers (TA1).
  // The CPU card has no TA1 (9600 only); the SAM's TA1 18 reaches 115200.
  struct Case {
    uint8_t slot, code;
    int status;
  };
  const Case cases[] = {{0, 0x10, 0},
                        {0, 0x20, -static_cast<int>(vexsim::sw::kCardMute)},
                        {0, 0x50, -static_cast<int>(vexsim::sw::kCardMute)},
                        {2, 0x30, 0},
                        {2, 0x50, 0}};
  for (const auto &c : cases) {
    std::array<uint8_t, 100> atr{};
    uint8_t atrlen = 0;
    EXPECT_EQ(ICC_PowerOn_Baud(handle, c.slot, c.code, atr.data(), &atrlen), c.status)
        << int(c.slot) << " " << int(c.code);
  }
  EXPECT_FALSE(reader.contact(0)->powered());  // the refused PPS leaves it off
}

TEST_F(CpuCardSim, CaseFourCommandOnTZeroNeedsGetResponse) {
  std::array<uint8_t, 100> atr{};
  uint8_t atrlen = 0;
  ASSERT_EQ(ICC_Reset(handle, 0, atr.data(), &atrlen), 0);
  EXPECT_EQ(apdu(0, {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00, 0x00}), (Bytes{0x61, 0x17}));
  const Bytes fci = apdu(0, {0x00, 0xC0, 0x00, 0x00, 0x17});
  ASSERT_EQ(fci.size(), 0x17u + 2);
  EXPECT_EQ(fci[0], 0x6F);
}

TEST_F(CpuCardSim, EmptySlotAndMemoryCardKind) {
  std::array<uint8_t, 100> atr{};
  uint8_t atrlen = 0xEE;
  EXPECT_EQ(ICC_Reset(handle, 4, atr.data(), &atrlen), -static_cast<int>(vexsim::sw::kNoCard));
  EXPECT_EQ(atrlen, 0);

  // A CPU card does not answer the memory-card identification.
  uint8_t kind = 0xEE;
  EXPECT_EQ(contact_verify(handle, &kind), -static_cast<int>(vexsim::sw::kCardMute));
  EXPECT_EQ(kind, 0xEE);
  reader.insert_contact(0, vexsim::make_contact_card("sle4428"));
  ASSERT_EQ(contact_verify(handle, &kind), 0);
  EXPECT_EQ(kind, 3);
  reader.insert_contact(0, vexsim::make_contact_card("at88sc102"));
  ASSERT_EQ(contact_verify(handle, &kind), 0);
  EXPECT_EQ(kind, 255);
}

}  // namespace
