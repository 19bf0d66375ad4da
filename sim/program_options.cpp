#include "sim/program_options.h"

#include <cstdio>
#include <cstdlib>

#include "sim/control.h"
#include "sim/status_words.h"

namespace vexsim {

namespace {

// Ends with the heading for the control lines, because program_usage() appends Control::help()
// directly behind it.
constexpr const char *kOptionsText = R"(Usage: vexsim [OPTIONS]

A virtual Vexa smart-card reader: reader commands, Mifare Classic 1K/4K and
contactless CPU cards, contact and SAM slots, a PIN pad with a scripted member,
the LCD. Programs reach it through a pseudo-terminal speaking the reader's
serial frame protocol.

Options:
  --link PATH       create the pseudo-terminal and make PATH a symlink to it;
                    bind it in a program with vexdrv_bind_serial_port(n, PATH)
                    and open_device(n, 115200). PATH.lock beside it holds the
                    pid of the vexsim serving it: a second one is refused
  --pty-group GROUP give the pseudo-terminal to GROUP, mode 0660, so a service
                    running as another user of GROUP (e.g. dialout) can open it
  --baud RATE       the reader's serial rate at start (9600, 19200, 38400, 57600,
                    115200; default 115200); the baud command changes it
  --any-rate        answer whatever rate the host's port is set to
  --line-rate       send replies no faster than the reader's serial rate
                    carries them (10 bits a byte: ~87 us at 115200), as a
                    real reader on a serial line; default: at once
  --uhid NAME       also be a USB reader of this machine's kernel: a HID device
                    made through /dev/uhid (the reader's IDs and report
                    descriptor, NAME its unique name), found by the library
                    through hidraw like a plugged-in reader (root, or access
                    to /dev/uhid); gone when vexsim stops
  --socket PATH     also accept control lines on a Unix stream socket at PATH
                    (e.g. `socat - UNIX-CONNECT:PATH`)
  --scenario FILE   run the control lines of FILE at start (e.g. place cards)
  --replay FILE     answer on the link as the libvexdrv trace FILE (VEXDRV_TRACE)
                    recorded: each command must be the next one the trace shows
                    sent, and gets the reply it shows received; the first other
                    command stops vexsim (status 1) naming the trace line
  --no-stdin        do not read control lines from standard input (a vexsim in
                    the background of its terminal leaves it alone anyway)
  -v, --verbose     print every command and reply payload on standard error
  -h, --help        this text

Exit status: 0 stopped (quit, end of input with nothing else to serve, SIGTERM,
SIGINT, SIGHUP); 1 a failure (link, socket, scenario or replay file, a replay
that went astray); 2 a usage error.

Control lines (standard input, the socket, scenario files):
)";

// Keep this list in step with ReaderUnits::baud_rate() and with speed_of() in the serial link,
// which sets the terminal to 115200 for a rate it doesn't list.
bool known_rate(uint32_t rate) {
  return rate == 9600 || rate == 19200 || rate == 38400 || rate == 57600 || rate == 115200;
}

ParsedOptions usage_error(const std::string &why) {
  return {std::nullopt, kExitUsage, "vexsim: " + why + "\n"};
}

// Options with a value: where it goes in ProgramOptions.
std::string *value_slot(ProgramOptions &o, const std::string &a) {
  if (a == "--link") return &o.link;
  if (a == "--socket") return &o.socket_path;
  if (a == "--scenario") return &o.scenario;
  if (a == "--replay") return &o.replay_file;
  if (a == "--pty-group") return &o.pty_group;
  if (a == "--uhid") return &o.uhid_name;
  return nullptr;
}

// Options without one; false for an unknown option.
bool set_flag(ProgramOptions &o, const std::string &a) {
  if (a == "--any-rate")
    o.any_rate = true;
  else if (a == "--line-rate")
    o.line_rate = true;
  else if (a == "--no-stdin")
    o.use_stdin = false;
  else if (a == "-v" || a == "--verbose")
    o.verbose = true;
  else
    return false;
  return true;
}

}  // namespace

std::string program_usage() {
  std::string s = kOptionsText + Control::help();
  s += "\nStatus words the reader answers on failure (the library reports them negated):\n";
  char line[160];
  for (const auto &e : sw::kTable) {
    // The precision argument bounds the meaning by its own size, so it needs no terminating zero.
    // A row longer than 159 characters is cut to fit the buffer.
    std::snprintf(line, sizeof line, "  %04X  %-18s %.*s\n", e.word, std::string(e.name).c_str(),
                  static_cast<int>(e.meaning.size()), e.meaning.data());
    s += line;
  }
  s += "\nExample:\n  vexsim --link /tmp/vexa --scenario cards.txt\n  > place mifare1k A1B2C3D4\n  > pin "
       "123456 3000\n";
  return s;
}

ParsedOptions parse_program_options(std::span<const char *const> args) {
  ProgramOptions o;
  std::string rate_text;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string a = args[i];
    if (a == "-h" || a == "--help") return {std::nullopt, kExitOk, program_usage()};
    std::string *slot = a == "--baud" ? &rate_text : value_slot(o, a);
    if (slot) {
      if (i + 1 >= args.size()) return usage_error(a + " needs a value (see --help)");
      *slot = args[++i];
    } else if (!set_flag(o, a)) {
      return usage_error("unknown option " + a + " (see --help)");
    }
  }
  if (!rate_text.empty()) {
    o.rate = static_cast<uint32_t>(std::strtoul(rate_text.c_str(), nullptr, 10));
    if (!known_rate(o.rate)) return usage_error("unsupported rate " + rate_text);
  }
  if (!o.replay_file.empty() && o.link.empty()) return usage_error("--replay needs --link");
  if (!o.pty_group.empty() && o.link.empty()) return usage_error("--pty-group needs --link");
  if (o.link.empty() && o.uhid_name.empty() && o.socket_path.empty() && !o.use_stdin)
    return usage_error("nothing to serve (give --link, --uhid, --socket or keep standard input)");
  return {std::move(o), kExitOk, {}};
}

}  // namespace vexsim
