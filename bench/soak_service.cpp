// Steady mixed load on the service in all three interface modes for a given
// time: requests of each mode, idle connections, slow senders (one byte a
// second, a whole request), and clients that leave early (half a request, a
// request without reading the answer, a bare connect). Counts requests left
// unanswered and samples each service's descriptors, threads and resident
// memory at rest before, at peak, and at rest after.
//
// The member service is VexaMember on a vexsim reader; the door-lock and
// police services are the same listener and handlers in a child process of
// this program (the deliverable itself always runs as the member interface),
// with no device installed, so they answer "500" and an empty guest.
//
//   soak_service [--seconds S]   (default 600)
#include <poll.h>
#include <sys/prctl.h>

#include <atomic>
#include <map>
#include <mutex>

#include "protocol/TcpServer.h"
#include "root/ServiceCore.h"
#include "service_process.h"

namespace {

using namespace vexa_bench;
using SteadyClock = std::chrono::steady_clock;

struct Mode {
  Mode(const char *n, std::vector<std::string> r, std::string e)
      : name(n), requests(std::move(r)), expect(std::move(e)) {}
  const char *name;
  std::vector<std::string> requests;  // each with its 0x00
  std::string expect;                 // in every answer
  uint16_t port = 0;
  pid_t pid = -1;
  std::atomic<long> sent{0}, answered{0}, unanswered{0};
  std::atomic<long> slowSent{0}, slowAnswered{0}, slowUnanswered{0};
  std::atomic<long> early{0}, idleReopened{0};
  ProcessSample before, peak, after;
};

std::string Nul(std::string s) {
  return s + '\0';
}

// A listener of `mode` in a child process; its port comes back on a pipe.
pid_t StartChildService(vexa::InterfaceMode mode, const fs::path &dir, uint16_t *port) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  const pid_t pid = fork();
  if (pid != 0) {
    close(pipeFds[1]);
    uint16_t p = 0;
    if (pid > 0 && read(pipeFds[0], &p, sizeof p) != sizeof p) p = 0;
    close(pipeFds[0]);
    *port = p;
    return pid;
  }
  close(pipeFds[0]);
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  fs::create_directories(dir);
  std::ofstream(dir / "Option.ini") << "[DoorlockOption]\nUseNativeDoorlockDb=1\nSaveDoorlockRecord=1\n";
  uint16_t p = 0;
  {
    vexa::SystemClock clock;
    vexa::ServiceCore core(dir, vexa::InstallSettings{"soak", "FFFFFFFFFFFF", "0123456789ABCDEF"}, clock,
                           mode);
    const auto server = core.createListener();
    std::string error;
    if (server->start(&error, 0)) p = server->port();
    if (write(pipeFds[1], &p, sizeof p) != sizeof p) p = 0;
    close(pipeFds[1]);
    if (p != 0) {
      int sig = 0;
      sigwait(&stop, &sig);
      server->stop();
    }
  }
  _exit(p != 0 ? 0 : 1);
}

