// The contact-slot card models of the virtual reader, driven by command
// payloads through the reader's dispatch: codes and counters, protection,
// fuses, the CPU card's COS, images.
#include <gtest/gtest.h>

#include <string>

#include "recording_reader.h"  // bytes()
#include "sim/cards/at88sc102_card.h"
#include "sim/cards/cpu_card.h"
#include "sim/cards/sle4428_card.h"
#include "sim/cards/sle4442_card.h"
#include "sim/virtual_reader.h"

using vexa_test::bytes;
using vexsim::Bytes;
namespace sw = vexsim::sw;

namespace {

struct Slot {
  vexsim::VirtualReader reader;
  explicit Slot(const char *kind, int slot = 0) {
    reader.insert_contact(slot, vexsim::make_contact_card(kind));
  }
  // Sends a payload given as hex; returns the reply payload.
  Bytes send(const std::string &hex) { return reader.execute(bytes(hex)).payload; }
  uint16_t status(const std::string &hex) {
    const Bytes r = send(hex);
    return static_cast<uint16_t>(r.at(0) << 8 | r.at(1));
  }
  Bytes data(const std::string &hex) {
    const Bytes r = send(hex);
    EXPECT_EQ(r.at(0) << 8 | r.at(1), 0) << hex;
    return Bytes(r.begin() + 3, r.end());
  }
};

TEST(SimContactCards, RegistryKnowsEveryKind) {
  for (const char *kind : {"cpu", "sam", "sle4442", "sle4428", "at88sc102"}) {
    auto card = vexsim::make_contact_card(kind);
    ASSERT_NE(card, nullptr) << kind;
    EXPECT_EQ(card->kind(), kind);
  }
}

TEST(SimContactCards, Sle4442CodeCounterAndLock) {
  Slot s("sle4442");
  EXPECT_EQ(s.data("C0 82 00"), bytes("A2 13"));
  EXPECT_EQ(s.data("C0 40 00 06 02 00"), bytes("A2 13"));
  EXPECT_EQ(s.status("C0 41 00 20 01 00 55"), sw::kNotReady);  // no code yet
  EXPECT_EQ(s.data("C0 47 00"), bytes("03"));
  EXPECT_EQ(s.status("C0 42 00 11 22 33"), sw::kWrongCode);
  EXPECT_EQ(s.data("C0 47 00"), bytes("02"));
  EXPECT_EQ(s.status("C0 42 00 FF FF FF"), 0);  // right code restores the counter
  EXPECT_EQ(s.data("C0 47 00"), bytes("03"));
  EXPECT_EQ(s.data("C0 43 00"), bytes("07 FF FF FF"));
  EXPECT_EQ(s.status("C0 44 00 12 34 56"), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.status("C0 42 00 FF FF FF"), sw::kWrongCode);
  EXPECT_EQ(s.status("C0 42 00 12 34 56"), sw::kCardLocked);  // even the right code now
  EXPECT_EQ(s.data("C0 43 00"), bytes("00 00 00 00"));
  EXPECT_EQ(s.data("C0 47 00"), bytes("00"));
}

TEST(SimContactCards, Sle4442ProtectionIsPermanentAndNeedsTheContents) {
  Slot s("sle4442");
  ASSERT_EQ(s.status("C0 42 00 FF FF FF"), 0);
  ASSERT_EQ(s.status("C0 41 00 1E 02 00 AB CD"), 0);
  // SLE4442 data sheet, write protection memory: a byte is protected only when
  // the data compares; a mismatch is skipped without a word.
  ASSERT_EQ(s.status("C0 46 00 1E 02 00 AB CE"), 0);
  EXPECT_EQ(s.data("C0 45 00"), bytes("FF FF FF BF"));  // only address 30
  ASSERT_EQ(s.status("C0 46 00 1F 01 00 CD"), 0);
  EXPECT_EQ(s.data("C0 45 00"), bytes("FF FF FF 3F"));
  // A write over protected bytes changes the others and reports success:
  // only reading back tells.
  ASSERT_EQ(s.status("C0 41 00 1D 03 00 11 22 33"), 0);
  EXPECT_EQ(s.data("C0 40 00 1D 03 00"), bytes("11 AB CD"));
  EXPECT_EQ(s.status("C0 46 00 20 01 00 FF"), sw::kBadAddress);  // beyond the 32 protectable bytes
  EXPECT_EQ(s.status("C0 40 00 FF 02 00"), sw::kBadAddress);
  // Power cycle: protection stays, the code must be presented again.
  s.send("C0 32 00");
  EXPECT_EQ(s.data("C0 30 00"), bytes("A2 13 10 91"));
  EXPECT_EQ(s.status("C0 41 00 40 01 00 00"), sw::kNotReady);
  EXPECT_EQ(s.data("C0 45 00"), bytes("FF FF FF 3F"));
}

TEST(SimContactCards, Sle4428ChunksCounterAndProtection) {
  Slot s("sle4428");
  EXPECT_EQ(s.data("C0 82 00"), bytes("92 23"));
  EXPECT_EQ(s.data("C0 85 00 06 00 00 02"), bytes("92 23"));
  EXPECT_EQ(s.status("C0 85 00 00 00 01 01"), sw::kBadParameter);  // 257 bytes in one command
  EXPECT_EQ(s.status("C0 85 00 FF 03 00 02"), sw::kBadAddress);
  for (int left = 7; left >= 1; --left) {
    EXPECT_EQ(s.status("C0 84 00 00 00"), sw::kWrongCode);
    EXPECT_EQ(dynamic_cast<vexsim::Sle4428Card *>(s.reader.contact(0))->attempts_left(), left);
  }
  ASSERT_EQ(s.status("C0 84 00 FF FF"), 0);
  ASSERT_EQ(s.status("C0 86 00 00 01 00 02 11 22"), 0);
  ASSERT_EQ(s.status("C0 88 00 01 01 00 01 22"), 0);
  EXPECT_EQ(s.data("C0 87 00 00 01 00 02"), bytes("11 00 22 01"));
  ASSERT_EQ(s.status("C0 86 00 00 01 00 02 33 44"), 0);  // protected 0101 skipped silently
  EXPECT_EQ(s.data("C0 85 00 00 01 00 02"), bytes("33 22"));
  EXPECT_EQ(s.status("C0 87 00 00 00 00 81"), sw::kBadParameter);  // 129 addresses
  EXPECT_EQ(s.status("C0 83 00 43 21"), 0);
  s.send("C0 32 00");
  for (int i = 0; i < 8; ++i) EXPECT_EQ(s.status("C0 84 00 FF FF"), sw::kWrongCode);
  EXPECT_EQ(s.status("C0 84 00 43 21"), sw::kCardLocked);
}

// SLE4428 data sheet: the error counter at 1021 (eight bits, one cleared per
// failed verification) and the code at 1022-1023, read as 00 00 until verified.
TEST(SimContactCards, Sle4428CounterAndCodeSitAtTheTopOfMemory) {
  Slot s("sle4428");
  EXPECT_EQ(s.data("C0 85 00 FD 03 00 03"), bytes("FF 00 00"));
  EXPECT_EQ(s.status("C0 84 00 12 34"), sw::kWrongCode);
  EXPECT_EQ(s.data("C0 85 00 FD 03 00 03"), bytes("7F 00 00"));
  ASSERT_EQ(s.status("C0 84 00 FF FF"), 0);
  EXPECT_EQ(s.data("C0 85 00 FD 03 00 03"), bytes("FF FF FF"));
  // Written like data once verified: the code changes, the counter does not.
  ASSERT_EQ(s.status("C0 86 00 FD 03 00 03 00 43 21"), 0);
  EXPECT_EQ(s.data("C0 85 00 FD 03 00 03"), bytes("FF 43 21"));
  s.send("C0 32 00");
  EXPECT_EQ(s.data("C0 85 00 FD 03 00 03"), bytes("FF 00 00"));
  EXPECT_EQ(s.status("C0 84 00 FF FF"), sw::kWrongCode);
  ASSERT_EQ(s.status("C0 84 00 43 21"), 0);
}

TEST(SimContactCards, EmptySlotIdentifiesAsNoCard) {
  // Nothing on the contacts reads as all ones: contact_verify's 255, "请插卡".
  vexsim::VirtualReader r;
  EXPECT_EQ(r.execute(bytes("C0 82 00")).payload, bytes("00 00 00 FF FF"));
  EXPECT_EQ(r.execute(bytes("C0 7B 00")).payload, bytes("01 01 00"));  // not in AT88SC102 mode
  r.execute(bytes("C0 3F 00 05"));
  EXPECT_EQ(r.execute(bytes("C0 7B 00")).payload, bytes("00 00 00 FF"));
  EXPECT_EQ(r.execute(bytes("C0 40 00 06 02 00")).payload, bytes("01 01 00"));
  EXPECT_EQ(r.execute(bytes("C2 82 00")).payload, bytes("01 01 00"));  // SAM slots have no memory cards
}

TEST(SimContactCards, At88AnswersOnlyAfterSelection) {
  Slot s("at88sc102");
  EXPECT_EQ(s.status("C0 7B 00"), sw::kNotReady);
  EXPECT_EQ(s.data("C0 82 00"), bytes("FF FF"));
  ASSERT_EQ(s.status("C0 3F 00 05"), 0);
  EXPECT_EQ(s.data("C0 7B 00"), bytes("00"));
  ASSERT_EQ(s.status("C0 3F 00 01"), 0);
  EXPECT_EQ(s.status("C0 7B 00"), sw::kNotReady);
  // A card inserted after the selection is already in AT88SC102 mode.
  vexsim::VirtualReader reader;
  reader.execute(bytes("C0 3F 00 05"));
  reader.insert_contact(0, vexsim::make_contact_card("at88sc102"));
  EXPECT_EQ(reader.execute(bytes("C0 7B 00")).payload, bytes("00 00 00 00"));
}

TEST(SimContactCards, At88WritesClearBitsAndEraseNeedsBothPasswords) {
  Slot s("at88sc102");
  s.send("C0 3F 00 05");
  EXPECT_EQ(s.status("C0 76 00 00 02 12 34"), sw::kNotReady);
  EXPECT_EQ(s.status("C0 60 00 00 00"), sw::kWrongCode);
  EXPECT_EQ(s.data("C0 69 00"), bytes("03"));
  ASSERT_EQ(s.status("C0 60 00 F0 F0"), 0);
  EXPECT_EQ(s.data("C0 69 00"), bytes("04"));
  ASSERT_EQ(s.status("C0 76 00 00 02 12 34"), 0);
  ASSERT_EQ(s.status("C0 76 00 00 02 F0 0F"), 0);
  EXPECT_EQ(s.data("C0 6F 00 00 03"), bytes("10 04 FF"));  // programming only clears bits
  EXPECT_EQ(s.status("C0 6F 00 3F 02"), sw::kBadAddress);
  // Security level 1 (issuer fuse intact): the code alone erases, and the
  // erase counter is not in play.
  ASSERT_EQ(s.status("C0 71 00"), 0);
  EXPECT_EQ(s.data("C0 6F 00 00 40"), Bytes(64, 0xFF));
  ASSERT_EQ(s.status("C0 66 00 11 22 33 44 00 00"), 0);  // zone 2: 4-byte key padded with zeros
  EXPECT_EQ(s.data("C0 68 00"), bytes("11 22 33 44"));
  ASSERT_EQ(s.status("C0 73 00"), 0);
  EXPECT_EQ(s.data("C0 6A 00"), bytes("80"));

  // Level 2 (here the simulated issuer fuse): each erase wants its zone's key.
  ASSERT_EQ(s.status("C0 74 00"), 0);
  EXPECT_EQ(s.status("C0 71 00"), sw::kNotReady);
  EXPECT_EQ(s.status("C0 63 00 00 00 00 00 00 00"), sw::kWrongCode);
  ASSERT_EQ(s.status("C0 63 00 FF FF FF FF FF FF"), 0);
  ASSERT_EQ(s.status("C0 71 00"), 0);
  EXPECT_EQ(s.status("C0 72 00"), sw::kNotReady);
  ASSERT_EQ(s.status("C0 64 00 11 22 33 44 00 00"), 0);
  ASSERT_EQ(s.status("C0 72 00"), 0);
  ASSERT_EQ(s.status("C0 73 00"), 0);
  EXPECT_EQ(s.data("C0 6A 00"), bytes("80"));  // EC2EN intact: no erase counted
}

TEST(SimContactCards, At88EraseCounterRulesZoneTwoOnlyInLevelTwoWithEc2en) {
  Slot s("at88sc102");
  s.send("C0 3F 00 05");
  ASSERT_EQ(s.status("C0 60 00 F0 F0"), 0);
  ASSERT_EQ(s.status("C0 7A 00"), 0);  // EC2EN, blown in level 1
  ASSERT_EQ(s.status("C0 72 00"), 0);  // level 1: still no counter
  EXPECT_EQ(s.data("C0 6A 00"), bytes("80"));
  ASSERT_EQ(s.status("C0 74 00"), 0);
  ASSERT_EQ(s.status("C0 64 00 FF FF FF FF 00 00"), 0);
  EXPECT_EQ(s.status("C0 72 00"), sw::kNotReady);  // without the counter: refused
  ASSERT_EQ(s.status("C0 73 00"), 0);
  EXPECT_EQ(s.data("C0 6A 00"), bytes("7F"));
  EXPECT_EQ(s.status("C0 77 00 00 01 00"), 0);  // writes never touch the counter
  EXPECT_EQ(s.data("C0 6A 00"), bytes("7F"));
}

TEST(SimContactCards, At88ProtectionBitsAndFuses) {
  Slot s("at88sc102");
  s.send("C0 3F 00 05");
  ASSERT_EQ(s.status("C0 60 00 F0 F0"), 0);
  ASSERT_EQ(s.status("C0 6B 00"), 0);  // WP1
  EXPECT_EQ(s.status("C0 76 00 00 01 00"), sw::kAccessDenied);
  ASSERT_EQ(s.status("C0 6E 00"), 0);                // RP2
  EXPECT_EQ(s.data("C0 70 00 00 01"), bytes("FF"));  // readable with the code
  ASSERT_EQ(s.status("C0 74 00"), 0);                // simulated issuer fuse hides the secrets
  EXPECT_EQ(s.status("C0 62 00"), sw::kAccessDenied);
  EXPECT_EQ(s.status("C0 67 00"), sw::kAccessDenied);
  ASSERT_EQ(s.status("C0 75 00"), 0);
  EXPECT_EQ(s.data("C0 62 00"), bytes("F0 F0"));
  ASSERT_EQ(s.status("C0 74 00"), 0);
  EXPECT_EQ(s.status("C0 7A 00"), sw::kAccessDenied);  // EC2EN is a level-1 fuse
  ASSERT_EQ(s.status("C0 75 00"), 0);
  ASSERT_EQ(s.status("C0 7A 00"), 0);
  ASSERT_EQ(s.status("C0 79 00"), 0);
  EXPECT_EQ(s.status("C0 62 00"), sw::kAccessDenied);
  s.send("C0 32 00");
  EXPECT_EQ(s.status("C0 70 00 00 01"), sw::kAccessDenied);  // RP2 without the code
  ASSERT_EQ(s.status("C0 75 00"), 0);
  EXPECT_EQ(s.status("C0 62 00"), sw::kNotReady);
  s.send("C0 60 00 F0 F0");
  EXPECT_EQ(s.status("C0 62 00"), sw::kAccessDenied);  // the real fuse stays blown
}

TEST(SimContactCards, CpuCardAndSamRunTheCos) {
  for (int slot : {0, 3}) {
    SCOPED_TRACE(slot);
    const std::string cls = slot == 0 ? "C0" : "C4";
    Slot s(slot == 0 ? "cpu" : "sam", slot);
    EXPECT_EQ(s.status(cls + " 31 00 00 84 00 00 08"), sw::kNotPowered);
    const Bytes atr = s.data(cls + " 30 01");
    ASSERT_GE(atr.size(), 2u);
    EXPECT_EQ(atr[0], 0x3B);
    const Bytes challenge = s.data(cls + " 31 00 00 84 00 00 08");
    ASSERT_EQ(challenge.size(), 10u);
    EXPECT_EQ(Bytes(challenge.end() - 2, challenge.end()), bytes("90 00"));
    EXPECT_EQ(s.data(cls + " 31 00 00 A4 00 00 02 3F 00"), bytes("61 17"));
    EXPECT_EQ(s.data(cls + " 31 00 00 CA 00 00 00"), bytes("6D 00"));
    EXPECT_EQ(s.status(cls + " 30 61"), sw::kBadParameter);  // baud code 0x60 unknown
    EXPECT_EQ(s.status(cls + " 32 00"), 0);
    EXPECT_FALSE(s.reader.contact(slot)->powered());
    EXPECT_EQ(s.status(cls + " 31 00 00 84 00 00 08"), sw::kNotPowered);
  }
  Slot s("cpu");
  EXPECT_EQ(s.status("C0 40 00 00 02 00"), sw::kCardMute);  // not a memory card
  EXPECT_EQ(s.status("C0 82 00"), sw::kCardMute);
}

TEST(SimContactCards, ImagesRoundTripAndMalformedOnesAreRefused) {
  for (const char *kind : {"cpu", "sam", "sle4442", "sle4428", "at88sc102"}) {
    SCOPED_TRACE(kind);
    Slot s(kind);
    // Change something the image must carry.
    s.send("C0 3F 00 05");
    s.send("C0 42 00 00 00 00");
    s.send("C0 84 00 00 00");
    s.send("C0 60 00 00 00");
    s.send("C0 30 00");
    s.send("C0 31 00 80 0E 00 00 08 FF FF FF FF FF FF FF FF");
    const Bytes image = s.reader.contact(0)->save_image();
    auto copy = vexsim::make_contact_card(kind);
    ASSERT_TRUE(copy->load_image(image));
    EXPECT_EQ(copy->save_image(), image);
    EXPECT_NE(vexsim::make_contact_card(kind)->save_image(), image);

    const Bytes before = copy->save_image();
    Bytes bad = image;
    bad[0] ^= 0x01;
    EXPECT_FALSE(copy->load_image(bad));
    EXPECT_FALSE(copy->load_image(Bytes(image.begin(), image.end() - 1)));
    Bytes longer = image;
    longer.push_back(0);
    EXPECT_FALSE(copy->load_image(longer));
    EXPECT_FALSE(copy->load_image({}));
    EXPECT_EQ(copy->save_image(), before);  // refused images change nothing
  }
}

}  // namespace
