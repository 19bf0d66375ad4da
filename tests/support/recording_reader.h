// A scripted reader behind the USB seam, for byte-exact payload tests of the
// exported functions. It decodes each command frame the library sends,
// records its payload, and answers with the next scripted reply (status 00 00
// and no data when the script is empty). Time runs on a fake clock.
//
//   vexa_test::RecordingReader r;               // installs itself
//   r.reply_ok({0x11, 0x22, 0x33, 0x44});      // next reply: 00 00 00 11 22 33 44
//   EXPECT_EQ(rf_card(r.handle(), 0, snr), 0);
//   EXPECT_EQ(r.payloads.at(0), bytes("C1 40 00 00"));
//
// It stands behind an already open handle and lists no device: open_device
// finds no reader on USB, falls back to the serial ports (/dev/ttyS0 where
// there is one) and waits for an answer on this fake clock, which never
// moves there, so the call never returns. Code that opens the reader itself
// (the member device) runs against vexsim::UsbEndpoint instead.
#pragma once
#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

#include "fake_clock.h"
#include "platform/hid_backend.h"

namespace vexa_test {

using Bytes = std::vector<uint8_t>;
// "C1 40 00" -> {0xC1, 0x40, 0x00}; spaces optional.
Bytes bytes(std::string_view hex);
// The whole frame of a payload: 02, length (high byte first), payload, XOR, 03.
Bytes frame_of(const Bytes &payload);
// A success reply payload: status 00 00, third byte 00, then the data.
Bytes ok_payload(const Bytes &data);

class RecordingReader : public vexdrv::HidBackend {
 public:
  RecordingReader();  // installs backend + fake clock, link state set for an open USB reader
  ~RecordingReader() override;
  RecordingReader(const RecordingReader &) = delete;
  RecordingReader &operator=(const RecordingReader &) = delete;

  int32_t handle() const { return kHandle; }
  FakeClock &clock() { return *clock_; }

  // Scripted replies, used in order.
  void reply_ok(Bytes data = {});           // status 00 00, third byte 00, data
  void reply_status(uint16_t status_word);  // a reader-reported failure, no data
  void reply_payload(Bytes payload);        // a raw reply payload (status hi, lo, third, data...)
  void reply_frame(Bytes frame);            // a raw reply frame, sent as is
  void reply_silence();                     // never answers this command (USB timeout)

  std::vector<Bytes> payloads;  // every command payload received, in order

  // HidBackend
  bool device_path(unsigned index, char (&path)[260]) override;
  int open(const char *path) override;
  bool ids(int fd, uint16_t &vendor, uint16_t &product) override;
  int report_descriptor(int fd, std::span<uint8_t> out) override;
  bool set_feature(int fd, std::span<const uint8_t> report) override;
  bool get_feature(int fd, std::span<uint8_t> report) override;
  void close(int fd) override;

  static constexpr int32_t kHandle = 1000;

 private:
  struct Script {
    Bytes frame;
    bool silent = false;
  };
  void frame_complete();
  ScopedFakeClock clock_;
  std::deque<Script> script_;
  Bytes incoming_;  // command frame bytes being assembled
  Bytes outgoing_;  // reply frame bytes not yet fetched
  size_t out_pos_ = 0;
  bool silent_ = false;
};

}  // namespace vexa_test
