// vexa-request: sends one request to a VexaMember listener and prints the
// answer. The request text comes from the arguments or, without any, from
// standard input; the NUL terminator is added here and removed from the
// answer. The exit status tells each outcome a script handles differently.
//
//   vexa-request [--host H] [--port P] [--timeout S] [--json] '<Request
//   type="ReadMemberCard"><a/><b>0</b></Request>'
#include <netdb.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "client/AnswerXml.h"
#include "client/ClientSocket.h"

namespace {

using vexa::Outcome;

enum Exit : int {
  kPerformed = 0,     // answered: ResultCode 200, or an answer that carries none
  kNoConnection = 1,  // cannot resolve or connect, or the connection broke
  kNotPerformed = 2,  // closed unanswered: the service could not perform the request
  kRefused = 3,       // reset: the service refused this client
  kFailed = 4,        // answered with another ResultCode (500): performed and failed
  kNoAnswer = 5,      // --timeout passed without the service's close
  kUsage = 6,         // the command line is wrong
};

constexpr std::string_view kUsageText =
    "Usage: vexa-request [--host H] [--port P] [--timeout S] [--json] [REQUEST-XML]\n"
    "  --host H     the service's host name or IPv4 address (127.0.0.1)\n"
    "  --port P     its port, 1-65535 (8883)\n"
    "  --timeout S  seconds to wait for the answer in all, connecting included (none: for ever)\n"
    "  --json       one JSON object: the outcome, and the answer's fields\n"
    "  The request is the arguments joined by blanks, or standard input without any.\n"
    "Exit status: 0 answered (ResultCode 200), 1 cannot connect, 2 closed unanswered (the\n"
    "service could not perform the request), 3 refused (reset: AllowedClients or a limit),\n"
    "4 answered with another ResultCode (500: performed and failed), 5 no answer in time,\n"
    "6 usage error; the service log says why.\n";

struct Options {
  std::string host = "127.0.0.1", request;
  uint16_t port = 8883;
  std::optional<std::chrono::milliseconds> timeout;
  bool json = false, help = false;
};

struct UsageError {
  std::string message;
};

uint16_t parsePort(const std::string &text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535)
    throw UsageError{"--port: \"" + text + "\" is not a port number (1-65535)"};
  return static_cast<uint16_t>(value);
}

std::chrono::milliseconds parseTimeout(const std::string &text) {
  char *end = nullptr;
  errno = 0;
  const double seconds = text.empty() ? 0 : std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || !(seconds > 0) || seconds > 86400)
    throw UsageError{"--timeout: \"" + text + "\" is not a number of seconds (above 0, at most 86400)"};
  return std::chrono::milliseconds(static_cast<int64_t>(std::ceil(seconds * 1000)));
}

Options parseArgs(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--host" && hasValue)
      o.host = argv[++i];
    else if (a == "--port" && hasValue)
      o.port = parsePort(argv[++i]);
    else if (a == "--timeout" && hasValue)
      o.timeout = parseTimeout(argv[++i]);
    else if (a == "--json")
      o.json = true;
    else if (a == "--help" || a == "-h")
      o.help = true;
    else if (a.starts_with("--"))
      throw UsageError{"unknown option " + a + (hasValue ? "" : " (or its value missing)")};
    else
      o.request += (o.request.empty() ? "" : " ") + a;
  }
  return o;
}

// What a script and a person are told: the exit status and the words.
struct Report {
  int exit;
  const char *outcome;  // for --json
  std::string message;  // for standard error; empty when answered
};