void RequestLoop(Mode &m, const std::atomic<bool> &done, int seed) {
  size_t i = static_cast<size_t>(seed);
  while (!done) {
    const std::string &request = m.requests[i++ % m.requests.size()];
    ++m.sent;
    const std::string answer = Ask(m.port, request, 30);
    if (answer.find(m.expect) != std::string::npos && !answer.empty() && answer.back() == '\0')
      ++m.answered;
    else
      ++m.unanswered;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void EarlyLeavers(Mode &m, const std::atomic<bool> &done) {
  int kind = 0;
  while (!done) {
    const int fd = Connect(m.port);
    if (fd >= 0) {
      const std::string &r = m.requests[0];
      if (kind % 3 == 0) send(fd, r.data(), r.size() / 2, MSG_NOSIGNAL);  // half a request
      if (kind % 3 == 1) send(fd, r.data(), r.size(), MSG_NOSIGNAL);      // the answer is never read
      close(fd);
      ++m.early;
    }
    ++kind;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Idle connections (reopened when the read limit closes them) and slow
// senders of whole requests, one byte a second, from 127.0.2.x.
void HeldConnections(Mode &m, const std::atomic<bool> &done, int idleCount, int slowCount) {
  constexpr uint32_t kSources = 0x7F000200;
  struct Slow {
    int fd = -1;
    size_t sentBytes = 0;
    std::string reply;
  };
  std::vector<int> idle;
  std::vector<Slow> slow(static_cast<size_t>(slowCount));
  uint32_t next = 0;
  auto source = [&] { return kSources + 1 + next++ % 50; };
  for (int i = 0; i < idleCount; ++i) idle.push_back(Connect(m.port, source()));
  const std::string &request = m.requests[0];
  size_t tick = 0;
  while (!done) {
    for (int &fd : idle) {
      pollfd p{fd, POLLIN, 0};
      char c;
      if (fd < 0 || (poll(&p, 1, 0) > 0 && recv(fd, &c, 1, MSG_DONTWAIT) <= 0)) {
        if (fd >= 0) close(fd);
        fd = Connect(m.port, source());
        ++m.idleReopened;
      }
    }
    for (size_t i = 0; i < slow.size(); ++i) {
      Slow &s = slow[i];
      if (s.fd < 0) {
        if (tick < i) continue;  // start them staggered, one more each second
        s = Slow{Connect(m.port, source()), 0, {}};
        if (s.fd < 0) continue;
        ++m.slowSent;
      }
      if (s.sentBytes < request.size()) {
        send(s.fd, &request[s.sentBytes], 1, MSG_NOSIGNAL);
        ++s.sentBytes;
        continue;
      }
      char buf[2048];
      ssize_t n;
      bool closed = false;
      while ((n = recv(s.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) s.reply.append(buf, static_cast<size_t>(n));
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
      if (closed) {
        if (s.reply.find(m.expect) != std::string::npos)
          ++m.slowAnswered;
        else
          ++m.slowUnanswered;
        close(s.fd);
        s.fd = -1;
      }
    }
    ++tick;
    for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (int fd : idle)
    if (fd >= 0) close(fd);
  for (Slow &s : slow)
    if (s.fd >= 0) close(s.fd);
}

int ArgValue(int argc, char **argv, const char *name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  return fallback;
}

void PrintSample(const char *when, const ProcessSample &s) {
  std::printf("    %-16s %6ld descriptors %4ld threads %8ld KiB resident\n", when, s.fds, s.threads, s.rssKb);
}

}  // namespace

int main(int argc, char **argv) {
  const int seconds = ArgValue(argc, argv, "--seconds", 600);
  const int idleCount = ArgValue(argc, argv, "--idle", 300);
  const int slowCount = ArgValue(argc, argv, "--slow", 30);
  RaiseDescriptorLimit();
  char templ[] = "/tmp/vexa-soak-XXXXXX";
  if (!mkdtemp(templ)) return 1;
  const fs::path dir = templ;

  Mode member{"member",
              {Nul("<R type=\"ReadMemberCard\"><a/><b>0</b></R>"),
               Nul("<R type=\"WriteMemberCard\"><a/><b>00012345</b><c/><d/><e/></R>")},
              "<ResultCode>200</ResultCode>"};
  Mode doorlock{
      "door-lock",
      {Nul("<R type=\"ReadCard\"></R>"),
       Nul("<R type=\"IssueCard\"><a/><b>G1</b><c>1</c><d>2</d><e>301</e><f>Guest</f><g>2026-12-15</g>"
           "<h>12:00</h><i>2026-12-16</i><j>12:00</j><k>0</k></R>"),
       Nul("<R type=\"EraseCard\"></R>")},
      "</DoorResponse>"};
  Mode police{"police", {Nul(""), Nul("<R type=\"any\"/>")}, "<PoliceResponse>"};

  // Children first, before this process has threads.
  doorlock.pid = StartChildService(vexa::InterfaceMode::Doorlock, dir / "doorlock", &doorlock.port);
  police.pid = StartChildService(vexa::InterfaceMode::Police, dir / "police", &police.port);
  MemberService service;
  const bool started =
      doorlock.port != 0 && police.port != 0 && service.Start(dir / "member", VEXSIM_EXE, VEXAMEMBER_EXE);
  member.port = service.port;
  member.pid = service.service;
  Mode *modes[] = {&member, &doorlock, &police};
  int status = 1;
  if (started) {
    std::printf("machine: %s; %d s of load\n", MachineLine().c_str(), seconds);
    for (Mode *m : modes) Ask(m->port, m->requests[0]);  // each has served once
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (Mode *m : modes) m->before = m->peak = Sample(m->pid);

    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (Mode *m : modes) {
      for (int t = 0; t < 2; ++t) threads.emplace_back(RequestLoop, std::ref(*m), std::cref(done), t);
      threads.emplace_back(EarlyLeavers, std::ref(*m), std::cref(done));
      threads.emplace_back(HeldConnections, std::ref(*m), std::cref(done), idleCount, slowCount);
    }
    const auto end = SteadyClock::now() + std::chrono::seconds(seconds);
    while (SteadyClock::now() < end) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      for (Mode *m : modes) {
        const ProcessSample s = Sample(m->pid);
        m->peak = {std::max(m->peak.fds, s.fds), std::max(m->peak.threads, s.threads),
                   std::max(m->peak.rssKb, s.rssKb)};
      }
    }
    done = true;
    for (auto &t : threads) t.join();
    // At rest again: every client gone; the drains end within half a second.
    for (Mode *m : modes)
      for (int i = 0; i < 100 && Sample(m->pid).fds > m->before.fds; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    long lost = 0;
    for (Mode *m : modes) {
      m->after = Sample(m->pid);
      std::printf("\n%s (port %u)\n", m->name, m->port);
      std::printf("    requests %ld, answered %ld, unanswered %ld\n", m->sent.load(), m->answered.load(),
                  m->unanswered.load());
      std::printf("    slow senders %ld, answered %ld, unanswered %ld (still sending at the end: %ld)\n",
                  m->slowSent.load(), m->slowAnswered.load(), m->slowUnanswered.load(),
                  m->slowSent.load() - m->slowAnswered.load() - m->slowUnanswered.load());
      std::printf("    clients leaving early %ld, idle connections reopened after the read limit %ld\n",
                  m->early.load(), m->idleReopened.load());
      PrintSample("before (rest)", m->before);
      PrintSample("peak", m->peak);
      PrintSample("after (rest)", m->after);
      lost += m->unanswered + m->slowUnanswered;
    }
    std::printf("\nunanswered requests in all: %ld\n", lost);
    status = lost == 0 ? 0 : 1;
  } else {
    std::fprintf(stderr, "soak_service: a service did not start (see %s)\n", dir.c_str());
  }
  service.Stop();
  for (Mode *m : {&doorlock, &police}) StopProcess(m->pid);
  std::error_code ec;
  if (status == 0) fs::remove_all(dir, ec);
  return status;
}
