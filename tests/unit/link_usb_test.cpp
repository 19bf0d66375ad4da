// The USB channel and the frame exchange on a fake HID layer and a fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "fake_hid.h"
#include "link/channel.h"
#include "link/exchange.h"
#include "link/link_state.h"
#include "platform/hid_backend.h"
#include "recording_reader.h"
#include "vexdrv.h"
#include "vexdrv_linux.h"

using vexa_test::bytes;
using vexa_test::Bytes;
using vexa_test::frame_of;

namespace {

using vexa_test::descriptor_id6;
using vexa_test::FakeDevice;
using vexa_test::FakeHid;

class UsbChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    vexdrv::reset_link_state();
    // Tests that call the hid functions directly skip open_device, so the report length and
    // timeouts it would set are given here.
    vexdrv::link_state().feature_report_length = 255;
    vexdrv::set_link_timeouts(5000, 10);
  }
  void TearDown() override { vexdrv::reset_link_state(); }
  vexa_test::ScopedFakeClock clock;
  // Declared after clock because it is built from *clock.
  FakeHid hid{*clock};
};

TEST_F(UsbChannel, FramesAreCutInto254BytePieces) {
  struct Case {
    size_t frame_len;
    std::vector<size_t> pieces;
  };
  for (const Case &c : {Case{254, {254}}, Case{255, {254, 1}}, Case{508, {254, 254}}, Case{0, {}}}) {
    hid.sent.clear();
    Bytes frame(c.frame_len);
    // Stepping by 7 modulo 256 repeats a value only after 256 bytes, so a piece cut a few bytes
    // off its place shows up.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_EQ(vexdrv::hid_send_frame(100, frame), RS_OK);
    ASSERT_EQ(hid.sent.size(), c.pieces.size()) << c.frame_len;
    size_t off = 0;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      const Bytes &r = hid.sent[i];
      ASSERT_EQ(r.size(), 255u);  // always the whole feature report length
      EXPECT_EQ(r[0], 6);
      EXPECT_TRUE(std::equal(frame.begin() + off, frame.begin() + off + c.pieces[i], r.begin() + 1));
      EXPECT_TRUE(std::all_of(r.begin() + 1 + c.pieces[i], r.end(), [](uint8_t b) { return b == 0; }));
      off += c.pieces[i];
    }
  }
}

TEST_F(UsbChannel, RefusedReportStopsTheFrame) {
  hid.refuse_from = 1;
  // 600 bytes need three reports; the second is refused, and the frame fails with one report sent.
  EXPECT_EQ(vexdrv::hid_send_frame(100, Bytes(600, 0xAA)), RS_FAILED);
  EXPECT_EQ(hid.sent.size(), 1u);
}

TEST_F(UsbChannel, BadHandlesAndOverlongFrames) {
  uint8_t out[299];
  for (int32_t h : {0, -1}) {
    EXPECT_EQ(vexdrv::hid_set_report(h, Bytes{1}), RS_USB_BAD_HANDLE);
    EXPECT_EQ(vexdrv::hid_get_report(h, out), RS_USB_BAD_HANDLE);
  }
  // 65531 is one more than the largest frame, a 65525-byte payload plus 5 framing bytes; it is
  // turned away before a report goes out.
  EXPECT_EQ(vexdrv::hid_send_frame(100, Bytes(65531)), RS_FRAME_TOO_LONG);
  EXPECT_TRUE(hid.sent.empty());
  EXPECT_EQ(hid.requests, 0);
}

TEST_F(UsbChannel, RepliesOf254And255BytesTakeOneAndTwoReports) {
  for (size_t total : {254u, 255u}) {
    // Five bytes of framing surround the payload: start, two length bytes, check byte and end. At
    // 254 the frame just fills one report; at 255 the end byte falls into a second.
    Bytes payload(total - 5, 0x5A);
    payload[0] = payload[1] = 0;
    hid.queue_frame(frame_of(payload));
    hid.requests = 0;
    size_t len = 0;
    Bytes buf(vexdrv::kMaxFrame);
    ASSERT_EQ(vexdrv::hid_receive_frame(100, len, buf), RS_OK);
    EXPECT_EQ(len, total);
    EXPECT_EQ(hid.requests, total == 254 ? 1 : 2);
    EXPECT_TRUE(hid.replies.empty());
  }
}

