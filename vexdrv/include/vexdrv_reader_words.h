// The reader's own status words (what a failing command puts in the first
// two reply bytes) and the class of every ReaderStatus, kept once for the
// programs of the tree that must tell them apart: the virtual reader that
// answers with them, the PC/SC driver and vexctl that read them. Not
// installed: the words are this reader family's, not the library's
// interface, which documents reader words only as nonzero.
//
// All words are nonzero, distinct, below 0x8000 (so the library reports them
// as negative values) and clear of the values the library makes itself, so a
// log line shows which side failed. Card answers to APDUs (6A82, 9000, ...)
// are not frame status words: they travel inside the reply data.
#pragma once
#include <cstdint>
#include <string_view>

#include "vexdrv.h"

namespace vexdrv::reader_words {

constexpr uint16_t kOk = 0x0000;
constexpr uint16_t kNoCard = 0x0101;       // slot empty / no card in the field / card halted
constexpr uint16_t kNotPowered = 0x0102;   // contact card not powered up / contactless CPU card not activated
constexpr uint16_t kNotSelected = 0x0103;  // no card selected (rf_card first)
constexpr uint16_t kAuthFailed = 0x0104;   // authentication refused (wrong key); card now unselected
constexpr uint16_t kNotAuthenticated = 0x0105;  // block outside the authenticated sector
constexpr uint16_t kAccessDenied = 0x0106;      // access bits / protection forbid the operation
constexpr uint16_t kWrongCode = 0x0107;         // memory card security code wrong (counter decremented)
constexpr uint16_t kCardLocked = 0x0108;        // error / attempt counter exhausted
constexpr uint16_t kBadAddress = 0x0109;        // block or byte address outside the card
constexpr uint16_t kValueFormat = 0x010A;       // not a value block (card's own format check)
constexpr uint16_t kNoValueLoaded = 0x010B;     // transfer without increment/decrement/restore
constexpr uint16_t kCardMute = 0x010C;          // the card in the slot does not answer this command
constexpr uint16_t kNotReady = 0x010D;          // memory card not unlocked by its code / wrong mode
constexpr uint16_t kValueRange = 0x010E;        // increment/decrement result outside the signed 32-bit range
constexpr uint16_t kPinFormat = 0x010F;         // PIN length outside 4-12: no format-0 PIN block
constexpr uint16_t kUnknownCommand = 0x0110;    // command byte unknown to this unit
constexpr uint16_t kBadLength = 0x0111;         // parameters too short or too long
constexpr uint16_t kBadParameter = 0x0112;      // parameter value out of range
constexpr uint16_t kBadFrame = 0x0113;          // command frame's check byte wrong
constexpr uint16_t kPinCancelled = 0x0120;      // member pressed cancel on the PIN pad
constexpr uint16_t kPinTimeout = 0x0121;        // PIN pad's own entry timeout passed
constexpr uint16_t kNoKey = 0x0122;             // key slot empty (no main / work key downloaded)
constexpr uint16_t kUnitAbsent = 0x0130;        // unit not fitted (no dispenser card, etc.)

struct Entry {
  uint16_t word;
  std::string_view name;
  std::string_view meaning;
};

// Every word above with its name, for `vexsim --help`, the README and tests.
constexpr Entry kTable[] = {
    {kNoCard, "NO_CARD", "no card in the slot or the field (or the card is halted)"},
    {kNotPowered, "NOT_POWERED", "card not powered up / not activated"},
    {kNotSelected, "NOT_SELECTED", "no contactless card selected"},
    {kAuthFailed, "AUTH_FAILED", "authentication refused; the card is left unselected"},
    {kNotAuthenticated, "NOT_AUTHENTICATED", "block not in the authenticated sector"},
    {kAccessDenied, "ACCESS_DENIED", "access bits or protection forbid the operation"},
    {kWrongCode, "WRONG_CODE", "security code wrong; error counter decremented"},
    {kCardLocked, "CARD_LOCKED", "error counter exhausted; card locked"},
    {kBadAddress, "BAD_ADDRESS", "block or byte address outside the card"},
    {kValueFormat, "VALUE_FORMAT", "block is not a well-formed value block"},
    {kNoValueLoaded, "NO_VALUE_LOADED", "transfer without a preceding increment/decrement/restore"},
    {kCardMute, "CARD_MUTE", "the card does not answer this command"},
    {kNotReady, "NOT_READY", "card not unlocked or not in the mode the command needs"},
    {kValueRange, "VALUE_RANGE", "value result outside the signed 32-bit range; card NAKed"},
    {kPinFormat, "PIN_FORMAT", "PIN length outside 4-12; no format-0 PIN block made"},
    {kUnknownCommand, "UNKNOWN_COMMAND", "command unknown to the addressed unit"},
    {kBadLength, "BAD_LENGTH", "parameters too short or too long"},
    {kBadParameter, "BAD_PARAMETER", "parameter value out of range"},
    {kBadFrame, "BAD_FRAME", "command frame's check byte did not match; command not carried out"},
    {kPinCancelled, "PIN_CANCELLED", "member cancelled the PIN entry"},
    {kPinTimeout, "PIN_TIMEOUT", "PIN pad entry timeout passed"},
    {kNoKey, "NO_KEY", "key slot empty"},
    {kUnitAbsent, "UNIT_ABSENT", "unit not fitted or holds no card"},
};

// A reader word as the library reports it: negated, cut to 16 bits.
constexpr int16_t as_status(uint16_t word) {
  return static_cast<int16_t>(-static_cast<int32_t>(word));
}

}  // namespace vexdrv::reader_words

namespace vexdrv {

// What a ReaderStatus says about where the failure lies.
enum class StatusClass {
  kOk,
  kNoCard,    // the reader's "no card" word: nothing where the command needs a card
  kRefused,   // any other reader word: the reader or the card refused
  kLink,      // the link to the reader failed mid-way (timed out, I/O, broken frames)
  kNoReader,  // the port could not be opened
  kLibrary,   // the library refused before sending (arguments, state, values)
};

constexpr bool is_library_status(int16_t status) {
#define VEXDRV_READER_WORDS_CASE(value, name, text) \
  case value:                                       \
    return true;
  switch (status) { VEXDRV_STATUS_LIST(VEXDRV_READER_WORDS_CASE) }
#undef VEXDRV_READER_WORDS_CASE
  return false;
}

constexpr StatusClass status_class(int16_t status) {
  if (status == RS_OK) return StatusClass::kOk;
  if (!is_library_status(status))
    return status == reader_words::as_status(reader_words::kNoCard) ? StatusClass::kNoCard
                                                                    : StatusClass::kRefused;
  switch (status) {
    case RS_USB_TIMEOUT:
    case RS_USB_BAD_HANDLE:
    case RS_SERIAL_WRITE_FAILED:
    case RS_SERIAL_READ_FAILED:
    case RS_BAD_HANDLE:
    case RS_NO_START_BYTE:
    case RS_NO_END_BYTE:
    case RS_BAD_CHECKSUM:
    case RS_FRAME_TOO_LONG:
      return StatusClass::kLink;
    case RS_PORT_IN_USE:
    case RS_PORT_OPEN_FAILED:
    case RS_PORT_STATE_FAILED:
    case RS_PORT_SETUP_FAILED:
      return StatusClass::kNoReader;
    default:
      return StatusClass::kLibrary;
  }
}

}  // namespace vexdrv

namespace vexdrv {

constexpr bool is_link_failure(int16_t status) {
  return status_class(status) == StatusClass::kLink;
}

}  // namespace vexdrv
