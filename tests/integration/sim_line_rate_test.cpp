// vexsim --line-rate: replies reach the host no faster than the reader's
// serial rate carries them, and unchanged.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "service_test_util.h"
#include "vexdrv.h"
#include "vexdrv_linux.h"
#include "vexsim_process.h"

namespace {

constexpr int32_t kPort = 27;
constexpr int kCalls = 5;

struct Reading {
  std::vector<uint8_t> version;
  std::chrono::steady_clock::duration elapsed{};
};

// Starts vexsim at 9600 bit/s, opens it through the library and asks for the
// version kCalls times.
Reading ReadVersions(bool lineRate) {
  vexa_test::TempDir dir;
  vexa_test::VexsimProcess::Options options{.args = {"--baud", "9600"}};
  if (lineRate) options.args.push_back("--line-rate");
  vexa_test::VexsimProcess sim(dir.path(), options);
  Reading out;
  EXPECT_TRUE(sim.ready()) << sim.Stderr();
  if (!sim.ready()) return out;
  vexdrv_bind_serial_port(kPort, sim.link().c_str());
  const int32_t h = open_device(kPort, 9600);
  EXPECT_GT(h, 1);
  if (h > 1) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) {
      uint8_t length = 0, version[256] = {};
      if (get_version(h, &length, version) != 0) {
        out.version.clear();
        break;
      }
      out.version.assign(version, version + length);
    }
    out.elapsed = std::chrono::steady_clock::now() - start;
    close_device(h);
  }
  vexdrv_bind_serial_port(kPort, nullptr);
  return out;
}

TEST(SimLineRate, RepliesArePacedAtTheReadersRateAndUnchanged) {
  if (!std::getenv("VEXSIM") || !*std::getenv("VEXSIM")) GTEST_SKIP() << "VEXSIM not set";
  const Reading plain = ReadVersions(false);
  const Reading paced = ReadVersions(true);
  ASSERT_FALSE(plain.version.empty());
  EXPECT_EQ(paced.version, plain.version);
  // Each reply frame carries at least its 8 bytes of framing and status word
  // plus the version; at 9600 bit/s a byte is 10 bits on the line.
  const double byteMs = 10.0 * 1000.0 / 9600.0;
  const double floorMs = kCalls * (8.0 + static_cast<double>(plain.version.size())) * byteMs;
  const double pacedMs = std::chrono::duration<double, std::milli>(paced.elapsed).count();
  EXPECT_GE(pacedMs, floorMs);
}

}  // namespace
