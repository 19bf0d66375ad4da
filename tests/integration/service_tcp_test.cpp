// The listener over real TCP with the member device on a faked library:
// framing across segments, the size limit, the no-response cases, the read
// time limit, idle and slow clients, the connection limits, the bound on
// requests handled at once, the client filter, and many clients at once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "log_lines.h"
#include "member/VexdrvRfMember.h"
#include "protocol/TcpServer.h"
#include "root/ServiceCore.h"
#include "service_fake_vexdrv.h"
#include "service_test_util.h"
#include "tcp_client.h"
#include "wait.h"

using namespace vexa;
using vexa_test::Exchange;
using vexa_test::Framed;
using vexa_test::LogLines;
using vexa_test::TcpConnection;
using vexa_test::TcpExchange;
using vexa_test::WaitUntil;
using SteadyClock = std::chrono::steady_clock;

namespace {

const std::string kRead = "<Q type=\"ReadMemberCard\"><a/><b>0</b></Q>";
const std::string kReadOk =
    "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>读卡成功</ResultMessage>"
    "<CardNo>00012345</CardNo><ExpireDate></ExpireDate><GuestName></GuestName><Score></Score><Password></"
    "Password>"
    "</DoorResponse>" +
    std::string(1, '\0');

// The listener on a core's settings, handlers and log.
std::unique_ptr<TcpServer> ListenerFor(ServiceCore &core, TcpServer::WaitCalls calls = {}) {
  return core.createListener(calls);
}

struct Service {
  vexa_test::TempDir dir;
  SystemClock clock;
  vexa_test::FakeVexdrv lib;
  std::unique_ptr<ServiceCore> core;
  std::unique_ptr<TcpServer> server;

  explicit Service(const std::string &sysOptions = "", bool start = true, TcpServer::WaitCalls calls = {}) {
    vexa_test::WriteFile(dir.path() / "Option.ini", "[SysOption]\n" + sysOptions);
    core = std::make_unique<ServiceCore>(dir.path(), vexa_test::ShippedInstall(), clock);
    lib.SetBlock(4, "Korvel00012345");
    core->installMemberDevice(std::make_unique<VexdrvRfMember>(core->option(), core->log(), lib,
                                                               "3C91A6E05B27", "A5C3E1F70B2D4968"));
    server = ListenerFor(*core, calls);
    std::string error;
    if (start && !server->start(&error, 0)) throw std::runtime_error(error);
  }
  uint16_t port() const { return server->port(); }
  std::string Log() const { return vexa_test::ReadFile(core->log().fileName()); }
};

// Log entries whose text (after the time stamp) is exactly `message`.
int CountEntries(const std::string &log, const std::string &message) {
  int count = 0;
  size_t pos = 0;
  while (pos < log.size()) {
    size_t end = log.find("\r\n", pos);
    if (end == std::string::npos) end = log.size();
    if (end - pos > 20 && log.compare(pos + 20, end - pos - 20, message) == 0) ++count;
    pos = end + 2;
  }
  return count;
}

double Seconds(SteadyClock::time_point since) {
  return std::chrono::duration<double>(SteadyClock::now() - since).count();
}

TEST(ServiceTcp, RequestInSegmentsAndBytesAfterTheNul) {
  Service s;
  EXPECT_EQ(Exchange(s.port(), {"<Q type=\"Read", "MemberCard\"><a/>", "<b>0</b></Q>", std::string(1, '\0')}),
            kReadOk);
  EXPECT_EQ(Exchange(s.port(), {Framed(kRead) + "trailing bytes\0more"}), kReadOk);
}

// A member device whose reads wait until the test lets each one go, so the
// client can send more while its request is being served.
class GatedMember final : public BaseMember {
 public:
  std::optional<MemberCard> readCard(bool, int32_t, const GoOn &goOn) override {
    std::unique_lock lock(mutex_);
    ++entered_;
    goOn_ = &goOn;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ >= entered_; });
    goOn_ = nullptr;
    MemberCard card;
    card.cardNo = "00012345";
    return card;
  }
  void WaitUntilEntered(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_ >= n; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    ++released_;
    changed_.notify_all();
  }
  // What the held read is told when it asks whether to go on.
  bool GoOnNow() {
    std::lock_guard lock(mutex_);
    return goOn_ != nullptr && *goOn_ && (*goOn_)();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0, released_ = 0;
  const GoOn *goOn_ = nullptr;
};

