// The reader's own state behind class 00 (apart from the LCD) and the small
// extra units: record (D0) and 2.4 GHz card unit (C8).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/contact_card.h"

namespace vexsim {

struct Beep {
  uint8_t count, interval, duration;
};

class ReaderUnits {
 public:
  static constexpr size_t kEepromSize = 512;
  static constexpr size_t kSerialSize = 20;

  ReaderUnits();

  std::string version = "Vexa VX-300 virtual reader 1.0";
  std::array<uint8_t, kSerialSize> serial{};
  std::array<uint8_t, kEepromSize> eeprom{};
  uint8_t led = 0;
  std::vector<Beep> beeps;
  uint8_t baud_code = 4;  // 115200
  // Set when 00 04 changed the rate; the serial front end applies it after
  // the reply has gone out and clears it.
  std::optional<uint8_t> pending_baud;

  // Dispenser: cards in the stacker, card at the mouth, last test values.
  int stacker_cards = 20;
  bool card_at_mouth = false;
  uint8_t gate_test = 0, motor_test[2] = {0, 0}, aging_value = 0;

  // Record unit.
  bool record_open = false;

  // 2.4 GHz card: an ID present in range, or none.
  Bytes card24_id = {0x24, 0x01, 0xA5, 0x5A};
  Bytes card24_last_command;

  // Class 00 commands other than the LCD (0C, 0D), class C8 and class D0.
  CardReply reader(uint8_t cmd, std::span<const uint8_t> params);
  CardReply card24(uint8_t cmd, std::span<const uint8_t> params);
  CardReply record(uint8_t cmd, std::span<const uint8_t> params);

  static uint32_t baud_rate(uint8_t code);  // 0 for an unknown code

 private:
  struct Handler {
    uint8_t command;
    CardReply (ReaderUnits::*run)(std::span<const uint8_t>);
  };
  static std::span<const Handler> handlers();
  CardReply read_version(std::span<const uint8_t> p);
  CardReply beep(std::span<const uint8_t> p);
  CardReply set_led(std::span<const uint8_t> p);
  CardReply set_baud(std::span<const uint8_t> p);
  CardReply write_serial(std::span<const uint8_t> p);
  CardReply read_serial(std::span<const uint8_t> p);
  static bool eeprom_range(std::span<const uint8_t> p, size_t &start, size_t &count, uint16_t &fail);
  CardReply write_eeprom(std::span<const uint8_t> p);
  CardReply read_eeprom(std::span<const uint8_t> p);
  CardReply return_card(std::span<const uint8_t> p);
  CardReply test_gate(std::span<const uint8_t> p);
  CardReply test_motor(std::span<const uint8_t> p);
  CardReply dispenser_status(std::span<const uint8_t> p);
  CardReply test_aging(std::span<const uint8_t> p);
};

}  // namespace vexsim
