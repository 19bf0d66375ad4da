// Arbitrary reply bytes through both receive routines and the exchange:
// the USB channel gets them as feature reports, the serial channel as a byte
// stream. Nothing may crash, overrun or hang.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "fake_clock.h"
#include "link/channel.h"
#include "link/exchange.h"
#include "link/link_state.h"
#include "no_hid.h"
#include "no_serial.h"
#include "platform/hid_backend.h"
#include "platform/serial_backend.h"

namespace {

// Both fakes read from this one input through the cursor pos, which is set back to 0 before each
// run so that every routine sees the bytes from the start.
const uint8_t *input;
size_t input_size;
size_t pos;
vexa_test::FakeClock fake_clock;

class FuzzHid : public vexa_test::NoHid {
 public:
  bool set_feature(int, std::span<const uint8_t>) override { return true; }
  bool get_feature(int, std::span<uint8_t> r) override {
    // Time moves even when the call then fails, so a receive loop that waits for a timeout comes
    // to an end.
    fake_clock.advance(7);
    if (pos >= input_size) return false;
    // The first input byte of each report decides its ID: mostly 6.
    r[0] = input[pos++] < 0xF0 ? 6 : 5;
    // If the ID took the last input byte, n is 0 and the rest of the report is left as it was.
    size_t n = std::min(r.size() - 1, input_size - pos);
    std::memcpy(r.data() + 1, input + pos, n);
    // 254 is the data part of a 255-byte report, the length set below, beside its ID byte.
    pos += std::min<size_t>(n, 254);
    return true;
  }
};

class FuzzSerial : public vexa_test::NoSerial {
 public:
  bool write_byte(int, uint8_t) override { return true; }
  int read_byte(int, uint8_t &b) override {
    fake_clock.advance(1);
    if (pos >= input_size) {
      fake_clock.advance(100);
      return 0;
    }
    b = input[pos++];
    return 1;
  }
};

FuzzHid hid;
FuzzSerial serial;
uint8_t frame[vexdrv::kMaxFrame];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vexdrv::set_clock(&fake_clock);
  vexdrv::set_hid_backend(&hid);
  vexdrv::set_serial_backend(&serial);
  vexdrv::reset_link_state();
  // Set after the reset, so that the reset cannot undo it.
  vexdrv::link_state().feature_report_length = 255;
  vexdrv::set_link_timeouts(50, 1);

  input = data;
  input_size = size;
  size_t len = 0;
  pos = 0;
  // The handle 100 is just a number; the fakes ignore it.
  vexdrv::hid_receive_frame(100, len, frame);
  pos = 0;
  vexdrv::serial_receive_frame(100, len, frame);

  static const uint8_t payload[] = {0x00, 0x01, 0x00};
  uint8_t reply[64];
  int32_t reply_len = 0;
  for (const vexdrv::Channel *channel : {&vexdrv::usb_channel, &vexdrv::serial_channel}) {
    vexdrv::link_state().channel = channel;
    pos = 0;
    vexdrv::exchange_frame(100, payload, reply, reply_len);
    // The reported length must be between 0 and the 64 bytes of the reply buffer.
    if (reply_len < 0 || reply_len > static_cast<int32_t>(sizeof reply)) __builtin_trap();
  }
  // The fakes are taken out again after the run, and the next input installs them anew.
  vexdrv::set_hid_backend(nullptr);
  vexdrv::set_serial_backend(nullptr);
  vexdrv::set_clock(nullptr);
  return 0;
}
