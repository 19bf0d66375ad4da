// The PC/SC driver's parts that need no pcscd: contactless ATRs, the
// storage-card commands over a scripted card, and the device names pcscd
// passes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hex_bytes.h"
#include "pcsc/atr.h"
#include "pcsc/device_name.h"
#include "pcsc/storage_commands.h"
#include "vexdrv.h"

namespace {

using vexa_pcsc::Bytes;

using vexa_test::Hex;
using vexa_test::ToHex;

// Checks how card data and names are turned into PC/SC terms. ATR builders are compared byte for
// byte. storage_command gets an APDU, the UID, the historical bytes, the key slots and a card
// pointer, and its response, card_gone and link_failed are compared with tables, while
// ScriptedCard answers with preset statuses. The key slots belong to the caller, so a key loaded
// by one call is still there after it. Device names are parsed into a USB flag, a path and a rate.
TEST(PcscAtr, StorageCardsCarryTheRegisteredIdentifierAndTheirName) {
  EXPECT_EQ(ToHex(vexa_pcsc::storage_card_atr(vexa_pcsc::StorageCardName::kMifare1K)),
            "3B8F8001804F0CA0000003060300010000000"
            "06A");
  EXPECT_EQ(ToHex(vexa_pcsc::storage_card_atr(vexa_pcsc::StorageCardName::kMifare4K)),
            "3B8F8001804F0CA00000030603000200000000"
            "69");
}

TEST(PcscAtr, IsoCardsShowTheHistoricalBytesOfTheirAts) {
  struct Case {
    const char *ats, *atr;
  };
  // T0's high nibble tells which interface bytes come before the historical ones: 0x75 has three,
  // so 77 81 02 are skipped and 80 is left; 0x18 has one. In the ATR the count of historical bytes
  // goes into the second byte, and the XOR of what follows 3B closes it: 81^80^01^80 = 80, the
  // last byte of the first row.
  const Case cases[] = {
      {"75 77 81 02 80", "3B8180018080"},        // TA, TB, TC, then one historical byte
      {"06 75 77 81 02 80", "3B8180018080"},     // the same with its length byte TL
      {"18 80 41 42 43", "3B83800141424342"},    // TA only
      {"00 56 45 58 41", "3B848001564558410F"},  // no interface bytes
      {"70 11", ""},                             // T0 promises three bytes: malformed
      {"", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ats);
    const Bytes hist = vexa_pcsc::ats_historical_bytes(Hex(c.ats));
    // An empty expected ATR marks an ATS without usable historical bytes, so the row ends before
    // an ATR is built.
    if (!*c.atr) {
      EXPECT_TRUE(hist.empty());
      continue;
    }
    EXPECT_EQ(ToHex(vexa_pcsc::iso14443_4_atr(hist)), c.atr);
  }
  // At most 15 historical bytes fit T0's count.
  const Bytes atr = vexa_pcsc::iso14443_4_atr(Bytes(20, 0x41));
  // Four bytes precede the historical ones (3B, T0, 80, 01), then come 15 of the 20 given, then
  // the check byte.
  ASSERT_EQ(atr.size(), 4u + 15u + 1u);
  EXPECT_EQ(atr[1], 0x8F);
  // The check byte brings the XOR from T0 to the end to zero; 3B at index 0 is not part of it.
  uint8_t tck = 0;
  for (size_t i = 1; i < atr.size(); ++i) tck ^= atr[i];
  EXPECT_EQ(tck, 0);
}

// A card that answers from a script of statuses and counts what it was asked.
class ScriptedCard final : public vexa_pcsc::MifareAccess {
 public:
  // Shared by authenticate, read and write, so one value scripts whichever of them the command
  // reaches. The reselect has its own status so that it can fail separately.
  int16_t next = RS_OK;
  int16_t reselect_status = RS_OK;
  int reselects = 0, writes = 0;
  int16_t authenticate(uint8_t, uint8_t, const vexa_pcsc::MifareKey &) override { return next; }
  int16_t read(uint8_t block, std::span<uint8_t, 16> data) override {
    // Putting the block number into the data lets a test see which block was asked for; the other
    // 15 bytes stay as the caller had them.
    data[0] = block;
    return next;
  }
  int16_t write(uint8_t, std::span<const uint8_t, 16>) override {
    ++writes;
    return next;
  }
  int16_t reselect() override {
    ++reselects;
    return reselect_status;
  }
};

// The driver's calls return a reader's status word negated, so 0x0104 is scripted as -260.
constexpr int16_t Word(uint16_t w) {
  return static_cast<int16_t>(-static_cast<int32_t>(w));
}

TEST(PcscStorageCommands, ParametersAndLengthsRefusedBeforeTheCardIsAsked) {
  struct Case {
    const char *apdu, *response;
  };
  const Case cases[] = {
      {"FF CA 00 00 02", "6C04"},  // the UID has 4 bytes
      {"FF CA 01 00 00", "6A81"},  // a storage card has no ATS
      {"FF CA 00 01 00", "6A81"},
      {"FF 82 80 00 06 FF FF FF FF FF FF", "6983"},  // reader keys
      {"FF 82 40 00 06 FF FF FF FF FF FF", "6985"},  // secured transmission
      {"FF 82 20 00 06 FF FF FF FF FF FF", "6987"},  // non-volatile memory
      {"FF 82 00 02 06 FF FF FF FF FF FF", "6988"},  // key number
      {"FF 82 00 00 05 FF FF FF FF FF", "6989"},     // key length
      {"FF 86 00 00 05 01 00 04 60 01", "6988"},     // nothing loaded under key number 1
      {"FF 86 00 00 05 02 00 04 60 00", "6A81"},     // unknown version of the data
      {"FF 86 00 00 04 01 00 04 60", "6700"},
      {"FF 88 00 04 60", "6700"},
      {"FF B0 00 04 08", "6C10"},  // a block is 16 bytes
      {"FF B0 01 00 10", "6A82"},  // beyond block 255
      {"FF D6 00 04 08 00 00 00 00 00 00 00 00", "6700"},
      {"FF 84 00 00 08", "6D00"},
      {"80 B0 00 04 10", "6E00"},
      {"FF CA 00", "6700"},
  };
  vexa_pcsc::KeySlots keys;
  keys.keys[0] = vexa_pcsc::MifareKey{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const Bytes uid = Hex("11 22 33 44");
  for (const Case &c : cases) {
    ScriptedCard card;
    const auto r = vexa_pcsc::storage_command(Hex(c.apdu), uid, {}, keys, &card);
    EXPECT_EQ(ToHex(r.response), c.response) << c.apdu;
    EXPECT_EQ(card.writes, 0) << c.apdu;
  }
}

TEST(PcscStorageCommands, CardAnswersBecomeStatusWordsAndARefusalReselects) {
  struct Case {
    const char *apdu;
    int16_t status;
    const char *response;
    int reselects;
    bool gone, link;
  };
  const char *auth = "FF 86 00 00 05 01 00 04 60 00";
  const char *read = "FF B0 00 07 10";
  // Failures fall into four groups. Refusals (0104, 0105, 0106, 0109) get a status word and one
  // reselect; 0101 and 0103 give 6400 and set card_gone without a reselect; the two RS_ codes
  // leave the response empty and set link_failed; 010C becomes 6F00 and sets neither flag.
  const Case cases[] = {
      {auth, RS_OK, "9000", 0, false, false},
      {"FF 88 00 04 61 00", RS_OK, "9000", 0, false, false},  // the older authenticate
      {read, RS_OK, "070000000000000000000000000000009000", 0, false, false},
      {auth, Word(0x0104), "6300", 1, false, false},  // wrong key
      {read, Word(0x0105), "6982", 1, false, false},  // not authenticated
      {read, Word(0x0106), "6986", 1, false, false},  // access bits refuse
      {read, Word(0x0109), "6A82", 1, false, false},  // outside the card
      {read, Word(0x0101), "6400", 0, true, false},   // no card
      {read, Word(0x0103), "6400", 0, true, false},
      {read, RS_NO_START_BYTE, "", 0, false, true},  // the reader is gone: no status word
      {auth, RS_SERIAL_READ_FAILED, "", 0, false, true},
      {read, Word(0x010C), "6F00", 0, false, false},
  };
  vexa_pcsc::KeySlots keys;
  // Without a key in slot 0 the authenticate rows would end in 6988 and not reach the card.
  keys.keys[0] = vexa_pcsc::MifareKey{};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.apdu) + " " + std::to_string(c.status));
    ScriptedCard card;
    card.next = c.status;
    const auto r = vexa_pcsc::storage_command(Hex(c.apdu), Hex("11223344"), {}, keys, &card);
    EXPECT_EQ(ToHex(r.response), c.response);
    EXPECT_EQ(card.reselects, c.reselects);
    EXPECT_EQ(r.card_gone, c.gone);
    EXPECT_EQ(r.link_failed, c.link);
  }
  // A refused card that cannot be selected again has left the field.
  ScriptedCard card;
  // In the table 0x0104 alone leaves card_gone false; here the 0x0101 from the reselect after it
  // sets the flag.
  card.next = Word(0x0104);
  card.reselect_status = Word(0x0101);
  EXPECT_TRUE(vexa_pcsc::storage_command(Hex(auth), Hex("11223344"), {}, keys, &card).card_gone);
}

