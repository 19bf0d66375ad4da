// The small card operating system behind the simulated CPU cards, driven
// with the Demo's ready-made commands.
#include <gtest/gtest.h>

#include <string>

#include "sim/cpu_rf_card.h"
#include "sim/mini_cos.h"

namespace {

using vexsim::Bytes;

Bytes hex(std::string_view s) {
  Bytes out;
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16)));
  return out;
}
uint16_t sw_of(const Bytes &r) {
  return static_cast<uint16_t>(r[r.size() - 2] << 8 | r[r.size() - 1]);
}
Bytes body(const Bytes &r) {
  return Bytes(r.begin(), r.end() - 2);
}
Bytes run(uint8_t first, size_t count) {
  Bytes out;
  for (size_t i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(first + 0x11 * (i % 16)));
  return out;
}
Bytes cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Bytes kKey(8, 0xFF);
const Bytes kCreateMf = cat(cat(hex("80E0000018"), kKey), hex("0f01315041592e5359532e4444463031"));

TEST(MiniCos, SelectMfThenGetResponseGivesTheFci) {
  vexsim::MiniCos cos;
  EXPECT_EQ(cos.apdu(hex("00a40000023f00")), hex("6117"));
  Bytes fci = cos.apdu(hex("00c0000017"));
  ASSERT_EQ(sw_of(fci), 0x9000);
  EXPECT_EQ(body(fci), hex("6f15840e315041592e5359532e4444463031a503880101"));
  EXPECT_EQ(cos.apdu(hex("00c0000017")), hex("6985"));  // nothing pending any more
  cos.apdu(hex("00a40000023f00"));
  EXPECT_EQ(cos.apdu(hex("00c0000020")), hex("6c17"));  // asks for too much
}

TEST(MiniCos, DemoSequenceContactForm) {
  vexsim::MiniCos cos;
  EXPECT_EQ(cos.apdu(cat(hex("800e000008"), Bytes(8, 0x00))), hex("6982"));  // wrong key
  EXPECT_EQ(cos.apdu(cat(hex("800e000008"), kKey)), hex("9000"));
  EXPECT_EQ(cos.apdu(hex("00a40000023f00")), hex("6a82"));  // no MF any more
  EXPECT_EQ(cos.apdu(kCreateMf), hex("9000"));
  EXPECT_EQ(cos.apdu(kCreateMf), hex("6a89"));
  EXPECT_EQ(cos.apdu(hex("80e00200070001000f0f00ff")), hex("9000"));
  EXPECT_EQ(cos.apdu(hex("80e00200070002000f0f00ff")), hex("9000"));
  EXPECT_EQ(cos.apdu(hex("80e00200070002000f0f00ff")), hex("6a89"));
  EXPECT_EQ(cos.apdu(hex("80E00001023F00")), hex("9000"));

  const Bytes data116 = run(0x00, 116);
  EXPECT_EQ(cos.apdu(cat(hex("00d6810074"), data116)), hex("9000"));
  Bytes r = cos.apdu(hex("00B0810076"));
  ASSERT_EQ(sw_of(r), 0x9000);
  EXPECT_EQ(Bytes(r.begin(), r.begin() + 116), data116);
  EXPECT_EQ(r[116], 0x00);  // beyond the written part: fresh file bytes
  // 255 bytes fit the 255-byte EF exactly.
  EXPECT_EQ(cos.apdu(cat(hex("00d68100ff"), cat(hex("000a"), Bytes(253, 0xFF)))), hex("9000"));
  EXPECT_EQ(sw_of(cos.apdu(hex("00B08100ff"))), 0x9000);
  EXPECT_EQ(cos.apdu(hex("00B081F010")), hex("6c0f"));  // 15 bytes left at offset 240
  EXPECT_EQ(cos.apdu(hex("00B081FF01")), hex("6b00"));  // offset past the end
  EXPECT_EQ(cos.apdu(cat(hex("00d681F010"), Bytes(16, 1))), hex("6a84"));
}

TEST(MiniCos, ContactlessFormAndErrors) {
  vexsim::MiniCos cos;
  EXPECT_EQ(cos.apdu(hex("800e000000")), hex("9000"));
  EXPECT_EQ(cos.apdu(kCreateMf), hex("9000"));
  EXPECT_EQ(cos.apdu(hex("80e0000107280c00f0f0ffff")), hex("9000"));
  EXPECT_EQ(cos.apdu(hex("80E00001023F00")), hex("9000"));
  Bytes big = cat(hex("00d68100f7"), cat(hex("000a"), Bytes(245, 0xFF)));
  EXPECT_EQ(cos.apdu(big), hex("9000"));
  EXPECT_EQ(cos.apdu(hex("00a40000020001")), hex("9000"));
  Bytes r = cos.apdu(hex("00b0000002"));  // current EF, offset 0
  EXPECT_EQ(r, hex("000a9000"));
  EXPECT_EQ(cos.apdu(hex("00a40000020003")), hex("6a82"));
  EXPECT_EQ(cos.apdu(hex("00b0830000")), hex("6a82"));  // no EF with short identifier 3
  EXPECT_EQ(cos.apdu(hex("0084000008")).size(), 10u);
  EXPECT_EQ(cos.apdu(hex("0084000005")), hex("6700"));
  EXPECT_EQ(cos.apdu(hex("00ca000000")), hex("6d00"));
  EXPECT_EQ(cos.apdu(hex("a0a40000023f00")), hex("6e00"));
  EXPECT_EQ(cos.apdu(hex("00a4")), hex("6700"));
  EXPECT_EQ(cos.apdu(hex("00d6810005aabb")), hex("6700"));  // Lc and data disagree
}

TEST(MiniCos, ImagesRoundTripAndRejectGarbage) {
  vexsim::MiniCos cos;
  cos.apdu(hex("800e000000"));
  cos.apdu(kCreateMf);
  cos.apdu(hex("80e00200070001000f0f00ff"));
  cos.apdu(hex("00d6810003010203"));
  vexsim::MiniCos copy;
  ASSERT_TRUE(copy.load(cos.save()));
  EXPECT_EQ(copy.apdu(hex("00b0810003")), hex("0102039000"));
  Bytes img = cos.save();
  for (size_t cut = 0; cut < img.size(); ++cut)
    EXPECT_FALSE(copy.load(Bytes(img.begin(), img.begin() + cut)));
  EXPECT_EQ(copy.apdu(hex("00b0810003")), hex("0102039000"));  // a refused image changes nothing
}

TEST(CpuRfCard, ActivationReplyLayoutAndApduGate) {
  vexsim::CpuRfCard card({0xA1, 0xB2, 0xC3, 0xD4});
  EXPECT_EQ(card.execute(0x31, 0, hex("0084000008")).status, vexsim::sw::kNotPowered);
  auto r = card.execute(0x30, 0, Bytes{0x00});
  ASSERT_EQ(r.status, vexsim::sw::kOk);
  EXPECT_EQ(r.data, hex("2004a1b2c3d406067577810280"));
  EXPECT_EQ(sw_of(card.execute(0x31, 0, hex("0084000004")).data), 0x9000);
  EXPECT_EQ(card.execute(0x32, 0, {}).status, vexsim::sw::kOk);
  EXPECT_EQ(card.execute(0x31, 0, hex("0084000004")).status, vexsim::sw::kNotPowered);
  EXPECT_EQ(card.execute(0x5F, 0, Bytes(8, 0xFF)).status, vexsim::sw::kCardMute);
}

}  // namespace