// The service's member device replaced by a gated one.
GatedMember &InstallGated(Service &s) {
  auto gated = std::make_unique<GatedMember>();
  GatedMember &device = *gated;
  s.core->installMemberDevice(std::move(gated));
  return device;
}

// n clients asking for a read at once, each waiting up to 30 s for its answer.
std::vector<std::future<std::string>> StartReads(Service &s, int n) {
  std::vector<std::future<std::string>> clients;
  for (int i = 0; i < n; ++i)
    clients.push_back(
        std::async(std::launch::async, [&s] { return Exchange(s.port(), {Framed(kRead)}, 30000); }));
  return clients;
}

// A client that hangs up after a whole request, before its answer, closing
// in order or with a reset: the read runs to its end, the answer goes nowhere
// (no SIGPIPE ends the service), and the connection and its request thread are
// free again: with one request thread the next client is served.
TEST(ServiceTcp, ClientGoneBeforeTheAnswerFreesItsPlace) {
  Service s("MaxConnections=1\n");
  GatedMember &device = InstallGated(s);
  int entered = 0;
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "orderly close");
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(s.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    const std::string request = Framed(kRead);
    ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    device.WaitUntilEntered(++entered);
    if (reset) {
      const linger abort{1, 0};
      ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    }
    ::close(fd);
    device.Release();
    EXPECT_TRUE(WaitUntil([&] { return s.server->activeConnections() == 0; }));
    auto next = std::async(std::launch::async, [&] { return Exchange(s.port(), {Framed(kRead)}, 30000); });
    device.WaitUntilEntered(++entered);
    device.Release();
    EXPECT_EQ(next.get(), kReadOk);
  }
}

int ConnectTo(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const timeval hungService{30, 0};  // only keeps a hung service from hanging the test
  if (fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &hungService, sizeof hungService) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0)
    return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// The service has taken in the end of this client's sending side (it
// acknowledged the FIN).
bool FinReceived(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 && info.tcpi_state == TCP_FIN_WAIT2;
}

// Ending the sending side after the NUL is an ordinary way to ask (socat,
// shutdown(SHUT_WR), Node's end()): that client is still there, gets its
// read and its answer; a reset one has gone. Asked while its read is held,
// once the client's end has reached the service.
TEST(ServiceTcp, AHalfClosedClientIsStillThereAndAResetOneHasGone) {
  Service s;
  GatedMember &device = InstallGated(s);
  int entered = 0;
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "half-closed");
    const int fd = ConnectTo(s.port());
    ASSERT_GE(fd, 0);
    const std::string request = Framed(kRead);
    ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    device.WaitUntilEntered(++entered);
    EXPECT_TRUE(device.GoOnNow());
    if (reset) {
      const linger abort{1, 0};
      ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
      ::close(fd);
      EXPECT_TRUE(WaitUntil([&] { return !device.GoOnNow(); }));
      device.Release();
      continue;
    }
    ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    ASSERT_TRUE(WaitUntil([&] { return FinReceived(fd); }));
    EXPECT_TRUE(device.GoOnNow());
    device.Release();
    std::string answer;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(answer, kReadOk);
    EXPECT_EQ(n, 0) << std::strerror(errno);
    ::close(fd);
  }
}

TEST(ServiceTcp, BytesAfterTheNulWhileServingNeitherLoseTheResponseNorResetTheConnection) {
  Service s;
  GatedMember &device = InstallGated(s);
  for (int i = 1; i <= 50; ++i) {
    vexa_test::TcpClient client(s.port());
    ASSERT_TRUE(client.connected());
    client.Send(Framed(kRead));
    device.WaitUntilEntered(i);
    client.Send("\r\n");  // a client that ends its line after the NUL
    device.Release();
    const vexa_test::TcpReply reply = client.ReadToEnd();
    ASSERT_EQ(reply.bytes, kReadOk) << "request " << i;
    ASSERT_TRUE(reply.closed) << "request " << i << ": " << std::strerror(reply.error);
  }
}

