#include "pcsc/storage_commands.h"

#include <algorithm>

#include "vexdrv.h"
#include "vexdrv_reader_words.h"

namespace vexa_pcsc {
namespace {

namespace rw = vexdrv::reader_words;
constexpr int16_t kNoCard = rw::as_status(rw::kNoCard);
constexpr int16_t kNotSelected = rw::as_status(rw::kNotSelected);
constexpr int16_t kAuthFailed = rw::as_status(rw::kAuthFailed);
constexpr int16_t kNotAuthenticated = rw::as_status(rw::kNotAuthenticated);
constexpr int16_t kAccessDenied = rw::as_status(rw::kAccessDenied);
constexpr int16_t kBadAddress = rw::as_status(rw::kBadAddress);

// Appends the word after the data, high byte first: 0x6A82 adds 6A, then 82.
StorageCommandResult with_sw(uint16_t word, Bytes data = {}) {
  data.push_back(static_cast<uint8_t>(word >> 8));
  data.push_back(static_cast<uint8_t>(word & 0xFF));
  return {std::move(data), false, false};
}

// A failed card operation as its status word. The library's own codes for
// a lost link (timeouts, I/O) have no status word: they fail the transmission.
StorageCommandResult card_failure(int16_t st, uint16_t refused, MifareAccess &card) {
  StorageCommandResult r;
  switch (st) {
    case kAuthFailed:
    case kNotAuthenticated:
    case kAccessDenied:
    case kBadAddress: {
      r = with_sw(st == kAuthFailed         ? sw::kNoInformation
                  : st == kNotAuthenticated ? sw::kSecurityNotSatisfied
                  : st == kAccessDenied     ? refused
                                            : sw::kBlockDoesNotExist);
      // The card answered with a refusal and went back to idle; select it
      // again so that the next command (another key, say) finds it.
      const int16_t again = card.reselect();
      if (again == kNoCard) r.card_gone = true;
      return r;
    }
    case kNoCard:
    case kNotSelected:
      r = with_sw(sw::kNoCard);
      r.card_gone = true;
      return r;
    default:
      if (vexdrv::is_link_failure(st)) return {{}, true, false};
      return with_sw(sw::kNoPreciseDiagnosis);
  }
}

StorageCommandResult get_data(std::span<const uint8_t> apdu, std::span<const uint8_t> uid,
                              std::span<const uint8_t> historical) {
  if (apdu[3] != 0x00) return with_sw(sw::kFunctionNotSupported);
  std::span<const uint8_t> what;
  if (apdu[2] == 0x00)
    what = uid;
  else if (apdu[2] == 0x01 && !historical.empty())
    what = historical;
  else
    return with_sw(sw::kFunctionNotSupported);
  // A missing or zero Le asks for everything. For a 4-byte uid, Le 2 is refused with 4 ORed into
  // kWrongLe, while Le 8 is accepted and gets the 4 bytes.
  const size_t le = apdu.size() >= 5 ? apdu[4] : 0;
  if (le != 0 && le < what.size()) return with_sw(static_cast<uint16_t>(sw::kWrongLe | what.size()));
  return with_sw(sw::kOk, Bytes(what.begin(), what.end()));
}

StorageCommandResult load_key(std::span<const uint8_t> apdu, KeySlots &keys) {
  const uint8_t structure = apdu[2], number = apdu[3];
  // The highest set bit decides the answer: 0xC0 gives kReaderKeyNotSupported.
  if (structure & 0x80) return with_sw(sw::kReaderKeyNotSupported);
  if (structure & 0x40) return with_sw(sw::kSecuredNotSupported);
  if (structure & 0x20) return with_sw(sw::kNonVolatileNotAvailable);
  if (number >= KeySlots::kCount) return with_sw(sw::kKeyNumberNotValid);
  // Header 4, length byte 1 and key 6 make 11 bytes, which the copy below relies on.
  if (apdu.size() != 11 || apdu[4] != 6) return with_sw(sw::kKeyLengthNotCorrect);
  MifareKey key;
  std::copy_n(apdu.begin() + 5, 6, key.begin());
  // Replaces an earlier key under this number. The card is not asked, so a wrong key shows only at
  // authentication.
  keys.keys[number] = key;
  return with_sw(sw::kOk);
}

StorageCommandResult authenticate(uint8_t block, uint8_t key_type, uint8_t number, KeySlots &keys,
                                  MifareAccess &card) {
  if (key_type != 0x60 && key_type != 0x61) return with_sw(sw::kCommandNotAllowed);  // key type not known
  // The range test must precede the indexing, and an empty slot must be refused before the key is
  // dereferenced below.
  if (number >= KeySlots::kCount || !keys.keys[number]) return with_sw(sw::kAuthKeyNumberNotValid);
  const int16_t st = card.authenticate(key_type == 0x61 ? 1 : 0, block, *keys.keys[number]);
  if (st != RS_OK) return card_failure(st, sw::kCommandNotAllowed, card);
  return with_sw(sw::kOk);
}

}  // namespace

StorageCommandResult storage_command(std::span<const uint8_t> apdu, std::span<const uint8_t> uid,
                                     std::span<const uint8_t> ats_historical, KeySlots &keys,
                                     MifareAccess *card) {
  // The helpers read apdu[2] and apdu[3] without a check of their own and depend on this one.
  if (apdu.size() < 4) return with_sw(sw::kWrongLength);
  if (apdu[0] != 0xFF) return with_sw(sw::kClaNotSupported);
  const uint8_t ins = apdu[1];
  if (ins == 0xCA) return get_data(apdu, uid, ats_historical);
  // Get data comes before this test because it needs only the uid and historical bytes. The
  // commands below, load key included, are refused without a card.
  if (!card) return with_sw(sw::kInsNotSupported);
  switch (ins) {
    case 0x82:
      return load_key(apdu, keys);
    case 0x86:  // general authenticate: 05 | 01 00 block type number
      if (apdu.size() != 10 || apdu[4] != 5) return with_sw(sw::kWrongLength);
      if (apdu[5] != 0x01 || apdu[6] != 0x00) return with_sw(sw::kFunctionNotSupported);
      return authenticate(apdu[7], apdu[8], apdu[9], keys, *card);
    case 0x88:  // the older authenticate: P2 block, then key type and key number
      if (apdu.size() != 6) return with_sw(sw::kWrongLength);
      return authenticate(apdu[3], apdu[4], apdu[5], keys, *card);
    case 0xB0: {
      // The block number is apdu[3] alone, 0 to 255, so a nonzero high byte names no block.
      if (apdu[2] != 0x00) return with_sw(sw::kBlockDoesNotExist);
      // A bare 4-byte header counts as Le 0 and reads the full block; Le 4 is refused with 16 ORed
      // into kWrongLe.
      const size_t le = apdu.size() >= 5 ? apdu[4] : 0;
      if (apdu.size() > 5) return with_sw(sw::kWrongLength);
      if (le != 0 && le != 16) return with_sw(static_cast<uint16_t>(sw::kWrongLe | 16));
      std::array<uint8_t, 16> data{};
      const int16_t st = card->read(apdu[3], data);
      if (st != RS_OK) return card_failure(st, sw::kCommandNotAllowed, *card);
      return with_sw(sw::kOk, Bytes(data.begin(), data.end()));
    }
    case 0xD6: {
      if (apdu[2] != 0x00) return with_sw(sw::kBlockDoesNotExist);
      // Only a whole block can be written: 5 bytes before the data and 16 of data make 21.
      if (apdu.size() != 21 || apdu[4] != 16) return with_sw(sw::kWrongLength);
      std::array<uint8_t, 16> data;
      std::copy_n(apdu.begin() + 5, 16, data.begin());
      const int16_t st = card->write(apdu[3], data);
      if (st != RS_OK) return card_failure(st, sw::kCommandNotAllowed, *card);
      return with_sw(sw::kOk);
    }
    default:
      return with_sw(sw::kInsNotSupported);
  }
}

}  // namespace vexa_pcsc
