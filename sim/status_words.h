// Status words the virtual reader puts in the first two reply bytes when a
// command fails. Real readers leave these to the model; ours are fixed here,
// once, and listed in sim/README.md. All are nonzero, distinct, below 0x8000
// (so the library reports them as negative values) and clear of the values the
// library makes itself (-1, -17..-25, -33..-37, -49..-53, -65, -66), so a log
// line shows which side failed. Card answers to APDUs (6A82, 9000, ...) are
// not frame status words: they travel inside the reply data.
#pragma once
#include <cstdint>
#include <string_view>

namespace vexsim::sw {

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

}  // namespace vexsim::sw
