// A trace of a session against vexsim becomes a test: the library records
// the session (VEXDRV_TRACE), `vexsim --replay` answers from the trace, and
// the same calls give the same results. A command the trace does not show
// stops the replay, naming the trace line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "link/frame_trace.h"
#include "service_test_util.h"
#include "vexdrv.h"
#include "vexdrv_linux.h"
#include "vexsim_process.h"
#include "wait.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kPort = 9;

using vexa_test::VexsimProcess;

// A short member-desk session: open, version, card, key, block, one refused
// read (sector not authenticated), close. Every result, in order.
std::vector<std::string> Session(const fs::path &link) {
  std::vector<std::string> r;
  vexdrv_bind_serial_port(kPort, link.c_str());
  const int32_t h = open_device(kPort, 115200);
  r.push_back("open " + std::to_string(h > 1));
  if (h <= 1) return r;
  uint8_t len = 0, text[100] = {};
  r.push_back("version " + std::to_string(get_version(h, &len, text)) + " " +
              std::string(reinterpret_cast<char *>(text), len));
  uint8_t snr[4] = {};
  const int16_t card = rf_card(h, 0, snr);
  char hex[9] = {};
  hex_asc(snr, hex, 4);
  r.push_back("card " + std::to_string(card) + " " + hex);
  const uint8_t key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  r.push_back("auth " + std::to_string(rf_authentication_key(h, 0, 4, key)));
  uint8_t block[16] = {};
  const int16_t read = rf_read(h, 4, block);
  hex_asc(block, reinterpret_cast<char *>(text), 16);
  r.push_back("read " + std::to_string(read) + " " + std::string(reinterpret_cast<char *>(text), 32));
  r.push_back("refused " + std::to_string(rf_read(h, 8, block)));
  r.push_back("close " + std::to_string(close_device(h)));
  vexdrv_bind_serial_port(kPort, nullptr);
  return r;
}

class TraceReplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("VEXSIM")) GTEST_SKIP() << "VEXSIM not set (run through ctest)";
    vexa_test::WriteFile(scenario_, "place mifare1k A1B2C3D4\nblock 4 00112233445566778899AABBCCDDEEFF\n");
    fs::create_directories(dir_.path() / "live");
    VexsimProcess sim(dir_.path() / "live", {{"--scenario", scenario_.string()}});
    ASSERT_TRUE(sim.ready()) << sim.Stderr();
    vexdrv::set_trace(trace_.c_str());
    recorded_ = Session(sim.link());
    vexdrv::set_trace(nullptr);
  }

  vexa_test::TempDir dir_;
  fs::path scenario_ = dir_.path() / "cards.txt";
  fs::path trace_ = dir_.path() / "session.trace";
  std::vector<std::string> recorded_;
};

TEST_F(TraceReplay, ReplayedSessionGivesTheSameResults) {
  ASSERT_EQ(recorded_.size(), 7u);
  EXPECT_EQ(recorded_[2], "card 0 A1B2C3D4");
  EXPECT_EQ(recorded_[4], "read 0 00112233445566778899AABBCCDDEEFF");
  EXPECT_NE(recorded_[5], "refused 0");

  // The trace shows both directions and the status of each call.
  const std::string text = vexa_test::ReadFile(trace_);
  EXPECT_NE(text.find(" > serial:9:"), std::string::npos) << text;
  EXPECT_NE(text.find(" < serial:9:"), std::string::npos);
  EXPECT_NE(text.find(" open_device "), std::string::npos);
  EXPECT_NE(text.find(" = serial:9:" + (dir_.path() / "live" / "reader").string() + " exchange 0"),
            std::string::npos);

  fs::create_directories(dir_.path() / "replay");
  VexsimProcess replay(dir_.path() / "replay", {{"--replay", trace_.string()}});
  ASSERT_TRUE(replay.ready()) << replay.Stderr();
  EXPECT_EQ(Session(replay.link()), recorded_);
  EXPECT_EQ(replay.Stop(), 0) << replay.Stderr();
  EXPECT_NE(replay.Stderr().find("commands replayed"), std::string::npos) << replay.Stderr();
}

TEST_F(TraceReplay, CommandTheTraceDoesNotShowStopsTheReplay) {
  fs::create_directories(dir_.path() / "replay");
  VexsimProcess replay(dir_.path() / "replay", {{"--replay", trace_.string()}});
  ASSERT_TRUE(replay.ready()) << replay.Stderr();
  vexdrv_bind_serial_port(kPort, replay.link().c_str());
  const int32_t h = open_device(kPort, 115200);  // as recorded
  ASSERT_GT(h, 1);
  // Once the replay has stopped nothing can answer: the library's clock is
  // moved on past the link time-out instead of waiting it out.
  vexa_test::ForwardClock clock;
  vexa_test::ClockInstalled installed{clock};
  auto beep = std::async(std::launch::async, [h] { return dev_beep(h, 1, 1, 1); });
  EXPECT_EQ(replay.Wait(30000), 1);
  while (beep.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) clock.advance(5000);
  EXPECT_NE(beep.get(), 0);  // the trace shows get_version here: no answer
  close_device(h);
  vexdrv_bind_serial_port(kPort, nullptr);
  const std::string why = replay.Stderr();
  EXPECT_NE(why.find("trace line "), std::string::npos) << why;
  EXPECT_NE(why.find("expected 00 01 00, received 00 02 00"), std::string::npos) << why;
}

}  // namespace