TEST(ServiceTcp, SizeLimit16384) {
  // A listener that kept reading would hold the client for the read limit,
  // far beyond the client's own wait, and the client would close first.
  Service s("ReadTimeoutSeconds=600\n");
  const std::string padded = kRead + std::string(16384 - kRead.size(), ' ');
  EXPECT_EQ(Exchange(s.port(), {Framed(padded)}), kReadOk);
  const auto refused = TcpExchange(s.port(), {padded + " "}, 60000);  // byte 16385: refused at once
  EXPECT_EQ(refused.bytes, "");
  EXPECT_TRUE(refused.closed);
}

// Requests that cannot be read whole are logged with what arrived and from
// where, once a minute per address like the other refusals: too long, and
// ended (in order or by a reset) before their 0x00.
TEST(ServiceTcp, RequestsThatCannotBeReadAreLoggedOnceWithTheirSizeAndClient) {
  struct Case {
    const char *name;
    std::function<void(uint16_t)> send;
    std::string logged;
  };
  const std::string partial = "<Q type=\"ReadMemberCard\">";
  const std::string ended =
      "请求在0x00之前连接已结束,已收到" + std::to_string(partial.size()) + "字节,断开连接:127.0.0.1";
  const Case cases[] = {
      {"too long",
       [](uint16_t port) {
         // No 0x00: however the bytes are split, all 16385 have come when the limit is passed.
         EXPECT_TRUE(TcpExchange(port, {std::string(16385, ' ')}, 30000).closed);
       },
       "请求超过16384字节(已收到16385字节),断开连接:127.0.0.1"},
      {"closed before the 0x00",
       [&](uint16_t port) {
         const int fd = ConnectTo(port);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::send(fd, partial.data(), partial.size(), 0), static_cast<ssize_t>(partial.size()));
         ::close(fd);
       },
       ended},
      {"reset before the 0x00", [&](uint16_t port) { EXPECT_TRUE(vexa_test::SendAndReset(port, partial)); },
       ended},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Service s;
    c.send(s.port());
    ASSERT_TRUE(WaitUntil([&] { return CountEntries(s.Log(), c.logged) == 1; })) << s.Log();
    for (int i = 0; i < 3; ++i) c.send(s.port());
    ASSERT_TRUE(WaitUntil([&] { return s.server->activeConnections() == 0; }));
    EXPECT_EQ(Exchange(s.port(), {Framed(kRead)}), kReadOk);  // after the others in the loop's order
    EXPECT_EQ(CountEntries(s.Log(), c.logged), 1) << s.Log();
    // A connection that sent nothing only looked: no line.
    TcpConnection(s.port()).Close();
  }
}

// A request in another encoding (GBK, as Windows programs send by mistake)
// is logged as it came, bytes escaped, so the sender can be told.
TEST(ServiceTcp, ARequestThatIsNotUtf8IsLoggedEscapedAndUnanswered) {
  Service s;
  const std::string gbk = "<Q type=\"ReadMemberCard\"><a/><b>\xB6\xC1</b></Q>";
  const auto reply = TcpExchange(s.port(), {Framed(gbk)}, 60000);
  EXPECT_EQ(reply.bytes, "");
  EXPECT_TRUE(reply.closed);
  const std::vector<std::string> lines = LogLines(s.Log());
  const std::vector<std::string> expected = {
      "<Q type=\"ReadMemberCard\"><a/><b>\\xb6\\xc1</b></Q>",
      "请求无法执行,不予应答:请求不是UTF-8编码(共" + std::to_string(gbk.size()) + "字节)"};
  ASSERT_GE(lines.size(), 3u) << s.Log();
  EXPECT_TRUE(lines[lines.size() - 3].ends_with("收到消息: ")) << lines[lines.size() - 3];
  EXPECT_EQ(lines[lines.size() - 2], expected[0]);
  EXPECT_TRUE(lines.back().ends_with(expected[1])) << lines.back();
  EXPECT_TRUE(s.lib.Calls().empty());
}

