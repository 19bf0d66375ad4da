// The small card operating system behind the simulated CPU cards, driven
// with the Demo's ready-made commands.
#include <gtest/gtest.h>

#include <string>

#include "sim/cards/rf_cpu_card.h"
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

TEST(MiniCos, CardRulesOnClassFilesAndRights) {
  vexsim::MiniCos cos;
  EXPECT_EQ(cos.apdu(hex("800e000000")), hex("9000"));
  EXPECT_EQ(cos.apdu(kCreateMf), hex("9000"));
  // Lowest state 0: open; lowest state 1 (F1 contactless, 1F contact): the
  // security state is 0, so 6982.
  EXPECT_EQ(cos.apdu(hex("80e0000107280010f0f1ffff")), hex("9000"));  // EF01 read free, write state 1
  EXPECT_EQ(cos.apdu(hex("80e00200070002001f0f0010")), hex("9000"));  // EF02 read state 1, write free
  EXPECT_EQ(cos.apdu(hex("80E00001023F00")), hex("9000"));
  EXPECT_EQ(cos.apdu(hex("80e00200070003000f0f0010")), hex("6985"));  // creation has ended
  struct Case {
    const char *apdu;
    const char *answer;
  };
  const Case cases[] = {
      {"00b0810002", "00009000"},  // EF01 read: free
      {"00d6810001aa", "6982"},    // EF01 write: state 1
      {"00b0820001", "6982"},      // EF02 read: state 1
      {"00d6820001aa", "9000"},    // EF02 write: free
      {"00b0a10001", "6a86"},      // P1 100 00001 with bit 6 set: not an SFI form
      {"00b0c10001", "6a86"},      // bit 7
      {"00b0800001", "6a86"},      // SFI 0
      {"80b0810001", "6e00"},      // ISO instruction with the maker's class
      {"00e00000023f00", "6e00"},  // maker's instruction with the ISO class
      {"8084000008", "6e00"},      // GET CHALLENGE is class 00
  };
  for (const auto &c : cases) EXPECT_EQ(cos.apdu(hex(c.apdu)), hex(c.answer)) << c.apdu;
}

TEST(MiniCos, CaseFourOnTZeroGoesThroughGetResponse) {
  // ISO/IEC 7816-3 12.2.4: T=0 cannot carry data both ways; the card answers 61xx.
  vexsim::MiniCos t0, tcl;
  t0.set_t0(true);
  const Bytes select_le = hex("00a40000023f0000");
  EXPECT_EQ(t0.apdu(select_le), hex("6117"));
  EXPECT_EQ(body(t0.apdu(hex("00c0000017"))), body(tcl.apdu(select_le)));
  EXPECT_EQ(sw_of(tcl.apdu(select_le)), 0x9000);
}

TEST(RfCpuCard, ActivationReplyLayoutAndApduGate) {
  vexsim::RfCpuCard card({0xA1, 0xB2, 0xC3, 0xD4});
  EXPECT_EQ(card.execute(0x31, 0, hex("0084000008")).status, vexsim::sw::kNotPowered);
  auto r = card.execute(0x30, 0, Bytes{0x00});
  ASSERT_EQ(r.status, vexsim::sw::kOk);
  // The ATS after its length byte, as the library's activation reads it.
  EXPECT_EQ(r.data, hex("2004a1b2c3d4057577810280"));
  card.ats_with_tl = true;  // the other form: the whole ATS, TL first
  EXPECT_EQ(card.execute(0x30, 0, Bytes{0x00}).data, hex("2004a1b2c3d406067577810280"));
  EXPECT_EQ(sw_of(card.execute(0x31, 0, hex("0084000004")).data), 0x9000);
  EXPECT_EQ(card.execute(0x32, 0, {}).status, vexsim::sw::kOk);
  EXPECT_EQ(card.execute(0x31, 0, hex("0084000004")).status, vexsim::sw::kNotPowered);
  EXPECT_EQ(card.execute(0x5F, 0, Bytes(8, 0xFF)).status, vexsim::sw::kCardMute);
}

TEST(RfCpuCard, DeselectLeavesTheCardHalted) {
  // ISO/IEC 14443-4 8.3: after S(DESELECT) the card is in HALT; only a wake-up finds it.
  vexsim::RfCpuCard card({1, 2, 3, 4});
  ASSERT_EQ(card.execute(0x30, 0, Bytes{0x00}).status, vexsim::sw::kOk);
  ASSERT_EQ(card.execute(0x33, 0, {}).status, vexsim::sw::kOk);
  EXPECT_EQ(card.state(), vexsim::RfCpuCard::State::halted);
  EXPECT_EQ(card.select(0).status, vexsim::sw::kNoCard);
  EXPECT_EQ(card.select(1).status, vexsim::sw::kOk);
}

TEST(MiniCos, VerifyCountsTriesAndBlocksAtNone) {
  struct Step {
    const char *apdu;
    uint16_t sw;
  };
  const Step steps[] = {
      {"0020000100", 0x63C3},                  // tries left, nothing verified yet
      {"002000010831323334FFFFFFFF", 0x9000},  // the factory PIN
      {"0020000100", 0x9000},                  // verified
      {"002000010831313131FFFFFFFF", 0x63C2},  // wrong: two left, no longer verified
      {"0020000100", 0x63C2},
      {"002000010831323334FFFFFFFF", 0x9000},  // right again: the count starts over
      {"002000010431323334", 0x6700},          // the PIN field is 8 bytes
      {"002000020831323334FFFFFFFF", 0x6A88},  // no such PIN
      {"002001010831323334FFFFFFFF", 0x6A86},
      {"802000010831323334FFFFFFFF", 0x6E00},
      // changed, then the old PIN is wrong and the new one right
      {"002400011031323334FFFFFFFF39383736FFFFFFFF", 0x9000},
      {"002000010831323334FFFFFFFF", 0x63C2},
      {"002000010839383736FFFFFFFF", 0x9000},
      {"002400011031323334FFFFFFFF31323334FFFFFFFF", 0x63C2},  // a wrong old PIN changes nothing
      {"00240001083938373600000000", 0x6700},
      {"002000010830303030FFFFFFFF", 0x63C1},
  };
  vexsim::MiniCos cos;
  for (const Step &s : steps) EXPECT_EQ(sw_of(cos.apdu(hex(s.apdu))), s.sw) << s.apdu;
  // The last try used up: blocked, for the right PIN too, and across a reset.
  EXPECT_EQ(sw_of(cos.apdu(hex("002000010830303030FFFFFFFF"))), 0x6983);
  EXPECT_EQ(sw_of(cos.apdu(hex("002000010839383736FFFFFFFF"))), 0x6983);
  cos.reset();
  EXPECT_EQ(sw_of(cos.apdu(hex("0020000100"))), 0x6983);
}

}  // namespace
