// Mifare Classic state machine of the virtual reader: authentication,
// access bits, value blocks with the card's register, halt.
#include <gtest/gtest.h>

#include <functional>

#include "sim/cards/mifare_classic.h"
#include "sim/virtual_reader.h"

namespace {

using vexsim::Bytes;
using vexsim::MifareClassic;
namespace sw = vexsim::sw;

const Bytes kTransport(6, 0xFF);
const Bytes kMember = {0x4D, 0x45, 0x4D, 0x42, 0x45, 0x52};

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class MifareTest : public ::testing::Test {
 public:
  MifareClassic card{MifareClassic::Size::k1K, {0xA1, 0xB2, 0xC3, 0xD4}};

  uint16_t auth(uint8_t keymode, uint8_t block, const Bytes &key) {
    return card.execute(0x5F, 0, cat({{keymode, block}, key})).status;
  }
  vexsim::CardReply read(uint8_t block) { return card.execute(0x46, 0, Bytes{block}); }
  uint16_t write(uint8_t block, const Bytes &data) {
    return card.execute(0x47, 0, cat({{block}, data})).status;
  }
  uint16_t select() { return card.select(0).status; }
  // Trailer with keys and the four conditions of its groups.
  static Bytes trailer(const Bytes &ka, std::array<uint8_t, 4> cond, const Bytes &kb) {
    auto ac = MifareClassic::access_bytes(cond);
    return cat({ka, {ac[0], ac[1], ac[2], 0x69}, kb});
  }
};

TEST_F(MifareTest, FactoryCardOpensWithTransportKeyAndReadsBackWrites) {
  EXPECT_EQ(card.select(0).data, (Bytes{0xA1, 0xB2, 0xC3, 0xD4}));
  ASSERT_EQ(auth(0, 4, kTransport), sw::kOk);
  const Bytes data = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  EXPECT_EQ(write(4, data), sw::kOk);
  EXPECT_EQ(read(4).data, data);
  // The trailer reads with key A hidden, access bits and key B (readable in transport mode).
  EXPECT_EQ(read(7).data, cat({Bytes(6, 0), {0xFF, 0x07, 0x80, 0x69}, kTransport}));
  // Block 0 is the manufacturer's: UID, BCC, SAK 08, ATQA 04 00.
  ASSERT_EQ(select(), sw::kOk);
  ASSERT_EQ(auth(0, 0, kTransport), sw::kOk);
  auto b0 = read(0).data;
  EXPECT_EQ(Bytes(b0.begin(), b0.begin() + 8),
            (Bytes{0xA1, 0xB2, 0xC3, 0xD4, 0xA1 ^ 0xB2 ^ 0xC3 ^ 0xD4, 0x08, 0x04, 0x00}));
  EXPECT_EQ(write(0, Bytes(16, 0)), sw::kAccessDenied);
}

TEST_F(MifareTest, FailedAuthenticationLeavesTheCardUnselected) {
  ASSERT_EQ(select(), sw::kOk);
  EXPECT_EQ(auth(0, 4, kMember), sw::kAuthFailed);
  EXPECT_EQ(card.state(), MifareClassic::State::idle);
  // Even the right key is refused until the card is selected again.
  EXPECT_EQ(auth(0, 4, kTransport), sw::kNotSelected);
  ASSERT_EQ(select(), sw::kOk);
  EXPECT_EQ(auth(0, 4, kTransport), sw::kOk);
}

TEST_F(MifareTest, OperationsStayInsideTheAuthenticatedSector) {
  EXPECT_EQ(read(4).status, sw::kNotSelected);
  ASSERT_EQ(select(), sw::kOk);
  EXPECT_EQ(read(4).status, sw::kNotAuthenticated);
  ASSERT_EQ(select(), sw::kOk);
  ASSERT_EQ(auth(0, 5, kTransport), sw::kOk);
  EXPECT_EQ(read(7).status, sw::kOk);
  EXPECT_EQ(read(8).status, sw::kNotAuthenticated);  // sector 2
  EXPECT_EQ(card.state(), MifareClassic::State::idle);
  ASSERT_EQ(select(), sw::kOk);
  EXPECT_EQ(auth(0, 64, kTransport), sw::kBadAddress);  // a 1K card ends at block 63
}

TEST_F(MifareTest, SectorWithMemberKeyAnswersOnlyToIt) {
  ASSERT_EQ(select(), sw::kOk);
  ASSERT_EQ(auth(0, 7, kTransport), sw::kOk);
  ASSERT_EQ(write(7, trailer(kMember, {0, 0, 0, 1}, kTransport)), sw::kOk);
  ASSERT_EQ(select(), sw::kOk);
  EXPECT_EQ(auth(0, 4, kTransport), sw::kAuthFailed);
  ASSERT_EQ(select(), sw::kOk);
  EXPECT_EQ(auth(0, 4, kMember), sw::kOk);
  EXPECT_EQ(read(4).status, sw::kOk);
}

TEST_F(MifareTest, KeyBOnlyDataAccess) {
  const Bytes kb = {1, 2, 3, 4, 5, 6};
  // Data blocks 011 (read/write with B), trailer 011 (keys by B).
  ASSERT_EQ(select(), sw::kOk);
  ASSERT_EQ(auth(0, 11, kTransport), sw::kOk);
  ASSERT_EQ(write(11, trailer(kTransport, {3, 3, 3, 3}, kb)), sw::kOk);

  ASSERT_EQ(select(), sw::kOk);
  ASSERT_EQ(auth(0, 8, kTransport), sw::kOk);    // key A still authenticates...
  EXPECT_EQ(read(8).status, sw::kAccessDenied);  // ...but opens nothing
  ASSERT_EQ(select(), sw::kOk);
  ASSERT_EQ(auth(1, 8, kb), sw::kOk);
  EXPECT_EQ(write(8, Bytes(16, 0x5A)), sw::kOk);
  EXPECT_EQ(read(8).data, Bytes(16, 0x5A));
  // Key B is not readable in this configuration.
  EXPECT_EQ(read(11).data, cat({Bytes(6, 0), {0x0F, 0x00, 0xFF, 0x69}, Bytes(6, 0)}));
}

TEST_F(MifareTest, KeyBThatCanBeReadOpensNothing) {
  // Transport configuration: key B is readable data, so authenticating with it grants no access.
  ASSERT_EQ(select(), sw::kOk);
  ASSERT_EQ(auth(1, 4, kTransport), sw::kOk);
  EXPECT_EQ(read(4).status, sw::kAccessDenied);
}

TEST_F(MifareTest, MalformedAccessBitsBlockTheSectorForGood) {
  ASSERT_EQ(select(), sw::kOk);
  ASSERT_EQ(auth(0, 15, kTransport), sw::kOk);
  ASSERT_EQ(write(15, cat({kTransport, {0x00, 0x00, 0x00, 0x69}, kTransport})), sw::kOk);
  EXPECT_EQ(read(12).status, sw::kAccessDenied);  // already within this session
  for (uint8_t key : {0, 1}) {
    ASSERT_EQ(select(), sw::kOk);
    EXPECT_EQ(auth(key, 12, kTransport), sw::kAuthFailed);
  }
}

TEST_F(MifareTest, ReadOnlyTrailerKeepsItsKeys) {
  ASSERT_EQ(select(), sw::kOk);
  ASSERT_EQ(auth(0, 19, kTransport), sw::kOk);
  ASSERT_EQ(write(19, trailer(kTransport, {2, 2, 2, 6}, kTransport)), sw::kOk);  // 110: nothing writable
  ASSERT_EQ(select(), sw::kOk);
  ASSERT_EQ(auth(0, 19, kTransport), sw::kOk);
  EXPECT_EQ(write(19, trailer(kMember, {0, 0, 0, 1}, kMember)), sw::kAccessDenied);
  ASSERT_EQ(select(), sw::kOk);
  ASSERT_EQ(auth(0, 16, kTransport), sw::kOk);            // the keys are unchanged
  EXPECT_EQ(write(16, Bytes(16, 1)), sw::kAccessDenied);  // data group 010 is read-only
}

class MifareValueTest : public MifareTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(select(), sw::kOk);
    ASSERT_EQ(auth(0, 8, kTransport), sw::kOk);
    auto v = MifareClassic::value_block(100, 8);
    ASSERT_EQ(write(8, Bytes(v.begin(), v.end())), sw::kOk);
  }
  uint16_t op(uint8_t cmd, uint8_t block, uint32_t amount) {
    return card
        .execute(
            cmd, 0,
            Bytes{block, uint8_t(amount), uint8_t(amount >> 8), uint8_t(amount >> 16), uint8_t(amount >> 24)})
        .status;
  }
  uint16_t restore(uint8_t block) { return card.execute(0x4A, 0, Bytes{block}).status; }
  uint16_t transfer(uint8_t block) { return card.execute(0x4B, 0, Bytes{block}).status; }
  uint32_t value(uint8_t block) {
    auto b = read(block).data;
    EXPECT_TRUE(MifareClassic::is_value_block(std::span<const uint8_t, 16>(b.data(), 16)));
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }
};