TEST(ServiceTcp, NoResponseCasesLeaveTheListenerServing) {
  Service s;
  const std::vector<std::vector<std::string>> silent = {
      {Framed("\xE8\xAF")},                                       // not UTF-8
      {Framed("")},                                               // empty
      {Framed("<Q type=\"readmembercard\"><a/><b>0</b></Q>")},    // case counts in the value
      {Framed("<Q type=\"ReadMemberCard\"><a/><b>one</b></Q>")},  // flag not an integer
  };
  for (const auto &segments : silent) {
    const auto reply = TcpExchange(s.port(), segments, 60000);
    EXPECT_EQ(reply.bytes, "") << segments[0];
    EXPECT_TRUE(reply.closed) << segments[0];  // closed by the service, answerless
  }
  // The client gives up before the NUL: nothing to answer, and nothing breaks.
  EXPECT_EQ(TcpExchange(s.port(), {"<Q type=\"ReadMemberCard\"><a/><b>0</b></Q>"}, 200).bytes, "");
  EXPECT_EQ(Exchange(s.port(), {Framed(" " + kRead)}), kReadOk);
  // The invalid bytes were logged as an empty request.
  EXPECT_NE(s.Log().find("收到消息: \r\n\r\n"), std::string::npos);
}

TEST(ServiceTcp, SilentClientDoesNotHoldOthers) {
  Service s;  // the default read limit (60 s) keeps the silent client waiting throughout
  TcpConnection idle(s.port());
  ASSERT_TRUE(WaitUntil([&] { return s.server->activeConnections() == 1; }));
  EXPECT_EQ(Exchange(s.port(), {Framed(kRead)}), kReadOk);
  EXPECT_TRUE(WaitUntil([&] { return s.server->activeConnections() == 1; }));  // the served one has left
  EXPECT_FALSE(idle.WaitForClose(0));
}

TEST(ServiceTcp, AClientKeepingItsConnectionAfterTheAnswerIsClosedByTheServiceAlone) {
  Service s;
  vexa_test::TcpClient client(s.port());
  ASSERT_TRUE(client.connected());
  client.Send(Framed(kRead));
  const vexa_test::TcpReply reply = client.ReadToEnd();
  EXPECT_EQ(reply.bytes, kReadOk);
  EXPECT_TRUE(reply.closed);
  // The client neither sends nor closes, and nothing else happens: the
  // service still lets the connection go once its short drain is over.
  EXPECT_TRUE(WaitUntil([&] { return s.server->activeConnections() == 0; }));
}

TEST(ServiceTcp, SilentClientIsClosedAfterTheReadLimit) {
  Service s("ReadTimeoutSeconds=1\n");
  const auto start = SteadyClock::now();
  TcpConnection idle(s.port());
  ASSERT_TRUE(idle.connected());
  // Without the limit the connection stays open past the wait below.
  ASSERT_TRUE(idle.WaitForClose(60000));
  // The listener's second starts after this client's clock did: closing
  // sooner is the fault (0.9 leaves room for timer rounding only).
  EXPECT_GE(Seconds(start), 0.9);
  EXPECT_TRUE(WaitUntil([&] { return s.server->activeConnections() == 0; }));
}

TEST(ServiceTcp, AnyReadTimeoutSettingServes) {
  // 0 is no limit; a value whose milliseconds overflow 32 bits is out of range.
  for (const char *seconds : {"0", "86400", "2147484", "4294968"}) {
    Service s(std::string("ReadTimeoutSeconds=") + seconds + "\n");
    EXPECT_EQ(Exchange(s.port(), {Framed(kRead)}), kReadOk) << seconds;
  }
}

