/*
 * Turns the text of a frame trace into command and reply steps, then plays them back against the
 * commands that arrive. Parsing is line by line: each line is split into fields, its hex bytes
 * gather in one buffer, and the buffer becomes a step's command or reply once the frame closes.
 * Both halves stop at their first error and keep it: a failed parse yields no steps, and a failed
 * replay answers nothing more.
 */
#include "sim/trace_replay.h"

#include <cstdio>

namespace vexsim {
namespace {

// Bytes past `most` are cut and shown as " ...", which keeps error messages short. The 4-byte
// buffer just holds a space, two digits and the terminator.
std::string hex_of(std::span<const uint8_t> bytes, size_t most = 64) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < bytes.size() && i < most; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
    s += b;
  }
  if (bytes.size() > most) s += " ...";
  return s;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The fields are views into `line`, so they must not outlive the trace text.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The payload of a well-formed frame, or why it is not one.
bool payload_of(const std::vector<uint8_t> &frame, std::vector<uint8_t> &payload, std::string &why) {
  // Five bytes is a frame with an empty payload: 02, two length bytes, the check byte and 03.
  if (frame.size() < 5 || frame[0] != 0x02 || frame.back() != 0x03) {
    why = "not a frame (02 ... 03)";
    return false;
  }
  // The length is big-endian and counts the payload alone. For 02 00 02 41 42 03 03, n is 2, the
  // size is 7, and the check byte is 41 xor 42 = 03.
  const size_t n = static_cast<size_t>(frame[1]) << 8 | frame[2];
  if (n + 5 != frame.size()) {
    why = "frame length does not match its bytes";
    return false;
  }
  uint8_t x = 0;
  for (size_t i = 3; i < 3 + n; ++i) x ^= frame[i];
  if (x != frame[3 + n]) {
    why = "command frame check byte wrong";
    return false;
  }
  payload.assign(frame.begin() + 3, frame.begin() + 3 + static_cast<long>(n));
  return true;
}

// Collects frames line by line: a '>' or '<' line opens a frame, its '+'
// lines continue it, the next frame line (or the end) closes it.
class TraceParser {
 public:
  // Moves the result out at the end, so a parser serves one text only.
  ParsedTrace parse(std::string_view text) {
    size_t number = 0;
    while (!text.empty() && out_.error.empty()) {
      ++number;
      const size_t eol = text.find('\n');
      std::string_view line = text.substr(0, eol);
      text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      take_line(number, line);
    }
    // No frame line follows the last frame, so it is closed here.
    if (out_.error.empty()) close();
    if (!out_.error.empty()) out_.steps.clear();
    return std::move(out_);
  }

 private:
  enum class Open { none, command, reply };

  void fail(size_t line, const std::string &why) { out_.error = "line " + std::to_string(line) + ": " + why; }

  void take_line(size_t number, std::string_view line) {
    const auto f = fields_of(line);
    if (f.empty() || f[0][0] == '#') return;
    if (f.size() < 4) return fail(number, "expected time, wall time, kind and channel");
    const std::string_view kind = f[2];
    // A status line leaves the open frame alone, so a '+' line after it still continues that
    // frame.
    if (kind == "=") return;
    const bool more = kind.size() == 2 && kind[1] == '+';
    if (kind.size() > 2 || (kind.size() == 2 && !more) || (kind[0] != '>' && kind[0] != '<'))
      return fail(number, "unknown line kind '" + std::string(kind) + "'");
    const Open kind_open = kind[0] == '>' ? Open::command : Open::reply;
    if (more && open_ != kind_open) return fail(number, "continuation of no frame");
    if (!more) {
      // An error here concerns the previous frame and names the line that opened it, not the
      // current one.
      if (!close()) return;
      open_ = kind_open;
      open_line_ = number;
    }
    for (size_t i = 4; i < f.size(); ++i)
      if (!take_byte(number, f[i])) return;
  }

  bool take_byte(size_t number, std::string_view field) {
    const int hi = field.size() == 2 ? hex_digit(field[0]) : -1,
              lo = field.size() == 2 ? hex_digit(field[1]) : -1;
    // fail() returns void; the comma operator supplies the false.
    if (hi < 0 || lo < 0) return fail(number, "'" + std::string(field) + "' is not a hex byte"), false;
    if (bytes_.size() > kMaxPayload + 5) return fail(number, "frame longer than the largest frame"), false;
    bytes_.push_back(static_cast<uint8_t>(hi << 4 | lo));
    return true;
  }

  // Ends the frame being collected; false (with the error) when it is no frame.
  bool close() {
    if (open_ == Open::command) {
      ReplayStep step;
      step.line = open_line_;
      std::string why;
      if (!payload_of(bytes_, step.command, why)) return fail(open_line_, why), false;
      out_.steps.push_back(std::move(step));
    } else if (open_ == Open::reply) {
      // Each command takes at most one reply; a second one in a row is refused too.
      if (out_.steps.empty() || out_.steps.back().reply)
        return fail(open_line_, "a reply with no command before it"), false;
      // Stored whole and unchecked, unlike a command, so that a damaged reply is replayed as it
      // was.
      out_.steps.back().reply = bytes_;
    }
    open_ = Open::none;
    bytes_.clear();
    return true;
  }

  ParsedTrace out_;
  Open open_ = Open::none;
  std::vector<uint8_t> bytes_;
  size_t open_line_ = 0;
};

}  // namespace

ParsedTrace parse_trace(std::string_view text) {
  return TraceParser().parse(text);
}

// Silence has two causes: a step without a reply, which leaves error() empty, and a failed replay,
// which sets it.
std::optional<std::vector<uint8_t>> TraceReplay::answer(const Frame &frame) {
  if (!error_.empty()) return std::nullopt;
  if (next_ == steps_.size()) {
    error_ = "the trace has no more commands, received " + hex_of(frame.payload);
    return std::nullopt;
  }
  const ReplayStep &step = steps_[next_];
  if (!frame.check_ok || frame.payload != step.command) {
    error_ = "trace line " + std::to_string(step.line) + ": expected " + hex_of(step.command) +
             ", received " + hex_of(frame.payload) + (frame.check_ok ? "" : " (check byte wrong)");
    return std::nullopt;
  }
  // Only a match advances, so finished() also counts a last command that gets no reply.
  ++next_;
  return step.reply;
}

}  // namespace vexsim
