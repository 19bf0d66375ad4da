/*
 * Turns a text line into a table lookup and a handler call, then folds the result into an Answer.
 * Both command() and run_scenario() go through execute(), where a ControlError thrown anywhere
 * below becomes error text, and differ only in how they present it.
 */
#include "sim/control.h"

#include <fstream>

#include "sim/control_commands.h"

namespace vexsim {

std::string Control::help() {
  return control_help();
}

Control::Answer Control::execute(std::string_view line) {
  try {
    return {run(line), true, {}};
  } catch (const ControlError &e) {
    return {{}, false, e.what()};
  }
}

std::string Control::command(std::string_view line) {
  Answer a = execute(line);
  return a.ok ? a.text + "ok\n" : "error: " + a.error + "\n";
}

std::string Control::run(std::string_view line) {
  ControlCall call{reader_, control_words(line), quit_, link_status};
  // Blank and comment-only lines succeed with empty text. The test must come before command(),
  // which reads words[0].
  if (call.words.empty()) return "";
  const ControlCommand *c = find_control_command(call.command());
  if (c && !allow_files && c->file_words && call.words.size() >= c->file_words)
    throw ControlError("file access is off");
  if (!c) throw ControlError("unknown command " + call.command() + " (try help)");
  call.need(c->min_words);
  return c->run(call);
}

std::string Control::run_scenario(const std::string &path) {
  std::ifstream f(path);
  if (!f) return "cannot read scenario " + path;
  std::string line;
  // Blank and comment lines count too, so n matches the line an editor shows.
  for (int n = 1; std::getline(f, line); ++n) {
    const Answer a = execute(line);
    if (!a.ok) return path + ":" + std::to_string(n) + ": " + a.error;
  }
  return "";
}

}  // namespace vexsim