TEST_F(MifareValueTest, RegisterArithmeticLandsOnlyOnTransfer) {
  EXPECT_EQ(op(0x48, 8, 25), sw::kOk);
  EXPECT_EQ(value(8), 100u);  // nothing written yet
  EXPECT_EQ(transfer(8), sw::kOk);
  EXPECT_EQ(value(8), 125u);
  EXPECT_EQ(op(0x49, 8, 125), sw::kOk);
  EXPECT_EQ(transfer(9), sw::kOk);  // into another block of the sector
  EXPECT_EQ(value(9), 0u);
  EXPECT_EQ(read(9).data[12], 8);  // address byte kept from the source
  EXPECT_EQ(restore(8), sw::kOk);
  EXPECT_EQ(transfer(10), sw::kOk);
  EXPECT_EQ(value(10), 125u);
}

TEST_F(MifareValueTest, CardChecksTheValueFormat) {
  Bytes broken = read(8).data;
  broken[4] ^= 0x01;  // complement no longer matches
  ASSERT_EQ(write(9, broken), sw::kOk);
  EXPECT_EQ(op(0x48, 9, 1), sw::kValueFormat);
  EXPECT_EQ(card.state(), MifareClassic::State::idle);
  ASSERT_EQ(select(), sw::kOk);
  ASSERT_EQ(auth(0, 8, kTransport), sw::kOk);
  EXPECT_EQ(restore(10), sw::kValueFormat);  // all zeros is no value block either
}

