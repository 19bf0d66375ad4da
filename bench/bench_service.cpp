// ReadMemberCard through the VexaMember service over TCP against the same
// library call sequence made directly, both on one vexsim reader, in the
// same run: the ratio shows what the service adds per request (TCP, thread,
// XML, log). Twice: on a reader that answers at once, where the service's
// fixed cost is measured against microsecond exchanges, and on one paced at
// its 115200 bit/s line (vexsim --line-rate), as a real serial reader answers.
// Afterwards 50 clients ask at once and the service's resident memory is
// reported.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_ratio.h"
#include "vexdrv.h"
#include "vexdrv_linux.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

fs::path g_dir;

// One reader with its own service: zero-latency and line-rate.
struct Setup {
  const char *name;
  bool lineRate;
  int32_t directPort;  // the direct calls' serial port number
  fs::path dir;
  uint16_t port = 0;
  pid_t sim = -1, service = -1;
};
Setup g_setups[] = {{"zero-latency", false, 30, {}}, {"line-rate", true, 29, {}}};
const std::string kRequest = std::string("<R type=\"ReadMemberCard\"><a/><b>0</b></R>") + '\0';

pid_t Spawn(const std::vector<std::string> &argv, const fs::path &out) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

int Connect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string Ask(uint16_t port, const std::string &request) {
  const int fd = Connect(port);
  if (fd < 0) return {};
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[2048];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

bool SimControl(const fs::path &socketPath, const std::string &line) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socketPath.c_str());
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return false;
  }
  const std::string l = line + "\n";
  send(fd, l.data(), l.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[512];
  ssize_t n;
  while (got.find("ok\n") == std::string::npos && got.find("error") == std::string::npos &&
         (n = recv(fd, buf, sizeof buf, 0)) > 0)
    got.append(buf, static_cast<size_t>(n));
  close(fd);
  return got.find("ok\n") != std::string::npos;
}

long StatusKb(pid_t pid, const char *field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
  return -1;
}

void BM_ReadMemberCard_Service(benchmark::State &state, const Setup *setup) {
  for (auto _ : state) {
    const std::string r = Ask(setup->port, kRequest);
    if (r.find("<ResultCode>200</ResultCode>") == std::string::npos) {
      state.SkipWithError("service did not read the card");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16);
}

// The service's own share: a request answered without the reader (a card
// number the device refuses before opening it), same TCP, thread, XML and log.
void BM_RequestWithoutReader_Service(benchmark::State &state) {
  const std::string request =
      std::string("<R type=\"WriteMemberCard\"><a/><b>123456789</b><c/><d/><e/></R>") + '\0';
  for (auto _ : state) {
    if (Ask(g_setups[0].port, request).find("<ResultCode>500</ResultCode>") == std::string::npos) {
      state.SkipWithError("service did not answer");
      break;
    }
  }
}

// The member device's read, made directly with the calls the service makes:
// bind the port path, open, select, authenticate with the transport key,
// read the block, beep, release.
void BM_ReadMemberCard_Direct(benchmark::State &state, const Setup *setup) {
  const std::string link = (setup->dir / "reader").string();
  for (auto _ : state) {
    vexdrv_bind_serial_port(setup->directPort, link.c_str());
    const int32_t h = open_device(setup->directPort, 115200);
    uint8_t snr[16] = {}, key[7] = {}, block[16] = {};
    asc_hex("FFFFFFFFFFFF", key, 6);
    const bool ok = h > 1 && rf_card(h, 0, snr) == 0 && rf_authentication_key(h, 0, 4, key) == 0 &&
                    rf_read(h, 4, block) == 0;
    if (h > 1) {
      dev_beep(h, 1, 1, 1);
      CloseCard(h);
      close_device(h);
    }
    if (!ok) {
      state.SkipWithError("direct read failed");
      break;
    }
    benchmark::DoNotOptimize(block);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16);
}

std::string BenchName(const char *kind, const Setup &s) {
  return std::string("BM_ReadMemberCard_") + kind + "/" + s.name;
}

// Repetitions, randomly interleaved, so both sides see the same machine load;
// the ratio is taken from the means.
void RegisterBenchmarks() {
  for (const Setup &s : g_setups) {
    benchmark::RegisterBenchmark(BenchName("Service", s).c_str(), BM_ReadMemberCard_Service, &s)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(6);
    benchmark::RegisterBenchmark(BenchName("Direct", s).c_str(), BM_ReadMemberCard_Direct, &s)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(6);
  }
  benchmark::RegisterBenchmark("BM_RequestWithoutReader_Service", BM_RequestWithoutReader_Service)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Repetitions(6);
}

void ReportMemoryUnderLoad() {
  const pid_t service = g_setups[0].service;
  const uint16_t port = g_setups[0].port;
  const long idle = StatusKb(service, "VmRSS:");
  std::atomic<long> peak{idle};
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      const long now = StatusKb(service, "VmRSS:");
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 50; ++i)
    clients.emplace_back([&] {
      if (Ask(port, kRequest).find("<ResultCode>200</ResultCode>") != std::string::npos) ++answered;
    });
  for (auto &c : clients) c.join();
  done = true;
  sampler.join();
  std::printf(
      "\nVexaMember resident memory: idle %ld KiB, peak under 50 concurrent clients %ld KiB "
      "(VmHWM %ld KiB); %d of 50 answered\n",
      idle, peak.load(), StatusKb(service, "VmHWM:"), answered.load());
}

uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// vexsim with a Mifare 1K card holding a member block, and VexaMember on it.
bool Start(Setup &s) {
  s.dir = g_dir / s.name;
  fs::create_directories(s.dir);
  std::vector<std::string> simArgs = {
      VEXSIM_EXE,  "--link", (s.dir / "reader").string(), "--socket", (s.dir / "vexsim.ctl").string(),
      "--no-stdin"};
  if (s.lineRate) simArgs.push_back("--line-rate");
  s.sim = Spawn(simArgs, s.dir / "vexsim.out");
  for (int i = 0; i < 200 && !fs::exists(s.dir / "vexsim.ctl"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  if (!SimControl(s.dir / "vexsim.ctl", "place mifare1k A1B2C3D4") ||
      !SimControl(s.dir / "vexsim.ctl", "block 4 4B6F7276656C30303031323334350000")) {
    std::fprintf(stderr, "bench_service: vexsim (%s) did not start\n", s.name);
    return false;
  }
  s.port = FreePort();
  std::ofstream(s.dir / "Install.ini")
      << "[Install]\nDefaultPassword=qelvoz\nMemberKey=3C91A6E05B27\nPinPadKey=A5C3E1F70B2D4968\n";
  fs::permissions(s.dir / "Install.ini", fs::perms::owner_read | fs::perms::owner_write);
  std::ofstream(s.dir / "Option.ini") << "[SysOption]\nMemberPortNo=" << s.port
                                      << "\n[MemberOption]\nPortName=" << (s.dir / "reader").string() << "\n";
  s.service = Spawn({VEXAMEMBER_EXE, "--headless", "--data-dir", s.dir.string()}, s.dir / "service.out");
  int fd = -1;
  for (int i = 0; i < 200 && (fd = Connect(s.port)) < 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  if (fd < 0) {
    std::fprintf(stderr, "bench_service: VexaMember (%s) did not start\n", s.name);
    return false;
  }
  close(fd);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  char templ[] = "/tmp/vexa-bench-XXXXXX";
  if (!mkdtemp(templ)) return 1;
  g_dir = templ;
  bool started = true;
  for (Setup &s : g_setups) started = started && Start(s);

  int status = 1;
  if (started) {
    RegisterBenchmarks();
    std::vector<char *> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {interleave, aggregatesOnly});  // later arguments may override
    int count = static_cast<int>(args.size());
    std::vector<vexa_bench::RatioPair> pairs;
    for (const Setup &s : g_setups)
      pairs.push_back({std::string("ReadMemberCard, ") + s.name + " reader",
                       BenchName("Service", s) + "/repeats:6/real_time",
                       BenchName("Direct", s) + "/repeats:6/real_time"});
    std::printf(
        "ratio = service throughput / direct throughput (1.00 = no added cost; >= 0.95 within 5%%)\n");
    std::printf(
        "zero-latency: vexsim answers at once; line-rate: vexsim --line-rate, replies paced at "
        "115200 bit/s as on a real serial line\n");
    status = vexa_bench::run_with_ratios(count, args.data(), pairs);
    ReportMemoryUnderLoad();
  }
  for (Setup &s : g_setups) {
    Stop(s.service);
    Stop(s.sim);
  }
  std::error_code ec;
  fs::remove_all(g_dir, ec);
  return status;
}