Report reportOf(const vexa::Received &r, const Options &o) {
  const std::string where = o.host + ":" + std::to_string(o.port);
  switch (vexa::outcomeOf(r)) {
    case Outcome::Answered:
      return {kPerformed, "answered", ""};
    case Outcome::NotPerformed:
      return {kNotPerformed, "not_performed",
              "no response: the service could not perform the request (not XML, an unknown type, a "
              "missing child ...); see the service log for why"};
    case Outcome::Refused:
      return {kRefused, "refused",
              "the service refused the connection from this address (not among its AllowedClients, "
              "or too many connections or requests); see the service log"};
    case Outcome::NoAnswer:
      return {kNoAnswer, "no_answer", "no answer from " + where + " within the time-out"};
    case Outcome::NoConnection:
      break;
  }
  return {kNoConnection, "no_connection", "cannot connect to " + where + ": " + std::strerror(r.error)};
}

// The answer's ResultCode decides between performed and failed.
void printAnswer(const std::string &answer, Report &report, const Options &o) {
  const std::optional<vexa::AnswerXml> xml = vexa::readAnswer(answer);
  if (xml && xml->resultCode && *xml->resultCode != "200") {
    report.exit = kFailed;
    report.outcome = "failed";
  }
  if (!o.json) {
    std::cout << answer << "\n";
    return;
  }
  std::cout << "{\"outcome\":" << vexa::jsonString(report.outcome) << ",\"exit\":" << report.exit
            << ",\"result_code\":" << (xml && xml->resultCode ? vexa::jsonString(*xml->resultCode) : "null")
            << ",\"element\":" << (xml ? vexa::jsonString(xml->element) : "null")
            << ",\"fields\":" << (xml ? xml->fieldsJson : "{}") << ",\"answer\":" << vexa::jsonString(answer)
            << ",\"error\":null}\n";
}

int fail(const Report &report, const Options &o) {
  std::fprintf(stderr, "vexa-request: %s\n", report.message.c_str());
  if (o.json)
    std::cout << "{\"outcome\":" << vexa::jsonString(report.outcome) << ",\"exit\":" << report.exit
              << ",\"result_code\":null,\"element\":null,\"fields\":{},\"answer\":null,\"error\":"
              << vexa::jsonString(report.message) << "}\n";
  return report.exit;
}

// The host's first IPv4 address, or the resolver's reason.
std::optional<sockaddr_in> resolve(const Options &o, std::string &why) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  const int error = getaddrinfo(o.host.c_str(), nullptr, &hints, &res);
  if (error != 0 || res == nullptr) {
    why = "cannot resolve " + o.host + ": " + gai_strerror(error);
    return std::nullopt;
  }
  sockaddr_in address = *reinterpret_cast<const sockaddr_in *>(res->ai_addr);
  freeaddrinfo(res);
  address.sin_port = htons(o.port);
  return address;
}

int run(Options &o) {
  if (o.request.empty())
    o.request.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  std::string why;
  const std::optional<sockaddr_in> address = resolve(o, why);
  if (!address) return fail({kNoConnection, "no_connection", why}, o);
  // One time-out for all of it: what connecting took is gone from the answer's share.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  vexa::ClientSocket socket = vexa::ClientSocket::connectTo(*address, 0, o.timeout);
  std::optional<std::chrono::milliseconds> left = o.timeout;
  if (left)
    left = std::max(std::chrono::milliseconds(0),
                    *left - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start));
  vexa::Received received;
  if (socket.connected() || socket.resetWhileConnecting())
    received = socket.exchange(o.request + '\0', left);
  else
    received = {.bytes = {},
                .ending = socket.error() == ETIMEDOUT ? vexa::Ending::TimedOut : vexa::Ending::Failed,
                .error = socket.error()};
  Report report = reportOf(received, o);
  if (report.exit != kPerformed) return fail(report, o);
  std::string answer = std::move(received.bytes);
  if (answer.back() == '\0') answer.pop_back();
  printAnswer(answer, report, o);
  return report.exit;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  try {
    o = parseArgs(argc, argv);
  } catch (const UsageError &e) {
    std::fprintf(stderr, "vexa-request: %s (vexa-request --help)\n", e.message.c_str());
    return kUsage;
  }
  if (o.help) {
    std::fputs(kUsageText.data(), stdout);
    return 0;
  }
  return run(o);
}