TEST_F(MifareValueTest, TransferNeedsALoadedRegister) {
  EXPECT_EQ(transfer(8), sw::kNoValueLoaded);
  ASSERT_EQ(select(), sw::kOk);
  ASSERT_EQ(auth(0, 8, kTransport), sw::kOk);
  EXPECT_EQ(op(0x48, 8, 1), sw::kOk);
  EXPECT_EQ(transfer(8), sw::kOk);
  EXPECT_EQ(transfer(8), sw::kNoValueLoaded);  // used up
}

TEST_F(MifareValueTest, DecrementOnlyBlockRefusesIncrementAndWrite) {
  ASSERT_EQ(write(11, trailer(kTransport, {1, 0, 0, 1}, kTransport)), sw::kOk);  // block 8: 001
  ASSERT_EQ(select(), sw::kOk);
  ASSERT_EQ(auth(0, 8, kTransport), sw::kOk);
  EXPECT_EQ(op(0x49, 8, 40), sw::kOk);
  EXPECT_EQ(transfer(8), sw::kOk);
  EXPECT_EQ(value(8), 60u);
  EXPECT_EQ(op(0x48, 8, 1), sw::kAccessDenied);
  ASSERT_EQ(select(), sw::kOk);
  ASSERT_EQ(auth(0, 8, kTransport), sw::kOk);
  EXPECT_EQ(write(8, Bytes(16, 0)), sw::kAccessDenied);
}

TEST_F(MifareTest, HaltedCardAnswersOnlyAWakeUp) {
  ASSERT_EQ(select(), sw::kOk);
  EXPECT_EQ(card.execute(0x45, 0, {}).status, sw::kOk);
  EXPECT_EQ(card.select(0).status, sw::kNoCard);
  EXPECT_EQ(card.select(1).status, sw::kOk);  // wake-up of all cards
  card.execute(0x45, 0, {});
  card.field_reset();
  EXPECT_EQ(card.select(0).status, sw::kOk);
}

