// vexdrv.dll end to end over a COM port, linked through its import library
// as a Windows program would be. The port (VEXA_COM_PORT, e.g. "COM5") has
// the simulator behind it with a Mifare 1K card (A1B2C3D4) on the field, a
// CPU card in contact slot 0 and a member who types 123456 on the PIN pad.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "vexdrv.h"
#include "vexdrv_linux.h"

namespace {

// Read by the DLL itself, as programs on it read their port names.
int32_t PortNumber() {
  return vexdrv_com_port(std::getenv("VEXA_COM_PORT"));
}

class SerialE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(PortNumber(), 0) << "VEXA_COM_PORT=COMn names the simulator's port";
    // No USB reader under Wine: the serial port of that number answers.
    handle_ = open_device(PortNumber(), 115200);
    ASSERT_GT(handle_, 1) << vexdrv_last_error();
  }
  void TearDown() override {
    if (handle_ > 1) {
      EXPECT_EQ(close_device(handle_), RS_OK);
    }
  }
  int32_t handle_ = 0;
};

TEST_F(SerialE2e, Version) {
  uint8_t length = 0, version[100] = {};
  ASSERT_EQ(get_version(handle_, &length, version), RS_OK);
  EXPECT_GT(length, 0);
}

TEST_F(SerialE2e, MifareAuthenticateWriteRead) {
  uint8_t snr[4] = {};
  ASSERT_EQ(rf_card(handle_, 1, snr), RS_OK);
  EXPECT_EQ(std::memcmp(snr, "\xA1\xB2\xC3\xD4", 4), 0);
  const uint8_t key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(rf_authentication_key(handle_, 0, 4, key), RS_OK);
  const uint8_t data[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  ASSERT_EQ(rf_write(handle_, 4, data), RS_OK);
  uint8_t back[16] = {};
  ASSERT_EQ(rf_read(handle_, 4, back), RS_OK);
  EXPECT_EQ(std::memcmp(back, data, 16), 0);
}

TEST_F(SerialE2e, WrongKeyIsRefusedByTheCard) {
  uint8_t snr[4] = {};
  ASSERT_EQ(rf_card(handle_, 1, snr), RS_OK);
  const uint8_t wrong[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
  EXPECT_EQ(rf_authentication_key(handle_, 0, 4, wrong), -0x0104);
  EXPECT_EQ(vexdrv_last_failure(), VEXDRV_FAIL_NONE);  // the card said no, the link is fine
}

TEST_F(SerialE2e, PinEntry) {
  set_kb_type(1);
  ASSERT_EQ(zq_kb_settimeout(handle_, 30), RS_OK);
  ASSERT_EQ(zq_kb_setpasslen(handle_, 6), RS_OK);
  uint8_t pin[32] = {};
  ASSERT_EQ(zq_kb_getpin(handle_, 1, pin), RS_OK);
  EXPECT_STREQ(reinterpret_cast<char *>(pin), "123456");
}

TEST_F(SerialE2e, ContactCpuApdu) {
  uint8_t atr[100] = {}, atr_length = 0;
  ASSERT_EQ(ICC_PowerOn(handle_, 0, atr, &atr_length), RS_OK);
  EXPECT_GT(atr_length, 0);
  const uint8_t challenge[] = {0x00, 0x84, 0x00, 0x00, 0x08};
  uint8_t response[1000] = {};
  uint16_t length = 0;
  ASSERT_EQ(ICC_CommandExchange(handle_, 0, challenge, sizeof challenge, response, &length), RS_OK);
  ASSERT_EQ(length, 10);
  EXPECT_EQ(response[8], 0x90);
  EXPECT_EQ(response[9], 0x00);
  ICC_PowerOff(handle_, 0);
}

TEST_F(SerialE2e, NoCardInTheSlot) {
  uint8_t atr[100] = {}, atr_length = 0;
  // Slot 1 is empty.
  EXPECT_EQ(ICC_PowerOn(handle_, 1, atr, &atr_length), -0x0101);
}

}  // namespace
