// vexsim as a program: the library opens a serial port bound to
// `vexsim --link`, and the test steers the simulator through its control
// lines on standard input, as a person at a terminal would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "service_test_util.h"
#include "vexdrv.h"
#include "vexdrv_linux.h"
#include "vexsim_process.h"

namespace {

using Bytes = std::vector<uint8_t>;

int16_t reader_failure(uint16_t status_word) {
  return static_cast<int16_t>(-status_word);
}

class SimPty : public ::testing::Test {
 protected:
  static constexpr int kPort = 7;

  void SetUp() override {
    if (vexa_test::Env("VEXSIM").empty()) GTEST_SKIP() << "VEXSIM not set";
    sim_ = std::make_unique<vexa_test::VexsimProcess>(
        dir_.path(), vexa_test::VexsimProcess::Options{.args = {}, .link = true, .socket = false});
    ASSERT_TRUE(sim_->ready()) << sim_->Stderr();
    link_ = sim_->link().string();
    ASSERT_EQ(vexdrv_bind_serial_port(kPort, link_.c_str()), 0);
    handle_ = open_device(kPort, 115200);
    ASSERT_GT(handle_, 1);
  }
  void TearDown() override {
    if (handle_ > 1) close_device(handle_);
    vexdrv_bind_serial_port(kPort, nullptr);
    sim_.reset();
  }

  vexa_test::TempDir dir_;
  std::string link_;
  std::unique_ptr<vexa_test::VexsimProcess> sim_;
  int32_t handle_ = 0;
};

TEST_F(SimPty, DeviceCommands) {
  uint8_t len = 0, version[100] = {};
  ASSERT_EQ(get_version(handle_, &len, version), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(version), len).rfind("Vexa", 0), 0u);
  EXPECT_EQ(dev_beep(handle_, 1, 1, 1), 0);
  const uint8_t sn[4] = {1, 2, 3, 4};
  ASSERT_EQ(dev_writesnr(handle_, 4, sn), 0);
  uint8_t back[4] = {};
  ASSERT_EQ(dev_readsnr(handle_, 4, back), 0);
  EXPECT_EQ(Bytes(back, back + 4), Bytes(sn, sn + 4));
  const uint8_t e[2] = {0x12, 0x34};
  ASSERT_EQ(dev_writeeeprom(handle_, 101, 2, e), 0);
  uint8_t eb[4] = {};
  ASSERT_EQ(dev_readeeprom(handle_, 100, 4, eb), 0);
  EXPECT_EQ(Bytes(eb, eb + 4), (Bytes{0xFF, 0x12, 0x34, 0xFF}));
  uint8_t state = 0;
  ASSERT_EQ(dev_cardstate(handle_, &state), 0);
  EXPECT_EQ(state, 1);
  EXPECT_NE(sim_->Control("status").find("beeps: 1"), std::string::npos);
  EXPECT_NE(sim_->Control("frames 5").find("00090004\n"),
            std::string::npos);  // dev_readsnr asked for 4 bytes
}

