#include "sim/reader_units.h"

#include <algorithm>

namespace vexsim {

ReaderUnits::ReaderUnits() {
  const char sn[] = "VXSIM-0001";
  std::copy(sn, sn + sizeof sn - 1, serial.begin());
  eeprom.fill(0xFF);  // erased EEPROM reads as FF
}

uint32_t ReaderUnits::baud_rate(uint8_t code) {
  static constexpr uint32_t kRates[] = {9600, 19200, 38400, 57600, 115200};
  return code < 5 ? kRates[code] : 0;
}

CardReply ReaderUnits::reader(uint8_t cmd, std::span<const uint8_t> p) {
  switch (cmd) {
    case 0x01:  // version
      return CardReply::ok(Bytes(version.begin(), version.end()));
    case 0x02:  // beep: count interval duration
      if (p.size() != 3) return CardReply::fail(sw::kBadLength);
      if (beeps.size() >= 1000) beeps.erase(beeps.begin());
      beeps.push_back({p[0], p[1], p[2]});
      return CardReply::ok();
    case 0x03:  // LED
      if (p.size() != 1) return CardReply::fail(sw::kBadLength);
      led = p[0];
      return CardReply::ok();
    case 0x04:  // serial rate code
      if (p.size() != 1) return CardReply::fail(sw::kBadLength);
      if (baud_rate(p[0]) == 0) return CardReply::fail(sw::kBadParameter);
      baud_code = p[0];
      pending_baud = p[0];
      return CardReply::ok();
    case 0x08: {  // write serial number: 14 then 20 bytes
      if (p.size() != 1 + kSerialSize || p[0] != kSerialSize) return CardReply::fail(sw::kBadLength);
      std::copy(p.begin() + 1, p.end(), serial.begin());
      return CardReply::ok();
    }
    case 0x09: {  // read serial number: n
      if (p.size() != 1) return CardReply::fail(sw::kBadLength);
      if (p[0] == 0 || p[0] > kSerialSize) return CardReply::fail(sw::kBadParameter);
      return CardReply::ok(Bytes(serial.begin(), serial.begin() + p[0]));
    }
    case 0x0A:    // write EEPROM: word, count hi, count lo, data
    case 0x0B: {  // read EEPROM: word, count hi, count lo
      if (p.size() < 3) return CardReply::fail(sw::kBadLength);
      const size_t start = size_t{p[0]} * 2, count = size_t{p[1]} << 8 | p[2];
      if (count == 0 || start + count > kEepromSize) return CardReply::fail(sw::kBadAddress);
      if (cmd == 0x0B) {
        if (p.size() != 3) return CardReply::fail(sw::kBadLength);
        return CardReply::ok(Bytes(eeprom.begin() + static_cast<long>(start),
                                   eeprom.begin() + static_cast<long>(start + count)));
      }
      if (p.size() != 3 + count) return CardReply::fail(sw::kBadLength);
      std::copy(p.begin() + 3, p.end(), eeprom.begin() + static_cast<long>(start));
      return CardReply::ok();
    }
    case 0x10:  // return card: pull the card at the mouth back in
      if (!p.empty()) return CardReply::fail(sw::kBadLength);
      if (!card_at_mouth) return CardReply::fail(sw::kNoCard);
      card_at_mouth = false;
      ++stacker_cards;
      return CardReply::ok();
    case 0x11:  // magnetic gate test
      if (p.size() != 1) return CardReply::fail(sw::kBadLength);
      gate_test = p[0];
      return CardReply::ok();
    case 0x12:  // motor test
      if (p.size() != 2) return CardReply::fail(sw::kBadLength);
      motor_test[0] = p[0];
      motor_test[1] = p[1];
      return CardReply::ok();
    case 0x13: {  // status: bit 0 card at mouth, bit 1 stacker empty, bit 2 stacker low
      if (!p.empty()) return CardReply::fail(sw::kBadLength);
      uint8_t s = 0;
      if (card_at_mouth) s |= 0x01;
      if (stacker_cards == 0) s |= 0x02;
      if (stacker_cards < 5) s |= 0x04;
      return CardReply::ok({s});
    }
    case 0x14:  // aging test: first byte 00 = passed
      if (p.size() != 1) return CardReply::fail(sw::kBadLength);
      aging_value = p[0];
      return CardReply::ok({0x00});
    default:
      return CardReply::fail(sw::kUnknownCommand);
  }
}

CardReply ReaderUnits::card24(uint8_t cmd, std::span<const uint8_t> p) {
  if (cmd > 0x01) return CardReply::fail(sw::kUnknownCommand);
  if (card24_id.empty()) return CardReply::fail(sw::kNoCard);
  if (cmd == 0x01) return p.empty() ? CardReply::ok(card24_id) : CardReply::fail(sw::kBadLength);
  if (p.empty()) return CardReply::fail(sw::kBadLength);
  // Pass-through: the simulated card echoes the command and adds 90 00.
  card24_last_command.assign(p.begin(), p.end());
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
      if (!record_open) return CardReply::fail(sw::kNotReady);
      // A record: its number (4 bytes, LSB first) and 28 bytes of text.
      const uint32_t n = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
      Bytes r(p.begin(), p.end());
      std::string text = "RECORD " + std::to_string(n);
      text.resize(28, ' ');
      r.insert(r.end(), text.begin(), text.end());
      return CardReply::ok(std::move(r));
    }
    default:
      return CardReply::fail(sw::kUnknownCommand);
  }
}

}  // namespace vexsim
