// ReadMemberCard through the VexaMember service over TCP against the same
// library call sequence made directly, both on one vexsim reader, in the
// same run: the ratio shows what the service adds per request (TCP, thread,
// XML, log). Twice: on a reader that answers at once, where the service's
// fixed cost is measured against microsecond exchanges, and on one paced at
// its 115200 bit/s line (vexsim --line-rate), as a real serial reader answers.
// The floor is measured beside them: a bare loopback exchange of the same
// request and answer sizes with a one-thread server in another process,
// which no TCP service can go below; the service is then set against the
// bare calls and the bare exchange together (medians of the interleaved
// repetitions), and so is the floor run as one loop, the most a service
// can reach here. Afterwards 50 clients ask at once and the service's resident
// memory is reported.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_ratio.h"
#include "service_process.h"
#include "vexdrv.h"
#include "vexdrv_linux.h"

namespace {

namespace fs = std::filesystem;
using vexa_bench::Ask;

fs::path g_dir;
uint16_t g_floorPort = 0;

// One reader with its own service: zero-latency and line-rate.
struct Setup {
  const char *name;
  bool lineRate;
  int32_t directPort;  // the direct calls' serial port number
  vexa_bench::MemberService member{};
};
Setup g_setups[] = {{"zero-latency", false, 30}, {"line-rate", true, 29}};
const std::string kRequest = std::string("<R type=\"ReadMemberCard\"><a/><b>0</b></R>") + '\0';

void BM_ReadMemberCard_Service(benchmark::State &state, const Setup *setup) {
  for (auto _ : state) {
    const std::string r = Ask(setup->member.port, kRequest);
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
    if (Ask(g_setups[0].member.port, request).find("<ResultCode>500</ResultCode>") == std::string::npos) {
      state.SkipWithError("service did not answer");
      break;
    }
  }
}

// The member device's read, made directly with the calls the service makes:
// bind the port path, open, select, authenticate with the transport key,
// read the block, beep, release.
bool ReadDirectly(const Setup &setup, const std::string &link) {
  vexdrv_bind_serial_port(setup.directPort, link.c_str());
  const int32_t h = open_device(setup.directPort, 115200);
  uint8_t snr[16] = {}, key[7] = {}, block[16] = {};
  asc_hex("FFFFFFFFFFFF", key, 6);
  const bool ok = h > 1 && rf_card(h, 0, snr) == 0 && rf_authentication_key(h, 0, 4, key) == 0 &&
                  rf_read(h, 4, block) == 0;
  if (h > 1) {
    dev_beep(h, 1, 1, 1);
    CloseCard(h);
    close_device(h);
  }
  benchmark::DoNotOptimize(block);
  return ok;
}

void BM_ReadMemberCard_Direct(benchmark::State &state, const Setup *setup) {
  const std::string link = (setup->member.dir / "reader").string();
  for (auto _ : state) {
    if (!ReadDirectly(*setup, link)) {
      state.SkipWithError("direct read failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16);
}

// The floor run as one loop: a bare exchange, then the bare calls, in one
// thread, as a service that did nothing else would. Measured apart, each
// has the processor's caches to itself; one after the other, each finds them
// full of the other's work. Its ratio against the floor is the most any
// service can reach on this machine.
void BM_ReadMemberCard_FloorInOneLoop(benchmark::State &state, const Setup *setup) {
  const std::string link = (setup->member.dir / "reader").string();
  for (auto _ : state) {
    if (Ask(g_floorPort, kRequest).empty() || !ReadDirectly(*setup, link)) {
      state.SkipWithError("the floor in one loop failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16);
}

// The floor: one request and one answer of the service's sizes over a fresh
// loopback connection, as Ask makes it, to a server that does nothing else.
void BM_BareExchange(benchmark::State &state) {
  for (auto _ : state) {
    if (Ask(g_floorPort, kRequest).empty()) {
      state.SkipWithError("the floor server did not answer");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16);
}

// A one-thread server in a process of its own, as the service is: takes a
// connection, reads up to the request's 0x00, sends `answer` and closes.
// Its pid (the port in `port`), or -1; it runs until SIGTERM.
pid_t StartFloorServer(const std::string &answer, uint16_t &port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  const pid_t pid = fork();
  if (pid != 0) {
    close(fd);
    return pid;
  }
  for (;;) {
    const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR) continue;
      _exit(0);
    }
    char buf[4096];
    ssize_t n;
    while ((n = recv(c, buf, sizeof buf, 0)) > 0 && std::memchr(buf, 0, static_cast<size_t>(n)) == nullptr) {
    }
    send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    close(c);
  }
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
  benchmark::RegisterBenchmark(BenchName("FloorInOneLoop", g_setups[0]).c_str(),
                               BM_ReadMemberCard_FloorInOneLoop, &g_setups[0])
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Repetitions(6);
  benchmark::RegisterBenchmark("BM_RequestWithoutReader_Service", BM_RequestWithoutReader_Service)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Repetitions(6);
  benchmark::RegisterBenchmark("BM_BareExchange", BM_BareExchange)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Repetitions(6);
}

// The service against its floor: the bare calls and the bare exchange one
// after the other, from the medians (16 bytes an iteration each); on the
// zero-latency reader also the floor run as one loop, against the same sum.
void ReportFloorRatios(const std::map<std::string, double> &medians) {
  const auto perCall = [&](const std::string &name) {
    const auto it = medians.find(name + "/repeats:6/real_time");
    return it == medians.end() || it->second <= 0 ? 0.0 : 16e3 / it->second;  // ms
  };
  const double exchange = perCall("BM_BareExchange");
  std::printf("\nagainst the floor (medians): bare exchange %.3f ms\n", exchange);
  std::printf("%-48s %10s %10s %10s %8s\n", "ReadMemberCard", "ms", "calls ms", "floor ms", "ratio");
  for (const Setup &s : g_setups) {
    const double service = perCall(BenchName("Service", s)), direct = perCall(BenchName("Direct", s));
    if (service <= 0 || direct <= 0 || exchange <= 0) continue;
    std::printf("%-48s %10.3f %10.3f %10.3f %8.2f\n",
                (std::string(s.name) + " reader, service vs calls + exchange").c_str(), service, direct,
                direct + exchange, (direct + exchange) / service);
    const double oneLoop = perCall(BenchName("FloorInOneLoop", s));
    if (oneLoop > 0)
      std::printf("%-48s %10.3f %10.3f %10.3f %8.2f\n",
                  (std::string(s.name) + " reader, the floor in one loop").c_str(), oneLoop, direct,
                  direct + exchange, (direct + exchange) / oneLoop);
  }
}

void ReportMemoryUnderLoad() {
  const pid_t service = g_setups[0].member.service;
  const uint16_t port = g_setups[0].member.port;
  const long idle = vexa_bench::ProcStatus(service, "VmRSS:");
  std::atomic<long> peak{idle};
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      const long now = vexa_bench::ProcStatus(service, "VmRSS:");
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
      idle, peak.load(), vexa_bench::ProcStatus(service, "VmHWM:"), answered.load());
}

// vexsim with a Mifare 1K card holding a member block, and VexaMember on it.
bool Start(Setup &s) {
  std::vector<std::string> simOptions;
  if (s.lineRate) simOptions.push_back("--line-rate");
  // The memory report's 50 clients share one address.
  if (!s.member.Start(g_dir / s.name, VEXSIM_EXE, VEXAMEMBER_EXE, "MaxRequestsPerClient=50\n", simOptions)) {
    std::fprintf(stderr, "bench_service: vexsim or VexaMember (%s) did not start\n", s.name);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  char templ[] = "/tmp/vexa-bench-XXXXXX";
  if (!mkdtemp(templ)) return 1;
  g_dir = templ;
  bool started = true;
  for (Setup &s : g_setups) started = started && Start(s);

  // The floor's answer is the size of the service's own.
  pid_t floorServer = -1;
  if (started) {
    const std::string answer = Ask(g_setups[0].member.port, kRequest);
    floorServer = answer.empty() ? -1 : StartFloorServer(answer, g_floorPort);
    if (floorServer <= 0) {
      std::fprintf(stderr, "bench_service: the floor server did not start\n");
      started = false;
    }
  }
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
    std::map<std::string, double> medians;
    status = vexa_bench::run_with_ratios(count, args.data(), pairs, nullptr, &medians);
    ReportFloorRatios(medians);
    ReportMemoryUnderLoad();
  }
  if (floorServer > 0) {
    kill(floorServer, SIGTERM);
    waitpid(floorServer, nullptr, 0);
  }
  for (Setup &s : g_setups) s.member.Stop();
  std::error_code ec;
  fs::remove_all(g_dir, ec);
  return status;
}
