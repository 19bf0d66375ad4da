#include "code_guard.h"

#include <string>

#include "vexdrv_linux.h"

namespace vexctl {

namespace {

Result read_attempts(const CodeCheck &check, int32_t h, int &left) {
  if (int16_t s = check.attempts_left(h, left))
    return {s, "reading the " + std::string(check.card) + "'s error counter",
            std::string(check.counter_call)};
  return {};
}

}  // namespace

Result present_code(Context &c, const CodeCheck &check, int32_t h, std::span<const uint8_t> code) {
  const std::string card(check.card);
  int left = 0;
  if (Result r = read_attempts(check, h, left); !r.ok()) return r;
  char risk[160];
  const int32_t effect = vexdrv_code_attempt_effect(left, card.c_str(), risk, sizeof risk);
  if (effect == VEXDRV_CODE_LOCKED) throw ToolError(kExitRefused, "CODE_LOCKED", risk);
  if (effect == VEXDRV_CODE_LAST_ATTEMPT && !c.args.has("force"))
    throw ToolError(kExitUsage, "NEEDS_FORCE",
                    std::string(risk) + "; nothing was presented (--force presents the code)");
  const int16_t status = check.check(h, code.data());
  // The counter after the attempt: refilled by a right code, one less after a wrong one.
  int after = 0;
  const bool known = read_attempts(check, h, after).ok();
  if (known) c.out.number("attempts_left", after);
  if (status) {
    std::string detail;
    if (known)
      detail = vexdrv_code_attempt_effect(after, nullptr, nullptr, 0) == VEXDRV_CODE_LOCKED
                   ? "no attempt left, the card is locked for good"
                   : std::to_string(after) + (after == 1 ? " attempt" : " attempts") + " left";
    return {status, "the code", std::string(check.check_call), detail};
  }
  c.out.flag("verified", true);
  return {};
}

}  // namespace vexctl
