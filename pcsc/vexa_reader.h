// One Vexa reader as pcscd sees it: six slots (contact, SAM 1-4, the
// contactless field) over libvexdrv. The library's state is process-wide,
// so the caller serialises every call (see ifd_handler.cpp).
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "pcsc/atr.h"
#include "pcsc/device_name.h"
#include "pcsc/pin_structure.h"
#include "pcsc/storage_commands.h"

namespace vexa_pcsc {

// Results as pcscd's IFD handler interface codes them.
using Response = long;

class VexaReader {
 public:
  VexaReader(std::string name, DeviceTarget target) : name_(std::move(name)), target_(std::move(target)) {}
  ~VexaReader();
  VexaReader(const VexaReader &) = delete;
  VexaReader &operator=(const VexaReader &) = delete;

  const std::string &name() const { return name_; }
  // Opens the reader if it is not open; false (and one log line) if it cannot.
  bool connect();

  Response presence(int slot);
  Response power(int slot, unsigned long action, std::span<uint8_t> atr, size_t &atr_length);
  Response transmit(int slot, std::span<const uint8_t> command, std::span<uint8_t> response, size_t &length);
  std::span<const uint8_t> atr(int slot) const;
  // A PIN entered on the reader's pad, placed into the request's command and
  // sent to the card in `slot`; the card's answer, or a status word of the
  // entry itself (pin_sw), in `response`.
  Response pin_command(int slot, const PinRequest &request, std::span<uint8_t> response, size_t &length);

  // What the driver knows of the reader and its slots, for the attributes.
  bool open() const { return handle_ > 1; }
  bool usb() const { return target_.usb; }
  const std::string &version() const { return version_; }
  const std::string &serial_number() const { return serial_; }
  bool powered(int slot) const { return slot >= 0 && slot < kSlotCount && slots_[slot].powered; }
  // Whether the slot saw a card at its last look.
  bool card_seen(int slot) const { return slot >= 0 && slot < kSlotCount && seen_[slot]; }
  // The device is gone for good (pcscd was told so): no more commands to it.
  void forget_device();
  // The longest command the slot takes.
  static size_t max_command(int slot) { return slot == kFieldSlot ? 297 : 997; }

 private:
  enum class FieldCard { kNone, kIso14443_4, kMifare1K, kMifare4K };
  struct SlotState {
    bool powered = false;
    Bytes atr;
  };
  class FieldAccess;
  // The Mifare authentication a client made last, so that a look into the
  // field (which ends it) can make it again unnoticed.
  struct Authentication {
    uint8_t key_b = 0, block = 0;
    MifareKey key{};
  };

  Response lost();  // the reader stopped answering: forget it until it is back
  Response gone_code() const;
  Response contact_presence(int slot);
  Response field_presence();
  Response look_keeping_authentication();
  Response field_gone();
  Response contact_power_up(int slot, SlotState &s);
  Response send_apdu(int slot, std::span<const uint8_t> command, Bytes &reply);
  Response enter_pin(int prompt, uint8_t timeout_s, const PinFormat &format, std::string &digits,
                     uint16_t &word);
  void read_reader_facts();
  bool reopen();
  Response power_up_field(SlotState &s);
  void forget_slots();

  std::string name_;
  DeviceTarget target_;
  int32_t handle_ = 0;
  bool reported_gone_ = false;
  bool ever_open_ = false;
  std::array<SlotState, kSlotCount> slots_;
  std::array<bool, kSlotCount> seen_{};
  std::string version_, serial_;
  bool told_mute_ = false;  // the log said once that the contact card cannot be used
  FieldCard field_card_ = FieldCard::kNone;
  Bytes uid_, historical_;
  Bytes seen_uid_;  // the card presence last found in the field, to tell a swap
  bool authenticated_ = false;
  Authentication last_auth_;
  KeySlots keys_;
};

}  // namespace vexa_pcsc
