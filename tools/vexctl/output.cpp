#include "output.h"

#include <cstdio>

#include "args.h"
#include "text/json_text.h"
#include "vexdrv_linux.h"
#include "vexdrv_reader_words.h"

namespace vexctl {

// Relies on the library giving every status word of the reader the same name, READER_STATUS. Zero
// is success and is ruled out first.
bool is_reader_status(int16_t status) {
  return status != 0 && std::string_view(vexdrv_status_name(status)) == "READER_STATUS";
}

std::string status_name(int16_t status) {
  return vexdrv_status_name(status);
}

int exit_code_for(int16_t status) {
  switch (vexdrv::status_class(status)) {
    case vexdrv::StatusClass::kOk:
      return kExitOk;
    case vexdrv::StatusClass::kNoCard:
      return kExitCardAbsent;
    case vexdrv::StatusClass::kRefused:
      return kExitRefused;
    case vexdrv::StatusClass::kLink:
      return kExitLink;
    case vexdrv::StatusClass::kNoReader:
      return kExitNoReader;
    case vexdrv::StatusClass::kLibrary:
      break;
  }
  return kExitLibrary;
}

std::string json_string(std::string_view text) {
  return vexdrv::text::json_string(text);
}

void Output::text(std::string key, std::string_view value) {
  fields_.push_back({std::move(key), json_string(value), std::string(value)});
}

void Output::number(std::string key, int64_t value) {
  fields_.push_back({std::move(key), std::to_string(value), std::to_string(value)});
}

void Output::flag(std::string key, bool value) {
  fields_.push_back({std::move(key), value ? "true" : "false", value ? "yes" : "no"});
}

void Output::hex(std::string key, std::span<const uint8_t> bytes) {
  const std::string text = to_hex(bytes);
  fields_.push_back({std::move(key), json_string(text), text});
}

void Output::raw(std::string key, std::string json, std::string human) {
  // The JSON goes into the report unchecked and unescaped, so the caller must pass a complete,
  // valid value.
  fields_.push_back({std::move(key), std::move(json), std::move(human)});
}

int Output::succeed() {
  return finish(kExitOk, 0, "RS_OK", {});
}

std::string reader_word(int16_t status) {
  char word[8];
  // Reader words arrive negated: -0x0104 is turned back and printed as 0104.
  std::snprintf(word, sizeof word, "%04X", static_cast<uint16_t>(-status));
  return word;
}

namespace {
// The reader's words a person acts on, named as its status table names them.
// "No card" says where: the contactless calls are rf_* and the CPU card's.
std::string reader_word_meaning(const Failure &f) {
  switch (-f.status) {
    case 0x0101:
      return f.call.starts_with("rf_") || f.call == "OpenCard" || f.call == "ExchangePro"
                 ? "no card in the field"
                 : "no card in the contact slot";
    case 0x0120:
      return "the member cancelled the PIN entry";
    case 0x0121:
      return "the PIN pad's entry time-out passed";
    default:
      return {};
  }
}
}  // namespace

std::string describe_failure(const Failure &f) {
  if (const std::string meaning = is_reader_status(f.status) ? reader_word_meaning(f) : ""; !meaning.empty())
    return f.where + meaning + " (status " + reader_word(f.status) + ")";
  if (is_reader_status(f.status)) {
    std::string message =
        f.where + "the reader refused " + f.step + " (status " + reader_word(f.status) + ")";
    if (!f.detail.empty()) message += ": " + f.detail;
    return message;
  }
  std::string message = f.where + f.step + " failed: " +
                        (f.detail.empty() ? std::string(vexdrv_status_text(f.status)) : f.detail);
  message += " (" + status_name(f.status) + ")";
  // The system's reason, where the library kept one (a link that broke).
  const std::string reason = f.reason.empty() ? system_reason() : f.reason;
  if (!reason.empty()) message += ": " + reason;
  return message;
}

std::string system_reason() {
  return vexdrv_last_failure() != VEXDRV_FAIL_NONE ? vexdrv_last_error() : "";
}

int Output::fail_status(const Failure &f) {
  // Added as a field, so it must happen before finish prints them.
  if (json_ && !f.call.empty()) text("call", f.call);
  return finish(exit_code_for(f.status), f.status, status_name(f.status), describe_failure(f));
}

int Output::fail(int exit_code, std::string_view name, std::string_view message,
                 std::optional<int16_t> status) {
  return finish(exit_code, status, name, message);
}

int Output::finish(int exit_code, std::optional<int16_t> status, std::string_view name,
                   std::string_view error) {
  if (json_) {
    std::string line = "{\"command\":" + json_string(command_) +
                       ",\"ok\":" + (exit_code == 0 ? "true" : "false") +
                       ",\"exit\":" + std::to_string(exit_code) +
                       ",\"status\":" + (status ? std::to_string(*status) : std::string("null")) +
                       ",\"status_name\":" + json_string(name) + ",\"reader_status\":";
    // Null for success, for the library's own statuses and when there is no status at all.
    line += status && is_reader_status(*status) ? json_string(reader_word(*status)) : "null";
    line += ",\"error\":" + (error.empty() ? std::string("null") : json_string(error));
    // Which channel answered: a USB reader is looked for first whatever --port says.
    if (!channel_.empty())
      line += ",\"channel\":" + json_string(channel_) + ",\"channel_port\":" +
              (channel_port_.empty() ? std::string("null") : json_string(channel_port_));
    for (const Field &f : fields_) line += "," + json_string(f.key) + ":" + f.json;
    line += "}\n";
    std::fputs(line.c_str(), stdout);
  } else {
    for (const Field &f : fields_) {
      std::string label = f.key;
      for (char &c : label)
        if (c == '_') c = ' ';
      // A value of several lines starts below its label and must bring its own final newline.
      if (f.human.find('\n') != std::string::npos)
        std::printf("%s:\n%s", label.c_str(), f.human.c_str());
      else
        std::printf("%s: %s\n", label.c_str(), f.human.c_str());
    }
    if (exit_code != 0) {
      // Pushes out the fields first, so that they come before the error when both streams go to
      // the same place.
      std::fflush(stdout);
      const std::string who = command_.empty() ? "vexctl" : "vexctl " + command_;
      // A string_view need not end in a zero byte, so its length is passed along.
      std::fprintf(stderr, "%s: %.*s\n", who.c_str(), static_cast<int>(error.size()), error.data());
    }
  }
  std::fflush(stdout);
  return exit_code;
}

}  // namespace vexctl
