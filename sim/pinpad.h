// The PIN pad (class C5, commands other than 30-32) with a scripted member.
// The member's next action is taken when a PIN-reading command arrives:
// type a PIN (taking some milliseconds), cancel, or leave the pad alone until
// its own timeout passes. The reply is delayed by that time, so a front end
// hands it over only then.
//
// Encrypted PIN block: ISO 9564-1 format 0, for PINs of 4 to 12 digits (a
// PIN of another length gets sw::kPinFormat, no block). PIN field 0N d1..dN F..F, PAN field
// 0000 followed by the 12 digits of the 6 card-number bytes (zeros when the
// command carries no card number), XOR, then DES (8-byte key) or two-key
// triple DES (16-byte key) under the work key named in the command.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>

#include "sim/contact_card.h"

namespace vexsim {

struct MemberAction {
  enum Kind { type_pin, cancel, let_time_out } kind = let_time_out;
  std::string pin;           // digits, for type_pin
  uint32_t after_ms = 2000;  // typing / hesitating time before the key press
};

struct PadKey {
  uint8_t algorithm = 0;  // 0 DES (8 bytes used), 1 triple DES (16 bytes)
  std::array<uint8_t, 16> key{};
};

class PinPad {
 public:
  static constexpr int kKeySlots = 16;

  struct Result {
    CardReply reply;
    uint32_t delay_ms = 0;
  };
  Result execute(uint8_t cmd, std::span<const uint8_t> params);

  // Script: actions are used one per PIN-reading command, oldest first; when
  // none is queued the standing action applies (initially: time out).
  void queue(MemberAction a) { script_.push_back(std::move(a)); }
  void set_standing(MemberAction a) { standing_ = std::move(a); }
  size_t queued() const { return script_.size(); }

  uint8_t timeout_s() const { return timeout_s_; }
  uint8_t pin_length() const { return pin_length_; }
  const std::optional<PadKey> &main_key(int i) const { return main_[static_cast<size_t>(i)]; }
  const std::optional<PadKey> &work_key(int i) const { return work_[static_cast<size_t>(i)]; }
  // The prompt last played ("enter PIN" / "enter PIN again") and what the
  // member last did, for the control interface.
  std::string last_prompt, last_entry;
  bool external_attached = true;  // false: every command of the separate pad (01-08) answers UNIT_ABSENT

  std::string describe() const;

  // ISO 9564 format 0 block under `key` for a PIN of 4-12 digits; exposed for tests.
  static std::array<uint8_t, 8> pin_block(std::string_view pin, std::span<const uint8_t, 6> card,
                                          const PadKey &key);

 private:
  Result read_pin(uint8_t cmd, std::span<const uint8_t> params);
  CardReply download(uint8_t cmd, std::span<const uint8_t> params);

  uint8_t timeout_s_ = 30;
  uint8_t pin_length_ = 6;
  std::array<std::optional<PadKey>, kKeySlots> main_{};
  std::array<std::optional<PadKey>, kKeySlots> work_{};
  std::deque<MemberAction> script_;
  MemberAction standing_{};
};

}  // namespace vexsim
