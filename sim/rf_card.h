// A card in the contactless field (class C1): Mifare Classic or a
// contactless CPU card. The reader handles C1 4E (field reset) itself and
// answers sw::kNoCard when the field is empty; C1 40 goes to select(), every
// other command to execute().
#pragma once
#include <cstdint>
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

}  // namespace vexsim