TEST(ServiceTcp, HundredsOfIdleConnectionsAndASlowSenderDoNotHoldARequest) {
  Service s;  // idle clients stay open for the whole default read limit (60 s)
  std::vector<std::unique_ptr<TcpConnection>> idle;
  for (int i = 0; i < 400; ++i) idle.push_back(std::make_unique<TcpConnection>(s.port()));
  vexa_test::TcpClient slow(s.port());
  ASSERT_TRUE(slow.connected());
  slow.Send("<Q type=\"ReadMember");  // and nothing more for now
  ASSERT_TRUE(WaitUntil([&] { return s.server->activeConnections() == 401; }));
  EXPECT_EQ(Exchange(s.port(), {Framed(kRead)}), kReadOk);
  slow.Send("Card\"><a/><b>0</b></Q>" + std::string(1, '\0'));
  EXPECT_EQ(slow.ReadToEnd().bytes, kReadOk);
  EXPECT_FALSE(idle.front()->WaitForClose(0));
  EXPECT_FALSE(idle.back()->WaitForClose(0));
}

TEST(ServiceTcp, ConnectionsBeyondTheLimitsAreClosedAtOnceAndLoggedOnce) {
  struct Case {
    const char *setting;
    const char *logged;
  };
  const Case cases[] = {
      {"MaxConnectionsPerClient=3\n", "该客户端连接数已达上限,拒绝连接:127.0.0.1"},
  };
  for (const Case &c : cases) {
    Service s(c.setting);
    std::vector<std::unique_ptr<TcpConnection>> held;
    for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<TcpConnection>(s.port()));
    ASSERT_TRUE(WaitUntil([&] { return s.server->activeConnections() == 3; })) << c.setting;
    // The default read limit (60 s) would close a queued client long after this wait.
    for (int i = 0; i < 3; ++i) {
      TcpConnection extra(s.port());
      EXPECT_TRUE(extra.WaitForClose(30000)) << c.setting;
    }
    EXPECT_EQ(CountEntries(s.Log(), c.logged), 1) << c.setting << "\n" << s.Log();
    EXPECT_EQ(s.server->activeConnections(), 3) << c.setting;
    held[0]->Close();  // a freed place serves the next client
    ASSERT_TRUE(WaitUntil([&] { return s.server->activeConnections() == 2; })) << c.setting;
    EXPECT_EQ(Exchange(s.port(), {Framed(kRead)}), kReadOk) << c.setting;
    EXPECT_FALSE(held[1]->WaitForClose(0)) << c.setting;
  }
}

TEST(ServiceTcp, AtTheOpenConnectionBoundTheLongestWaitingConnectionMakesRoom) {
  Service s("MaxOpenConnections=3\n");
  std::vector<std::unique_ptr<TcpConnection>> held;
  for (int i = 1; i <= 3; ++i) {
    held.push_back(std::make_unique<TcpConnection>(s.port()));
    ASSERT_TRUE(WaitUntil([&] { return s.server->activeConnections() == i; }));  // accepted in this order
  }
  // A client that sends its request at once is served, in place of the oldest idle one.
  EXPECT_EQ(Exchange(s.port(), {Framed(kRead)}), kReadOk);
  EXPECT_TRUE(held[0]->WaitForClose(30000));
  EXPECT_FALSE(held[1]->WaitForClose(0));
  EXPECT_FALSE(held[2]->WaitForClose(0));
  ASSERT_TRUE(WaitUntil([&] { return s.server->activeConnections() == 2; }));
  held.push_back(std::make_unique<TcpConnection>(s.port()));
  ASSERT_TRUE(WaitUntil([&] { return s.server->activeConnections() == 3; }));
  EXPECT_EQ(Exchange(s.port(), {Framed(kRead)}), kReadOk);
  EXPECT_TRUE(held[1]->WaitForClose(30000));
  EXPECT_FALSE(held[2]->WaitForClose(0));
  EXPECT_FALSE(held[3]->WaitForClose(0));
  EXPECT_EQ(CountEntries(s.Log(), "连接数已达上限,关闭等待最久的连接:127.0.0.1"), 1) << s.Log();
}

TEST(ServiceTcp, AtTheOpenConnectionBoundWithEveryPlaceBusyNewcomersAreClosedAtOnceAndLoggedOnce) {
  Service s("MaxOpenConnections=2\n");
  GatedMember &device = InstallGated(s);
  auto clients = StartReads(s, 2);
  device.WaitUntilEntered(2);
  // The default read limit (60 s) would close a queued client long after this wait.
  for (int i = 0; i < 3; ++i) {
    TcpConnection extra(s.port());
    EXPECT_TRUE(extra.WaitForClose(30000));
  }
  EXPECT_EQ(CountEntries(s.Log(), "连接数已达上限,拒绝连接:127.0.0.1"), 1) << s.Log();
  device.Release();
  device.Release();
  for (auto &c : clients) EXPECT_EQ(c.get(), kReadOk);
}

