// Reading a frame trace for replay: what the library writes parses back into
// the same frames (long ones across continuation lines), and text that is
// no trace is refused with the line at fault.
#include <gtest/gtest.h>

#include <vector>

#include "link/frame_trace.h"
#include "service_test_util.h"
#include "sim/trace_replay.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes frames through the library's trace functions or takes trace text as literals, parses it
// into steps and plays the steps back. A step pairs a command payload with the complete reply
// frame that followed it, or with none, and keeps the line where the command began. FrameOf builds
// the wire form that the trace carries: 02, length high byte first, payload, XOR of the payload,
// 03.
Bytes FrameOf(const Bytes &payload) {
  Bytes f = {0x02, static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
  uint8_t x = 0;
  for (uint8_t b : payload) f.push_back(b), x ^= b;
  f.push_back(x);
  f.push_back(0x03);
  return f;
}

TEST(TraceReplayParse, WhatTheLibraryWritesReadsBack) {
  vexa_test::TempDir dir;
  const auto file = dir.path() / "t.trace";
  Bytes command(3000), reply = FrameOf({0x00, 0x00, 0x00, 0x42});
  // The factor 7 is odd, so 3000 steps run through all 256 byte values and each one has to survive
  // the way through hex text.
  for (size_t i = 0; i < command.size(); ++i) command[i] = static_cast<uint8_t>(i * 7);
  vexdrv::set_trace(file.c_str());
  vexdrv::trace_frame('>', -1, FrameOf(command));  // three lines
  vexdrv::trace_frame('<', -1, reply);
  vexdrv::trace_status("exchange", -1, 0);
  vexdrv::trace_frame('>', -1, FrameOf({0x00, 0x01, 0x00}));  // no reply: the call timed out
  // Tracing is set without a reader handle, so it has to be switched off again before the file is
  // read and the directory goes away.
  vexdrv::set_trace(nullptr);

  const vexsim::ParsedTrace t = vexsim::parse_trace(vexa_test::ReadFile(file));
  ASSERT_EQ(t.error, "");
  ASSERT_EQ(t.steps.size(), 2u);
  EXPECT_EQ(t.steps[0].line, 1u);
  EXPECT_EQ(t.steps[0].command, command);
  EXPECT_EQ(t.steps[0].reply, reply);
  EXPECT_EQ(t.steps[1].line, 6u);
  EXPECT_EQ(t.steps[1].command, (Bytes{0x00, 0x01, 0x00}));
  EXPECT_FALSE(t.steps[1].reply);
}

TEST(TraceReplayParse, TextThatIsNoTraceNamesItsLine) {
  // A valid command line to put before a bad one. It shows that the reported number counts from
  // the start of the text, and that a command accepts one reply but not a second.
  const std::string ok = "1.0 w > - 02 00 03 00 01 00 01 03\n";
  struct Case {
    std::string text;
    const char *error;
  };
  const Case cases[] = {
      {ok + "1.0 w < -\n1.0 w < - 02 00 00 00 03\n", "line 3: a reply with no command before it"},
      {"1.0 w < - 02 00 00 00 03\n", "line 1: a reply with no command before it"},
      {"\n# note\n1.0 w > - 02 00 0G\n", "line 3: '0G' is not a hex byte"},
      {"1.0 w > - 02 00 03 00 01 00 02 03\n", "line 1: command frame check byte wrong"},
      {"1.0 w > - 02 00 04 00 01 00 01 03\n", "line 1: frame length does not match its bytes"},
      {"1.0 w >+ - 01\n", "line 1: continuation of no frame"},
      {ok + "1.0 w <+ - 01\n", "line 2: continuation of no frame"},
      {"1.0 w ! - 01\n", "line 1: unknown line kind '!'"},
      {"1.0 w >\n", "line 1: expected time, wall time, kind and channel"},
  };
  for (const Case &c : cases) {
    const vexsim::ParsedTrace t = vexsim::parse_trace(c.text);
    EXPECT_EQ(t.error, c.error) << c.text;
    // An error leaves no steps at all, not even those from good lines before it, so a broken trace
    // cannot be replayed in part.
    EXPECT_TRUE(t.steps.empty()) << c.text;
  }
}

TEST(TraceReplayParse, ReplayAnswersInOrderAndStopsAtTheFirstOtherCommand) {
  const vexsim::ParsedTrace t = vexsim::parse_trace(
      "1 w > - 02 00 03 00 01 00 01 03\n1 w < - 02 00 03 00 00 00 00 03\n"
      "1 w > - 02 00 04 C1 40 00 00 81 03\n");
  ASSERT_EQ(t.error, "");
  vexsim::TraceReplay replay(t.steps);
  // The command is compared as a bare payload, but the answer is the recorded frame with its
  // start, length, check and end bytes.
  EXPECT_EQ(replay.answer({{0x00, 0x01, 0x00}, true}),
            (Bytes{0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x03}));
  EXPECT_EQ(replay.answer({{0x00, 0x02, 0x00}, true}), std::nullopt);
  EXPECT_EQ(replay.error(), "trace line 3: expected C1 40 00 00, received 00 02 00");
  EXPECT_EQ(replay.answer({{0xC1, 0x40, 0x00, 0x00}, true}), std::nullopt);  // stopped for good
  // Only the first command matched and was answered; the mismatch and the call after it do not
  // count.
  EXPECT_EQ(replay.replayed(), 1u);
}

}  // namespace
