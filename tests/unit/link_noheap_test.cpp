// The frame exchange allocates nothing on the heap, on either channel.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "fake_clock.h"
#include "link/exchange.h"
#include "link/link_state.h"
#include "no_hid.h"
#include "no_serial.h"
#include "platform/hid_backend.h"
#include "platform/serial_backend.h"
#include "vexdrv.h"

// These replacements pair malloc with free; GCC's inliner cannot see that.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
// Counts calls to the global operator new while armed is set, and requires none during a frame
// exchange over USB or serial. The replaced operators serve the whole program, so the flag is
// raised just around exchange_frame and the test framework's own allocations go uncounted. Both
// fake backends replay one prebuilt 305-byte reply from fixed storage, so they add nothing to the
// count.
std::atomic<bool> armed{false};
std::atomic<int> allocations{0};
}  // namespace

void *operator new(size_t n) {
  if (armed) ++allocations;
  // malloc(0) may return null, which would look like exhausted memory, so a zero size asks for one
  // byte.
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void *operator new[](size_t n) {
  return operator new(n);
}
void operator delete(void *p) noexcept {
  std::free(p);
}
void operator delete[](void *p) noexcept {
  std::free(p);
}
void operator delete(void *p, size_t) noexcept {
  std::free(p);
}
void operator delete[](void *p, size_t) noexcept {
  std::free(p);
}

namespace {

// Answers every command with a fixed 300-byte-payload reply; fixed storage only.
constexpr uint8_t kReplyData = 0x5A;
constexpr size_t kPayload = 300;
uint8_t reply_frame[kPayload + 5];

// Payload length 300 goes out high byte first, as 01 2C. The payload is three zero bytes and 297
// data bytes; the check byte is the XOR over the payload alone, and an odd count of 5A leaves 5A.
void build_reply() {
  reply_frame[0] = 0x02;
  reply_frame[1] = kPayload >> 8;
  reply_frame[2] = kPayload & 0xFF;
  std::memset(reply_frame + 3, 0, 3);
  std::memset(reply_frame + 6, kReplyData, kPayload - 3);
  uint8_t x = 0;
  for (size_t i = 3; i < 3 + kPayload; ++i) x ^= reply_frame[i];
  reply_frame[3 + kPayload] = x;
  reply_frame[4 + kPayload] = 0x03;
}

class StaticHid : public vexa_test::NoHid {
 public:
  size_t pos = sizeof reply_frame;
  bool set_feature(int, std::span<const uint8_t>) override {
    pos = 0;
    return true;
  }
  // Byte 0 is left for the report ID. The 305 bytes come in two reports, 254 and then 51.
  bool get_feature(int, std::span<uint8_t> r) override {
    size_t n = std::min<size_t>(254, sizeof reply_frame - pos);
    std::memcpy(r.data() + 1, reply_frame + pos, n);
    pos += n;
    return true;
  }
};

class StaticSerial : public vexa_test::NoSerial {
 public:
  size_t pos = sizeof reply_frame;
  bool write_byte(int, uint8_t) override {
    pos = 0;
    return true;
  }
  int read_byte(int, uint8_t &b) override {
    if (pos >= sizeof reply_frame) return 0;
    b = reply_frame[pos++];
    return 1;
  }
};

TEST(ExchangePath, AllocatesNothingOnEitherChannel) {
  build_reply();
  vexa_test::ScopedFakeClock clock;
  StaticHid hid;
  StaticSerial serial;
  vexdrv::set_hid_backend(&hid);
  vexdrv::set_serial_backend(&serial);
  vexdrv::reset_link_state();
  vexdrv::link_state().feature_report_length = 255;
  vexdrv::set_link_timeouts(5000, 10);

  static const uint8_t payload[] = {0xC1, 0x46, 0x00, 0x04};
  static uint8_t reply[400];
  for (const vexdrv::Channel *channel : {&vexdrv::usb_channel, &vexdrv::serial_channel}) {
    vexdrv::link_state().channel = channel;
    int32_t len = 0;
    armed = true;
    int16_t st = vexdrv::exchange_frame(1000, payload, reply, len);
    armed = false;
    EXPECT_EQ(st, RS_OK);
    EXPECT_EQ(len, static_cast<int32_t>(kPayload - 3));
    EXPECT_EQ(allocations.load(), 0) << "channel " << channel->name;
  }
  vexdrv::set_hid_backend(nullptr);
  vexdrv::set_serial_backend(nullptr);
  vexdrv::reset_link_state();
}

}  // namespace
