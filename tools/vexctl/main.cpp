// vexctl: the reader's functions from the command line, for scripts and
// technicians. Parses the words, runs one subcommand, prints one report and
// exits with the class of its outcome.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "open_failure.h"

namespace vexctl {

namespace {

constexpr std::string_view kGlobalUsage =
    "usage: vexctl [--port usb|COMn|PATH] [--baud RATE] [--json] COMMAND [ARGS]\n"
    "       vexctl COMMAND --help | vexctl --version\n"
    "\n"
    "Global options:\n"
#ifdef _WIN32
    "  --port P   usb (default), COM1..COM32, or a device name such as \\\\.\\CNCA0;\n"
    "             a USB reader is always looked for first\n"
#else
    "  --port P   usb (default), COM1..COM32 (/dev/ttyS0..31), or a device path such as\n"
    "             /dev/ttyUSB0 or a vexsim link; a USB reader is always looked for first\n"
#endif
    "  --baud R   serial rate: 9600, 19200, 38400, 57600, 115200 (default)\n"
    "  --json     one JSON object on standard output instead of text\n"
    "  --help, -h this text, or a command's\n"
    "  --version  vexctl's version\n"
    "\n"
    "Exit status: 0 ok, 1 local file or text conversion failed, 2 usage error, 3 no reader or\n"
    "open failed, 4 no card, 5 reader or card refused, 6 link failed, 7 library refused,\n"
    "8 timed out waiting (wait).\n"
    "\n"
    "Commands:\n";

// An option added here that takes its value as a separate word must also be named in command_word,
// or its value would be taken for the command.
const std::vector<OptionDecl> kGlobalOptions{"port=", "baud=", "json", "help", "version"};

// Without a command this prints the general help with the list from the table. The views are
// printed with an explicit length, as a view does not promise a terminating zero.
void print_help(const Command *command) {
  if (!command) {
    std::fputs(kGlobalUsage.data(), stdout);
    for (const Command &c : commands())
      std::printf("  %-9s %.*s\n", std::string(c.name).c_str(), static_cast<int>(c.summary.size()),
                  c.summary.data());
    return;
  }
  std::printf("usage: vexctl [global options] %.*s\n", static_cast<int>(command->usage.size()),
              command->usage.data());
}

const Command *find_command(std::string_view name) {
  for (const Command &c : commands())
    if (c.name == name) return &c;
  return nullptr;
}

// The command word: the first word that is neither an option nor a global option's value.
std::string_view command_word(const std::vector<std::string> &words) {
  // This runs before the real parse, because the options that parse accepts depend on the command.
  // In "--baud 9600 slot" the number is skipped and "slot" returned; a word such as "--baud=9600"
  // is skipped alone. The result points into words, which must outlive it and stay unchanged.
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string &w = words[i];
    if (w == "--") break;
    if (w.starts_with("--")) {
      if ((w == "--port" || w == "--baud") && i + 1 < words.size()) ++i;
      continue;
    }
    return w;
  }
  return {};
}

// Says which channel answered: in JSON always, for people when it is not the
// serial port they named (a USB reader answers first).
void report_channel(Output &out, const Session &session) {
  // A run can end on a bad argument before any port was opened, and then there is no channel to
  // name.
  if (!session.is_open()) return;
  const PortChoice &port = session.port();
  out.set_channel(session.on_usb() ? "usb" : "serial", session.on_usb() ? "" : port.text);
  // The note goes to standard error so that it does not mix with the results or a dump on standard
  // output.
  if (!out.json() && session.on_usb() && port.kind != PortChoice::Kind::kUsb)
    std::fprintf(stderr, "vexctl: a USB reader answered; %s was not used\n", port.text.c_str());
}

// Opens the reader when the command first needs it and reports the outcome.
int run_command(const Command &command, const Args &args, Output &out) {
  std::unique_ptr<Session> session;
  try {
    session = std::make_unique<Session>(parse_port(args.value("port", "usb")),
                                        args.has("baud") ? parse_baud(args.value("baud")) : 115200);
    Context context{args, out, *session};
    const Result result = command.run(context);
    report_channel(out, *session);
    if (!result.ok()) return out.fail_status(result.failure());
    return out.succeed();
  } catch (const UsageError &e) {
    if (session) report_channel(out, *session);
    return out.fail(kExitUsage, "USAGE", e.what());
  } catch (const OpenFailure &f) {
    const OpenFailureReason reason = describe_open_failure(session->port(), f.result);
    if (out.json()) {  // people get all of it in the message
      out.text("failure", reason.name);
      out.text("advice", reason.advice);
      out.number("open_result", f.result);
      out.text("system_error", reason.error_number ? std::strerror(reason.error_number) : "");
    }
    // A port that would not open has the library's status; no reader at all has none.
    if (f.result < 0)
      return out.fail(kExitNoReader, status_name(static_cast<int16_t>(f.result)),
                      reason.message + "; " + reason.advice, static_cast<int16_t>(f.result));
    return out.fail(kExitNoReader, "NO_READER", reason.message + "; " + reason.advice);
  } catch (const ToolError &e) {
    if (session) report_channel(out, *session);
    return out.fail(e.exit_code, e.name, e.what());
  }
}

int run(std::vector<std::string> words) {
  // -h is --help, up to the end of the options.
  for (std::string &w : words) {
    if (w == "--") break;
    if (w == "-h") w = "--help";
  }
  const std::string_view name = command_word(words);
  const Command *command = name.empty() ? nullptr : find_command(name);
  std::vector<OptionDecl> decls = kGlobalOptions;
  if (command) decls.insert(decls.end(), command->options.begin(), command->options.end());

  Output out(std::find(words.begin(), words.end(), "--json") != words.end(), std::string(name));
  Args args;
  try {
    args = parse_args(words, decls);
    if (args.has("help")) {
      print_help(command);
      return kExitOk;
    }
    if (args.has("version")) {
      std::printf("vexctl %s\n", VEXA_VERSION);
      return kExitOk;
    }
    if (name.empty()) throw UsageError("no command given (vexctl --help lists them)");
    if (!command)
      throw UsageError("unknown command \"" + std::string(name) + "\" (vexctl --help lists them)");
    args.positional.erase(args.positional.begin());  // the command word
  } catch (const UsageError &e) {
    return out.fail(kExitUsage, "USAGE", e.what());
  }
  return run_command(*command, args, out);
}

}  // namespace

}  // namespace vexctl

int main(int argc, char **argv) {
  // The program's own name is left out, so the words begin with what the user typed.
  return vexctl::run(std::vector<std::string>(argv + 1, argv + argc));
}
