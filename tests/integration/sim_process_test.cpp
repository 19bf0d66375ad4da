// vexsim as a program: its ready line, scenario files, the rate it answers
// at, and several control clients at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "service_test_util.h"
#include "vexdrv.h"
#include "vexdrv_linux.h"
#include "vexsim_process.h"

using vexa_test::TempDir;
using vexa_test::VexsimProcess;

namespace {

constexpr int32_t kPort = 21;

// Open keeps its result in handle, so TearDown can close the port even when an ASSERT ends a test
// early. A simulator local to the test body is destroyed before TearDown runs, so a handle left
// open there is closed after its reader has gone.
class SimProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here bypasses the test body but TearDown still runs; handle is then 0, so it only
    // unbinds the port.
    if (vexa_test::Env("VEXSIM").empty()) GTEST_SKIP() << "VEXSIM not set";
  }
  void TearDown() override {
    if (handle > 1) close_device(handle);
    vexdrv_bind_serial_port(kPort, nullptr);
  }
  int32_t Open(const VexsimProcess &sim, int32_t baud) {
    vexdrv_bind_serial_port(kPort, sim.link().c_str());
    handle = open_device(kPort, baud);
    return handle;
  }
  TempDir dir;
  int32_t handle = 0;
};

TEST_F(SimProcess, AScenarioRunsBeforeTheReaderIsReady) {
  vexa_test::WriteFile(dir.path() / "cards.txt", "# a member card\nplace mifare1k 0A0B0C0D\n");
  VexsimProcess sim(dir.path(), {.args = {"--scenario", (dir.path() / "cards.txt").string()}});
  ASSERT_TRUE(sim.ready()) << sim.Stderr();
  ASSERT_GT(Open(sim, 115200), 1);
  uint8_t snr[16] = {};
  ASSERT_EQ(rf_card(handle, 0, snr), 0);
  EXPECT_EQ(std::vector<uint8_t>(snr, snr + 4), (std::vector<uint8_t>{0x0A, 0x0B, 0x0C, 0x0D}));
}

TEST_F(SimProcess, ABadScenarioLineStopsItWithTheLineNumber) {
  const std::string scenario = (dir.path() / "cards.txt").string();
  vexa_test::WriteFile(scenario, "place mifare1k 0A0B0C0D\n# next: no such card\nplace nothing\npin 1234\n");
  VexsimProcess sim(dir.path(), {.args = {"--scenario", scenario}});
  EXPECT_FALSE(sim.ready());
  // Waiting for the exit first means the error text is complete when it is compared as a whole; an
  // extra message, say about the pin line, would fail the test.
  EXPECT_EQ(sim.Wait(10000), 1);
  EXPECT_EQ(sim.Stderr(), "vexsim: " + scenario + ":3: unknown contactless kind nothing (see kinds)\n");
  EXPECT_FALSE(std::filesystem::exists(sim.link()));  // no reader was offered
}

TEST_F(SimProcess, AMissingScenarioStopsIt) {
  const std::string scenario = (dir.path() / "none.txt").string();
  VexsimProcess sim(dir.path(), {.args = {"--scenario", scenario}});
  EXPECT_EQ(sim.Wait(10000), 1);
  EXPECT_EQ(sim.Stderr(), "vexsim: cannot read scenario " + scenario + "\n");
}

// A reader at 9600 hears nothing sent at 115200, unless told to answer any rate.
TEST_F(SimProcess, AnyRateAnswersAPortSetToAnotherRate) {
  struct Case {
    bool anyRate;
    bool opens;
  } cases[] = {{false, false}, {true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.anyRate);
    // Each pass gets its own directory, declared before the simulator so that it outlives the
    // process using it.
    TempDir own;
    VexsimProcess::Options options{.args = {"--baud", "9600"}};
    if (c.anyRate) options.args.push_back("--any-rate");
    VexsimProcess sim(own.path(), options);
    ASSERT_TRUE(sim.ready()) << sim.Stderr();
    EXPECT_EQ(Open(sim, 115200) > 1, c.opens);
    if (handle > 1) {
      uint8_t state = 0xEE;
      EXPECT_EQ(dev_cardstate(handle, &state), 0);
      close_device(handle);
      // Zero marks the handle as closed; otherwise TearDown would close it a second time.
      handle = 0;
    }
    const std::string status = sim.Control("status");
    // The reader still reports its own 9600 in both cases, even after answering a port set to
    // 115200.
    EXPECT_NE(status.find("baud: 9600"), std::string::npos) << status;
  }
}

TEST_F(SimProcess, OpensAtEachRateTheReaderIsSetTo) {
  for (const char *rate : {"9600", "19200", "38400", "57600", "115200"}) {
    SCOPED_TRACE(rate);
    TempDir own;
    VexsimProcess sim(own.path(), {.args = {"--baud", rate}});
    ASSERT_TRUE(sim.ready()) << sim.Stderr();
    // The port takes the same number as --baud, so both ends agree without --any-rate.
    ASSERT_GT(Open(sim, std::stoi(rate)), 1);
    uint8_t length = 0, version[256] = {};
    EXPECT_EQ(get_version(handle, &length, version), 0);
    EXPECT_GT(length, 0);
    close_device(handle);
    handle = 0;
  }
}

TEST_F(SimProcess, SeveralSocketClientsAreServedAndShareTheReader) {
  VexsimProcess sim(dir.path());
  ASSERT_TRUE(sim.ready()) << sim.Stderr();
  const int second = sim.ConnectControl();
  const int third = sim.ConnectControl();
  ASSERT_GE(second, 0);
  ASSERT_GE(third, 0);
  // Lines from one client are answered to that client only, in any order of clients.
  EXPECT_EQ(VexsimProcess::Control(third, "place mifare1k 01020304"), "");
  EXPECT_EQ(VexsimProcess::Control(second, "place nothing"),
            "error: unknown contactless kind nothing (see kinds)\n");
  // The card placed by the third client shows up here, so the clients act on one field.
  EXPECT_NE(sim.Control("dump rf").find("01020304"), std::string::npos);
  // One client leaving leaves the others served.
  ::close(second);
  // This empties the shared field, so the same command from another client must then fail.
  EXPECT_EQ(VexsimProcess::Control(third, "take"), "");
  EXPECT_EQ(sim.Control("take"), "error: the field is empty\n");
  ::close(third);
  const std::string status = sim.Control("status");
  // The test opens no serial port, and control lines do not count as reader frames.
  EXPECT_NE(status.find("frames received: 0"), std::string::npos) << status;
}

// A stop request that arrives between the loop's look at it and its wait ends
// that wait, instead of waiting for the next frame or control line.
TEST_F(SimProcess, AStopSignalJustBeforeTheWaitEndsIt) {
  const std::string preload = vexa_test::Env("VEXA_SIGNAL_BEFORE_WAIT_PRELOAD");
  if (preload.empty()) GTEST_SKIP() << "VEXA_SIGNAL_BEFORE_WAIT_PRELOAD not set";
  const std::string before = vexa_test::Env("LD_PRELOAD");
  setenv("LD_PRELOAD", (before.empty() ? preload : before + ":" + preload).c_str(), 1);
  // No control socket: a client connecting would end the wait by itself.
  VexsimProcess::Options options;
  options.socket = false;
  VexsimProcess sim(dir.path(), options);
  setenv("LD_PRELOAD", before.c_str(), 1);
  EXPECT_EQ(sim.Wait(10000), 0) << sim.Stderr();
  EXPECT_NE(sim.Stderr().find("vexsim: ready\n"), std::string::npos) << sim.Stderr();
}

}  // namespace