// MF1S50yyX/MF1S70yyX 8.6.2.1: the value is a signed 4-byte number in two's
// complement. The operand's sign bit is ignored and a result outside the
// signed range is refused (NAK), nothing loaded into the register.
TEST_F(MifareValueTest, ValueStaysInsideTheSignedRange) {
  struct Case {
    const char *name;
    uint32_t start;
    uint8_t cmd;
    uint32_t amount;
    uint16_t status;
    uint32_t result;
  };
  const Case cases[] = {
      {"increment to the largest", 0x7FFFFFFE, 0x48, 1, sw::kOk, 0x7FFFFFFF},
      {"increment past it", 0x7FFFFFFF, 0x48, 1, sw::kValueRange, 0},
      {"negative plus one", 0xFFFFFFFF, 0x48, 1, sw::kOk, 0},
      {"decrement below zero", 5, 0x49, 6, sw::kOk, 0xFFFFFFFF},
      {"decrement to the smallest", 0x80000001, 0x49, 1, sw::kOk, 0x80000000},
      {"decrement past it", 0x80000000, 0x49, 1, sw::kValueRange, 0},
      {"operand sign bit ignored", 10, 0x48, 0x80000005, sw::kOk, 15},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(select(), sw::kOk);
    ASSERT_EQ(auth(0, 8, kTransport), sw::kOk);
    auto v = MifareClassic::value_block(c.start, 8);
    ASSERT_EQ(write(8, Bytes(v.begin(), v.end())), sw::kOk);
    EXPECT_EQ(op(c.cmd, 8, c.amount), c.status);
    if (c.status != sw::kOk) {
      EXPECT_EQ(card.state(), MifareClassic::State::idle);  // a NAK, as for any refusal
      continue;
    }
    ASSERT_EQ(transfer(8), sw::kOk);
    EXPECT_EQ(value(8), c.result);
  }
}

TEST_F(MifareTest, RefusalAfterAWakeUpSendsTheCardBackToHalt) {
  // ISO/IEC 14443-3 6.3: a card woken from HALT (READY*, ACTIVE*) returns to
  // HALT on an error, so only another wake-up finds it.
  const struct {
    const char *name;
    std::function<uint16_t(MifareTest &)> fail;
    uint16_t status;
  } cases[] = {
      {"wrong key", [](MifareTest &t) { return t.auth(0, 4, Bytes(6, 0)); }, sw::kAuthFailed},
      {"block of another sector",
       [](MifareTest &t) {
         EXPECT_EQ(t.auth(0, 4, kTransport), sw::kOk);
         return t.read(8).status;
       },
       sw::kNotAuthenticated},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    card.field_reset();
    ASSERT_EQ(select(), sw::kOk);
    ASSERT_EQ(card.execute(0x45, 0, {}).status, sw::kOk);
    ASSERT_EQ(card.select(1).status, sw::kOk);
    EXPECT_EQ(c.fail(*this), c.status);
    EXPECT_EQ(card.state(), MifareClassic::State::halted);
    EXPECT_EQ(card.select(0).status, sw::kNoCard);
    EXPECT_EQ(card.select(1).status, sw::kOk);
  }
  // Without the halt before, the same refusal leaves it idle: a request finds it.
  card.field_reset();
  ASSERT_EQ(select(), sw::kOk);
  EXPECT_EQ(auth(0, 4, Bytes(6, 0)), sw::kAuthFailed);
  EXPECT_EQ(select(), sw::kOk);
}

TEST_F(MifareTest, BlockOutsideTheCardDropsTheAuthentication) {
  ASSERT_EQ(select(), sw::kOk);
  ASSERT_EQ(auth(0, 4, kTransport), sw::kOk);
  EXPECT_EQ(read(64).status, sw::kBadAddress);  // a 1K card has blocks 0-63
  EXPECT_EQ(card.state(), MifareClassic::State::idle);
  EXPECT_EQ(read(4).status, sw::kNotSelected);  // the sector must be opened again
}

