// AT88SC102 secure memory card. The reader speaks its protocol only after
// contact_select with type 5; until then its commands give NOT_READY.
// Two 64-byte user zones (erased state FF; a write can only clear bits, as
// in the card's EEPROM, so rewriting needs an erase), a 2-byte security code
// with 4 attempts, an erase password per zone (zone 1: 6 bytes, zone 2:
// 4 bytes, compared against the first 4 of the 6 sent), a zone-2 erase
// counter of 128 erases, four protection bits, the issuer and EC2EN fuses
// and a simulated (cancellable) issuer fuse.
// Security levels as in the card's data sheet: level 1 (issuer fuse intact,
// personalisation) erases a zone with the security code alone and keeps the
// erase counter out of play; level 2 (issuer fuse blown or simulated) erases
// only after the zone's erase key, hides the code and the keys, and, once
// EC2EN is blown, erases zone 2 only through the counter (73, "EC on"; 72
// refused). EC2EN can be blown in level 1 only. Writes never touch the
// counter, so 77 and 78 write alike.
//   60 check code (2)    61 change code (2)*    62 read code*#
//   63/64 check zone 1/2 erase password (6)*    65/66 change it (6)*#   67/68 read it*#
//   69 code attempts left (1 byte)    6A zone-2 erases left (1 byte)
//   6B-6E clear WP1, WP2, RP1, RP2*   (write / read protection of zone 1 / 2, permanent)
//   6F/70 read zone 1/2: addr, len (read-protected zones need the code)
//   71 erase zone 1*+   72/73 erase zone 2 EC off / on*+ (see the levels above)
//   74 simulate issuer fuse*   75 cancel it   79 blow issuer fuse*   7A blow EC2EN fuse* (level 1)
//   76 write zone 1*   77/78 write zone 2 EC off / on*: addr, len, data
//   7B identify -> 00      82 (contact_verify) -> FF FF: not a card of the SLE kind
// * needs the security code presented since power-up; + in level 2 also the zone's erase key;
// # refused (ACCESS_DENIED) once the issuer fuse is blown or simulated.
#pragma once
#include <array>

#include "sim/cards/memory_card.h"

namespace vexsim {

class At88sc102Card : public MemoryCard<At88sc102Card> {
 public:
  static constexpr size_t kZone = 64;
  static constexpr uint8_t kCodeAttempts = 4;
  static constexpr uint8_t kErases = 128;
  static constexpr uint8_t kSelectType = 5;

  At88sc102Card();

  std::string_view kind() const override { return "at88sc102"; }
  void select_type(uint8_t cardtype) override;
  // "VXAT102\x01", zone 1, zone 2, code (2), attempts, EZ1 (6), EZ2 (4), erases left, flags.
  Bytes save_image() const override;
  bool load_image(std::span<const uint8_t> image) override;
  std::string describe() const override;

  const std::array<uint8_t, kZone> &zone(int n) const { return n == 1 ? zone1_ : zone2_; }
  uint8_t code_attempts() const { return attempts_; }
  uint8_t erases_left() const { return erases_; }
  bool issuer_fuse() const { return flags_ & kIssuerFuse; }
  bool fuse_simulated() const { return flags_ & kSimulatedFuse; }

 private:
  friend class MemoryCard<At88sc102Card>;
  static std::span<const Handler> handlers();
  Bytes answer_to_reset() const override { return {0x0F, 0x0F}; }  // fabrication zone
  void forget_session() override { code_ok_ = ez1_ok_ = ez2_ok_ = false; }
  // Its own commands only after contact_select 5; read as an SLE card, it answers all the same.
  uint16_t refusal_of(uint8_t command) const override {
    return selected_ || command == kSleIdentify ? sw::kOk : sw::kNotReady;
  }
  static constexpr uint8_t kSleIdentify = 0x82;

  enum : uint8_t {
    kWp1 = 0x01,
    kWp2 = 0x02,
    kRp1 = 0x04,
    kRp2 = 0x08,  // set: protection active (bit cleared on the card)
    kIssuerFuse = 0x10,
    kEc2enFuse = 0x20,
    kSimulatedFuse = 0x40,
    kAllFlags = 0x7F,
  };
  bool fused() const { return flags_ & (kIssuerFuse | kSimulatedFuse); }  // security level 2
  bool counter_in_force() const;

  CardReply check_code(std::span<const uint8_t> p);
  CardReply change_code(std::span<const uint8_t> p);
  CardReply read_code(std::span<const uint8_t> p);
  CardReply check_ez1(std::span<const uint8_t> p);
  CardReply check_ez2(std::span<const uint8_t> p);
  CardReply change_ez1(std::span<const uint8_t> p);
  CardReply change_ez2(std::span<const uint8_t> p);
  CardReply read_ez1(std::span<const uint8_t> p);
  CardReply read_ez2(std::span<const uint8_t> p);
  CardReply code_attempts_left(std::span<const uint8_t> p);
  CardReply erases_left_reply(std::span<const uint8_t> p);
  CardReply clear_wp1(std::span<const uint8_t> p);
  CardReply clear_wp2(std::span<const uint8_t> p);
  CardReply clear_rp1(std::span<const uint8_t> p);
  CardReply clear_rp2(std::span<const uint8_t> p);
  CardReply read1(std::span<const uint8_t> p);
  CardReply read2(std::span<const uint8_t> p);
  CardReply erase1(std::span<const uint8_t> p);
  CardReply erase2_ec_off(std::span<const uint8_t> p);
  CardReply erase2_ec_on(std::span<const uint8_t> p);
  CardReply simulate_fuse(std::span<const uint8_t> p);
  CardReply cancel_simulated_fuse(std::span<const uint8_t> p);
  CardReply write1(std::span<const uint8_t> p);
  CardReply write2_ec_off(std::span<const uint8_t> p);
  CardReply write2_ec_on(std::span<const uint8_t> p);
  CardReply blow_issuer_fuse(std::span<const uint8_t> p);
  CardReply blow_ec2en_fuse(std::span<const uint8_t> p);
  CardReply identify(std::span<const uint8_t> p);
  CardReply sle_identify(std::span<const uint8_t> p);

  CardReply clear_bit(uint8_t bit);
  CardReply read_zone(std::array<uint8_t, kZone> &zone, uint8_t read_protect, std::span<const uint8_t> p);
  CardReply write_zone(std::array<uint8_t, kZone> &zone, uint8_t write_protect, std::span<const uint8_t> p);
  CardReply erase_zone(std::array<uint8_t, kZone> &zone, uint8_t write_protect, bool password_ok);

  std::array<uint8_t, kZone> zone1_{};
  std::array<uint8_t, kZone> zone2_{};
  std::array<uint8_t, 2> code_ = {0xF0, 0xF0};
  uint8_t attempts_ = kCodeAttempts;
  std::array<uint8_t, 6> ez1_{};
  std::array<uint8_t, 4> ez2_{};
  uint8_t erases_ = kErases;
  uint8_t flags_ = 0;
  bool selected_ = false;
  bool code_ok_ = false, ez1_ok_ = false, ez2_ok_ = false;
};

}  // namespace vexsim
