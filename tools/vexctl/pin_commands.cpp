// A PIN typed on the PIN pad (or the reader's own keypad), in plain.
#include <string>

#include "commands.h"
#include "vexdrv.h"

namespace vexctl {

Result run_pin(Context &c) {
  c.args.at_most(0);
  const auto length = static_cast<uint8_t>(parse_number(c.args.value("length", "6"), "--length", 1, 14));
  const auto timeout = static_cast<uint8_t>(parse_number(c.args.value("timeout", "30"), "--timeout", 6, 255));
  const int32_t prompt = c.args.has("again") ? 2 : 1;
  const int32_t h = c.session.handle();
  set_kb_type(c.args.has("builtin") ? 0 : 1);
  if (int16_t s = zq_kb_settimeout(h, timeout))
    return {s, "setting the PIN pad's timeout", "zq_kb_settimeout"};
  if (int16_t s = zq_kb_setpasslen(h, length)) return {s, "setting the PIN length", "zq_kb_setpasslen"};
  if (!c.out.json()) std::fputs("type the PIN on the pad\n", stderr);
  uint8_t pin[32] = {};
  if (int16_t s = zq_kb_getpin(h, prompt, pin)) return {s, "the PIN entry", "zq_kb_getpin"};
  std::string digits;
  for (size_t i = 0; i < 16 && pin[i] != 0; ++i) digits += static_cast<char>(pin[i]);
  c.out.text("pin", digits);
  return {};
}

}  // namespace vexctl
