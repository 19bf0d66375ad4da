// AT88SC102 secure memory cards in the contact slot: read a user zone,
// present the card's security code (through the code guard), write a zone.
// The reader is switched to the card's protocol (card type 5) first.
#include <string>

#include "code_guard.h"
#include "commands.h"
#include "vexdrv.h"
#include "vexdrv_linux.h"

namespace vexctl {

namespace {

constexpr uint8_t kCardType = 5;
constexpr uint64_t kZone = 64;  // bytes in each user zone
constexpr size_t kCodeBytes = 2;

// The attempt counter as the library reads it (vexdrv_code_attempts_left).
int16_t attempts(int32_t h, int &left) {
  int32_t n = 0;
  const int16_t s = vexdrv_code_attempts_left(h, VEXDRV_CODE_CARD_AT88SC102, &n);
  if (s == 0) left = n;
  return s;
}

constexpr CodeCheck kCode{"AT88SC102", attempts, "at88sc102_pwd_errorcount", at88sc102_pwd_check,
                          "at88sc102_pwd_check"};

// Switches the reader to the card and refuses an empty slot or another card.
Result check_card(int32_t h) {
  if (int16_t s = contact_select(h, kCardType))
    return {s, "switching the contact slot to AT88SC102 cards", "contact_select"};
  uint8_t id[100] = {};
  if (int16_t s = at88sc102_is102(h, id))
    return {s, "identifying the card in the contact slot", "at88sc102_is102"};
  if (id[0] == 0xFF) throw ToolError(kExitCardAbsent, "NO_CARD", "no card in the contact slot");
  if (id[0] != 0)
    throw ToolError(kExitRefused, "WRONG_CARD", "the card in the contact slot is not an AT88SC102");
  return {};
}

// The card checked, and its code presented when one is given.
Result open_card(Context &c, const std::vector<uint8_t> &code) {
  const int32_t h = c.session.handle();
  if (Result r = check_card(h); !r.ok()) return r;
  if (code.empty()) return {};
  return present_code(c, kCode, h, code);
}

std::vector<uint8_t> parse_code(std::string_view text, std::string_view what) {
  return parse_hex(text, what, kCodeBytes, kCodeBytes);
}

uint64_t parse_zone(const Args &args) {
  return parse_number(args.at(1, "zone (1 or 2)"), "zone", 1, 2);
}

Result read_zone(Context &c) {
  const uint64_t zone = parse_zone(c.args);
  const uint64_t address = parse_number(c.args.value("address", "0"), "--address", 0, kZone - 1);
  const uint64_t length =
      parse_number(c.args.value("length", std::to_string(kZone - address)), "--length", 1, kZone - address);
  if (Result r = open_card(c, {}); !r.ok()) return r;
  std::vector<uint8_t> out(kZone);
  const int32_t h = c.session.handle();
  const auto a = static_cast<uint8_t>(address);
  const auto n = static_cast<uint8_t>(length);
  if (int16_t s = zone == 1 ? at88sc102_ua1_readdata(h, a, n, out.data())
                            : at88sc102_ua2_readdata(h, a, n, out.data()))
    return {s,
            "reading " + std::to_string(length) + " bytes of zone " + std::to_string(zone) +
                " from address " + std::to_string(address),
            zone == 1 ? "at88sc102_ua1_readdata" : "at88sc102_ua2_readdata"};
  out.resize(length);
  c.out.number("zone", static_cast<int64_t>(zone));
  c.out.number("address", static_cast<int64_t>(address));
  c.out.hex("data", out);
  return {};
}

Result verify(Context &c) {
  return open_card(c, parse_code(c.args.at(1, "code (4 hex digits)"), "code"));
}

Result write_zone(Context &c) {
  const uint64_t zone = parse_zone(c.args);
  const uint64_t address = parse_number(c.args.at(2, "address"), "address", 0, kZone - 1);
  const std::vector<uint8_t> data = parse_hex(c.args.at(3, "data (hex)"), "data", 1, kZone - address);
  const std::vector<uint8_t> code =
      c.args.has("code") ? parse_code(c.args.value("code"), "--code") : std::vector<uint8_t>{};
  if (c.args.has("ec") && zone != 2) throw UsageError("--ec: only for writes to zone 2");
  if (Result r = open_card(c, code); !r.ok()) return r;
  const int32_t h = c.session.handle();
  const auto a = static_cast<uint8_t>(address);
  const auto n = static_cast<uint8_t>(data.size());
  // Zone 2: mode 1 writes without the erase counter, 2 with it.
  if (int16_t s = zone == 1 ? at88sc102_ua1_modifydata(h, a, n, data.data())
                            : at88sc102_ua2_modifydata(h, c.args.has("ec") ? 2 : 1, a, n, data.data()))
    return {s,
            "writing " + std::to_string(data.size()) + " bytes into zone " + std::to_string(zone) +
                " at address " + std::to_string(address),
            zone == 1 ? "at88sc102_ua1_modifydata" : "at88sc102_ua2_modifydata"};
  c.out.number("zone", static_cast<int64_t>(zone));
  c.out.number("address", static_cast<int64_t>(address));
  c.out.number("written", static_cast<int64_t>(data.size()));
  return {};
}

constexpr Action<Context> kActions[] = {
    {"read", 2, read_zone}, {"verify", 2, verify}, {"write", 4, write_zone}};

}  // namespace

Result run_at88sc102(Context &c) {
  const Action<Context> &action = action_of<Context>(c.args, kActions);
  if (c.args.has("ec") && action.run != write_zone) throw UsageError("--ec: only for writes to zone 2");
  return action.run(c);
}

}  // namespace vexctl
