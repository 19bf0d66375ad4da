// Mifare Classic 1K (16 sectors of 4 blocks) and 4K (32 sectors of 4 plus
// 8 of 16 blocks), true to the card's data sheet as far as the reader's
// commands reach: per-sector authentication with key A or B, access bits
// with their format check, the manufacturer block, value blocks with the
// card's internal register, halt. Any refused operation (wrong key, access
// denied, block outside the card or the sector, bad value block, value out
// of range) drops the card back to idle, as the real card does after a NAK
// (back to HALT when it had been woken from there); the reader selects it
// again with C1 40.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "sim/rf_card.h"

namespace vexsim {

class MifareClassic : public RfCard {
 public:
  enum class Size { k1K, k4K };
  // A factory-fresh card: transport keys FF..FF, access bits FF 07 80 69.
  MifareClassic(Size size, std::array<uint8_t, 4> uid);

  std::string_view kind() const override { return size_ == Size::k1K ? "mifare1k" : "mifare4k"; }
  CardReply select(uint8_t mode) override;
  void field_reset() override;
  CardReply execute(uint8_t command, uint8_t p3, std::span<const uint8_t> params) override;
  Bytes save_image() const override { return mem_; }
  // The whole memory (1024 or 4096 bytes); the UID comes from block 0.
  bool load_image(std::span<const uint8_t> image) override;
  std::string describe() const override;

  int blocks() const { return size_ == Size::k1K ? 64 : 256; }
  static int sector_of(int block) { return block < 128 ? block / 4 : 32 + (block - 128) / 16; }
  static int trailer_of(int sector) { return sector < 32 ? sector * 4 + 3 : 128 + (sector - 32) * 16 + 15; }
  std::span<const uint8_t, 16> block(int b) const {
    return std::span<const uint8_t, 16>(mem_.data() + b * 16, 16);
  }
  // Direct poke for scenarios and tests (no access rules).
  void set_block(int b, std::span<const uint8_t, 16> data);
  std::array<uint8_t, 4> uid() const { return {mem_[0], mem_[1], mem_[2], mem_[3]}; }

  enum class State { idle, halted, selected, authenticated };
  State state() const { return state_; }

  // The card's own value-block format check.
  static bool is_value_block(std::span<const uint8_t, 16> b);
  static std::array<uint8_t, 16> value_block(uint32_t value, uint8_t addr);
  // Access bytes 6-8 of a trailer from the four 3-bit conditions (C1C2C3).
  static std::array<uint8_t, 3> access_bytes(const std::array<uint8_t, 4> &conditions);

 private:
  CardReply authenticate(std::span<const uint8_t> p);
  CardReply read(int b);
  CardReply write(int b, std::span<const uint8_t> data);
  CardReply value_op(uint8_t cmd, std::span<const uint8_t> p);
  CardReply transfer(int b);
  CardReply nak(uint16_t status);
  // The block's 3-bit condition, or nullopt when the sector's access bits are malformed.
  std::optional<uint8_t> condition(int b) const;
  bool key_b_readable(int sector) const;
  // Bit mask of the authenticated key (1 A, 2 B), zero when key B may not serve.
  uint8_t key_mask() const;
  std::optional<uint16_t> block_check(int b) const;

  Size size_;
  Bytes mem_;
  State state_ = State::idle;
  bool woken_ = false;  // selected out of HALT (mode != 0): a NAK sends it back there
  int auth_sector_ = -1;
  bool auth_key_b_ = false;
  std::optional<std::array<uint8_t, 16>> register_;
};

}  // namespace vexsim
