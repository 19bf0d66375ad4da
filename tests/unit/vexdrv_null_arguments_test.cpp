// Every export refuses a null buffer with the argument status before a byte
// goes to the reader: a caller's mistake must not become a crash or a card
// operation whose result is lost.
#include <gtest/gtest.h>

#include <functional>

#include "cards/rf_cpu_card.h"
#include "recording_reader.h"
#include "vexdrv.h"

using vexa_test::RecordingReader;

namespace {

// Calls exported functions with one null pointer per row and expects the argument status with
// nothing sent. Each row wraps its call in a function that takes the reader handle, so a single
// loop can check them all against a fresh recording reader. Two further tests cover what a refusal
// does to state outside the call: the caller's length byte is cleared, while the answer-to-select
// bytes remembered by the library stay as they were.
struct NullCase {
  const char *name;
  std::function<int16_t(int32_t)> call;
};

TEST(NullArguments, RefusedBeforeAnythingIsSent) {
  // The rows share these buffers and capture them by reference. They are large enough for a reply,
  // in case a call should go through against expectation.
  uint8_t buf[1000] = {};
  // Holds 32 valid hex digits, so a row that passes it as input cannot be refused because of the
  // text; the null pointer is the only thing wrong.
  char text[1000] = "00112233445566778899AABBCCDDEEFF";
  uint8_t len8 = 0;
  uint16_t len16 = 0;
  // Functions with several pointers get one row for each pointer tested, with usable buffers in
  // the other places. That way a check on one pointer cannot hide a missing check on another. Rows
  // that ignore the handle call functions that do not talk to a reader.
  const NullCase cases[] = {
      {"rf_card snr", [&](int32_t h) { return rf_card(h, 0, nullptr); }},
      {"rf_authentication_key key", [&](int32_t h) { return rf_authentication_key(h, 0, 4, nullptr); }},
      {"rf_read data", [&](int32_t h) { return rf_read(h, 4, nullptr); }},
      {"rf_write data", [&](int32_t h) { return rf_write(h, 4, nullptr); }},
      {"rf_read_hex text", [&](int32_t h) { return rf_read_hex(h, 4, nullptr); }},
      {"rf_write_hex text", [&](int32_t h) { return rf_write_hex(h, 4, nullptr); }},
      {"rf_readval value", [&](int32_t h) { return rf_readval(h, 4, nullptr); }},
      {"OpenCard uid", [&](int32_t h) { return OpenCard(h, 0, nullptr, buf, &len8); }},
      {"OpenCard ats", [&](int32_t h) { return OpenCard(h, 0, buf, nullptr, &len8); }},
      {"OpenCard atrlen", [&](int32_t h) { return OpenCard(h, 0, buf, buf, nullptr); }},
      {"OpenCard_hex uid", [&](int32_t h) { return OpenCard_hex(h, 0, nullptr, text, &len8); }},
      {"OpenCard_hex ats", [&](int32_t h) { return OpenCard_hex(h, 0, text, nullptr, &len8); }},
      {"OpenCard_hex atrlen", [&](int32_t h) { return OpenCard_hex(h, 0, text, text, nullptr); }},
      {"Open_Card uid", [&](int32_t h) { return Open_Card(h, 0, nullptr); }},
      {"Reset_Card ats", [&](int32_t h) { return Reset_Card(h, nullptr, &len8); }},
      {"Reset_Card atrlen", [&](int32_t h) { return Reset_Card(h, buf, nullptr); }},
      {"ExchangePro cmd", [&](int32_t h) { return ExchangePro(h, nullptr, 5, buf, &len16); }},
      {"ExchangePro resp", [&](int32_t h) { return ExchangePro(h, buf, 5, nullptr, &len16); }},
      {"ExchangePro resplen", [&](int32_t h) { return ExchangePro(h, buf, 5, buf, nullptr); }},
      {"ExchangePro_hex cmd", [&](int32_t h) { return ExchangePro_hex(h, nullptr, text); }},
      {"ExchangePro_hex resp", [&](int32_t h) { return ExchangePro_hex(h, "0084000008", nullptr); }},
      {"zq_kb_getpin pin", [&](int32_t h) { return zq_kb_getpin(h, 1, nullptr); }},
      {"zq_kb_getenpin card", [&](int32_t h) { return zq_kb_getenpin(h, 1, nullptr, text); }},
      {"zq_kb_getenpin block", [&](int32_t h) { return zq_kb_getenpin(h, 1, "123456789012", nullptr); }},
      {"zq_kb_getenpin_nb block", [&](int32_t h) { return zq_kb_getenpin_nb(h, 1, 0, nullptr); }},
      {"main key text", [&](int32_t h) { return zq_kb_downloadmainkey(h, 0, 0, nullptr); }},
      {"work key text", [&](int32_t h) { return zq_kb_downloaduserkey(h, 0, 0, 1, nullptr); }},
      {"work key text, nb", [&](int32_t h) { return zq_kb_downloaduserkey_nb(h, 0, 0, 1, nullptr); }},
      {"pwd_decrypt data", [&](int32_t) { return pwd_decrypt(nullptr, 8, buf); }},
      {"pwd_decrypt out", [&](int32_t) { return pwd_decrypt(buf, 8, nullptr); }},
      {"ds_command_trn resp", [&](int32_t h) { return ds_command_trn(h, buf, 4, nullptr, &len16); }},
      {"Get_CARD_ID_hex text", [&](int32_t h) { return Get_CARD_ID_hex(h, nullptr); }},
      {"lcd_display_string text", [&](int32_t h) { return lcd_display_string(h, 0, 0, 4, nullptr); }},
      {"des_encrypt key", [&](int32_t) { return des_encrypt(nullptr, buf, 8, buf); }},
      {"des3_decrypt data", [&](int32_t) { return des3_decrypt(buf, nullptr, 8, buf); }},
      {"des_decrypt out", [&](int32_t) { return des_decrypt(buf, buf, 8, nullptr); }},
      {"rf_encrypt key", [&](int32_t) { return rf_encrypt(nullptr, buf, 8, buf); }},
      {"rf_decrypt out", [&](int32_t) { return rf_decrypt(buf, buf, 8, nullptr); }},
      {"hex_asc text", [&](int32_t) { return hex_asc(buf, nullptr, 4); }},
      {"hex_asc data", [&](int32_t) { return hex_asc(nullptr, text, 4); }},
      {"asc_hex data", [&](int32_t) { return asc_hex("0011", nullptr, 2); }},
      {"asc_hex text", [&](int32_t) { return asc_hex(nullptr, buf, 2); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RecordingReader r;
    // With an answer waiting, a call that did reach the reader could go on and succeed, and the
    // status check below would then expose it. The queue belongs to this row's reader, so an
    // unused answer does not reach the next row.
    r.reply_ok({0x08, 0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0x01, 0x75});  // an answer, should anything be sent
    EXPECT_EQ(c.call(r.handle()), RS_BAD_ARGUMENT);
    EXPECT_TRUE(r.payloads.empty());
  }
}

// The cleared-length promise holds for a refused buffer too: OpenCard's
// atrlen reads 0 after any failure.
TEST(NullArguments, OpenCardClearsAtrlenWhenItRefuses) {
  RecordingReader r;
  uint8_t buf[100];
  // Starts at a value other than 0, so the check can tell a cleared length from an untouched one.
  uint8_t atrlen = 0xEE;
  EXPECT_EQ(OpenCard(r.handle(), 0, nullptr, buf, &atrlen), RS_BAD_ARGUMENT);
  EXPECT_EQ(atrlen, 0);
  char text[200];
  // Set again because the first refusal already left 0 here; otherwise the second check would pass
  // without any clearing.
  atrlen = 0xEE;
  EXPECT_EQ(OpenCard_hex(r.handle(), 0, text, nullptr, &atrlen), RS_BAD_ARGUMENT);
  EXPECT_EQ(atrlen, 0);
}

// A refused Open_Card leaves what the last good one remembered for Reset_Card.
TEST(NullArguments, RefusedOpenCardKeepsTheRememberedAts) {
  // The remembered bytes belong to the library and not to a handle, so whatever an earlier test
  // left has to go first.
  vexdrv::reset_remembered_ats();
  RecordingReader r;
  uint8_t uid[100];
  // After the first byte come the UID length 04 and four UID bytes, then the length 02 and the two
  // bytes 75 77 that Reset_Card should return later.
  r.reply_ok({0x08, 0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0x02, 0x75, 0x77});
  ASSERT_EQ(Open_Card(r.handle(), 0, uid), RS_OK);
  // The refusal has to come before the remembered bytes are touched. If they were cleared first,
  // Reset_Card below could no longer return 75 77.
  EXPECT_EQ(Open_Card(r.handle(), 0, nullptr), RS_BAD_ARGUMENT);
  uint8_t ats[100];
  uint8_t atrlen = 0;
  ASSERT_EQ(Reset_Card(r.handle(), ats, &atrlen), RS_OK);
  EXPECT_EQ(atrlen, 2);
  EXPECT_EQ(ats[0], 0x75);
  EXPECT_EQ(ats[1], 0x77);
  // Only the good Open_Card reached the reader. The refused call sent nothing, and Reset_Card
  // answered from the remembered bytes alone.
  EXPECT_EQ(r.payloads.size(), 1u);
}

}  // namespace
