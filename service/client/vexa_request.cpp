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
#include <string>

int main(int argc, char **argv) {
  std::string host = "127.0.0.1", port = "8883", request;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--host" && i + 1 < argc) {
      host = argv[++i];
    } else if (a == "--port" && i + 1 < argc) {
      port = argv[++i];
    } else if (a == "--help" || a == "-h") {
      std::puts(
          "Usage: vexa-request [--host H] [--port P] [REQUEST-XML]   (default 127.0.0.1:8883; stdin without "
          "XML)\n"
          "Exit status: 0 answered, 1 no connection, 2 the service could not perform the request,\n"
          "3 the service refused this client (AllowedClients or connection limits); the service log says "
          "why");
      return 0;
    } else {
      request += (request.empty() ? "" : " ") + a;
    }
  }
  if (request.empty())
    request.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || res == nullptr) {
    std::fprintf(stderr, "vexa-request: cannot resolve %s:%s\n", host.c_str(), port.c_str());
    return 1;
  }
  const int fd = ::socket(res->ai_family, res->ai_socktype, res->ai_protocol);
  if (fd < 0 || ::connect(fd, res->ai_addr, res->ai_addrlen) != 0) {
    std::fprintf(stderr, "vexa-request: cannot connect to %s:%s: %s\n", host.c_str(), port.c_str(),
                 std::strerror(errno));
    freeaddrinfo(res);
    return 1;
  }
  freeaddrinfo(res);
  // The service resets a connection it refuses, and closes one whose request
  // it could not perform in order: the two are told apart by how it ended.
  const auto refused = [&] {
    std::fprintf(stderr,
                 "vexa-request: the service refused the connection from this address (not among its "
                 "AllowedClients, or too many connections); see the service log\n");
    ::close(fd);
    return 3;
  };
  request.push_back('\0');
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    if (errno == ECONNRESET || errno == EPIPE) return refused();
    std::fprintf(stderr, "vexa-request: send failed: %s\n", std::strerror(errno));
    ::close(fd);
    return 1;
  }
  std::string reply;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
  const int recvError = n < 0 ? errno : 0;
  if (reply.empty() && recvError == ECONNRESET) return refused();
  ::close(fd);
  if (reply.empty()) {
    std::fprintf(stderr,
                 "vexa-request: no response: the service could not perform the request (not XML, an unknown "
                 "type, a missing child ...); see the service log for why\n");
    return 2;
  }
  if (reply.back() == '\0') reply.pop_back();
  std::cout << reply << "\n";
  return 0;
}