TEST(ServiceTcp, RequestsOfOneClientBeyondItsLimitAreRefusedAtOnceAndLoggedOnce) {
  Service s("MaxRequestsPerClient=2\n");
  GatedMember &device = InstallGated(s);
  auto clients = StartReads(s, 2);
  device.WaitUntilEntered(2);
  for (int i = 0; i < 3; ++i) {
    // Unanswered and closed at once; waiting for the device would outlast this limit.
    // Reset, as every refusal is, so the client can tell it from an unperformed request.
    const auto refused = TcpExchange(s.port(), {Framed(kRead)}, 30000);
    EXPECT_EQ(refused.bytes, "");
    EXPECT_EQ(refused.error, ECONNRESET);
  }
  EXPECT_EQ(CountEntries(s.Log(), "该客户端请求数已达上限,拒绝请求:127.0.0.1"), 1) << s.Log();
  device.Release();
  device.Release();
  for (auto &c : clients) EXPECT_EQ(c.get(), kReadOk);
  device.Release();  // places freed: the client is served again
  EXPECT_EQ(Exchange(s.port(), {Framed(kRead)}, 30000), kReadOk);
}

// vexa-request reports that refusal as a refusal (exit 3), as the README
// says of every refusal, not as a request the service could not perform.
TEST(ServiceTcp, VexaRequestReportsARequestBeyondTheClientsLimitAsARefusal) {
  const std::string exe = vexa_test::Env("VEXAREQUEST");
  if (exe.empty()) GTEST_SKIP() << "VEXAREQUEST not set";
  Service s("MaxRequestsPerClient=1\n");
  GatedMember &device = InstallGated(s);
  auto held = StartReads(s, 1);
  device.WaitUntilEntered(1);
  vexa_test::ChildProcess client({exe, "--port", std::to_string(s.port()), kRead}, s.dir.path(), "client");
  EXPECT_EQ(client.Wait(30000), 3) << client.Stderr();
  EXPECT_NE(client.Stderr().find("refused"), std::string::npos) << client.Stderr();
  device.Release();
  EXPECT_EQ(held[0].get(), kReadOk);
}

TEST(ServiceTcp, AClientAskingAgainAsSoonAsItHasItsAnswerIsNeverOverItsRequestLimit) {
  // A request counts until its answer is out, not until the connection is closed.
  Service s("MaxRequestsPerClient=1\n");
  for (int i = 0; i < 300; ++i) ASSERT_EQ(Exchange(s.port(), {Framed(kRead)}), kReadOk) << "request " << i;
}

TEST(ServiceTcp, AResponseTheClientNeverReadsIsCutAfterTheWriteLimit) {
  Service s("WriteTimeoutSeconds=1\n", false);
  const std::string big(64 << 20, 'x');  // more than both ends' socket buffers take
  std::atomic<int> written{0};
  TcpServer server(
      listenerSettings(s.core->sysOption().get(), 0),
      [&](Connection &connection, const std::string &) {
        sendResponse(connection, big);
        ++written;
      },
      s.core->log());
  std::string error;
  ASSERT_TRUE(server.start(&error, 0)) << error;
  vexa_test::TcpClient client(server.port());
  ASSERT_TRUE(client.connected());
  client.Send(Framed(kRead));  // and never reads
  // Without the limit the write would wait for this client until the service stops.
  ASSERT_TRUE(WaitUntil([&] { return written == 1 && server.activeConnections() == 0; }, 60000));
  EXPECT_EQ(CountEntries(s.Log(), "发送响应超时,断开连接:127.0.0.1"), 1) << s.Log();
}

