// A memory card's security code, presented only after its error counter was
// read: the attempts left are shown, a used-up counter is refused, and the
// last attempt, after which a wrong code locks the card for good, needs
// --force. Shared by the SLE4442, SLE4428 and AT88SC102 commands; the rule
// and its words are the library's (vexdrv_code_attempt_effect).
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "commands.h"
#include "vexdrv.h"

namespace vexctl {

struct CodeCheck {
  std::string_view card;  // "SLE4442", for the messages
  int16_t (*attempts_left)(int32_t handle, int &left);
  std::string_view counter_call;
  int16_t(VEXDRV_CALL *check)(int32_t handle, const uint8_t *code);
  std::string_view check_call;
};

// Adds "attempts_left" (after the attempt) and, on success, "verified".
Result present_code(Context &c, const CodeCheck &check, int32_t handle, std::span<const uint8_t> code);

}  // namespace vexctl