TEST(PcscStorageCommands, KeysLoadIntoVolatileSlotsAndIsoCardsTakeOnlyGetData) {
  vexa_pcsc::KeySlots keys;
  ScriptedCard card;
  EXPECT_EQ(
      ToHex(
          vexa_pcsc::storage_command(Hex("FF 82 00 01 06 A0 A1 A2 A3 A4 A5"), {}, {}, keys, &card).response),
      "9000");
  ASSERT_TRUE(keys.keys[1]);
  EXPECT_EQ(ToHex(Bytes(keys.keys[1]->begin(), keys.keys[1]->end())), "A0A1A2A3A4A5");
  EXPECT_EQ(
      ToHex(
          vexa_pcsc::storage_command(Hex("FF 82 00 02 06 A0 A1 A2 A3 A4 A5"), {}, {}, keys, &card).response),
      "6988");
  EXPECT_EQ(
      ToHex(
          vexa_pcsc::storage_command(Hex("FF 82 20 00 06 A0 A1 A2 A3 A4 A5"), {}, {}, keys, &card).response),
      "6987");

  const Bytes hist = Hex("80 31");
  EXPECT_EQ(
      ToHex(vexa_pcsc::storage_command(Hex("FF CA 01 00 00"), Hex("01020304"), hist, keys, nullptr).response),
      "80319000");
  EXPECT_EQ(
      ToHex(vexa_pcsc::storage_command(Hex("FF CA 00 00 04"), Hex("01020304"), hist, keys, nullptr).response),
      "010203049000");
  EXPECT_EQ(
      ToHex(vexa_pcsc::storage_command(Hex("FF B0 00 04 10"), Hex("01020304"), hist, keys, nullptr).response),
      "6D00");
}