TEST_F(UsbChannel, PollingWithIntervalZeroAsksAgainAtOnceUntilTheTimeout) {
  vexdrv::set_link_timeouts(50, 0);
  uint8_t out[299];
  EXPECT_EQ(vexdrv::hid_get_report(100, out), RS_USB_TIMEOUT);
  EXPECT_EQ(hid.requests, 50);  // one request per fake millisecond, no waits between
}

TEST_F(UsbChannel, WaitsSurviveTheTickCounterWrap) {
  // The millisecond counter wraps (after 49.7 days on Windows); a wait that
  // spans the wrap lasts as long as any other.
  clock->advance(UINT32_MAX - clock->tick_ms() - 20);
  vexdrv::set_link_timeouts(50, 0);
  uint8_t out[299];
  // The clock starts 20 below its maximum, so 50 requests of 1 ms carry it past the wrap to 29.
  EXPECT_EQ(vexdrv::hid_get_report(100, out), RS_USB_TIMEOUT);
  EXPECT_EQ(hid.requests, 50);
  EXPECT_LT(clock->tick_ms(), 100u);  // the counter did wrap

  clock->advance(UINT32_MAX - clock->tick_ms() - 20);
  hid.requests = 0;
  hid.queue_frame(frame_of(bytes("00 00 00")), 40);
  // The first request starts the 40 ms delay and each one takes 1 ms, so the 41st gets the report.
  EXPECT_EQ(vexdrv::hid_get_report(100, out), RS_OK);
  EXPECT_LE(hid.requests, 42);
}

TEST_F(UsbChannel, TimeoutCountsPerReport) {
  // Two reports, each ready 4 s after its own polling began: under the 5 s
  // timeout each time although the frame takes 8 s in all.
  Bytes payload(300, 0x11);
  payload[0] = payload[1] = 0;
  Bytes frame = frame_of(payload);
  hid.queue_frame(frame, 4000);
  const uint32_t start = clock->tick_ms();
  int32_t len = -1;
  uint8_t reply[400];
  EXPECT_EQ(vexdrv::exchange_frame(100, bytes("00 01 00"), reply, len), RS_OK);
  EXPECT_EQ(len, 297);
  EXPECT_GE(clock->tick_ms() - start, 8000u);

  // 6000 ms is past the 5000 ms allowed for one report, so this one times out and the length is
  // cleared.
  hid.queue_frame(frame_of(bytes("00 00 00")), 6000);
  EXPECT_EQ(vexdrv::exchange_frame(100, bytes("00 01 00"), reply, len), RS_USB_TIMEOUT);
  EXPECT_EQ(len, 0);
}

TEST_F(UsbChannel, DiscoveryTakesTheFirstKnownReaderInIdOrderAndClosesTheRest) {
  // The order of the ID list counts before the order of the devices: the third ID at index 1 loses
  // to the second at index 4. Lengths come out as 401 and 101 for the two refused reports and 255
  // for the usable one, whose handle is 100 + 4.
  hid.devices = {
      {0x1234, 0x5678, descriptor_id6(254)},  // not a reader
      {0x23A4, 0x0218, descriptor_id6(254)},  // third ID in the list
      {0x10C4, 0x82CD, descriptor_id6(400)},  // second ID, report too long: refused
      {0x10C4, 0x82CD, descriptor_id6(100)},  // second ID, report too short: refused
      {0x10C4, 0x82CD, descriptor_id6(254)},  // second ID, usable
  };
  hid.queue_frame(frame_of(bytes("00 00 00 56 31")));  // the version probe
  int32_t h = open_device(0, 9600);
  EXPECT_EQ(h, 104);
  EXPECT_EQ(vexdrv::link_state().channel, &vexdrv::usb_channel);
  EXPECT_EQ(vexdrv::link_state().feature_report_length, 255);
  EXPECT_EQ(vexdrv::link_state().link_timeout_ms, 5000u);
  EXPECT_EQ(vexdrv::link_state().poll_interval_ms, 100u);
  for (size_t i = 0; i < 4; ++i) EXPECT_FALSE(hid.devices[i].open) << i;
  EXPECT_TRUE(hid.devices[4].open);
  EXPECT_EQ(close_device(h), RS_OK);
  EXPECT_FALSE(hid.devices[4].open);
  EXPECT_EQ(close_device(h), RS_FAILED);  // no longer ours
}

