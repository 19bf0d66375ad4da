// A table of library calls, each expected to send one payload byte for byte
// to a fresh recording reader and to succeed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>

#include "recording_reader.h"

namespace vexa_test {

struct PayloadCase {
  const char *name;
  std::function<int16_t(int32_t)> call;
  const char *payload;
};

// `reply` gives the data the reader answers a case with (none by default).
inline void ExpectEachSendsItsPayload(std::span<const PayloadCase> cases,
                                      const std::function<Bytes(const PayloadCase &)> &reply = {}) {
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RecordingReader r;
    if (reply) r.reply_ok(reply(c));
    EXPECT_EQ(c.call(r.handle()), 0);
    ASSERT_EQ(r.payloads.size(), 1u);
    EXPECT_EQ(r.payloads[0], bytes(c.payload));
  }
}

}  // namespace vexa_test
