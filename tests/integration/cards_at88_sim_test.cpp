// AT88SC102 end to end against the virtual reader over USB.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "fake_clock.h"
#include "sim/status_words.h"
#include "sim/usb_endpoint.h"
#include "sim/virtual_reader.h"
#include "vexdrv.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace sw = vexsim::sw;

class At88Sim : public ::testing::Test {
 protected:
  void SetUp() override {
    reader.insert_contact(0, vexsim::make_contact_card("at88sc102"));
    handle = open_device(0, 115200);
    ASSERT_GT(handle, 1);
  }
  void TearDown() override { close_device(handle); }

  vexa_test::ScopedFakeClock clock;
  vexsim::VirtualReader reader;
  vexsim::UsbEndpoint usb{reader};
  int32_t handle = 0;
};

TEST_F(At88Sim, ZoneWrittenErasedAndReadBackAsAllFF) {
  std::array<uint8_t, 100> id{};
  EXPECT_EQ(at88sc102_is102(handle, id.data()), -static_cast<int>(sw::kNotReady));  // not selected yet
  ASSERT_EQ(contact_select(handle, 5), 0);
  ASSERT_EQ(at88sc102_is102(handle, id.data()), 0);
  EXPECT_EQ(id[0], 0);

  const uint8_t code[2] = {0xF0, 0xF0};
  ASSERT_EQ(at88sc102_pwd_check(handle, code), 0);
  ASSERT_EQ(at88sc102_fuse_ec2enfuse(handle), 0);
  ASSERT_EQ(at88sc102_Anafuse(handle), 0);  // security level 2: erases want the zone's key
  const uint8_t data[4] = {0x12, 0x34, 0x56, 0x78};
  for (uint8_t mode : {1, 2}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(at88sc102_ua2_modifydata(handle, mode, 60, 4, data), 0);
    std::array<uint8_t, 64> back{};
    ASSERT_EQ(at88sc102_ua2_readdata(handle, 60, 4, back.data()), 0);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 4), Bytes(data, data + 4));

    // Erase needs the zone's password (4 bytes, padded to 6), once per session.
    if (mode == 1) {
      EXPECT_EQ(at88sc102_ua2_clrdata(handle, mode), -static_cast<int>(sw::kNotReady));
    }
    const uint8_t ez2[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00};
    ASSERT_EQ(at88sc102_ua2_epwd_check(handle, ez2), 0);
    if (mode == 1) {  // with EC2EN blown, zone 2 erases only through the counter
      EXPECT_EQ(at88sc102_ua2_clrdata(handle, mode), -static_cast<int>(sw::kNotReady));
      continue;
    }
    ASSERT_EQ(at88sc102_ua2_clrdata(handle, mode), 0);
    std::array<uint8_t, 64> all{};
    ASSERT_EQ(at88sc102_ua2_readdata(handle, 0, 64, all.data()), 0);
    EXPECT_EQ(Bytes(all.begin(), all.end()), Bytes(64, 0xFF));
  }
  uint8_t erases = 0;
  ASSERT_EQ(at88sc102_ua2_fusecount(handle, &erases), 0);
  EXPECT_EQ(erases, 127);  // only the erase with the counter on counted

  // Zone 1 likewise, with its 6-byte password.
  ASSERT_EQ(at88sc102_ua1_modifydata(handle, 0, 4, data), 0);
  uint8_t ez1[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(at88sc102_ua1_epwd_check(handle, ez1), 0);
  EXPECT_EQ(Bytes(ez1, ez1 + 6), Bytes(6, 0xFF));  // no reply data: password untouched
  ASSERT_EQ(at88sc102_ua1_clrdata(handle), 0);
  std::array<uint8_t, 64> zone1{};
  ASSERT_EQ(at88sc102_ua1_readdata(handle, 0, 64, zone1.data()), 0);
  EXPECT_EQ(Bytes(zone1.begin(), zone1.end()), Bytes(64, 0xFF));
}

TEST_F(At88Sim, CodesCountersAndProtection) {
  ASSERT_EQ(contact_select(handle, 5), 0);
  const uint8_t wrong[2] = {0x00, 0x00};
  const uint8_t code[2] = {0xF0, 0xF0};
  uint8_t count = 0;
  EXPECT_EQ(at88sc102_pwd_check(handle, wrong), -static_cast<int>(sw::kWrongCode));
  ASSERT_EQ(at88sc102_pwd_errorcount(handle, &count), 0);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(at88sc102_pwd_check(handle, code), 0);
  ASSERT_EQ(at88sc102_pwd_errorcount(handle, &count), 0);
  EXPECT_EQ(count, 4);

  std::array<uint8_t, 100> secret{};
  ASSERT_EQ(at88sc102_pwd_read(handle, secret.data()), 0);
  EXPECT_EQ(secret[0], 0xF0);
  const uint8_t new_ez1[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(at88sc102_ua1_epwd_modify(handle, new_ez1), 0);
  ASSERT_EQ(at88sc102_ua1_epwd_read(handle, secret.data()), 0);
  EXPECT_EQ(Bytes(secret.begin(), secret.begin() + 6), Bytes(new_ez1, new_ez1 + 6));

  ASSERT_EQ(at88sc102_Anafuse(handle), 0);
  EXPECT_EQ(at88sc102_ua1_epwd_read(handle, secret.data()), -static_cast<int>(sw::kAccessDenied));
  ASSERT_EQ(at88sc102_Anafuse_cancel(handle), 0);
  ASSERT_EQ(at88sc102_ua1_epwd_read(handle, secret.data()), 0);

  // Write protection of zone 1 refuses writes and erases from then on.
  ASSERT_EQ(at88sc102_probit_clr(handle, 1), 0);
  const uint8_t data[1] = {0x00};
  EXPECT_EQ(at88sc102_ua1_modifydata(handle, 0, 1, data), -static_cast<int>(sw::kAccessDenied));
  uint8_t ez1[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(at88sc102_ua1_epwd_check(handle, ez1), 0);
  EXPECT_EQ(at88sc102_ua1_clrdata(handle), -static_cast<int>(sw::kAccessDenied));
  EXPECT_EQ(at88sc102_ua2_modifydata(handle, 3, 0, 1, data), RS_BAD_ARGUMENT);
}

}  // namespace
