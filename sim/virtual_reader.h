// The virtual Vexa reader: one command payload in, one reply payload out.
// Units by class byte: 00 the reader itself (version, beeper, LED, baud,
// slot state, serial number, EEPROM, LCD, dispenser), C0 the user contact
// slot, C1 the contactless field, C2-C5 SAM slots 1-4 (C5 also the PIN pad),
// C8 the 2.4 GHz card unit, D0 the record unit.
//
// Replies are: status high, status low, 00, data. A reply may carry a delay:
// the PIN pad answers only once the member has finished typing (or its
// timeout has passed); front ends hold the reply back that long.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sim/contact_card.h"
#include "sim/lcd.h"
#include "sim/pinpad.h"
#include "sim/reader_units.h"
#include "sim/rf_card.h"

namespace vexsim {

struct Frame;

struct Reply {
  Bytes payload;           // status hi, status lo, 00, data
  uint32_t delay_ms = 0;   // how long after the command the reply is ready
  uint32_t cut_bytes = 0;  // serial link: bytes of the frame's end never sent
};

// A malformed reply the reader gives once, to the next command, so tests
// show how a host copes with what the frame layer allows but no good reader
// sends. The command itself is carried out as usual.
struct ReplyFault {
  enum Kind {
    none,
    failed_with_data,  // a failure status (`status`, default BAD_PARAMETER) with reply data after it
    third_byte,        // the third header byte set to `value` instead of 00
    status_word,       // the status word replaced by `status` (e.g. 8000 and above)
    late,              // the reply held back `count` ms more (past the host's patience)
    cut,               // serial link: the last `count` bytes of the reply frame never sent
  } kind = none;
  uint16_t status = 0;
  uint8_t value = 0;
  uint32_t count = 0;
  uint32_t skip = 0;  // replies that go out unchanged before this one
};

class VirtualReader {
 public:
  static constexpr int kContactSlots = 5;  // 0 user slot, 1-4 SAM

  VirtualReader();

  Reply execute(std::span<const uint8_t> payload);
  // A frame from a front end: a wrong check byte is answered with
  // sw::kBadFrame and the command is not carried out.
  Reply execute(const Frame &frame);

  // Contact positions. insert() replaces whatever was there.
  void insert_contact(int slot, std::unique_ptr<ContactCard> card);
  std::unique_ptr<ContactCard> remove_contact(int slot);
  ContactCard *contact(int slot);
  uint8_t selected_contact_type() const { return selected_type_; }

  // Contactless field: at most one card.
  void place_rf(std::unique_ptr<RfCard> card);
  std::unique_ptr<RfCard> remove_rf();
  RfCard *rf() { return rf_.get(); }

  ReaderUnits &units() { return units_; }
  const ReaderUnits &units() const { return units_; }
  Lcd &lcd() { return lcd_; }
  PinPad &pinpad() { return pinpad_; }

  void inject(ReplyFault f) { fault_ = f; }
  const ReplyFault &pending_fault() const { return fault_; }

  // Every command payload received, oldest first (bounded; see kFrameLog).
  const std::vector<Bytes> &frames() const { return frames_; }
  void clear_frames() { frames_.clear(); }
  static constexpr size_t kFrameLog = 4096;

 private:
  Reply reader_command(uint8_t cmd, uint8_t p3, std::span<const uint8_t> params);
  Reply contact_command(int slot, uint8_t cls, uint8_t cmd, uint8_t p3, std::span<const uint8_t> params);
  Reply rf_command(uint8_t cmd, uint8_t p3, std::span<const uint8_t> params);
  Reply dispatch(std::span<const uint8_t> payload);
  void apply_fault(Reply &r);

  std::array<std::unique_ptr<ContactCard>, kContactSlots> contact_{};
  uint8_t selected_type_ = 0;
  std::unique_ptr<RfCard> rf_;
  ReaderUnits units_;
  Lcd lcd_;
  PinPad pinpad_;
  std::vector<Bytes> frames_;
  ReplyFault fault_;
};

// Reply payload helpers.
Bytes reply_payload(uint16_t status, std::span<const uint8_t> data = {});

}  // namespace vexsim
