// Contactless CPU cards: the activation reply and the ATS remembered by
// Open_Card for Reset_Card (process-wide, one copy per loaded library).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "cards/card_exchange.h"

namespace vexdrv {

struct Activation {
  std::span<const uint8_t> uid;
  std::span<const uint8_t> ats;
};

// Reply data: one unused byte, n, n UID bytes, m, m ATS bytes (anything after
// is ignored). False when the reply is too short for what it announces.
bool parse_activation(std::span<const uint8_t> reply, Activation &out);

struct RememberedAts {
  bool opened = false;  // set by the first successful Open_Card, never cleared
  uint8_t length = 0;
  std::array<uint8_t, cards::kShortReply> ats{};
};

RememberedAts &remembered_ats();
// Back to the load-time state (tests).
void reset_remembered_ats();

}  // namespace vexdrv
