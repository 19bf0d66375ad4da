// What the memory cards of the user slot (SLE4442, SLE4428, AT88SC102) share:
// no operating system, one command byte per operation looked up in the
// card's handler table, unknown bytes answered CARD_MUTE; powering up or
// down forgets what was presented since. A card gives its table
// (`static std::span<const Handler> handlers()`), its answer to reset and
// what it forgets, and may refuse its commands as a whole (refusal_of).
#pragma once
#include <span>

#include "sim/contact_card.h"

namespace vexsim {

template <class Card>
class MemoryCard : public ContactCard {
 public:
  CardReply power_on(bool, uint8_t) override {
    powered_ = true;
    forget_session();
    return CardReply::ok(answer_to_reset());
  }
  void power_off() override {
    powered_ = false;
    forget_session();
  }
  bool powered() const override { return powered_; }

  CardReply execute(uint8_t command, uint8_t, std::span<const uint8_t> params) override {
    for (const auto &h : Card::handlers()) {
      if (h.command != command) continue;
      if (const uint16_t refusal = refusal_of(command); refusal != sw::kOk) return CardReply::fail(refusal);
      return (static_cast<Card *>(this)->*h.run)(params);
    }
    return CardReply::fail(sw::kCardMute);
  }

 protected:
  struct Handler {
    uint8_t command;
    CardReply (Card::*run)(std::span<const uint8_t>);
  };

  virtual Bytes answer_to_reset() const = 0;
  virtual void forget_session() = 0;
  // A status that refuses a command of the table before it runs; sw::kOk: none.
  virtual uint16_t refusal_of(uint8_t /*command*/) const { return sw::kOk; }

 private:
  bool powered_ = false;
};

}  // namespace vexsim
