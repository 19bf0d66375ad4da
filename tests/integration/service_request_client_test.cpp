// vexa-request, the command-line client: what it sends, what it prints and
// its exit statuses, against a listener of the test's own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "service_test_util.h"
#include "tcp_client.h"

using vexa_test::ChildProcess;
using vexa_test::TempDir;

namespace {

// Takes one connection on 127.0.0.1, reads up to the request's NUL (or the
// client's end), answers `reply` and closes.
class OneRequestListener {
 public:
  // Port 0 in the address lets the system pick a free port, and getsockname reads it back. The
  // thread starts only once listen has succeeded, so a client may connect as soon as the
  // constructor returns. If a step fails, port() stays 0 and no thread runs.
  explicit OneRequestListener(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      char buf[4096];
      ssize_t n;
      // A request may arrive in several pieces, so reading goes on until the last byte so far is a
      // NUL. Taking it all in before the close also matters for the reply: on Linux, closing a
      // socket with unread input resets the connection.
      while ((received_.empty() || received_.back() != '\0') && (n = ::recv(c, buf, sizeof buf, 0)) > 0)
        received_.append(buf, static_cast<size_t>(n));
      (void)!::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      ::close(c);
    });
  }
  ~OneRequestListener() {
    ::shutdown(fd_, SHUT_RDWR);  // ends an accept still waiting
    // The thread is already joined if Received() was called. The descriptor is closed only after
    // the join, because the thread may still be using it in accept4.
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  // What the client sent; waits for the connection to be done.
  std::string Received() {
    // The join also makes received_ readable here without a lock. It blocks until a client has
    // connected, so call it once the client has run; a second call skips the join.
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  std::string reply_, received_;
  int fd_ = -1;
  uint16_t port_ = 0;
  // Not joinable until the constructor starts it, which is what the joinable() checks rely on
  // after a failed bind.
  std::thread thread_;
};

class RequestClient : public ::testing::Test {
 protected:
  void SetUp() override {
    exe = vexa_test::Env("VEXAREQUEST");
    // A skip in SetUp keeps the test body from running, so the tests can rely on exe being set.
    if (exe.empty()) GTEST_SKIP() << "VEXAREQUEST not set";
  }
  std::string exe;
  TempDir dir;
};

const std::string kRequest = R"(<Request type="ReadMemberCard"><a/><b>0</b></Request>)";

TEST_F(RequestClient, SendsTheRequestWithOneNulAndPrintsTheResponseWithout) {
  // One trailing NUL is dropped if there is one, and a newline is added; a NUL inside the reply is
  // printed as it came.
  struct Case {
    const char *name;
    std::string reply;
    std::string printed;
  } cases[] = {
      {"terminated", std::string("<R>1</R>") + '\0', "<R>1</R>\n"},
      {"unterminated", "<R>2</R>", "<R>2</R>\n"},
      {"only the last NUL is the terminator", std::string("<R>3\0</R>", 8) + '\0',
       std::string("<R>3\0</R>", 8) + "\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A listener serves a single connection, so each case needs its own.
    OneRequestListener listener(c.reply);
    ASSERT_NE(listener.port(), 0);
    ChildProcess client({exe, "--port", std::to_string(listener.port()), kRequest}, dir.path(), "client");
    EXPECT_EQ(client.Wait(10000), 0) << client.Stderr();
    // Adding a char appends a real NUL byte; adding the literal "\0" would append nothing.
    EXPECT_EQ(listener.Received(), kRequest + '\0');
    EXPECT_EQ(client.Stdout(), c.printed);
    EXPECT_EQ(client.Stderr(), "");
  }
}

TEST_F(RequestClient, ArgumentsAreJoinedAndStandardInputIsReadWithoutThem) {
  {
    OneRequestListener listener(std::string("<R/>") + '\0');
    // The two last arguments, "<a>" and "b</a>", are sent with one space between them.
    ChildProcess client(
        {exe, "--host", "127.0.0.1", "--port", std::to_string(listener.port()), "<a>", "b</a>"}, dir.path(),
        "args");
    EXPECT_EQ(client.Wait(10000), 0);
    EXPECT_EQ(listener.Received(), std::string("<a> b</a>") + '\0');
  }
  {
    OneRequestListener listener(std::string("<R/>") + '\0');
    vexa_test::WriteFile(dir.path() / "request.xml", kRequest);
    // The redirection needs a shell; exec then replaces that shell with the client, so the exit
    // status waited for is the client's own.
    const std::string command = "exec '" + exe + "' --port " + std::to_string(listener.port()) + " < '" +
                                (dir.path() / "request.xml").string() + "'";
    ChildProcess client({"/bin/sh", "-c", command}, dir.path(), "stdin");
    EXPECT_EQ(client.Wait(10000), 0);
    EXPECT_EQ(listener.Received(), kRequest + '\0');
    EXPECT_EQ(client.Stdout(), "<R/>\n");
  }
}

TEST_F(RequestClient, AConnectionClosedWithoutAResponseIsStatus2) {
  // An empty reply sends no bytes, so the client sees just the end of the stream after its request
  // was taken in.
  OneRequestListener listener("");
  ChildProcess client({exe, "--port", std::to_string(listener.port()), kRequest}, dir.path(), "client");
  EXPECT_EQ(client.Wait(10000), 2);
  EXPECT_EQ(listener.Received(), kRequest + '\0');
  EXPECT_EQ(client.Stdout(), "");
  EXPECT_NE(client.Stderr().find("no response"), std::string::npos) << client.Stderr();
}

TEST_F(RequestClient, NoListenerOrAnUnknownPortIsStatus1) {
  // A port bound here but not listening refuses connections for as long as the test holds it.
  const vexa_test::HeldPort held(vexa_test::HeldPort::kBoundOnly);
  ASSERT_TRUE(held.ok());
  const std::string port = std::to_string(held.port());

  // Neither case gets as far as a connection: the first fails at connect, the second at looking up
  // the port name.
  struct Case {
    std::vector<std::string> args;
    const char *says;
  } cases[] = {
      {{"--port", port, kRequest}, "cannot connect to 127.0.0.1:"},
      {{"--port", "no-such-service-name", kRequest}, "cannot resolve 127.0.0.1:no-such-service-name"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess client(argv, dir.path(), "client");
    EXPECT_EQ(client.Wait(10000), 1);
    EXPECT_NE(client.Stderr().find(c.says), std::string::npos) << client.Stderr();
    EXPECT_EQ(client.Stdout(), "");
  }
}

TEST_F(RequestClient, HelpSaysHowToCallIt) {
  ChildProcess client({exe, "--help"}, dir.path(), "client");
  EXPECT_EQ(client.Wait(10000), 0);
  // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
  // rest of the help text free.
  EXPECT_EQ(client.Stdout().rfind("Usage: vexa-request [--host H] [--port P]", 0), 0u);
}

}  // namespace
