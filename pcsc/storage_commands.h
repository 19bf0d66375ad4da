// The storage-card commands of class FF for Mifare Classic cards in the
// field: get data (UID), load keys into the reader's volatile key slots,
// authenticate, read binary and update binary of one 16-byte block. Each
// command is answered with its data and a status word; only a lost link
// makes it fail as a transmission.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vexa_pcsc {

using Bytes = std::vector<uint8_t>;
using MifareKey = std::array<uint8_t, 6>;

// The card behind the commands: the library's calls, replaced in tests.
// Each returns a ReaderStatus (0 done, negative failure).
class MifareAccess {
 public:
  virtual ~MifareAccess() = default;
  virtual int16_t authenticate(uint8_t key_b, uint8_t block, const MifareKey &key) = 0;
  virtual int16_t read(uint8_t block, std::span<uint8_t, 16> data) = 0;
  virtual int16_t write(uint8_t block, std::span<const uint8_t, 16> data) = 0;
  // A card that refused a command has gone back to idle: select it again.
  virtual int16_t reselect() = 0;
};

// Keys loaded with FF 82, volatile: gone when the driver is unloaded.
struct KeySlots {
  static constexpr size_t kCount = 2;
  std::array<std::optional<MifareKey>, kCount> keys;
};

struct StorageCommandResult {
  Bytes response;            // data and status word
  bool link_failed = false;  // the reader did not answer: a transmission error
  bool card_gone = false;    // the card left the field
};

// Status words, all from the storage-card command set.
namespace sw {
constexpr uint16_t kOk = 0x9000;
constexpr uint16_t kNoInformation = 0x6300;  // authentication refused by the card
constexpr uint16_t kNoCard = 0x6400;         // execution error: no card answered
constexpr uint16_t kWrongLength = 0x6700;
constexpr uint16_t kSecurityNotSatisfied = 0x6982;
constexpr uint16_t kReaderKeyNotSupported = 0x6983;
constexpr uint16_t kCommandNotAllowed = 0x6986;  // access conditions refuse the block; key type not known
// Load keys: reader key 69 83, then the words of its own table (69 86,
// volatile memory not available, never applies: the key slots are volatile).
constexpr uint16_t kSecuredNotSupported = 0x6985;
constexpr uint16_t kNonVolatileNotAvailable = 0x6987;
constexpr uint16_t kKeyNumberNotValid = 0x6988;
constexpr uint16_t kKeyLengthNotCorrect = 0x6989;
constexpr uint16_t kAuthKeyNumberNotValid = 0x6988;  // authenticate: no key loaded under that number
constexpr uint16_t kFunctionNotSupported = 0x6A81;
constexpr uint16_t kBlockDoesNotExist = 0x6A82;
constexpr uint16_t kWrongLe = 0x6C00;  // | the exact length
constexpr uint16_t kInsNotSupported = 0x6D00;
constexpr uint16_t kClaNotSupported = 0x6E00;
constexpr uint16_t kNoPreciseDiagnosis = 0x6F00;
}  // namespace sw

// One command APDU. `uid` is the card's UID, `ats_historical` the
// historical bytes for an ISO 14443-4 card (empty for a storage card, which
// then has no ATS to report). `card` is null for an ISO 14443-4 card, which
// takes only get data here.
StorageCommandResult storage_command(std::span<const uint8_t> apdu, std::span<const uint8_t> uid,
                                     std::span<const uint8_t> ats_historical, KeySlots &keys,
                                     MifareAccess *card);

}  // namespace vexa_pcsc
