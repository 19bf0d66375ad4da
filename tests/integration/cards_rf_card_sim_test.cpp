// The rf_ family end to end: library -> USB channel -> virtual reader ->
// virtual Mifare Classic card, on the fake clock.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>

#include "fake_clock.h"
#include "sim/cards/mifare_classic.h"
#include "sim/status_words.h"
#include "sim/usb_endpoint.h"
#include "sim/virtual_reader.h"
#include "vexdrv.h"

namespace {

using vexsim::MifareClassic;

constexpr uint8_t kTransportKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t kMemberKey[6] = {0x4D, 0x45, 0x4D, 0x42, 0x45, 0x52};
constexpr std::array<uint8_t, 4> kUid = {0xC0, 0xFF, 0xEE, 0x01};

int16_t reader_failure(uint16_t status_word) {
  return static_cast<int16_t>(-status_word);
}

class RfSim : public ::testing::Test {
 protected:
  void SetUp() override {
    handle = open_device(0, 115200);
    ASSERT_GT(handle, 1);
  }
  void TearDown() override { close_device(handle); }

  MifareClassic &place(MifareClassic::Size size) {
    auto card = std::make_unique<MifareClassic>(size, kUid);
    MifareClassic &ref = *card;
    reader.place_rf(std::move(card));
    return ref;
  }
  void select_and_open(uint8_t block, const uint8_t *key = kTransportKey) {
    uint8_t snr[100] = {};
    ASSERT_EQ(rf_card(handle, 0, snr), 0);
    ASSERT_EQ(std::memcmp(snr, kUid.data(), 4), 0);
    ASSERT_EQ(rf_authentication_key(handle, 0, block, key), 0);
  }

