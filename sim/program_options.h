// vexsim's command line: the options, their checks and the --help text.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vexsim {

struct ProgramOptions {
  std::string link, socket_path, scenario, replay_file, pty_group, uhid_name;
  uint32_t rate = 115200;
  bool any_rate = false, use_stdin = true, verbose = false, line_rate = false;
};

// The exit statuses of vexsim.
enum ExitStatus : int { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

struct ParsedOptions {
  std::optional<ProgramOptions> options;  // empty: exit with `exit_status`
  int exit_status = kExitOk;
  std::string message;  // for standard error (a usage error) or standard output (--help)
};

// argv without the program name.
ParsedOptions parse_program_options(std::span<const char *const> args);
std::string program_usage();

}  // namespace vexsim
