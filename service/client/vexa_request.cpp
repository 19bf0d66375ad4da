// vexa-request: sends one request to a VexaMember listener and prints the
// response. The request text comes from the arguments or, without any, from
// standard input; the NUL terminator is added here and removed from the reply.
// Exit status: 0 answered; 1 no connection; 2 the service took the request and
// closed without an answer (it could not perform it); 3 the service refused the
// connection itself (a reset: not among AllowedClients, or too many connections).
//
//   vexa-request [--host H] [--port P] '<Request type="ReadMemberCard"><a/><b>0</b></Request>'
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

namespace {

constexpr int kAnswered = 0, kNoConnection = 1, kNotPerformed = 2, kRefused = 3;

struct Options {
  std::string host = "127.0.0.1", port = "8883", request;
  bool help = false;
};

Options parseArgs(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--host" && i + 1 < argc)
      o.host = argv[++i];
    else if (a == "--port" && i + 1 < argc)
      o.port = argv[++i];
    else if (a == "--help" || a == "-h")
      o.help = true;
    else
      o.request += (o.request.empty() ? "" : " ") + a;
  }
  return o;
}

struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

int refused() {
  std::fprintf(stderr,
               "vexa-request: the service refused the connection from this address (not among its "
               "AllowedClients, or too many connections); see the service log\n");
  return kRefused;
}

// Connects to host:port; otherwise says why on stderr and gives the exit status.
std::optional<int> connectTo(Socket &s, const Options &o) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  if (getaddrinfo(o.host.c_str(), o.port.c_str(), &hints, &res) != 0 || res == nullptr) {
    std::fprintf(stderr, "vexa-request: cannot resolve %s:%s\n", o.host.c_str(), o.port.c_str());
    return kNoConnection;
  }
  s.fd = ::socket(res->ai_family, res->ai_socktype, res->ai_protocol);
  const bool connected = s.fd >= 0 && ::connect(s.fd, res->ai_addr, res->ai_addrlen) == 0;
  const int error = errno;
  freeaddrinfo(res);
  if (connected) return std::nullopt;
  // A refusal can reset the connection before connect() has returned.
  if (error == ECONNRESET || error == ECONNABORTED) return refused();
  std::fprintf(stderr, "vexa-request: cannot connect to %s:%s: %s\n", o.host.c_str(), o.port.c_str(),
               std::strerror(error));
  return kNoConnection;
}

// The service resets a connection it refuses, and closes one whose request it
// could not perform in order: the two are told apart by how it ended.
int sendAndReceive(const Socket &s, std::string request) {
  request.push_back('\0');
  if (::send(s.fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    if (errno == ECONNRESET || errno == EPIPE) return refused();
    std::fprintf(stderr, "vexa-request: send failed: %s\n", std::strerror(errno));
    return kNoConnection;
  }
  std::string reply;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(s.fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
  if (reply.empty() && n < 0 && errno == ECONNRESET) return refused();
  if (reply.empty()) {
    std::fprintf(stderr,
                 "vexa-request: no response: the service could not perform the request (not XML, an unknown "
                 "type, a missing child ...); see the service log for why\n");
    return kNotPerformed;
  }
  if (reply.back() == '\0') reply.pop_back();
  std::cout << reply << "\n";
  return kAnswered;
}

}  // namespace

int main(int argc, char **argv) {
  Options o = parseArgs(argc, argv);
  if (o.help) {
    std::puts(
        "Usage: vexa-request [--host H] [--port P] [REQUEST-XML]   (default 127.0.0.1:8883; stdin without "
        "XML)\n"
        "Exit status: 0 answered, 1 no connection, 2 the service could not perform the request,\n"
        "3 the service refused this client (AllowedClients or connection limits); the service log says "
        "why");
    return 0;
  }
  if (o.request.empty())
    o.request.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  Socket s;
  if (const auto failed = connectTo(s, o)) return *failed;
  return sendAndReceive(s, std::move(o.request));
}
