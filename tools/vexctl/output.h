// What one invocation prints: fields collected while the command runs, then
// one report, either as "key: value" lines for people or as one JSON object
// for scripts. The exit status follows from the outcome's class.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexctl {

// Exit statuses, one per class of outcome (documented in vexctl(1)).
enum ExitCode : int {
  kExitOk = 0,
  kExitLocal = 1,       // a local file or the text conversion failed
  kExitUsage = 2,       // the command line is wrong
  kExitNoReader = 3,    // no reader, or it could not be opened
  kExitCardAbsent = 4,  // no card where the command needs one
  kExitRefused = 5,     // the reader or the card refused (any other reader status)
  kExitLink = 6,        // the link to the reader failed mid-way
  kExitLibrary = 7,     // the library refused (argument, value checks, state)
};

// The reader's status word for "no card", as the library reports it.
inline constexpr int16_t kNoCardStatus = -0x0101;

int exit_code_for(int16_t status);
// RS_ name, or READER_STATUS for the reader's own words.
std::string status_name(int16_t status);
bool is_reader_status(int16_t status);
std::string json_string(std::string_view text);

class Output {
 public:
  Output(bool json, std::string command) : json_(json), command_(std::move(command)) {}
  bool json() const { return json_; }
  void set_command(std::string command) { command_ = std::move(command); }

  void text(std::string key, std::string_view value);
  void number(std::string key, int64_t value);
  void flag(std::string key, bool value);
  void hex(std::string key, std::span<const uint8_t> bytes);
  // A prepared JSON value and how people see it (may span lines).
  void raw(std::string key, std::string json, std::string human);

  // Print the report; each returns the exit status.
  int succeed();
  // A library call failed with `status`; `what` names the step.
  int fail_status(int16_t status, std::string_view what);
  // Anything else: the exit class, a name for scripts, the message, and the
  // library's status where one led to it (null in JSON otherwise).
  int fail(int exit_code, std::string_view name, std::string_view message,
           std::optional<int16_t> status = std::nullopt);

 private:
  struct Field {
    std::string key, json, human;
  };
  int finish(int exit_code, std::optional<int16_t> status, std::string_view name, std::string_view error);

  bool json_;
  std::string command_;
  std::vector<Field> fields_;
};

}  // namespace vexctl
