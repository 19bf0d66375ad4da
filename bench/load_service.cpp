// ReadMemberCard latency through VexaMember on one vexsim reader, with and
// without load side by side: N idle connections (connected, never sending)
// and M slow senders (one byte of a request a second) held open during the
// loaded rounds. Rounds alternate unloaded and loaded, so both see the same
// machine; the ratio is loaded latency over unloaded (1.00: the load costs
// nothing; the service's goal is 2.00 or less). Then C well-behaved clients
// ask at once, unloaded and loaded, and every answer is counted.
//
//   load_service [--idle N] [--slow M] [--clients C] [--requests R] [--rounds K]
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <numeric>

#include "service_process.h"

namespace {

using namespace vexa_bench;
using SteadyClock = std::chrono::steady_clock;

const std::string kRequest = std::string("<R type=\"ReadMemberCard\"><a/><b>0</b></R>") + '\0';

constexpr uint32_t kLoadSources = 0x7F000100;  // 127.0.1.0

bool Answered(const std::string &reply) {
  return reply.find("<ResultCode>200</ResultCode>") != std::string::npos;
}

// Idle connections and slow senders, held until destroyed.
class Load {
 public:
  Load(uint16_t port, int idle, int slow) {
    // From 127.0.1.1 to 127.0.1.100: within the per-client limit, as from
    // several hosts.
    for (int i = 0; i < idle; ++i)
      if (const int fd = Connect(port, kLoadSources + 1 + i % 100); fd >= 0) idle_.push_back(fd);
    for (int i = 0; i < slow; ++i)
      if (const int fd = Connect(port, kLoadSources + 1 + i % 100); fd >= 0) slow_.push_back(fd);
    sender_ = std::thread([this] {
      // A request that never ends: the service must not answer it, only wait.
      const std::string text = "<R type=\"ReadMemberCard\"><a/><b>0</b></R>";
      size_t at = 0;
      while (!done_) {
        for (int fd : slow_) send(fd, &text[at % text.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ++at;
        for (int i = 0; i < 20 && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  ~Load() {
    done_ = true;
    sender_.join();
    for (int fd : idle_) close(fd);
    for (int fd : slow_) close(fd);
  }
  size_t idle() const { return idle_.size(); }
  size_t slow() const { return slow_.size(); }
  // Held connections the service has closed (it should close none).
  int ClosedByService() const {
    int closed = 0;
    for (const auto *set : {&idle_, &slow_})
      for (int fd : *set) {
        pollfd p{fd, POLLIN, 0};
        char c;
        if (poll(&p, 1, 0) > 0 && recv(fd, &c, 1, MSG_DONTWAIT) <= 0) ++closed;
      }
    return closed;
  }

 private:
  std::vector<int> idle_, slow_;
  std::atomic<bool> done_{false};
  std::thread sender_;
};

struct Latencies {
  std::vector<double> ms;
  int failed = 0;
  void Add(const Latencies &o) {
    ms.insert(ms.end(), o.ms.begin(), o.ms.end());
    failed += o.failed;
  }
  double Mean() const { return ms.empty() ? 0 : std::accumulate(ms.begin(), ms.end(), 0.0) / ms.size(); }
  double Quantile(double q) const {
    if (ms.empty()) return 0;
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    return s[std::min(s.size() - 1, static_cast<size_t>(q * static_cast<double>(s.size())))];
  }
};

Latencies Measure(uint16_t port, int requests) {
  Latencies l;
  for (int i = 0; i < requests; ++i) {
    const auto start = SteadyClock::now();
    const bool ok = Answered(Ask(port, kRequest));
    const double ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
    if (ok)
      l.ms.push_back(ms);
    else
      ++l.failed;
  }
  return l;
}

struct Burst {
  int answered = 0;
  double seconds = 0;
};

Burst Concurrent(uint16_t port, int clients) {
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  const auto start = SteadyClock::now();
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&] {
      if (Answered(Ask(port, kRequest))) ++answered;
    });
  for (auto &t : threads) t.join();
  return {answered.load(), std::chrono::duration<double>(SteadyClock::now() - start).count()};
}

int ArgValue(int argc, char **argv, const char *name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  return fallback;
}

}  // namespace

int main(int argc, char **argv) {
  const int idle = ArgValue(argc, argv, "--idle", 5000);
  const int slow = ArgValue(argc, argv, "--slow", 200);
  const int clients = ArgValue(argc, argv, "--clients", 1000);
  const int requests = ArgValue(argc, argv, "--requests", 200);
  const int rounds = ArgValue(argc, argv, "--rounds", 3);
  const long limit = RaiseDescriptorLimit();
  if (limit < idle + slow + clients + 64) {
    std::fprintf(stderr, "load_service: %ld descriptors are not enough for this load\n", limit);
    return 1;
  }
  char templ[] = "/tmp/vexa-load-XXXXXX";
  if (!mkdtemp(templ)) return 1;
  const fs::path dir = templ;
  int status = 1;
  {
    MemberService service;
    // The concurrent clients all come from 127.0.0.1: one address with that many requests at once.
    const std::string options = "MaxRequestsPerClient=" + std::to_string(std::max(clients, 4)) + "\n";
    if (!service.Start(dir / "member", VEXSIM_EXE, VEXAMEMBER_EXE, options)) {
      std::fprintf(stderr, "load_service: vexsim or VexaMember did not start (see %s)\n", dir.c_str());
      return 1;
    }
    std::printf("machine: %s\n", MachineLine().c_str());
    Measure(service.port, 20);  // warm-up
    Latencies unloaded, loaded;
    int closedHeld = 0;
    ProcessSample underLoad;
    size_t heldIdle = 0, heldSlow = 0;
    for (int r = 0; r < rounds; ++r) {
      unloaded.Add(Measure(service.port, requests));
      Load load(service.port, idle, slow);
      heldIdle = load.idle();
      heldSlow = load.slow();
      loaded.Add(Measure(service.port, requests));
      underLoad = Sample(service.service);
      closedHeld += load.ClosedByService();
    }
    std::printf(
        "\nReadMemberCard latency, %d rounds of %d requests each side; load: %zu idle + %zu slow "
        "connections\n",
        rounds, requests, heldIdle, heldSlow);
    std::printf("%-28s %10s %10s %10s %8s\n", "", "mean ms", "median ms", "p99 ms", "failed");
    std::printf("%-28s %10.2f %10.2f %10.2f %8d\n", "unloaded", unloaded.Mean(), unloaded.Quantile(0.5),
                unloaded.Quantile(0.99), unloaded.failed);
    std::printf("%-28s %10.2f %10.2f %10.2f %8d\n", "loaded", loaded.Mean(), loaded.Quantile(0.5),
                loaded.Quantile(0.99), loaded.failed);
    const double ratioMean = loaded.Mean() / unloaded.Mean();
    const double ratioMedian = loaded.Quantile(0.5) / unloaded.Quantile(0.5);
    std::printf("\n%-40s %12s %12s %8s\n", "latency, loaded vs unloaded", "loaded ms", "unloaded ms",
                "ratio");
    std::printf("%-40s %12.2f %12.2f %8.2f\n", "mean", loaded.Mean(), unloaded.Mean(), ratioMean);
    std::printf("%-40s %12.2f %12.2f %8.2f\n", "median", loaded.Quantile(0.5), unloaded.Quantile(0.5),
                ratioMedian);
    std::printf(
        "held connections closed by the service: %d; service under load: %ld descriptors, %ld "
        "threads, %ld KiB resident\n",
        closedHeld, underLoad.fds, underLoad.threads, underLoad.rssKb);

    const Burst plain = Concurrent(service.port, clients);
    Burst withLoad;
    {
      Load load(service.port, idle, slow);
      withLoad = Concurrent(service.port, clients);
    }
    std::printf(
        "\n%d concurrent clients: unloaded %d answered in %.2f s; with the load %d answered in %.2f s\n",
        clients, plain.answered, plain.seconds, withLoad.answered, withLoad.seconds);
    const ProcessSample after = Sample(service.service);
    std::printf("service afterwards: %ld descriptors, %ld threads, %ld KiB resident\n", after.fds,
                after.threads, after.rssKb);
    status = unloaded.failed + loaded.failed == 0 && plain.answered == clients && withLoad.answered == clients
                 ? 0
                 : 1;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
