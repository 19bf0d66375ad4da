// SLE4442 and SLE4428 memory cards in the contact slot: read, present the
// code (PSC, through the code guard), write.
#include <string>

#include "code_guard.h"
#include "commands.h"
#include "vexdrv.h"
#include "vexdrv_linux.h"

namespace vexctl {

namespace {

struct MemoryCard {
  std::string_view name;
  size_t size;      // bytes
  size_t psc_size;  // bytes of the code
  int16_t(VEXDRV_CALL *identify)(int32_t, uint8_t *);
  int16_t(VEXDRV_CALL *read)(int32_t, uint16_t, uint16_t, uint8_t *);
  int16_t(VEXDRV_CALL *write)(int32_t, uint16_t, uint16_t, const uint8_t *);
  int16_t(VEXDRV_CALL *verify)(int32_t, const uint8_t *);
  int16_t (*attempts_left)(int32_t, int &);
  const char *counter_call;
  std::string_view prefix;  // of the library's functions

  std::string call(std::string_view function) const {
    return std::string(prefix) + "_" + std::string(function);
  }
};

int16_t VEXDRV_CALL sle4442_read_wide(int32_t h, uint16_t address, uint16_t length, uint8_t *data) {
  return sle4442_read(h, static_cast<uint8_t>(address), length, data);
}
int16_t VEXDRV_CALL sle4442_write_wide(int32_t h, uint16_t address, uint16_t length, const uint8_t *data) {
  return sle4442_write(h, static_cast<uint8_t>(address), length, data);
}

// The counters as the library reads them (vexdrv_code_attempts_left).
int16_t sle4442_attempts(int32_t h, int &left) {
  int32_t n = 0;
  const int16_t s = vexdrv_code_attempts_left(h, VEXDRV_CODE_CARD_SLE4442, &n);
  if (s == 0) left = n;
  return s;
}

int16_t sle4428_attempts(int32_t h, int &left) {
  int32_t n = 0;
  const int16_t s = vexdrv_code_attempts_left(h, VEXDRV_CODE_CARD_SLE4428, &n);
  if (s == 0) left = n;
  return s;
}

constexpr MemoryCard kSle4442{"SLE4442",
                              256,
                              3,
                              sle4442_is42,
                              sle4442_read_wide,
                              sle4442_write_wide,
                              sle4442_pwd_check,
                              sle4442_attempts,
                              "sle4442_errcount_read",
                              "sle4442"};
constexpr MemoryCard kSle4428{
    "SLE4428",        1024,           2,        sle4428_is28, sle4428_read, sle4428_write, sle4428_pwd_check,
    sle4428_attempts, "sle4428_read", "sle4428"};

// Refuses an empty slot or another kind of card before anything is sent to it.
Result check_card(const MemoryCard &card, int32_t h) {
  uint8_t answer = 0xFF;
  if (int16_t s = card.identify(h, &answer))
    return {s, "identifying the card in the contact slot",
            card.name == "SLE4442" ? card.call("is42") : card.call("is28")};
  if (answer == 0xFF) throw ToolError(kExitCardAbsent, "NO_CARD", "no card in the contact slot");
  if (answer != 0)
    throw ToolError(kExitRefused, "WRONG_CARD",
                    "the card in the contact slot is not an " + std::string(card.name));
  return {};
}

Result verify(Context &c, const MemoryCard &card, int32_t h, const std::vector<uint8_t> &psc) {
  const std::string check_call = card.call("pwd_check");
  return present_code(c, {card.name, card.attempts_left, card.counter_call, card.verify, check_call}, h, psc);
}

Result run_memory_card(Context &c, const MemoryCard &card) {
  const std::string_view action = action_of(c.args, {"read", "verify", "write"});
  const std::string psc_what = "PSC (" + std::to_string(2 * card.psc_size) + " hex digits)";
  // Arguments first, then the card.
  uint64_t address = 0, length = 0;
  std::vector<uint8_t> psc, data;
  if (action == "read") {
    c.args.at_most(1);
    address = parse_number(c.args.value("address", "0"), "--address", 0, card.size - 1);
    length = parse_number(c.args.value("length", std::to_string(card.size - address)), "--length", 1,
                          card.size - address);
  } else if (action == "verify") {
    c.args.at_most(2);
    psc = parse_hex(c.args.at(1, psc_what), "PSC", card.psc_size, card.psc_size);
  } else {
    c.args.at_most(3);
    address = parse_number(c.args.at(1, "address"), "address", 0, card.size - 1);
    data = parse_hex(c.args.at(2, "data (hex)"), "data", 1, card.size - address);
    if (c.args.has("psc")) psc = parse_hex(c.args.value("psc"), "--psc", card.psc_size, card.psc_size);
  }

  const int32_t h = c.session.handle();
  if (Result r = check_card(card, h); r.status) return r;
  if (!psc.empty())
    if (Result r = verify(c, card, h, psc); r.status) return r;
  if (action == "read") {
    std::vector<uint8_t> out(length);
    if (int16_t s = card.read(h, static_cast<uint16_t>(address), static_cast<uint16_t>(length), out.data()))
      return {s, "reading " + std::to_string(length) + " bytes from address " + std::to_string(address),
              card.call("read")};
    c.out.number("address", static_cast<int64_t>(address));
    c.out.hex("data", out);
  } else if (action == "write") {
    if (int16_t s =
            card.write(h, static_cast<uint16_t>(address), static_cast<uint16_t>(data.size()), data.data()))
      return {s, "writing " + std::to_string(data.size()) + " bytes at address " + std::to_string(address),
              card.call("write")};
    c.out.number("address", static_cast<int64_t>(address));
    c.out.number("written", static_cast<int64_t>(data.size()));
  }
  return {};
}

}  // namespace

Result run_sle4442(Context &c) {
  return run_memory_card(c, kSle4442);
}

Result run_sle4428(Context &c) {
  return run_memory_card(c, kSle4428);
}

}  // namespace vexctl