TEST_F(SimPty, MifareWriteReadWithTransportKeyThenASecondKeySector) {
  ASSERT_EQ(sim_->Control("place mifare1k 11223344"), "");
  const uint8_t transport[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const uint8_t member[6] = {0x4D, 0x45, 0x4D, 0x42, 0x45, 0x52};
  uint8_t snr[100] = {};
  ASSERT_EQ(rf_card(handle_, 0, snr), 0);
  EXPECT_EQ(Bytes(snr, snr + 4), (Bytes{0x11, 0x22, 0x33, 0x44}));
  ASSERT_EQ(rf_authentication_key(handle_, 0, 4, transport), 0);
  uint8_t data[16], got[16] = {};
  for (int i = 0; i < 16; ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
  ASSERT_EQ(rf_write(handle_, 4, data), 0);
  ASSERT_EQ(rf_read(handle_, 4, got), 0);
  EXPECT_EQ(Bytes(got, got + 16), Bytes(data, data + 16));

  // Sector 2 answers only to the member key.
  ASSERT_EQ(sim_->Control("block 11 4D454D424552FF078069FFFFFFFFFFFF"), "");
  ASSERT_EQ(rf_card(handle_, 0, snr), 0);
  EXPECT_EQ(rf_authentication_key(handle_, 0, 8, transport), reader_failure(0x0104));
  EXPECT_EQ(rf_read(handle_, 8, got), reader_failure(0x0103));  // the refusal unselected the card
  ASSERT_EQ(rf_card(handle_, 0, snr), 0);
  ASSERT_EQ(rf_authentication_key(handle_, 0, 8, member), 0);
  EXPECT_EQ(rf_write(handle_, 9, data), 0);
  ASSERT_EQ(rf_read(handle_, 9, got), 0);
  EXPECT_EQ(Bytes(got, got + 16), Bytes(data, data + 16));
  EXPECT_NE(sim_->Control("dump rf").find("9 A0A1A2A3"), std::string::npos);

  ASSERT_EQ(sim_->Control("take"), "");
  EXPECT_EQ(rf_card(handle_, 0, snr), reader_failure(0x0101));
}

TEST_F(SimPty, PinEntryWithAScriptedMember) {
  ASSERT_EQ(sim_->Control("pin 654321 300"), "");
  set_kb_type(1);
  ASSERT_EQ(zq_kb_settimeout(handle_, 6), 0);
  ASSERT_EQ(zq_kb_setpasslen(handle_, 6), 0);
  uint8_t pin[16] = {};
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(zq_kb_getpin(handle_, 1, pin), 0);
  // Guaranteed: vexsim holds the reply 300 ms from the frame's arrival, on the same monotonic clock.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_STREQ(reinterpret_cast<char *>(pin), "654321");
  ASSERT_EQ(sim_->Control("pin cancel 100"), "");
  EXPECT_EQ(zq_kb_getpin(handle_, 2, pin), reader_failure(0x0120));
  EXPECT_NE(sim_->Control("status").find("enter PIN again"), std::string::npos);
}

TEST_F(SimPty, NewRateTakesEffectAfterTheReply) {
  ASSERT_EQ(dev_setbaud(handle_, 2), 0);  // 38400
  close_device(handle_);
  handle_ = open_device(kPort, 115200);
  EXPECT_EQ(handle_, 0);  // the reader no longer hears 115200
  handle_ = open_device(kPort, 38400);
  ASSERT_GT(handle_, 1);
  EXPECT_EQ(dev_setbaud(handle_, 4), 0);
}

TEST_F(SimPty, BadFramesAreAnsweredOrIgnored) {
  close_device(handle_);
  handle_ = 0;
  const int fd = open(link_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  cfsetspeed(&t, B115200);
  tcsetattr(fd, TCSANOW, &t);
  auto reply = [&](const Bytes &out, int wait_ms) {
    EXPECT_EQ(write(fd, out.data(), out.size()), static_cast<ssize_t>(out.size()));
    Bytes in;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, wait_ms) > 0) {
      uint8_t buf[256];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      in.insert(in.end(), buf, buf + n);
      wait_ms = 100;
    }
    return in;
  };
  // The waits end when the reply comes; their length only bounds a missing one.
  // (The receive gap's timing is shown in sim_pty_link_test on a clock of its own.)
  // Wrong check byte: answered with BAD_FRAME, nothing carried out.
  EXPECT_EQ(reply({0x02, 0x00, 0x03, 0x00, 0x01, 0x00, 0x02, 0x03}, 10000),
            (Bytes{0x02, 0x00, 0x03, 0x01, 0x13, 0x00, 0x12, 0x03}));
  // A stray 02 before a frame: once the line is quiet, the search resumes
  // after it and the frame is answered.
  EXPECT_EQ(reply({0x02, 0x02, 0x00, 0x03, 0x00, 0x07, 0x00, 0x07, 0x03}, 10000),
            (Bytes{0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x01, 0x03}));
  close(fd);
}

}  // namespace
