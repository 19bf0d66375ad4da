// Replaying a libvexdrv frame trace (VEXDRV_TRACE): each command frame the
// trace shows the library sending is expected again, in order, and answered
// with the reply frame the trace shows coming back, byte for byte (a damaged
// reply too). A command the trace shows unanswered is answered with silence.
// The first command that differs from the trace ends the replay with an
// error naming the trace line; nothing is answered from then on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/frame_codec.h"

namespace vexsim {

struct ReplayStep {
  size_t line = 0;                            // of the command frame in the trace
  std::vector<uint8_t> command;               // its payload
  std::optional<std::vector<uint8_t>> reply;  // the whole reply frame; none: no answer
};

struct ParsedTrace {
  std::vector<ReplayStep> steps;
  std::string error;  // "line N: why"; empty when the text is a trace
};

// Frame lines ('>', '<' and their '+' continuations) make the steps; status
// lines, '#' comments and empty lines are skipped.
ParsedTrace parse_trace(std::string_view text);

class TraceReplay {
 public:
  explicit TraceReplay(std::vector<ReplayStep> steps) : steps_(std::move(steps)) {}
  // The reply frame for a command frame; nullopt: stay silent.
  std::optional<std::vector<uint8_t>> answer(const Frame &frame);
  const std::string &error() const { return error_; }  // set at the first mismatch
  bool finished() const { return next_ == steps_.size(); }
  size_t replayed() const { return next_; }
  size_t size() const { return steps_.size(); }

 private:
  std::vector<ReplayStep> steps_;
  size_t next_ = 0;
  std::string error_;
};

}  // namespace vexsim