TEST(PcscDeviceName, SerialPathsWithARateAndTheFourUsbIds) {
  struct Case {
    const char *name;
    bool ok, usb;
    const char *path;
    int baud;
  };
  // USB ids match in either letter case, and text after the id is not kept. A serial path without
  // a rate gets 115200, but a colon followed by an unknown or missing rate refuses the whole name
  // instead of falling back to that default.
  const Case cases[] = {
      {"/dev/ttyUSB0", true, false, "/dev/ttyUSB0", 115200},
      {"/dev/ttyS1:9600", true, false, "/dev/ttyS1", 9600},
      {"/tmp/vexa:57600", true, false, "/tmp/vexa", 57600},
      {"/dev/ttyS1:1234", false, false, "", 0},  // no rate of the reader's
      {"/dev/ttyS1:", false, false, "", 0},
      {":9600", false, false, "", 0},
      {"", false, false, "", 0},
      {"usb:23a4/020c:libudev:0:/dev/bus/usb/001/004", true, true, "", 115200},
      {"usb:10C4/82CD", true, true, "", 115200},
      {"usb:23a4/0218", true, true, "", 115200},
      {"usb:23a4/0219:libusb-1.0:1:4:0", true, true, "", 115200},
      {"usb:23a4/0217", false, false, "", 0},  // not a Vexa reader
      {"usb:08e6/3437", false, false, "", 0},
      {"usb:23a4", false, false, "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto t = vexa_pcsc::parse_device_name(c.name);
    ASSERT_EQ(t.has_value(), c.ok);
    // A refused name has no fields, so the rest of its row is not compared.
    if (!t) continue;
    EXPECT_EQ(t->usb, c.usb);
    EXPECT_EQ(t->path, c.path);
    EXPECT_EQ(t->baud, c.baud);
  }
}

}  // namespace