TEST_F(UsbChannel, CompositeReaderIsFoundOnItsVendorInterface) {
  // The HID boot keyboard descriptor: input and output reports, no report IDs.
  const Bytes keyboard = bytes(
      "05 01 09 06 A1 01 05 07 19 E0 29 E7 15 00 25 01 75 01 95 08 81 02 95 01 75 08 81 01 95 05 75 01 05 08 "
      "19 01 29 05 91 02 95 01 75 03 91 01 95 06 75 08 15 00 25 65 05 07 19 00 29 65 81 00 C0");
  // Both interfaces carry the same ids, so the descriptor decides: the keyboard has no feature
  // report with ID 6, the other has 280 bytes plus the ID, 281.
  hid.devices = {{0x23A4, 0x020C, keyboard}, {0x23A4, 0x020C, descriptor_id6(280)}};
  hid.queue_frame(frame_of(bytes("00 00 00 56 31")));
  const int32_t h = open_device(0, 9600);
  EXPECT_EQ(h, 101);
  EXPECT_FALSE(hid.devices[0].open);
  EXPECT_EQ(vexdrv_usb_report_length(), 281);  // what a technician sees
  EXPECT_EQ(close_device(h), RS_OK);
}

TEST_F(UsbChannel, AnOpenHandleKeepsItsChannelWhenALaterOpenFails) {
  hid.devices = {{0x23A4, 0x020C, descriptor_id6(254)}};
  hid.queue_frame(frame_of(bytes("00 00 00 56 31")));
  const int32_t h = open_device(0, 9600);
  ASSERT_EQ(h, 100);
  hid.unplugged = true;
  EXPECT_EQ(open_device(40, 9600), RS_BAD_ARGUMENT);  // no USB reader, no serial port 40
  // The failed open clears the shared channel, so the exchange below works only if the handle
  // remembers its own.
  EXPECT_EQ(vexdrv::link_state().channel, nullptr);
  hid.sent.clear();
  hid.queue_frame(frame_of(bytes("00 00 00 56 31")));
  uint8_t length = 0, version[100];
  EXPECT_EQ(get_version(h, &length, version), RS_OK);  // still over USB
  EXPECT_EQ(length, 2);
  EXPECT_EQ(hid.sent.size(), 1u);
  EXPECT_EQ(close_device(h), RS_OK);
}

TEST_F(UsbChannel, ProbeFailureClosesTheReader) {
  hid.devices = {{0x23A4, 0x020C, descriptor_id6(254)}};
  // The probe is answered, but with reader status 6A 82, so the open gives 0 and must not leave
  // the device open.
  hid.queue_frame(frame_of(bytes("6A 82 00")));
  EXPECT_EQ(open_device(0, 9600), 0);
  EXPECT_FALSE(hid.devices[0].open);
  EXPECT_EQ(vexdrv::link_state().channel, &vexdrv::usb_channel);  // the last attempt's channel
  EXPECT_EQ(vexdrv::link_state().link_timeout_ms, 5000u);
}

TEST_F(UsbChannel, ReplyAnnouncingAnOversizedPayloadIsRefusedAtOnce) {
  hid.queue_frame(bytes("02 FF F6 00 00 00"));  // 65526 payload bytes announced
  // Would serve a second request, so the count of one shows that the refusal came from the header
  // alone. The announced 65526 is one above the 65525 payload bytes that fit a frame.
  hid.queue_frame(Bytes(254, 0));
  size_t len = 0;
  Bytes buf(vexdrv::kMaxFrame);
  EXPECT_EQ(vexdrv::hid_receive_frame(100, len, buf), RS_NO_END_BYTE);
  EXPECT_EQ(hid.requests, 1);  // no further report fetched
}