  vexa_test::ScopedFakeClock clock;
  vexsim::VirtualReader reader;
  vexsim::UsbEndpoint usb{reader};
  int32_t handle = 0;
};

TEST_F(RfSim, ValueBlockCountsUpAndDownToItsLimits) {
  MifareClassic &card = place(MifareClassic::Size::k1K);
  select_and_open(5);
  ASSERT_EQ(rf_initval(handle, 5, 0x7FFFFFF0u), 0);
  EXPECT_TRUE(MifareClassic::is_value_block(card.block(5)));

  uint32_t v = 0;
  ASSERT_EQ(rf_increment(handle, 5, 15), 0);
  ASSERT_EQ(rf_readval(handle, 5, &v), 0);
  EXPECT_EQ(v, 0x7FFFFFFFu);
  // The card counts in signed 32 bits: one more is beyond it and the card
  // refuses, though the library's unsigned check lets the amount through.
  EXPECT_EQ(rf_increment(handle, 5, 1), reader_failure(vexsim::sw::kValueRange));
  select_and_open(5);

  ASSERT_EQ(rf_decrement(handle, 5, 0x7FFFFFFAu), 0);
  ASSERT_EQ(rf_readval(handle, 5, &v), 0);
  EXPECT_EQ(v, 5u);
  EXPECT_EQ(rf_decrement(handle, 5, 6), RS_VALUE_INSUFFICIENT);
  ASSERT_EQ(rf_decrement(handle, 5, 5), 0);
  ASSERT_EQ(rf_readval(handle, 5, &v), 0);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(rf_decrement(handle, 5, 1), RS_VALUE_INSUFFICIENT);

  // The card's own copy agrees with what the library reads back.
  EXPECT_EQ(card.block(5)[0], 0);
  EXPECT_TRUE(MifareClassic::is_value_block(card.block(5)));

  // The other way round: the library refuses by its unsigned view a sum the
  // card would take (-16 + 16).
  ASSERT_EQ(rf_initval(handle, 5, 0xFFFFFFF0u), 0);
  EXPECT_EQ(rf_increment(handle, 5, 16), RS_VALUE_OVERFLOW);
}

TEST_F(RfSim, RestoreAndTransferMoveAValueToAnotherBlock) {
  place(MifareClassic::Size::k1K);
  select_and_open(4);
  ASSERT_EQ(rf_initval(handle, 4, 1234), 0);
  ASSERT_EQ(rf_restore(handle, 4), 0);
  ASSERT_EQ(rf_transfer(handle, 6), 0);
  uint32_t v = 0;
  ASSERT_EQ(rf_readval(handle, 6, &v), 0);  // address bytes still name block 4
  EXPECT_EQ(v, 1234u);
  ASSERT_EQ(rf_increment(handle, 6, 1), 0);
  ASSERT_EQ(rf_readval(handle, 6, &v), 0);
  EXPECT_EQ(v, 1235u);
}

TEST_F(RfSim, CounterOnAPlainDataBlockIsRefusedBeforeTheCardIsTouched) {
  place(MifareClassic::Size::k1K);
  select_and_open(4);
  ASSERT_EQ(rf_write_hex(handle, 4, "000102030405060708090a0b0c0d0e0f"), 0);
  EXPECT_EQ(rf_increment(handle, 4, 1), RS_VALUE_READ_FAILED);
  char text[33];
  ASSERT_EQ(rf_read_hex(handle, 4, text), 0);
  EXPECT_STREQ(text, "000102030405060708090A0B0C0D0E0F");
}

// The member card flow: the transport key is refused, the card drops out of
// selection, and only a new rf_card lets the member key in.
TEST_F(RfSim, RefusedAuthenticationNeedsANewSelection) {
  place(MifareClassic::Size::k1K);
  select_and_open(7);
  // Sector 1 gets the member key as key A; access bits stay at transport.
  uint8_t trailer[16];
  std::memcpy(trailer, kMemberKey, 6);
  const uint8_t access[4] = {0xFF, 0x07, 0x80, 0x69};
  std::memcpy(trailer + 6, access, 4);
  std::memcpy(trailer + 10, kTransportKey, 6);
  ASSERT_EQ(rf_write(handle, 7, trailer), 0);
  ASSERT_EQ(rf_halt(handle), 0);

  uint8_t snr[100];
  EXPECT_EQ(rf_card(handle, 0, snr), reader_failure(vexsim::sw::kNoCard)) << "halted card sleeps";
  ASSERT_EQ(rf_card(handle, 0x52, snr), 0) << "any other mode wakes it";
  EXPECT_EQ(rf_authentication_key(handle, 0, 4, kTransportKey), reader_failure(vexsim::sw::kAuthFailed));
  EXPECT_EQ(rf_authentication_key(handle, 0, 4, kMemberKey), reader_failure(vexsim::sw::kNotSelected));
  uint8_t data[16];
  std::memset(data, 0xEE, sizeof data);
  EXPECT_NE(rf_read(handle, 4, data), 0);
  EXPECT_EQ(data[0], 0xEE);

  // Woken from HALT, the refused card went back to HALT: only a wake-up finds it.
  EXPECT_EQ(rf_card(handle, 0, snr), reader_failure(vexsim::sw::kNoCard));
  ASSERT_EQ(rf_card(handle, 0x52, snr), 0);
  ASSERT_EQ(rf_authentication_key(handle, 0, 4, kMemberKey), 0);
  EXPECT_EQ(rf_read(handle, 4, data), 0);
}

TEST_F(RfSim, FourKCardBlocksAboveSector31) {
  MifareClassic &card = place(MifareClassic::Size::k4K);
  const uint8_t block = 128 + (35 - 32) * 16 + 2;  // sector 35, offset 2
  select_and_open(block);
  const char *text = "0123456789ABCDEFFEDCBA9876543210";
  ASSERT_EQ(rf_write_hex(handle, block, text), 0);
  char back[33];
  ASSERT_EQ(rf_read_hex(handle, block, back), 0);
  EXPECT_STREQ(back, text);
  EXPECT_EQ(card.block(block)[0], 0x01);
  EXPECT_EQ(rf_read(handle, 4, reinterpret_cast<uint8_t *>(back)),
            reader_failure(vexsim::sw::kNotAuthenticated));
}

TEST_F(RfSim, EmptyFieldAndStateCommands) {
  uint8_t snr[100];
  EXPECT_EQ(rf_card(handle, 0, snr), reader_failure(vexsim::sw::kNoCard));
  place(MifareClassic::Size::k1K);
  ASSERT_EQ(rf_card(handle, 0, snr), 0);
  EXPECT_EQ(rf_desele(handle), 0);
  EXPECT_EQ(rf_reset(handle), 0);
  ASSERT_EQ(rf_card(handle, 0, snr), 0) << "a field reset wakes the card";
  EXPECT_EQ(rf_terminal(handle), 0);
  EXPECT_EQ(rf_card(handle, 0, snr), reader_failure(vexsim::sw::kNoCard));
}

}  // namespace
