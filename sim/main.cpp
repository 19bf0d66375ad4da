// vexsim: a virtual Vexa reader on a pseudo-terminal, driven by hand or by
// tests through its control interface.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "sim/control.h"
#include "sim/control_socket.h"
#include "sim/link_lock.h"
#include "sim/program_options.h"
#include "sim/pty_link.h"
#include "sim/serve_loop.h"
#include "sim/trace_replay.h"
#include "sim/virtual_reader.h"

namespace {

using vexsim::kExitFailure;

int fail(const std::string &why) {
  std::fprintf(stderr, "vexsim: %s\n", why.c_str());
  return kExitFailure;
}

// The trace of --replay, or why it cannot be replayed.
std::unique_ptr<vexsim::TraceReplay> load_replay(const std::string &file, std::string &error) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // Tests the input stream itself, so a file that could not be opened ends here and is not parsed
  // as an empty trace.
  if (!in) {
    error = file + ": cannot be read";
    return nullptr;
  }
  vexsim::ParsedTrace parsed = vexsim::parse_trace(text.str());
  if (!parsed.error.empty()) {
    error = file + ": " + parsed.error;
    return nullptr;
  }
  return std::make_unique<vexsim::TraceReplay>(std::move(parsed.steps));
}

// The pseudo-terminal to `group`, read-write for it (a service of that group opens it).
std::string give_to_group(const std::string &tty, const std::string &group) {
  const struct group *g = getgrnam(group.c_str());
  if (!g) return "--pty-group " + group + ": no such group";
  // A uid of -1 leaves the owner as it is. The group changes first, so that the group bits of 0660
  // then apply to the new group.
  if (chown(tty.c_str(), static_cast<uid_t>(-1), g->gr_gid) != 0 || chmod(tty.c_str(), 0660) != 0)
    return "--pty-group " + group + ": " + tty + ": " + std::strerror(errno);
  return "";
}

void print_payload(const std::vector<uint8_t> &p, bool reply) {
  std::fprintf(stderr, "%s", reply ? "<- " : "-> ");
  for (uint8_t b : p) std::fprintf(stderr, "%02X ", b);
  std::fprintf(stderr, "\n");
}

// Lock, terminal and link as the options ask; empty string on success.
std::string open_link(const vexsim::ProgramOptions &o, vexsim::LinkLock &lock, vexsim::PtyLink &pty) {
  // The lock comes before the terminal, so a link served by another process is refused before
  // pty.open() is reached. The group step needs the terminal's name and therefore follows the
  // open.
  if (std::string err = lock.acquire(o.link); !err.empty()) return err;
  if (std::string err = pty.open(o.link, o.rate); !err.empty()) return err;
  if (!o.pty_group.empty())
    if (std::string err = give_to_group(pty.slave_name(), o.pty_group); !err.empty()) return err;
  std::fprintf(stderr, "vexsim: reader on %s, linked at %s, %u bit/s\n", pty.slave_name().c_str(),
               o.link.c_str(), o.rate);
  return "";
}

int serve(const vexsim::ProgramOptions &o) {
  vexsim::VirtualReader reader;
  for (uint8_t code = 0; code < 5; ++code)
    if (vexsim::ReaderUnits::baud_rate(code) == o.rate) reader.units().baud_code = code;
  vexsim::Control control(reader);
  if (!o.scenario.empty())
    if (std::string err = control.run_scenario(o.scenario); !err.empty()) return fail(err);
  vexsim::ServeLoop::install_signal_handlers();

  std::unique_ptr<vexsim::TraceReplay> replay;
  if (!o.replay_file.empty()) {
    std::string err;
    if (!(replay = load_replay(o.replay_file, err))) return fail(err);
  }
  vexsim::LinkLock lock;  // outlives the link, which the terminal removes on its way out
  vexsim::PtyLink pty(reader);
  if (replay) pty.answer = [&](const vexsim::Frame &f) { return replay->answer(f); };
  pty.check_rate = !o.any_rate;
  pty.line_rate = o.line_rate;
  if (o.verbose) pty.trace = print_payload;
  control.link_status = [&pty] { return "replies waiting: " + std::to_string(pty.replies_waiting()) + "\n"; };
  if (!o.link.empty())
    if (std::string err = open_link(o, lock, pty); !err.empty()) return fail(err);

  std::optional<vexsim::UhidDevice> uhid;
  if (!o.uhid_name.empty()) {
    if (std::string err = uhid.emplace(reader).create(o.uhid_name); !err.empty()) return fail(err);
    std::fprintf(stderr, "vexsim: reader on USB through /dev/uhid, unique name %s\n", o.uhid_name.c_str());
  }
  std::optional<vexsim::ControlSocket> socket;
  if (!o.socket_path.empty())
    if (std::string err = socket.emplace().open(o.socket_path); !err.empty()) return fail(err);
  // Link, socket and scenario are in place: programs and scripts may start.
  std::fprintf(stderr, "vexsim: ready\n");

  vexsim::ServeLoop loop({control, o.link.empty() ? nullptr : &pty, socket ? &*socket : nullptr,
                          uhid ? &*uhid : nullptr, replay.get(), o.replay_file, o.use_stdin});
  return loop.run();
}

}  // namespace

int main(int argc, char **argv) {
  const vexsim::ParsedOptions parsed =
      vexsim::parse_program_options(std::span<const char *const>(argv + 1, static_cast<size_t>(argc - 1)));
  // Having no options is not always an error: with kExitOk the message is the wanted output and
  // goes to stdout, otherwise it goes to stderr.
  if (!parsed.options) {
    std::fputs(parsed.message.c_str(), parsed.exit_status == vexsim::kExitOk ? stdout : stderr);
    return parsed.exit_status;
  }
  return serve(*parsed.options);
}
