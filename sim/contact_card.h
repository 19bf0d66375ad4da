// A card in one of the reader's contact positions: the user slot (class C0)
// or SAM slots 1-4 (classes C2-C5). The reader owns the slot and its power
// line; the card owns everything the card itself would do.
//
// How VirtualReader dispatches a payload "class cmd p3 params..." for these
// classes (C5 only for cmd 30-32; its other commands are the PIN pad):
//   - empty slot                    -> status sw::kNoCard (C0 3F aside)
//   - cmd 0x30                      -> power_on(p3 & 0x0F, p3 & 0xF0): low nibble 1 = warm
//                                      reset, 0 = power-up; high nibble = baud code (0 default)
//   - cmd 0x32                      -> power_off()
//   - C0 3F 00 t (contact_select)   -> the reader stores t and answers 00 00 even with an
//                                      empty slot; the card in slot 0 gets select_type(t), and
//                                      so does a card inserted later
//   - every other cmd (31 APDU, C0 82 contact_verify, the SLE4442/4428/AT88SC102 commands)
//                                   -> execute(cmd, p3, params)
// The reply payload is status high, status low, 00, then CardReply::data.
// Whether a command needs power first is the card's decision (memory cards
// answer without an explicit power-up, as the library never sends one).
//
// Adding a card kind (for the cards/ models):
//   1. Write `class Sle4442Card` in sim/cards/sle4442_card.{h,cpp}: a memory
//      card derives from MemoryCard<Sle4442Card> (sim/cards/memory_card.h,
//      its handler table), any other from ContactCard; the constructor makes
//      a factory-fresh card (default codes, counters full).
//   2. Add ONE line to the table in sim/contact_kinds.cpp:
//        {"sle4442", "SLE4442 memory card, 256 bytes", &make_contact<Sle4442Card>},
//   That is all: `vexsim` control lines (`insert 0 sle4442 [image]`), scenario
//   files, `kinds` and tests (`make_contact_card("sle4442")`) then know it.
//   sim/CMakeLists.txt picks up sim/cards/*.cpp by glob.
// Images: save_image()/load_image() carry the whole card (memory, codes,
// counters, fuses) in a format of the card's choice; keep it versioned by a
// leading magic so a wrong file is refused, and make load_image() reject any
// malformed input without crashing (it is outside input; fuzzed).
// The ISO 7816 card operating system for CPU/SAM cards is sim/mini_cos.h.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/status_words.h"

namespace vexsim {

using Bytes = std::vector<uint8_t>;

struct CardReply {
  uint16_t status = sw::kOk;  // frame status word; sw::kOk or a word of status_words.h
  Bytes data;                 // reply data after the 3 header bytes

  static CardReply ok(Bytes d = {}) { return {sw::kOk, std::move(d)}; }
  static CardReply fail(uint16_t s) { return {s, {}}; }
};

class ContactCard {
 public:
  virtual ~ContactCard() = default;

  // Registry name ("sle4442", "cpu", ...), as used by make_contact_card().
  virtual std::string_view kind() const = 0;

  // Command 0x30. `warm_reset` is the low nibble of p3 (1 reset, 0 power-up),
  // `baud_code` its high nibble << 4 (0x00 default, 0x10..0x50). Data = ATR.
  virtual CardReply power_on(bool warm_reset, uint8_t baud_code) = 0;
  // Command 0x32.
  virtual void power_off() = 0;
  // Slot state byte of 00 07 for the user slot: false -> 0x00 "not powered".
  virtual bool powered() const = 0;

  // Every other command of the slot's class byte.
  virtual CardReply execute(uint8_t command, uint8_t p3, std::span<const uint8_t> params) = 0;

  // contact_select (C0 3F 00 t) as the reader passes it on; default: ignored.
  virtual void select_type(uint8_t /*cardtype*/) {}

  // Whole card state as bytes, and back. load_image returns false (leaving
  // the card unchanged) on any malformed image.
  virtual Bytes save_image() const = 0;
  virtual bool load_image(std::span<const uint8_t> image) = 0;

  // Human-readable dump for the control interface (`dump 0`).
  virtual std::string describe() const = 0;
};

template <class Card>
std::unique_ptr<ContactCard> make_contact() {
  return std::make_unique<Card>();
}

struct ContactCardKind {
  std::string_view name;
  std::string_view description;
  std::unique_ptr<ContactCard> (*make)();
};

// The table of sim/contact_kinds.cpp.
std::span<const ContactCardKind> contact_card_kinds();
// A factory-fresh card of that kind, or nullptr for an unknown name.
std::unique_ptr<ContactCard> make_contact_card(std::string_view kind);

}  // namespace vexsim
