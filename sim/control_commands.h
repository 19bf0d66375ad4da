// The control commands: one table row each (name, arguments and help,
// handler). The handlers live by what they steer: control_cards.cpp (the
// field and the slots), control_reader.cpp (the reader's units, faults,
// what it received). Control looks a line's first word up here.
#pragma once
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/control_words.h"
#include "sim/virtual_reader.h"

namespace vexsim {

// One line being carried out: the words (words[0] the command) and what a
// handler may touch.
struct ControlCall {
  VirtualReader &reader;
  std::vector<std::string> words;
  bool &quit;
  const std::function<std::string()> &link_status;

  const std::string &command() const { return words[0]; }
  bool has(size_t i) const { return i < words.size(); }
  // Refuses the line when it has fewer than n words, the command included.
  void need(size_t n) const {
    if (words.size() < n) throw ControlError(command() + ": missing argument (see help)");
  }
};

// One form of a command as `help` shows it; continuation lines after '\n'.
struct ControlForm {
  std::string usage;
  std::string text;
};

struct ControlCommand {
  std::string_view name;
  size_t min_words;   // the command word included
  size_t file_words;  // 0: never uses files; else refused with file access off from this many words on
  std::vector<ControlForm> forms;  // empty: an alias, not listed
  std::string (*run)(ControlCall &);
};

std::span<const ControlCommand> control_commands();
const ControlCommand *find_control_command(std::string_view name);
// The `help` text, from the table.
std::string control_help();

// Handlers of control_cards.cpp.
std::string run_kinds(ControlCall &);
std::string run_place(ControlCall &);
std::string run_take(ControlCall &);
std::string run_insert(ControlCall &);
std::string run_eject(ControlCall &);
std::string run_block(ControlCall &);
std::string run_ats(ControlCall &);
std::string run_dump(ControlCall &);
std::string run_save(ControlCall &);

// Handlers of control_reader.cpp.
std::string run_status(ControlCall &);
std::string run_pin(ControlCall &);
std::string run_pin_default(ControlCall &);
std::string run_pinpad(ControlCall &);
std::string run_fault(ControlCall &);
std::string run_lcd(ControlCall &);
std::string run_lcd_save(ControlCall &);
std::string run_frames(ControlCall &);
std::string run_clear_frames(ControlCall &);
std::string run_dispenser(ControlCall &);

}  // namespace vexsim
