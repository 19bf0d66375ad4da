#include "code_guard.h"

#include <string>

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
  if (left == 0)
    throw ToolError(
        kExitRefused, "CODE_LOCKED",
        "the " + card + "'s error counter is used up: the card is locked for good and takes no code");
  if (left == 1 && !c.args.has("force"))
    throw ToolError(kExitUsage, "NEEDS_FORCE",
                    "the " + card +
                        " has one attempt left: a wrong code would lock it for good; nothing was presented "
                        "(--force presents the code)");
  const int16_t status = check.check(h, code.data());
  // The counter after the attempt: refilled by a right code, one less after a wrong one.
  int after = 0;
  const bool known = read_attempts(check, h, after).ok();
  if (known) c.out.number("attempts_left", after);
  if (status) {
    std::string detail;
    if (known)
      detail = after == 0 ? "no attempt left, the card is locked for good"
                          : std::to_string(after) + (after == 1 ? " attempt" : " attempts") + " left";
    return {status, "the code", std::string(check.check_call), detail};
  }
  c.out.flag("verified", true);
  return {};
}

}  // namespace vexctl
