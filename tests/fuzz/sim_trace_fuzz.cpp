// A trace file handed to `vexsim --replay` is outside input: parsing it may
// fail, never crash. A trace that parses either names no line or yields
// steps whose commands replay in order; a parse error names its line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sim/frame_codec.h"
#include "sim/trace_replay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  vexsim::ParsedTrace parsed = vexsim::parse_trace(text);
  if (!parsed.error.empty()) {
    if (!parsed.error.starts_with("line ") || !parsed.steps.empty()) __builtin_trap();
    return 0;
  }
  // Replaying the trace's own commands matches every step.
  std::vector<vexsim::Frame> frames;
  for (const auto &s : parsed.steps) frames.push_back({s.command, true});
  vexsim::TraceReplay replay(std::move(parsed.steps));
  for (const auto &f : frames) {
    replay.answer(f);
    if (!replay.error().empty()) __builtin_trap();
  }
  if (!replay.finished()) __builtin_trap();
  replay.answer(vexsim::Frame{{0x00, 0x01, 0x00}, true});  // one more: the trace has run out
  if (replay.error().empty()) __builtin_trap();
  return 0;
}
