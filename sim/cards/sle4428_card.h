// SLE4428: 1024 bytes of memory, a 2-byte security code guarded by an error
// counter of eight attempts, and a write-once protection bit per byte.
// Commands of the user slot (class C0); addresses are two bytes low first,
// lengths two bytes high first; one command moves at most 256 bytes
// (128 addresses for protection reads):
//   85 read             addr, len                -> the bytes
//   86 write            addr, len, data          needs the code; protected bytes are skipped silently
//   84 check code       2 bytes                  counter - 1 first, then the compare; a match refills
//                                                it; wrong: WRONG_CODE, 0 left: CARD_LOCKED
//   83 change code      2 bytes                  needs the code
//   87 read protection  addr, len                -> per address: the byte, then 01 protected / 00 not
//   88 write protection addr, len, data          needs the code; writes each byte and protects it
//                                                (an already protected byte keeps its value, silently)
// As on the chip, address 1021 is the error counter (FF: 8 attempts left,
// one bit cleared per failure; not writable) and 1022-1023 the code, read
// as 00 00 until verified, then readable and writable like data.
//   82 identify (contact_verify)                 -> 92 23
// The identification bytes also sit at addresses 6-7. Anything else: CARD_MUTE.
#pragma once
#include <array>
#include <bitset>

#include "sim/cards/memory_card.h"

namespace vexsim {

class Sle4428Card : public MemoryCard<Sle4428Card> {
 public:
  static constexpr size_t kMemory = 1024;
  static constexpr size_t kChunk = 256;
  static constexpr size_t kProtectionChunk = 128;
  static constexpr uint8_t kAttempts = 8;
  static constexpr size_t kCounterAddress = 1021, kCodeAddress = 1022;

  Sle4428Card();

  std::string_view kind() const override { return "sle4428"; }
  // "VXSLE28\x01", memory, protection bits (128 bytes, bit set = protected), code (2), attempts left.
  Bytes save_image() const override;
  bool load_image(std::span<const uint8_t> image) override;
  std::string describe() const override;

  bool unlocked() const { return unlocked_; }
  uint8_t attempts_left() const { return attempts_; }
  bool is_protected(size_t address) const { return address < kMemory && protected_[address]; }

 private:
  friend class MemoryCard<Sle4428Card>;
  static std::span<const Handler> handlers();
  Bytes answer_to_reset() const override { return Bytes(memory_.begin(), memory_.begin() + 4); }
  void forget_session() override { unlocked_ = false; }

  CardReply read(std::span<const uint8_t> p);
  CardReply write(std::span<const uint8_t> p);
  CardReply check_code(std::span<const uint8_t> p);
  CardReply change_code(std::span<const uint8_t> p);
  CardReply read_protection(std::span<const uint8_t> p);
  CardReply write_protection(std::span<const uint8_t> p);
  CardReply identify(std::span<const uint8_t> p);
  uint8_t byte_at(size_t address) const;
  void store(size_t address, uint8_t value);
  // Parses addr/len and checks them against the card and `max_len`; on
  // failure `fail` holds the status.
  bool range(std::span<const uint8_t> p, size_t max_len, bool with_data, size_t &addr, size_t &len,
             uint16_t &fail) const;

  std::array<uint8_t, kMemory> memory_{};
  std::bitset<kMemory> protected_;
  std::array<uint8_t, 2> code_ = {0xFF, 0xFF};
  uint8_t attempts_ = kAttempts;
  bool unlocked_ = false;
};

}  // namespace vexsim
