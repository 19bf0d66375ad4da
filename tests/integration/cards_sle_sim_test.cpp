// SLE4442 and SLE4428 end to end against the virtual reader over USB.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "fake_clock.h"
#include "sim/cards/sle4428_card.h"
#include "sim/cards/sle4442_card.h"
#include "sim/status_words.h"
#include "sim/usb_endpoint.h"
#include "sim/virtual_reader.h"
#include "vexdrv.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace sw = vexsim::sw;

class SleSim : public ::testing::Test {
 protected:
  void SetUp() override {
    handle = open_device(0, 115200);
    ASSERT_GT(handle, 1);
  }
  void TearDown() override { close_device(handle); }
  void insert(const char *kind) { reader.insert_contact(0, vexsim::make_contact_card(kind)); }

  vexa_test::ScopedFakeClock clock;
  vexsim::VirtualReader reader;
  vexsim::UsbEndpoint usb{reader};
  int32_t handle = 0;
};

TEST_F(SleSim, Sle4442VerifiedWrittenProtectedThenLocked) {
  insert("sle4442");
  uint8_t answer = 0xEE;
  ASSERT_EQ(sle4442_is42(handle, &answer), 0);
  EXPECT_EQ(answer, 0);
  ASSERT_EQ(sle4428_is28(handle, &answer), 0);
  EXPECT_EQ(answer, 1);

  const uint8_t code[3] = {0xFF, 0xFF, 0xFF};
  const uint8_t data[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  EXPECT_EQ(sle4442_write(handle, 28, 4, data), -static_cast<int>(sw::kNotReady));
  ASSERT_EQ(sle4442_pwd_check(handle, code), 0);
  ASSERT_EQ(sle4442_write(handle, 28, 4, data), 0);
  std::array<uint8_t, 256> back{};
  ASSERT_EQ(sle4442_read(handle, 0, 256, back.data()), 0);
  EXPECT_EQ(Bytes(back.begin() + 28, back.begin() + 32), Bytes(data, data + 4));

  // Protect bytes 28-31 by naming their contents; the card then skips them
  // without a word, so only reading back shows what was written.
  ASSERT_EQ(sle4442_probit_write(handle, 28, 4, data), 0);
  std::array<uint8_t, 100> prot{};
  uint8_t n = 0;
  ASSERT_EQ(sle4442_probit_read(handle, &n, prot.data()), 0);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(prot[3], 0x0F);
  const uint8_t other[1] = {0x00};
  const uint8_t zeros[2] = {0x00, 0x00};
  EXPECT_EQ(sle4442_write(handle, 31, 2, zeros), 0);
  ASSERT_EQ(sle4442_read(handle, 28, 5, back.data()), 0);
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 5), (Bytes{0xDE, 0xAD, 0xBE, 0xEF, 0x00}));
  EXPECT_EQ(sle4442_probit_write(handle, 30, 3, data), RS_BAD_ARGUMENT);

  // Three wrong codes lock the card for good.
  const uint8_t wrong[3] = {0x12, 0x34, 0x56};
  std::array<uint8_t, 100> count{};
  for (int left = 2; left >= 0; --left) {
    EXPECT_EQ(sle4442_pwd_check(handle, wrong), -static_cast<int>(sw::kWrongCode));
    ASSERT_EQ(sle4442_errcount_read(handle, count.data()), 0);
    EXPECT_EQ(count[0], left);
  }
  EXPECT_EQ(sle4442_pwd_check(handle, code), -static_cast<int>(sw::kCardLocked));
  std::array<uint8_t, 100> security{};
  ASSERT_EQ(sle4442_pwd_read(handle, security.data()), 0);
  EXPECT_EQ(security[0], 0x00);
  EXPECT_EQ(sle4442_write(handle, 40, 1, other), -static_cast<int>(sw::kNotReady));
}

TEST_F(SleSim, EmptySlotIsNoRecognisableCard) {
  // The Demo's "请插卡" answer: verification reads idle lines as FF FF.
  uint8_t answer = 0xEE;
  ASSERT_EQ(sle4442_is42(handle, &answer), 0);
  EXPECT_EQ(answer, 255);
  ASSERT_EQ(sle4428_is28(handle, &answer), 0);
  EXPECT_EQ(answer, 1);
  uint8_t kind = 0xEE;
  ASSERT_EQ(contact_verify(handle, &kind), 0);
  EXPECT_EQ(kind, 255);
}

TEST_F(SleSim, Sle4428ReadAndWrittenAcrossAChunkBoundary) {
  insert("sle4428");
  uint8_t answer = 0xEE;
  ASSERT_EQ(sle4428_is28(handle, &answer), 0);
  EXPECT_EQ(answer, 0);
  ASSERT_EQ(sle4442_is42(handle, &answer), 0);
  EXPECT_EQ(answer, 1);

  const uint8_t code[2] = {0xFF, 0xFF};
  ASSERT_EQ(sle4428_pwd_check(handle, code), 0);
  std::array<uint8_t, 600> data{};
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  reader.clear_frames();
  ASSERT_EQ(sle4428_write(handle, 400, 600, data.data()), 0);
  EXPECT_EQ(reader.frames().size(), 3u);  // 256 + 256 + 88

  std::array<uint8_t, 600> back{};
  ASSERT_EQ(sle4428_read(handle, 400, 600, back.data()), 0);
  EXPECT_EQ(back, data);
  // An unaligned read across the chunk edge of the previous transfer.
  std::array<uint8_t, 300> part{};
  ASSERT_EQ(sle4428_read(handle, 650, 300, part.data()), 0);
  EXPECT_EQ(Bytes(part.begin(), part.end()), Bytes(data.begin() + 250, data.begin() + 550));

  // Protection across a 128-address chunk of the protection read.
  ASSERT_EQ(sle4428_probit_writedata(handle, 520, 20, data.data() + 120), 0);
  std::array<uint8_t, 2 * 200> prot{};
  ASSERT_EQ(sle4428_probit_readdata(handle, 400, 200, prot.data()), 0);
  for (size_t i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(prot[2 * i], data[i]);
    EXPECT_EQ(prot[2 * i + 1], (i >= 120 && i < 140) ? 1 : 0);
  }
  const uint8_t zero[1] = {0};
  EXPECT_EQ(sle4428_write(handle, 530, 1, zero), 0);  // protected: skipped silently

  // A wrong code in the middle does not lose the data.
  const uint8_t wrong[2] = {0x00, 0x00};
  EXPECT_EQ(sle4428_pwd_check(handle, wrong), -static_cast<int>(sw::kWrongCode));
  ASSERT_EQ(sle4428_read(handle, 400, 600, back.data()), 0);
  EXPECT_EQ(back, data);
}

}  // namespace
