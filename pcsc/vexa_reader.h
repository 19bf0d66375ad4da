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

 private:
  enum class FieldCard { kNone, kIso14443_4, kMifare1K, kMifare4K };
  struct SlotState {
    bool powered = false;
    Bytes atr;
  };
  // An unpowered SAM slot is looked at on every kSamLookEvery-th presence
  // call only: SAMs sit inside the reader and rarely change, and each look
  // costs two frames on the line.
  static constexpr unsigned kSamLookEvery = 5;
  struct SamLook {
    unsigned calls = 0;
    Response last = 0;
  };
  class FieldAccess;

  Response lost();  // the reader stopped answering: forget it until it is back
  Response gone_code() const;
  Response contact_presence(int slot);
  Response field_presence();
  Response power_up_field(SlotState &s);
  void forget_slots();

  std::string name_;
  DeviceTarget target_;
  int32_t handle_ = 0;
  bool reported_gone_ = false;
  std::array<SlotState, kSlotCount> slots_;
  std::array<SamLook, kSlotCount> sam_looks_;
  FieldCard field_card_ = FieldCard::kNone;
  Bytes uid_, historical_;
  Bytes seen_uid_;  // the card presence last found in the field, to tell a swap
  bool authenticated_ = false;
  KeySlots keys_;
};

}  // namespace vexa_pcsc
