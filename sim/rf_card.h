// A card in the contactless field (class C1): Mifare Classic or a
// contactless CPU card. The reader handles C1 4E (field reset) itself and
// answers sw::kNoCard when the field is empty; C1 40 goes to select(), every
// other command to execute().
// Adding a kind: the card's class in sim/cards/, then one line in the table
// of sim/rf_kinds.cpp; `place`, `kinds` and the help text follow it.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "sim/contact_card.h"

namespace vexsim {

class RfCard {
 public:
  virtual ~RfCard() = default;
  virtual std::string_view kind() const = 0;
  // Request, anticollision and select. Mode 0 wakes idle cards only, any
  // other mode halted ones too. Data = the UID.
  virtual CardReply select(uint8_t mode) = 0;
  // Field off and on again: every card state back to idle.
  virtual void field_reset() = 0;
  virtual CardReply execute(uint8_t command, uint8_t p3, std::span<const uint8_t> params) = 0;
  virtual Bytes save_image() const = 0;
  virtual bool load_image(std::span<const uint8_t> image) = 0;
  virtual std::string describe() const = 0;
};

using Uid = std::array<uint8_t, 4>;

// One line of the table in sim/rf_kinds.cpp: what `place KIND` puts in the field.
struct RfCardKind {
  std::string_view name;
  std::string_view description;
  std::unique_ptr<RfCard> (*make)(Uid uid);
};

std::span<const RfCardKind> rf_card_kinds();
// A factory-fresh card of that kind with that UID, or nullptr for an unknown name.
std::unique_ptr<RfCard> make_rf_card(std::string_view kind, Uid uid);

}  // namespace vexsim
