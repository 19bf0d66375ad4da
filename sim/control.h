// The control interface: one text line in, the answer out, ending in a
// line "ok" or "error: <why>". Used on stdin, on the control socket and for
// scenario files (the same lines, '#' starts a comment). `help` lists them;
// the commands themselves are the table of sim/control_commands.h.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "sim/virtual_reader.h"

namespace vexsim {

class Control {
 public:
  explicit Control(VirtualReader &reader) : reader_(reader) {}

  struct Answer {
    std::string text;  // output lines, each ending in '\n'
    bool ok;
    std::string error;  // why it failed, when !ok
  };
  Answer execute(std::string_view line);
  // execute() formatted for a terminal or socket: the text, then "ok" or "error: ...".
  std::string command(std::string_view line);
  // Runs every line of a scenario file; the first failing line stops it and
  // is reported with its line number. Empty string on success.
  std::string run_scenario(const std::string &path);

  bool quit_requested() const { return quit_; }
  // Off: commands that read or write files (images, LCD pictures) are refused.
  bool allow_files = true;
  // Lines the front end adds to `status` (the serial link's replies in wait).
  std::function<std::string()> link_status;
  static std::string help();

 private:
  std::string run(std::string_view line);
  VirtualReader &reader_;
  bool quit_ = false;
};

}  // namespace vexsim
