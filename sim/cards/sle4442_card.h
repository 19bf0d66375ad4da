// SLE4442: 256 bytes of memory, a 3-byte security code guarded by an error
// counter of three attempts, and 32 write-once protection bits over bytes
// 0-31. Commands of the user slot (class C0):
//   40 read        addr, len_lo, len_hi          -> the bytes
//   41 write       addr, len_lo, len_hi, data    needs the code; protected bytes are skipped
//                                                silently, the others written (read back to know)
//   42 check code  3 bytes                       counter - 1 first, then the compare; a match
//                                                refills it; wrong: WRONG_CODE, 0 left: CARD_LOCKED
//   43 read security memory                      -> counter bits, code (00 00 00 until presented)
//   44 change code 3 bytes                       needs the code
//   45 read protection memory                    -> 4 bytes, bit = 1 unprotected (byte 0 bit 0 = address 0)
//   46 write protection addr, len_lo, len_hi, data  needs the code; protects the bytes whose
//                                                contents equal the data, skips the others silently
//   47 read error counter                        -> 1 byte, attempts left (3..0)
//   82 identify (contact_verify)                 -> A2 13
// The identification bytes also sit at addresses 6-7. Anything else: CARD_MUTE.
#pragma once
#include <array>

#include "sim/cards/memory_card.h"

namespace vexsim {

class Sle4442Card : public MemoryCard<Sle4442Card> {
 public:
  static constexpr size_t kMemory = 256;
  static constexpr size_t kProtected = 32;
  static constexpr uint8_t kAttempts = 3;

  Sle4442Card();

  std::string_view kind() const override { return "sle4442"; }
  // "VXSLE42\x01", memory, protection bits (4), code (3), attempts left.
  Bytes save_image() const override;
  bool load_image(std::span<const uint8_t> image) override;
  std::string describe() const override;

  bool unlocked() const { return unlocked_; }
  uint8_t attempts_left() const { return attempts_; }
  bool is_protected(size_t address) const { return address < kProtected && !(protection_ >> address & 1u); }

 private:
  friend class MemoryCard<Sle4442Card>;
  static std::span<const Handler> handlers();
  Bytes answer_to_reset() const override { return Bytes(memory_.begin(), memory_.begin() + 4); }
  void forget_session() override { unlocked_ = false; }

  CardReply read(std::span<const uint8_t> p);
  CardReply write(std::span<const uint8_t> p);
  CardReply check_code(std::span<const uint8_t> p);
  CardReply read_security(std::span<const uint8_t> p);
  CardReply change_code(std::span<const uint8_t> p);
  CardReply read_protection(std::span<const uint8_t> p);
  CardReply write_protection(std::span<const uint8_t> p);
  CardReply read_counter(std::span<const uint8_t> p);
  CardReply identify(std::span<const uint8_t> p);

  std::array<uint8_t, kMemory> memory_{};
  uint32_t protection_ = 0xFFFFFFFFu;  // bit = 1: byte still writable
  std::array<uint8_t, 3> code_ = {0xFF, 0xFF, 0xFF};
  uint8_t attempts_ = kAttempts;
  bool unlocked_ = false;
};

}  // namespace vexsim
