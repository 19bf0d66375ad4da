// SLE4442 and SLE4428 memory cards in the contact slot: read, present the
// code (PSC, through the code guard), write.
#include <string>

#include "code_guard.h"
#include "commands.h"
#include "vexdrv.h"
#include "vexdrv_linux.h"

namespace vexctl {

namespace {

// One row per card type: sizes and library calls that run_memory_card uses, so both cards share a
// single command path. The two rows below fill it by position, so a reordered field needs the same
// change in both.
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

  // Builds the full function name for a failure report: prefix "sle4442" and "pwd_check" give
  // "sle4442_pwd_check".
  std::string call(std::string_view function) const {
    return std::string(prefix) + "_" + std::string(function);
  }
};

// Adapts the one-byte address of sle4442_read to the table's 16-bit signature. The cast loses
// nothing as long as the address stays below 256, which run_memory_card ensures by checking it
// against the card's size.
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
// The counter is ordinary card memory here, so counter_call names sle4428_read. Addresses run to
// 1023 and need the full 16 bits, so read and write go in without a wrapper.
constexpr MemoryCard kSle4428{
    "SLE4428",        1024,           2,        sle4428_is28, sle4428_read, sle4428_write, sle4428_pwd_check,
    sle4428_attempts, "sle4428_read", "sle4428"};

// Refuses an empty slot or another kind of card before anything is sent to it.
Result check_card(const MemoryCard &card, int32_t h) {
  // The SLE4428's identification cannot tell an empty slot from another card.
  uint8_t state = 0;
  if (int16_t s = dev_cardstate(h, &state)) return {s, "reading the contact slot's state", "dev_cardstate"};
  if (state == kSlotEmpty) throw ToolError(kExitCardAbsent, "NO_CARD", "no card in the contact slot");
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

// One action on one kind of memory card.
struct CardCall {
  Context &c;
  const MemoryCard &card;
};

std::vector<uint8_t> parse_psc(const CardCall &call, std::string_view text, std::string_view what) {
  return parse_hex(text, what, call.card.psc_size, call.card.psc_size);
}

// The card checked, and its code presented when one is given.
Result open_card(CardCall &call, const std::vector<uint8_t> &psc) {
  const MemoryCard &card = call.card;
  const int32_t h = call.c.session.handle();
  if (Result r = check_card(card, h); !r.ok()) return r;
  if (psc.empty()) return {};
  const std::string check_call = card.call("pwd_check");
  return present_code(call.c, {card.name, card.attempts_left, card.counter_call, card.verify, check_call}, h,
                      psc);
}

Result read_memory(CardCall &call) {
  const Args &args = call.c.args;
  const size_t size = call.card.size;
  const uint64_t address = parse_number(args.value("address", "0"), "--address", 0, size - 1);
  const uint64_t length =
      parse_number(args.value("length", std::to_string(size - address)), "--length", 1, size - address);
  if (Result r = open_card(call, {}); !r.ok()) return r;
  std::vector<uint8_t> out(length);
  if (int16_t s = call.card.read(call.c.session.handle(), static_cast<uint16_t>(address),
                                 static_cast<uint16_t>(length), out.data()))
    return {s, "reading " + std::to_string(length) + " bytes from address " + std::to_string(address),
            call.card.call("read")};
  call.c.out.number("address", static_cast<int64_t>(address));
  call.c.out.hex("data", out);
  return {};
}

Result verify(CardCall &call) {
  const std::string what = "PSC (" + std::to_string(2 * call.card.psc_size) + " hex digits)";
  return open_card(call, parse_psc(call, call.c.args.at(1, what), "PSC"));
}

Result write_memory(CardCall &call) {
  const Args &args = call.c.args;
  const size_t size = call.card.size;
  const uint64_t address = parse_number(args.at(1, "address"), "address", 0, size - 1);
  const std::vector<uint8_t> data = parse_hex(args.at(2, "data (hex)"), "data", 1, size - address);
  const std::vector<uint8_t> psc =
      args.has("psc") ? parse_psc(call, args.value("psc"), "--psc") : std::vector<uint8_t>{};
  if (Result r = open_card(call, psc); !r.ok()) return r;
  if (int16_t s = call.card.write(call.c.session.handle(), static_cast<uint16_t>(address),
                                  static_cast<uint16_t>(data.size()), data.data()))
    return {s, "writing " + std::to_string(data.size()) + " bytes at address " + std::to_string(address),
            call.card.call("write")};
  call.c.out.number("address", static_cast<int64_t>(address));
  call.c.out.number("written", static_cast<int64_t>(data.size()));
  return {};
}

constexpr Action<CardCall> kActions[] = {
    {"read", 1, read_memory}, {"verify", 2, verify}, {"write", 3, write_memory}};

Result run_memory_card(Context &c, const MemoryCard &card) {
  const Action<CardCall> &action = action_of<CardCall>(c.args, kActions);
  CardCall call{c, card};
  return action.run(call);
}

}  // namespace

Result run_sle4442(Context &c) {
  return run_memory_card(c, kSle4442);
}

Result run_sle4428(Context &c) {
  return run_memory_card(c, kSle4428);
}

}  // namespace vexctl
