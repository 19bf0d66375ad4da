// vexsim --line-rate: replies reach the host no faster than the reader's
// serial rate carries them, and unchanged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "vexdrv.h"
#include "vexdrv_linux.h"

extern char **environ;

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
  char tmpl[] = "/tmp/sim-line-rate-XXXXXX";
  if (!mkdtemp(tmpl)) return {};
  const std::string dir = tmpl, link = dir + "/reader";
  std::vector<std::string> argv = {std::getenv("VEXSIM"), "--link", link, "--baud", "9600", "--no-stdin"};
  if (lineRate) argv.push_back("--line-rate");
  std::vector<char *> args;
  for (auto &a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  struct stat st {};
  for (int i = 0; i < 200 && lstat(link.c_str(), &st) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));

  Reading out;
  vexdrv_bind_serial_port(kPort, link.c_str());
  const int32_t h = open_device(kPort, 9600);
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
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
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
