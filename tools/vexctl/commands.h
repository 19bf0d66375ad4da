// The subcommands: one table entry each, their runners in one file per
// family (device_commands, eeprom_commands, mifare_commands, apdu_commands,
// memory_card_commands, at88sc102_commands, pin_commands, lcd_commands).
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "args.h"
#include "output.h"
#include "session.h"

namespace vexctl {

// A failure that is no library status: a file, the text conversion, a card
// of the wrong kind.
class ToolError : public std::runtime_error {
 public:
  ToolError(int exit_code, std::string name, const std::string &message)
      : std::runtime_error(message), exit_code(exit_code), name(std::move(name)) {}
  int exit_code;
  std::string name;
};

struct Context {
  const Args &args;
  Output &out;
  Session &session;
};

// dev_cardstate's answer for an empty contact slot.
inline constexpr uint8_t kSlotEmpty = 0x01;

// What a command's library calls came to: done, or the call that failed.
class Result {
 public:
  Result() = default;
  // A library call that failed with `status` (never 0).
  Result(int16_t status, std::string step, std::string call, std::string detail = {})
      : failure_(Failure{status, std::move(step), std::move(call), std::move(detail)}) {}
  bool ok() const { return !failure_; }
  const Failure &failure() const { return *failure_; }
  Failure &failure() { return *failure_; }

 private:
  std::optional<Failure> failure_;
};

struct Command {
  std::string_view name;
  std::string_view summary;
  std::string_view usage;  // the help text after "usage: vexctl"
  std::vector<OptionDecl> options;
  Result (*run)(Context &);
};

std::span<const Command> commands();

Result run_list(Context &);
Result run_wait(Context &);
Result run_version(Context &);
Result run_serial(Context &);
Result run_beep(Context &);
Result run_led(Context &);
Result run_slot(Context &);
Result run_baud(Context &);
Result run_eeprom(Context &);
Result run_mifare(Context &);
Result run_apdu(Context &);
Result run_sle4442(Context &);
Result run_sle4428(Context &);
Result run_at88sc102(Context &);
Result run_pin(Context &);
Result run_lcd(Context &);

// Shared by the memory-card and EEPROM commands; "-" is standard input or
// output. Failures name the file and the system's reason.
std::vector<uint8_t> read_file(const std::string &path);
void write_file(const std::string &path, std::span<const uint8_t> bytes);
// The action word of a family command (positional 0), one of `actions`.
std::string_view action_of(const Args &args, std::span<const std::string_view> actions);
inline std::string_view action_of(const Args &args, std::initializer_list<std::string_view> actions) {
  return action_of(args, std::span<const std::string_view>(actions.begin(), actions.size()));
}

// The action words of a family command, as its top level has commands: a
// table row each, with the words it takes (its own included) and its runner.
template <class Call>
struct Action {
  std::string_view name;
  size_t words;
  Result (*run)(Call &);
};

// The row of positional 0; refuses an unknown word (listing the table) and
// more words than the action takes.
template <class Call>
const Action<Call> &action_of(const Args &args, std::span<const Action<Call>> actions) {
  std::vector<std::string_view> names;
  for (const Action<Call> &a : actions) names.push_back(a.name);
  const std::string_view name = action_of(args, names);
  for (const Action<Call> &a : actions)
    if (a.name == name) {
      args.at_most(a.words);
      return a;
    }
  throw UsageError("unknown action");  // action_of refused it already
}

}  // namespace vexctl