// Exchange-level behaviour through the scripted reader.
TEST(ExchangeFrame, FramesThePayloadWithLengthAndCheckByte) {
  vexa_test::RecordingReader r;
  int32_t len = -1;
  uint8_t reply[100];
  // The check byte and the end byte are both 03 here, as 41 XOR 42 is 03. Of the five payload
  // bytes, three come before the data, which leaves a length of 2.
  r.reply_frame(bytes("02 00 05 00 00 00 41 42 03 03"));
  ASSERT_EQ(vexdrv::exchange_frame(r.handle(), bytes("00 01 00"), reply, len), RS_OK);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(reply[0], 0x41);
  EXPECT_EQ(reply[1], 0x42);
  EXPECT_EQ(r.payloads.at(0), bytes("00 01 00"));
  EXPECT_EQ(vexdrv::frame_bcc(bytes("00 01 00")), 0x01);
  EXPECT_EQ(vexdrv::frame_bcc({}), 0x00);
  EXPECT_EQ(vexdrv::check_frame_bcc(bytes("41 42 03")), RS_OK);
  EXPECT_EQ(vexdrv::check_frame_bcc(bytes("41 42 04")), RS_BAD_CHECKSUM);

  // 0x02 and 0x03 inside a payload travel unchanged; the reply is parsed by length.
  r.reply_ok(bytes("02 03 03 02"));
  ASSERT_EQ(vexdrv::exchange_frame(r.handle(), bytes("C1 47 02 03 02 03"), reply, len), RS_OK);
  EXPECT_EQ(r.payloads.at(1), bytes("C1 47 02 03 02 03"));
  EXPECT_EQ(len, 4);
  EXPECT_EQ(Bytes(reply, reply + 4), bytes("02 03 03 02"));
}

TEST(ExchangeFrame, StatusesAndFailures) {
  struct Case {
    const char *name;
    Bytes reply_frame;
    int16_t status;
  };
  // The status is the first two payload bytes, high byte first, negated in 16 bits: 0013 gives
  // -19, 6A82 gives -27266, and 9000 is 36864, whose negative wraps to 28672. The two-byte payload
  // has a right check byte and end byte, yet is refused for being below the three bytes that come
  // before data. In the last case 17 data bytes exceed the 16-byte area.
  const Case cases[] = {
      {"reader status 00 13", bytes("02 00 03 00 13 00 13 03"), -19},
      {"reader status 6A 82", bytes("02 00 03 6A 82 00 E8 03"), -27266},
      {"reader status 90 00 wraps positive", bytes("02 00 03 90 00 00 90 03"), 28672},
      {"no start byte", bytes("03 00 03 00 00 00 00 03"), RS_NO_START_BYTE},
      {"no end byte", bytes("02 00 03 00 00 00 00 04"), RS_NO_END_BYTE},
      {"bad check byte", bytes("02 00 03 00 00 00 01 03"), RS_BAD_CHECKSUM},
      {"payload shorter than its header", bytes("02 00 02 00 00 00 03"), RS_NO_END_BYTE},
      {"empty payload", bytes("02 00 00 00 03"), RS_NO_END_BYTE},
      {"data larger than the caller's area", frame_of(Bytes(3 + 17, 0)), RS_FRAME_TOO_LONG},
  };
  for (const Case &c : cases) {
    vexa_test::RecordingReader r;
    r.reply_frame(c.reply_frame);
    int32_t len = 99;
    uint8_t reply[16];
    std::memset(reply, 0xEE, sizeof reply);
    EXPECT_EQ(vexdrv::exchange_frame(r.handle(), bytes("00 01 00"), reply, len), c.status) << c.name;
    // A failed exchange still writes: the length goes from 99 to 0 and the first reply byte is
    // cleared, so stale output cannot pass for an answer.
    EXPECT_EQ(len, 0) << c.name;
    EXPECT_EQ(reply[0], 0) << c.name;
    EXPECT_EQ(reply[1], 0xEE) << c.name;  // nothing copied
  }
}

