/*
 * Answers the reader's own commands and those of the record and 2.4 GHz card units by reading and
 * changing the public fields of ReaderUnits, which stand in for the hardware. Class 00 commands
 * are looked up in a table of member functions, while the two small units branch on the command
 * themselves. Each handler checks its parameters before it changes any state and reports a refusal
 * as a status word in the reply. A rate change is only noted here; the serial link carries it out
 * once the reply has been sent.
 */
#include "sim/reader_units.h"

#include <algorithm>

namespace vexsim {

ReaderUnits::ReaderUnits() {
  const char sn[] = "VXSIM-0001";
  // The 10 characters are copied without their terminating zero; the other 10 bytes of the serial
  // number keep the zeros they were initialised with.
  std::copy(sn, sn + sizeof sn - 1, serial.begin());
  eeprom.fill(0xFF);  // erased EEPROM reads as FF
}

uint32_t ReaderUnits::baud_rate(uint8_t code) {
  static constexpr uint32_t kRates[] = {9600, 19200, 38400, 57600, 115200};
  // Codes index the table, so 0 gives 9600 and 4 gives 115200. The result 0 marks an unknown code,
  // and set_baud() relies on that to refuse it.
  return code < 5 ? kRates[code] : 0;
}

// Class 00 commands other than the LCD (0C, 0D): one handler each.
std::span<const ReaderUnits::Handler> ReaderUnits::handlers() {
  // Static storage keeps the returned span valid after the call. A new command needs only a row
  // here and its handler.
  static const Handler table[] = {
      {0x01, &ReaderUnits::read_version}, {0x02, &ReaderUnits::beep},
      {0x03, &ReaderUnits::set_led},      {0x04, &ReaderUnits::set_baud},
      {0x08, &ReaderUnits::write_serial}, {0x09, &ReaderUnits::read_serial},
      {0x0A, &ReaderUnits::write_eeprom}, {0x0B, &ReaderUnits::read_eeprom},
      {0x10, &ReaderUnits::return_card},  {0x11, &ReaderUnits::test_gate},
      {0x12, &ReaderUnits::test_motor},   {0x13, &ReaderUnits::dispenser_status},
      {0x14, &ReaderUnits::test_aging},
  };
  return table;
}

CardReply ReaderUnits::reader(uint8_t cmd, std::span<const uint8_t> p) {
  for (const auto &h : handlers())
    if (h.command == cmd) return (this->*h.run)(p);
  return CardReply::fail(sw::kUnknownCommand);
}

CardReply ReaderUnits::read_version(std::span<const uint8_t>) {
  return CardReply::ok(Bytes(version.begin(), version.end()));
}

CardReply ReaderUnits::beep(std::span<const uint8_t> p) {  // count interval duration
  if (p.size() != 3) return CardReply::fail(sw::kBadLength);
  // Keeps the latest 1000 beeps by dropping the oldest, so a long run doesn't grow the list
  // without limit.
  if (beeps.size() >= 1000) beeps.erase(beeps.begin());
  beeps.push_back({p[0], p[1], p[2]});
  return CardReply::ok();
}

CardReply ReaderUnits::set_led(std::span<const uint8_t> p) {
  if (p.size() != 1) return CardReply::fail(sw::kBadLength);
  led = p[0];
  return CardReply::ok();
}

CardReply ReaderUnits::set_baud(std::span<const uint8_t> p) {  // serial rate code
  if (p.size() != 1) return CardReply::fail(sw::kBadLength);
  if (baud_rate(p[0]) == 0) return CardReply::fail(sw::kBadParameter);
  baud_code = p[0];
  // The link takes this value into the queued reply and clears it, then switches rate after that
  // reply has left, so the host still receives the answer at the old rate.
  pending_baud = p[0];
  return CardReply::ok();
}

CardReply ReaderUnits::write_serial(std::span<const uint8_t> p) {  // 14 then 20 bytes
  // The leading count must be exactly 20, making 21 bytes in all; a partial serial number is
  // refused.
  if (p.size() != 1 + kSerialSize || p[0] != kSerialSize) return CardReply::fail(sw::kBadLength);
  std::copy(p.begin() + 1, p.end(), serial.begin());
  return CardReply::ok();
}

CardReply ReaderUnits::read_serial(std::span<const uint8_t> p) {  // n
  if (p.size() != 1) return CardReply::fail(sw::kBadLength);
  // A shorter read returns the first p[0] bytes, from 1 up to 20.
  if (p[0] == 0 || p[0] > kSerialSize) return CardReply::fail(sw::kBadParameter);
  return CardReply::ok(Bytes(serial.begin(), serial.begin() + p[0]));
}

// EEPROM commands begin with word, count hi, count lo; false (status in
// `fail`) when they are too short or leave the EEPROM.
bool ReaderUnits::eeprom_range(std::span<const uint8_t> p, size_t &start, size_t &count, uint16_t &fail) {
  if (p.size() < 3) return fail = sw::kBadLength, false;
  // The address counts 2-byte words but the length counts bytes: parameters 10 01 00 (hex) give
  // start 32 and count 256, ending at byte 288. The highest word, FF, starts at 510 and leaves
  // room for 2 bytes.
  start = size_t{p[0]} * 2;
  count = size_t{p[1]} << 8 | p[2];
  if (count == 0 || start + count > kEepromSize) return fail = sw::kBadAddress, false;
  return true;
}

CardReply ReaderUnits::write_eeprom(std::span<const uint8_t> p) {  // word, count hi, count lo, data
  size_t start = 0, count = 0;
  uint16_t fail = 0;
  // The range is checked before the data length, so a request that is wrong in both ways answers
  // kBadAddress.
  if (!eeprom_range(p, start, count, fail)) return CardReply::fail(fail);
  if (p.size() != 3 + count) return CardReply::fail(sw::kBadLength);
  std::copy(p.begin() + 3, p.end(), eeprom.begin() + static_cast<long>(start));
  return CardReply::ok();
}

CardReply ReaderUnits::read_eeprom(std::span<const uint8_t> p) {  // word, count hi, count lo
  size_t start = 0, count = 0;
  uint16_t fail = 0;
  if (!eeprom_range(p, start, count, fail)) return CardReply::fail(fail);
  if (p.size() != 3) return CardReply::fail(sw::kBadLength);
  return CardReply::ok(
      Bytes(eeprom.begin() + static_cast<long>(start), eeprom.begin() + static_cast<long>(start + count)));
}

CardReply ReaderUnits::return_card(std::span<const uint8_t> p) {  // pull the card at the mouth back in
  if (!p.empty()) return CardReply::fail(sw::kBadLength);
  if (!card_at_mouth) return CardReply::fail(sw::kNoCard);
  card_at_mouth = false;
  // The card moves from the mouth to the stacker, so both fields must change together for
  // dispenser_status() to agree.
  ++stacker_cards;
  return CardReply::ok();
}

CardReply ReaderUnits::test_gate(std::span<const uint8_t> p) {  // magnetic gate
  if (p.size() != 1) return CardReply::fail(sw::kBadLength);
  gate_test = p[0];
  return CardReply::ok();
}

CardReply ReaderUnits::test_motor(std::span<const uint8_t> p) {
  if (p.size() != 2) return CardReply::fail(sw::kBadLength);
  motor_test[0] = p[0];
  motor_test[1] = p[1];
  return CardReply::ok();
}

CardReply ReaderUnits::dispenser_status(std::span<const uint8_t> p) {
  // bit 0 card at mouth, bit 1 stacker empty, bit 2 stacker low
  if (!p.empty()) return CardReply::fail(sw::kBadLength);
  uint8_t s = 0;
  if (card_at_mouth) s |= 0x01;
  // An empty stacker also counts as low: with no cards and none at the mouth the reply is 06, with
  // one at the mouth 07. The initial 20 cards give 00.
  if (stacker_cards == 0) s |= 0x02;
  if (stacker_cards < 5) s |= 0x04;
  return CardReply::ok({s});
}

CardReply ReaderUnits::test_aging(std::span<const uint8_t> p) {  // first reply byte 00 = passed
  if (p.size() != 1) return CardReply::fail(sw::kBadLength);
  aging_value = p[0];
  return CardReply::ok({0x00});
}

CardReply ReaderUnits::card24(uint8_t cmd, std::span<const uint8_t> p) {
  if (cmd > 0x01) return CardReply::fail(sw::kUnknownCommand);
  // An empty ID means no card in range, and this is tested before the parameters for both
  // commands.
  if (card24_id.empty()) return CardReply::fail(sw::kNoCard);
  if (cmd == 0x01) return p.empty() ? CardReply::ok(card24_id) : CardReply::fail(sw::kBadLength);
  if (p.empty()) return CardReply::fail(sw::kBadLength);
  // Pass-through: the simulated card echoes the command and adds 90 00.
  card24_last_command.assign(p.begin(), p.end());
  // Parameters 01 02 come back as 01 02 90 00.
  Bytes r(p.begin(), p.end());
  r.push_back(0x90);
  r.push_back(0x00);
  return CardReply::ok(std::move(r));
}

CardReply ReaderUnits::record(uint8_t cmd, std::span<const uint8_t> p) {
  switch (cmd) {
    case 0x01:
      record_open = true;
      return CardReply::ok();
    case 0x02:
      record_open = false;
      return CardReply::ok();
    case 0x03: {
      if (p.size() != 4) return CardReply::fail(sw::kBadLength);
      // Reading needs an earlier command 01, and command 02 ends that; the length is checked
      // first, so a malformed request answers kBadLength even when closed.
      if (!record_open) return CardReply::fail(sw::kNotReady);
      // A record: its number (4 bytes, LSB first) and 28 bytes of text.
      const uint32_t n = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
      Bytes r(p.begin(), p.end());
      std::string text = "RECORD " + std::to_string(n);
      // Pads with spaces to the fixed width. The longest text, with a ten-digit number, has 17
      // characters, so nothing is cut and the reply is 32 bytes.
      text.resize(28, ' ');
      r.insert(r.end(), text.begin(), text.end());
      return CardReply::ok(std::move(r));
    }
    default:
      return CardReply::fail(sw::kUnknownCommand);
  }
}

}  // namespace vexsim
