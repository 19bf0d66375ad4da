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

#include "vexdrv_reader_words.h"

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
  kExitTimedOut = 8,    // what was waited for did not happen within --timeout
};

// The reader's status word for "no card", as the library reports it.
inline constexpr int16_t kNoCardStatus = vexdrv::reader_words::as_status(vexdrv::reader_words::kNoCard);

int exit_code_for(int16_t status);
// RS_ name, or READER_STATUS for the reader's own words.
std::string status_name(int16_t status);
bool is_reader_status(int16_t status);
// The reader's status word of a reader status, as four hex digits.
std::string reader_word(int16_t status);
// A library call that failed: its status, the operation in plain words
// ("the authentication of block 4 with key A"), the library function (for
// scripts and technicians), why, where vexctl knows better than the status's
// own text, and what to put in front ("sector 1: ").
struct Failure {
  int16_t status = 0;
  std::string step{};
  std::string call{};
  std::string detail{};
  std::string where{};
  // The system's reason, kept where the call failed when later calls (a
  // power-down, the next sector) would replace the library's own record.
  std::string reason{};
};

// The library's record of why the last call failed ("/dev/ttyUSB0: Input/output
// error"), or empty when it failed for no system reason.
std::string system_reason();

// What went wrong in plain words: "the reader refused OPERATION (status
// 0104)" for the reader's own words, which it documents only as nonzero;
// "OPERATION failed: TEXT (RS_NAME)" for the library's statuses, with the
// system's reason where the library kept one.
std::string describe_failure(const Failure &failure);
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
  // A library call failed; scripts get its function as "call".
  int fail_status(const Failure &failure);
  // Which channel answered ("usb" or "serial", with the serial port as given),
  // once the reader is open.
  void set_channel(std::string channel, std::string port) {
    channel_ = std::move(channel);
    channel_port_ = std::move(port);
  }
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
  std::string channel_, channel_port_;
  std::vector<Field> fields_;
};

}  // namespace vexctl
