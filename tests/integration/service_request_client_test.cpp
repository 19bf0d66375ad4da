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
// client's end), then answers `reply` and closes, resets the connection as a
// refusing service does, or holds it (answering nothing) until the client goes.
class OneRequestListener {
 public:
  enum Mode { kAnswer, kReset, kHold };
  explicit OneRequestListener(std::string reply, Mode mode = kAnswer) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, mode] {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      char buf[4096];
      ssize_t n;
      while ((received_.empty() || received_.back() != '\0') && (n = ::recv(c, buf, sizeof buf, 0)) > 0)
        received_.append(buf, static_cast<size_t>(n));
      if (mode == kAnswer) (void)!::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      if (mode == kReset) {
        const linger now{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &now, sizeof now);
      }
      while (mode == kHold && ::recv(c, buf, sizeof buf, 0) > 0) {
      }
      ::close(c);
    });
  }
  ~OneRequestListener() {
    ::shutdown(fd_, SHUT_RDWR);  // ends an accept still waiting
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  // What the client sent; waits for the connection to be done.
  std::string Received() {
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

TEST_F(RequestClient, NoListenerOrAnUnknownHostIsStatus1) {
  // A port bound here but not listening refuses connections for as long as the test holds it.
  const vexa_test::HeldPort held(vexa_test::HeldPort::kBoundOnly);
  ASSERT_TRUE(held.ok());
  const std::string port = std::to_string(held.port());

  struct Case {
    std::vector<std::string> args;
    const char *says;
  } cases[] = {
      {{"--port", port, kRequest}, "cannot connect to 127.0.0.1:"},
      {{"--host", "no-such-host.invalid", "--port", port, kRequest}, "cannot resolve no-such-host.invalid"},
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

// Each outcome a script handles differently has its own exit status, and
// --json says it with the answer's fields.
TEST_F(RequestClient, ExitStatusTellsEachOutcome) {
  const std::string answer200 =
      std::string(
          "<DoorResponse><RequestID/><ResultCode>200</ResultCode><ResultMessage>读卡成功</ResultMessage>"
          "<CardNo>0001234</CardNo></DoorResponse>") +
      '\0';
  const std::string answer500 = std::string(
                                    "<DoorResponse><ResultCode> 500 "
                                    "</ResultCode><ResultMessage>读卡失败</ResultMessage></DoorResponse>") +
                                '\0';
  struct Case {
    const char *name;
    std::string reply;
    OneRequestListener::Mode mode;
    int exit;
    std::vector<std::string> json;  // pieces of the --json object
    const char *says;               // on standard error, without --json
  } cases[] = {
      {"performed",
       answer200,
       OneRequestListener::kAnswer,
       0,
       {R"({"outcome":"answered","exit":0,"result_code":"200","element":"DoorResponse",)",
        R"("fields":{"RequestID":"","ResultCode":"200","ResultMessage":"读卡成功","CardNo":"0001234"},)",
        R"("answer":"<DoorResponse><RequestID/>)", R"("error":null})"},
       ""},
      {"performed and failed",
       answer500,
       OneRequestListener::kAnswer,
       4,
       {R"({"outcome":"failed","exit":4,"result_code":"500",)", R"("ResultMessage":"读卡失败")"},
       ""},
      {"an answer that is no XML",
       "plain",
       OneRequestListener::kAnswer,
       0,
       {R"("result_code":null,"element":null,"fields":{},"answer":"plain")"},
       ""},
      {"closed unanswered",
       "",
       OneRequestListener::kAnswer,
       2,
       {R"({"outcome":"not_performed","exit":2,)", R"("answer":null,"error":"no response: )"},
       "could not perform the request"},
      {"refused",
       "",
       OneRequestListener::kReset,
       3,
       {R"({"outcome":"refused","exit":3,)"},
       "refused the connection"},
      {"no answer in time",
       "",
       OneRequestListener::kHold,
       5,
       {R"({"outcome":"no_answer","exit":5,)"},
       "within the time-out"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool json : {false, true}) {
      OneRequestListener listener(c.reply, c.mode);
      std::vector<std::string> argv{exe, "--port", std::to_string(listener.port()), "--timeout", "0.3"};
      if (json) argv.push_back("--json");
      argv.push_back(kRequest);
      ChildProcess client(argv, dir.path(), "client");
      EXPECT_EQ(client.Wait(10000), c.exit) << client.Stderr();
      EXPECT_EQ(listener.Received(), kRequest + '\0');
      if (json) {
        EXPECT_EQ(client.Stdout().find('\n'), client.Stdout().size() - 1) << client.Stdout();
        for (const std::string &piece : c.json)
          EXPECT_NE(client.Stdout().find(piece), std::string::npos) << piece << "\n" << client.Stdout();
      } else if (c.exit == 0 || c.exit == 4) {
        EXPECT_EQ(client.Stdout(), c.reply.substr(0, c.reply.find_last_of('\0')) + "\n");
      } else {
        EXPECT_EQ(client.Stdout(), "");
        EXPECT_NE(client.Stderr().find(c.says), std::string::npos) << client.Stderr();
      }
    }
  }
}

TEST_F(RequestClient, AWrongCommandLineIsNamedAndStatus6) {
  struct Case {
    std::vector<std::string> args;
    const char *says;
  } cases[] = {
      {{"--port", "0"}, R"(--port: "0" is not a port number (1-65535))"},
      {{"--port", "65536"}, R"(--port: "65536")"},
      {{"--port", "-1"}, R"(--port: "-1")"},
      {{"--port", "8883x"}, R"(--port: "8883x")"},
      {{"--port", "http"}, R"(--port: "http")"},
      {{"--timeout", "0"}, R"(--timeout: "0" is not a number of seconds)"},
      {{"--timeout", "-2"}, R"(--timeout: "-2")"},
      {{"--timeout", "soon"}, R"(--timeout: "soon")"},
      {{"--timeout", "1e9"}, R"(--timeout: "1e9")"},
      {{"--verbose"}, "unknown option --verbose"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(kRequest);
    ChildProcess client(argv, dir.path(), "client");
    EXPECT_EQ(client.Wait(10000), 6);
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