TEST(ServiceTcp, MaxConnectionsBoundsRequestsHandledAtOnceAndTheRestWaitTheirTurn) {
  Service s("MaxConnections=2\n");
  GatedMember &device = InstallGated(s);
  auto clients = StartReads(s, 3);
  device.WaitUntilEntered(2);
  ASSERT_TRUE(WaitUntil([&] { return s.server->requestsWaiting() == 1; }));
  device.Release();
  device.Release();
  device.WaitUntilEntered(3);  // the waiting request, in a freed thread
  device.Release();
  for (auto &c : clients) EXPECT_EQ(c.get(), kReadOk);
}

TEST(ServiceTcp, AllowedClientsRefusePeersUnreadAndLogThemOnceAMinute) {
  {
    Service s("AllowedClients=10.0.0.0/8, 192.168.1.7\n");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Exchange(s.port(), {Framed(kRead)}), "");
    // Refused with a reset, so a client can tell it from an unperformed request.
    vexa_test::TcpClient client(s.port());
    ASSERT_TRUE(client.connected());
    const vexa_test::TcpReply refused = client.ReadToEnd();
    EXPECT_EQ(refused.bytes, "");
    EXPECT_EQ(refused.error, ECONNRESET);
    const std::string log = s.Log();
    EXPECT_EQ(CountEntries(log, "拒绝连接:127.0.0.1"), 1) << log;
    EXPECT_EQ(log.find("收到消息"), std::string::npos);
    EXPECT_TRUE(s.lib.Calls().empty());
  }
  Service s("AllowedClients=192.168.1.7;127.0.0.0/8\n");
  EXPECT_EQ(Exchange(s.port(), {Framed(kRead)}), kReadOk);
}

TEST(ServiceTcp, VexaRequestTellsARefusedClientFromAnUnperformedRequest) {
  const std::string exe = vexa_test::Env("VEXAREQUEST");
  if (exe.empty()) GTEST_SKIP() << "VEXAREQUEST not set";
  vexa_test::TempDir dir;
  struct Case {
    const char *settings;
    const char *request;
    int status;
    const char *says;
    const char *logged;
  };
  const Case cases[] = {
      {"AllowedClients=10.0.0.0/8\n", R"(<R type="ReadMemberCard"><a/><b>0</b></R>)", 3,
       "refused the connection from this address", "拒绝连接:127.0.0.1"},
      {"", R"(<R type="ReadMemberCard"><a/><b>yes</b></R>)", 2, "could not perform the request",
       "请求无法执行,不予应答:ReadMemberCard的密码标志不是整数:yes"},
      {"", "<R", 2, "see the service log",
       "请求无法执行,不予应答:XML error at byte 1: Error parsing start element tag"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request);
    Service s(c.settings);
    vexa_test::ChildProcess client({exe, "--port", std::to_string(s.port()), c.request}, dir.path(),
                                   "client");
    EXPECT_EQ(client.Wait(10000), c.status) << client.Stderr();
    EXPECT_NE(client.Stderr().find(c.says), std::string::npos) << client.Stderr();
    EXPECT_NE(client.Stderr().find("see the service log"), std::string::npos) << client.Stderr();
    EXPECT_NE(s.Log().find(c.logged), std::string::npos) << s.Log();
  }
  // The refusal's reset can arrive before connect() has returned.
  const std::string reset = vexa_test::Env("VEXA_CONNECT_RESET_PRELOAD");
  if (reset.empty()) return;
  vexa_test::ChildProcess client({"/usr/bin/env", "LD_PRELOAD=" + reset, exe, "--port", "1", "<R/>"},
                                 dir.path(), "reset");
  EXPECT_EQ(client.Wait(10000), 3) << client.Stderr();
  EXPECT_NE(client.Stderr().find("refused the connection from this address"), std::string::npos)
      << client.Stderr();
}

