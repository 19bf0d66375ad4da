// The simulated PIN pad: settings, key downloads, the scripted member and
// the ISO 9564 format 0 PIN block.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "crypto/des.h"
#include "sim/frame_codec.h"
#include "sim/pinpad.h"
#include "sim/pty_link.h"
#include "sim/virtual_reader.h"

namespace {

using vexsim::Bytes;
using vexsim::MemberAction;
namespace sw = vexsim::sw;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kMain = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
const Bytes kWork = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

class PinPadTest : public ::testing::Test {
 protected:
  vexsim::PinPad pad;
  vexsim::PinPad::Result cmd(uint8_t c, Bytes p) { return pad.execute(c, p); }
  void SetUp() override {
    ASSERT_EQ(cmd(0x01, {20}).reply.status, sw::kOk);
    ASSERT_EQ(cmd(0x02, {6}).reply.status, sw::kOk);
    ASSERT_EQ(cmd(0x03, cat({{0, 0}, kMain})).reply.status, sw::kOk);
    // Work key 3 travels encrypted under main key 0.
    Bytes enc(8);
    vexdrv::des_ecb(std::span<const uint8_t, 8>(kMain.data(), 8), kWork.data(), enc.data(), 8,
                    vexdrv::DesDirection::encrypt);
    ASSERT_EQ(cmd(0x04, cat({{0, 0, 3}, enc})).reply.status, sw::kOk);
  }
};

TEST_F(PinPadTest, SettingsAreRangeChecked) {
  EXPECT_EQ(cmd(0x02, {0}).reply.status, sw::kBadParameter);
  EXPECT_EQ(cmd(0x02, {15}).reply.status, sw::kBadParameter);
  EXPECT_EQ(cmd(0x02, {14}).reply.status, sw::kOk);
  EXPECT_EQ(cmd(0x03, cat({{2, 0}, kMain})).reply.status, sw::kBadParameter);   // algorithm
  EXPECT_EQ(cmd(0x03, cat({{0, 16}, kMain})).reply.status, sw::kBadParameter);  // key number
  EXPECT_EQ(cmd(0x03, cat({{1, 0}, kMain})).reply.status, sw::kBadLength);      // 3DES needs 16 bytes
  EXPECT_EQ(cmd(0x04, cat({{0, 5, 0}, kMain})).reply.status, sw::kNoKey);       // no main key 5
  EXPECT_EQ(cmd(0x0B, {}).reply.status, sw::kUnknownCommand);
}

TEST_F(PinPadTest, MemberTypesCancelsOrLetsItTimeOut) {
  pad.queue({MemberAction::type_pin, "12345678", 3500});
  pad.queue({MemberAction::cancel, "", 1200});
  pad.queue({MemberAction::let_time_out, "", 0});
  pad.queue({MemberAction::type_pin, "123456", 25000});  // slower than the pad's 20 s
  auto r = cmd(0x05, {0x1B, 0x49});
  EXPECT_EQ(r.reply.status, sw::kOk);
  EXPECT_EQ(r.reply.data, (Bytes{'1', '2', '3', '4', '5', '6'}));  // the pad stops at 6 digits
  EXPECT_EQ(r.delay_ms, 3500u);
  EXPECT_EQ(pad.last_prompt, "enter PIN");
  r = cmd(0x09, {0x1B, 0x45});
  EXPECT_EQ(r.reply.status, sw::kPinCancelled);
  EXPECT_EQ(r.delay_ms, 1200u);
  EXPECT_EQ(pad.last_prompt, "enter PIN again");
  for (int i = 0; i < 2; ++i) {
    r = cmd(0x05, {0x1B, 0x49});
    EXPECT_EQ(r.reply.status, sw::kPinTimeout);
    EXPECT_EQ(r.delay_ms, 20000u);
  }
  // Script used up: the standing action (initially: nobody types) applies.
  EXPECT_EQ(cmd(0x05, {0x1B, 0x49}).reply.status, sw::kPinTimeout);
  EXPECT_EQ(cmd(0x05, {0x1B, 0x41}).reply.status, sw::kBadParameter);
}

TEST_F(PinPadTest, EncryptedPinBlockIsIso9564Format0UnderTheWorkKey) {
  pad.queue({MemberAction::type_pin, "123456", 100});
  auto r = cmd(0x06, {0x1B, 0x49, 3, 0, 0, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12});
  ASSERT_EQ(r.reply.status, sw::kOk);
  ASSERT_EQ(r.reply.data.size(), 8u);
  Bytes clear(8);
  vexdrv::des_ecb(std::span<const uint8_t, 8>(kWork.data(), 8), r.reply.data.data(), clear.data(), 8,
                  vexdrv::DesDirection::decrypt);
  // 06 12 34 56 FF FF FF FF xor 00 00 12 34 56 78 90 12
  EXPECT_EQ(clear, (Bytes{0x06, 0x12, 0x26, 0x62, 0xA9, 0x87, 0x6F, 0xED}));
  // A work key slot never loaded is refused before the member is asked.
  EXPECT_EQ(cmd(0x06, {0x1B, 0x49, 4, 0, 0, 1, 2, 3, 4, 5, 6}).reply.status, sw::kNoKey);
  EXPECT_EQ(pad.queued(), 0u);
}

TEST_F(PinPadTest, TripleDesWorkKeyInPlainAndNoCardNumber) {
  Bytes k16 = cat({kWork, kMain});
  ASSERT_EQ(cmd(0x07, cat({{1, 0, 7}, k16})).reply.status, sw::kOk);
  pad.queue({MemberAction::type_pin, "9876", 100});
  auto r = cmd(0x08, {0x1B, 0x49, 7});
  ASSERT_EQ(r.reply.status, sw::kOk);
  Bytes clear(8);
  vexdrv::des3_ecb(std::span<const uint8_t, 16>(k16.data(), 16), r.reply.data.data(), clear.data(), 8,
                   vexdrv::DesDirection::decrypt);
  EXPECT_EQ(clear, (Bytes{0x04, 0x98, 0x76, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(PinPadReader, ClassC5SharesSam4AndThePad) {
  vexsim::VirtualReader r;
  r.pinpad().queue({MemberAction::type_pin, "4321", 2000});
  r.execute(Bytes{0xC5, 0x01, 0x00, 10});
  r.execute(Bytes{0xC5, 0x02, 0x00, 4});
  auto rep = r.execute(Bytes{0xC5, 0x05, 0x00, 0x1B, 0x49});
  EXPECT_EQ(rep.payload, (Bytes{0, 0, 0, '4', '3', '2', '1'}));
  EXPECT_EQ(rep.delay_ms, 2000u);
  EXPECT_EQ(r.execute(Bytes{0xC5, 0x30, 0x01}).payload, (Bytes{0x01, 0x01, 0x00}));  // SAM 4 empty
  r.pinpad().external_attached = false;
  // Detached, no pad command is heard: settings, keys, every reading.
  const Bytes detached[] = {
      {0xC5, 0x01, 0x00, 10},
      {0xC5, 0x02, 0x00, 4},
      cat({{0xC5, 0x03, 0x00, 0, 0}, kMain}),
      cat({{0xC5, 0x04, 0x00, 0, 0, 1}, kWork}),
      cat({{0xC5, 0x07, 0x00, 0, 0, 1}, kWork}),
      {0xC5, 0x05, 0x00, 0x1B, 0x49},
      {0xC5, 0x06, 0x00, 0x1B, 0x49, 1, 0, 0, 1, 2, 3, 4, 5, 6},
      {0xC5, 0x08, 0x00, 0x1B, 0x49, 1},
  };
  for (const Bytes &c : detached) EXPECT_EQ(r.execute(c).payload, (Bytes{0x01, 0x30, 0x00})) << int(c[1]);
  EXPECT_EQ(r.pinpad().pin_length(), 4);  // nothing changed
  // The reader's own keypad is not the detached pad.
  r.pinpad().queue({MemberAction::type_pin, "8642", 100});
  EXPECT_EQ(r.execute(Bytes{0xC5, 0x09, 0x00, 0x1B, 0x49}).payload, (Bytes{0, 0, 0, '8', '6', '4', '2'}));
}

TEST_F(PinPadTest, FormatZeroTakesFourToTwelveDigits) {
  // ISO 9564-1 format 0: PIN length 4 to 12; the pad makes no block of another length.
  struct Case {
    uint8_t length;
    const char *typed;
    uint16_t status;
  };
  const Case cases[] = {{14, "1234567890123", sw::kPinFormat},
                        {14, "123456789012", sw::kOk},
                        {6, "123", sw::kPinFormat},
                        {6, "1234", sw::kOk}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    ASSERT_EQ(cmd(0x02, {c.length}).reply.status, sw::kOk);
    pad.queue({MemberAction::type_pin, c.typed, 100});
    EXPECT_EQ(cmd(0x08, {0x1B, 0x49, 3}).reply.status, c.status);
    // The plain reading has no block to make: any length goes.
    pad.queue({MemberAction::type_pin, c.typed, 100});
    EXPECT_EQ(cmd(0x05, {0x1B, 0x49}).reply.data.size(), std::string(c.typed).size());
  }
}

TEST(PinPadKeys, TripleDesMatchesAPublishedVector) {
  // D3DES V5.09 (R. Outerbridge) validation sets: key 0123456789ABCDEF
  // encrypts 0123456789ABCDE7 to C95744256A5ED31D; the double-length key
  // 0123456789ABCDEF FEDCBA9876543210 (EDE) to 7F1D0A77826B8AFF. A work key
  // sent encrypted under each main key must come out as the plain block.
  const Bytes k1 = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  const Bytes k2 = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
  const Bytes plain = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xE7};
  struct Case {
    uint8_t alg;
    Bytes main, sent;
  };
  const Case cases[] = {
      {0, k1, {0xC9, 0x57, 0x44, 0x25, 0x6A, 0x5E, 0xD3, 0x1D}},
      {1, cat({k1, k2}), {0x7F, 0x1D, 0x0A, 0x77, 0x82, 0x6B, 0x8A, 0xFF}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(int(c.alg));
    vexsim::PinPad pad;
    ASSERT_EQ(pad.execute(0x03, cat({{c.alg, 2}, c.main})).reply.status, sw::kOk);
    // Work key 5, an 8-byte DES key, sent encrypted under main key 2.
    ASSERT_EQ(pad.execute(0x04, cat({{0, 2, 5}, c.sent})).reply.status, sw::kOk);
    ASSERT_TRUE(pad.work_key(5));
    EXPECT_EQ(Bytes(pad.work_key(5)->key.begin(), pad.work_key(5)->key.begin() + 8), plain);
  }
}

TEST(PinPadReader, OverThePtyTheReplyWaitsTheMembersTimeFromTheFramesArrival) {
  vexsim::VirtualReader r;
  r.pinpad().queue({MemberAction::type_pin, "4321", 300});
  vexsim::PtyLink link(r);
  ASSERT_EQ(link.open("", 115200), "");
  const int host = ::open(link.slave_name().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(host, 0);
  const Bytes frame = vexsim::encode_frame(Bytes{0xC5, 0x05, 0x00, 0x1B, 0x49});
  ASSERT_EQ(::write(host, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  pollfd in{link.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&in, 1, 5000), 1);
  // Read at millisecond 1000, the frame may have arrived at 1000.9: at 1300
  // the member's 300 ms may not have passed yet.
  link.on_readable(1000);
  EXPECT_EQ(link.timeout_ms(1300), 1);
  link.on_timer(1300);
  link.on_timer(1301);
  pollfd out{host, POLLIN, 0};
  EXPECT_EQ(::poll(&out, 1, 5000), 1);
  ::close(host);
}

}  // namespace