// MF1S70yyX 8.7: in sectors 32-39 access group 0 covers blocks 0-4,
// group 1 blocks 5-9, group 2 blocks 10-14 of the sector; block 15 is the trailer.
TEST(MifareLayout, FourKLargeSectorsGroupBlocksByFive) {
  MifareClassic big(MifareClassic::Size::k4K, {1, 2, 3, 4});
  const uint8_t first = 128 + 2 * 16;  // sector 34
  // Group 0 transport (000), group 1 read-only (010), group 2 blocked (111), trailer 001.
  const auto ac = MifareClassic::access_bytes({0, 2, 7, 1});
  Bytes t(16, 0xFF);
  t[6] = ac[0], t[7] = ac[1], t[8] = ac[2], t[9] = 0x69;
  big.set_block(first + 15, std::span<const uint8_t, 16>(t.data(), 16));
  for (int offset = 0; offset < 15; ++offset) {
    SCOPED_TRACE(offset);
    ASSERT_EQ(big.select(0).status, sw::kOk);
    ASSERT_EQ(big.execute(0x5F, 0, Bytes{0, first, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}).status, sw::kOk);
    const uint8_t b = static_cast<uint8_t>(first + offset);
    const uint16_t read = big.execute(0x46, 0, Bytes{b}).status;
    EXPECT_EQ(read, offset < 10 ? sw::kOk : sw::kAccessDenied);
    if (read != sw::kOk) continue;
    const uint16_t write = big.execute(0x47, 0, cat({{b}, Bytes(16, 1)})).status;
    EXPECT_EQ(write, offset < 5 ? sw::kOk : sw::kAccessDenied);
  }
}

TEST(MifareLayout, FourKSectorsAndImages) {
  MifareClassic big(MifareClassic::Size::k4K, {1, 2, 3, 4});
  EXPECT_EQ(big.blocks(), 256);
  EXPECT_EQ(MifareClassic::sector_of(128), 32);
  EXPECT_EQ(MifareClassic::trailer_of(39), 255);
  ASSERT_EQ(big.select(0).status, sw::kOk);
  ASSERT_EQ(big.execute(0x5F, 0, Bytes{0, 200, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}).status, sw::kOk);
  EXPECT_EQ(big.execute(0x47, 0, cat({{206}, Bytes(16, 7)})).status, sw::kOk);  // sector 36: 192-207
  EXPECT_EQ(big.execute(0x46, 0, Bytes{208}).status, sw::kNotAuthenticated);    // sector 37

  MifareClassic copy(MifareClassic::Size::k4K, {9, 9, 9, 9});
  ASSERT_TRUE(copy.load_image(big.save_image()));
  EXPECT_EQ(copy.uid(), (std::array<uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(Bytes(copy.block(206).begin(), copy.block(206).end()), Bytes(16, 7));
  EXPECT_FALSE(copy.load_image(Bytes(1024, 0)));  // a 1K image does not fit a 4K card
}

TEST(MifareReader, FieldCommandsGoThroughTheReader) {
  vexsim::VirtualReader r;
  EXPECT_EQ(r.execute(Bytes{0xC1, 0x40, 0x00, 0x00}).payload, (Bytes{0x01, 0x01, 0x00}));  // no card
  r.place_rf(std::make_unique<MifareClassic>(MifareClassic::Size::k1K, std::array<uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(r.execute(Bytes{0xC1, 0x40, 0x00, 0x00}).payload, (Bytes{0, 0, 0, 1, 2, 3, 4}));
  EXPECT_EQ(r.execute(Bytes{0xC1, 0x30, 0x00, 0x00}).payload, (Bytes{0x01, 0x0C, 0x00}));  // not a CPU card
  // C1 32 (CloseCard) resets the field: the card must be selected again.
  EXPECT_EQ(r.execute(Bytes{0xC1, 0x32, 0x00}).payload, (Bytes{0, 0, 0}));
  EXPECT_EQ(r.execute(cat({{0xC1, 0x5F, 0x00, 0x00, 0x04}, kTransport})).payload, (Bytes{0x01, 0x03, 0x00}));
}

}  // namespace