// Against the service itself: a read performed, and one performed and failed
// (no card), told apart by the exit status and by --json's result_code.
TEST(ServiceTcp, VexaRequestTellsAPerformedRequestFromAFailedOne) {
  const std::string exe = vexa_test::Env("VEXAREQUEST");
  if (exe.empty()) GTEST_SKIP() << "VEXAREQUEST not set";
  vexa_test::TempDir dir;
  Service s;
  struct Case {
    bool card;
    int status;
    std::vector<std::string> json;
  } cases[] = {
      {true,
       0,
       {R"({"outcome":"answered","exit":0,"result_code":"200","element":"DoorResponse")",
        R"("ResultMessage":"读卡成功","CardNo":"00012345")"}},
      {false, 4, {R"({"outcome":"failed","exit":4,"result_code":"500",)", R"("ResultMessage":"读卡失败")"}},
  };
  for (const Case &c : cases) {
    s.lib.cardPresent = c.card;
    vexa_test::ChildProcess client(
        {exe, "--port", std::to_string(s.port()), "--timeout", "60", "--json", kRead}, dir.path(), "client");
    EXPECT_EQ(client.Wait(60000), c.status) << client.Stderr();
    for (const std::string &piece : c.json)
      EXPECT_NE(client.Stdout().find(piece), std::string::npos) << piece << "\n" << client.Stdout();
  }
}

TEST(ServiceTcp, FiftySimultaneousRequestsAreAllAnsweredOneDeviceOperationAtATime) {
  Service s("MaxRequestsPerClient=50\n");
  std::vector<std::future<std::string>> clients;
  for (int i = 0; i < 50; ++i)
    clients.push_back(
        std::async(std::launch::async, [&] { return Exchange(s.port(), {Framed(kRead)}, 30000); }));
  for (auto &c : clients) EXPECT_EQ(c.get(), kReadOk);
  EXPECT_EQ(s.lib.maxConcurrentOps(), 1);
  // Every entry whole: each line is a prefixed entry or the request line after "收到消息: ".
  const std::string log = s.Log();
  const std::regex entry(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (收到消息: |读卡成功,卡号为:00012345|读卡成功，卡号为：00012345)$)");
  ASSERT_TRUE(log.ends_with("\r\n"));
  int received = 0;
  const std::vector<std::string> lines = LogLines(log);
  for (const std::string &line : lines) {
    if (line == kRead) continue;
    EXPECT_TRUE(std::regex_match(line, entry)) << line;
    received += line.ends_with("收到消息: ");
  }
  EXPECT_EQ(received, 50);
  EXPECT_EQ(lines.size(), 200u);
}

TEST(ServiceTcp, BindFailuresAreReported) {
  Service s;
  const auto second = ListenerFor(*s.core);
  std::string error;
  EXPECT_FALSE(second->start(&error, s.port()));
  EXPECT_NE(error.find(std::to_string(s.port())), std::string::npos) << error;

  Service bad("ListenAddress=front-desk\n", false);
  const auto third = ListenerFor(*bad.core);
  EXPECT_FALSE(third->start(&error, 0));
  EXPECT_NE(error.find("front-desk"), std::string::npos) << error;
}

TEST(ServiceTcp, FailingWaitCallsAreLoggedAndTheListenerStillServesAndStops) {
  struct Case {
    const char *call;
    TcpServer::WaitCalls calls;
  };
  const Case cases[] = {
      {"epoll_ctl", {.epollCtl = [](int, int, int, epoll_event *) { return errno = ENOSPC, -1; }}},
      {"epoll_wait", {.epollWait = [](int, epoll_event *, int, int) { return errno = ENOMEM, -1; }}},
  };
  for (const Case &c : cases) {
    Service s("", true, c.calls);
    EXPECT_EQ(Exchange(s.port(), {Framed(kRead)}, 3000), kReadOk) << c.call;
    auto stopped = std::async(std::launch::async, [&] { s.server->stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.call;
    EXPECT_NE(s.Log().find(std::string("监听等待失败:") + c.call), std::string::npos) << c.call << "\n"
                                                                                      << s.Log();
  }
}

TEST(ServiceTcp, StopClosesWaitingConnections) {
  // A stop that waited for the read limit (600 s) would outlast the wait below.
  Service s("ReadTimeoutSeconds=600\n");
  TcpConnection idle(s.port());
  ASSERT_TRUE(WaitUntil([&] { return s.server->activeConnections() == 1; }));
  s.server->stop();
  EXPECT_TRUE(idle.WaitForClose(60000));
}

}  // namespace