// A bad handle is turned away before the outputs are touched, unlike the failures above, so len
// and reply keep their old values.
TEST(ExchangeFrame, BadHandleSendsNothingAndLeavesOutputs) {
  vexa_test::RecordingReader r;
  for (int32_t h : {0, -1}) {
    int32_t len = 7;
    uint8_t reply[4] = {9, 9, 9, 9};
    EXPECT_EQ(vexdrv::exchange_frame(h, bytes("00 01 00"), reply, len), RS_BAD_HANDLE);
    EXPECT_EQ(len, 7);
    EXPECT_EQ(reply[0], 9);
  }
  EXPECT_TRUE(r.payloads.empty());
}

TEST(ExchangeFrame, OverlongPayloadIsRefusedBeforeFraming) {
  vexa_test::RecordingReader r;
  int32_t len = 0;
  uint8_t reply[4];
  // 65525 is the limit: with 5 framing bytes it makes the 65530-byte frame that still passes.
  EXPECT_EQ(vexdrv::exchange_frame(r.handle(), Bytes(65526, 1), reply, len), RS_FRAME_TOO_LONG);
  EXPECT_TRUE(r.payloads.empty());
  EXPECT_EQ(vexdrv::exchange_frame(r.handle(), Bytes(65525, 1), reply, len), RS_OK);
  EXPECT_EQ(r.payloads.at(0).size(), 65525u);
}

TEST(CloseDevice, ClosesOnlyDescriptorsTheLibraryOpened) {
  // 0, 1 and 2 are the process's standard streams, which a stray close must not shut; the other
  // numbers were not opened through open_device either.
  for (int32_t h : {-1, 0, 1, 2, 3, 1000}) EXPECT_EQ(close_device(h), RS_FAILED) << h;
}

TEST(ReportDescriptor, FeatureLengthOfReportId6) {
  struct Case {
    const char *name;
    Bytes desc;
    uint16_t length;
  };
  // A length is the feature bits of ID 6 rounded up to bytes, plus one for the ID: 9 bits give 2 +
  // 1 = 3, and 16 + 32 bytes give 49. Push saves ID 6 and count 4, so after the pop the changes to
  // ID 7 and count 64 are gone and 4 + 1 = 5 remains. Descriptors that are cut short, pop an empty
  // stack or have no ID 6 feature give 0.
  const Case cases[] = {
      {"254 bytes", descriptor_id6(254), 255},
      {"bits rounded up to bytes", bytes("85 06 75 01 95 09 B1 02"), 3},
      {"two feature items add up", bytes("85 06 75 08 95 10 B1 02 95 20 B1 02"), 49},
      {"other report IDs ignored", bytes("85 05 75 08 95 40 B1 02 85 06 95 02 B1 02"), 3},
      {"input and output items ignored", bytes("85 06 75 08 95 40 81 02 91 02 95 01 B1 02"), 2},
      {"push and pop restore the globals", bytes("85 06 75 08 95 04 A4 95 40 85 07 B1 02 B4 B1 02"), 5},
      {"long item skipped", bytes("FE 02 10 AA BB 85 06 75 08 95 01 B1 02"), 2},
      {"no report IDs", bytes("75 08 95 40 B1 02"), 0},
      {"no ID 6 feature", bytes("85 06 75 08 95 40 81 02"), 0},
      {"truncated item", bytes("85 06 75 08 96 FF"), 0},
      {"pop without push", bytes("85 06 B4"), 0},
      {"report ID 0", bytes("85 00 75 08 95 01 B1 02"), 0},
      {"absurd size", bytes("85 06 77 FF FF FF FF 97 FF FF FF FF B1 02"), 0},
  };
  for (const Case &c : cases) EXPECT_EQ(vexdrv::feature_report_length_for_id6(c.desc), c.length) << c.name;
}

}  // namespace
