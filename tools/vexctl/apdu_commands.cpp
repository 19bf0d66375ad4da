// APDUs to a contact card (user slot or SAM) or to the contactless CPU card.
#include <string>

#include "commands.h"
#include "vexdrv.h"

namespace vexctl {

namespace {
// The library's command limits: 997 bytes to a contact slot, 297 contactless.
constexpr size_t kContactMax = 997, kContactlessMax = 297;
}  // namespace

Result run_apdu(Context &c) {
  const bool rf = c.args.has("rf");
  if (rf && c.args.has("slot")) throw UsageError("--slot and --rf exclude each other");
  const auto slot = static_cast<uint8_t>(parse_number(c.args.value("slot", "0"), "--slot", 0, 4));
  if (c.args.positional.empty()) throw UsageError("missing APDU (hex)");
  std::vector<std::vector<uint8_t>> commands;
  for (size_t i = 0; i < c.args.positional.size(); ++i)
    commands.push_back(parse_hex(c.args.positional[i], "APDU " + std::to_string(i + 1), 1,
                                 rf ? kContactlessMax : kContactMax));

  const int32_t h = c.session.handle();
  uint8_t answer[100] = {};
  uint8_t answer_length = 0;
  if (rf) {
    uint8_t uid[100] = {};
    if (int16_t s = OpenCard(h, 0, uid, answer, &answer_length)) return {s, "OpenCard"};
    c.out.hex("ats", std::span<const uint8_t>(answer, std::min<size_t>(answer_length, 97)));
  } else {
    if (int16_t s = ICC_PowerOn(h, slot, answer, &answer_length)) return {s, "ICC_PowerOn"};
    c.out.number("slot", slot);
    c.out.hex("atr", std::span<const uint8_t>(answer, std::min<size_t>(answer_length, 100)));
  }

  std::string json = "[", human;
  Result failed;
  for (size_t i = 0; i < commands.size() && !failed.status; ++i) {
    uint8_t response[1000] = {};
    uint16_t length = 0;
    const auto &cmd = commands[i];
    const int16_t s =
        rf ? ExchangePro(h, cmd.data(), static_cast<uint16_t>(cmd.size()), response, &length)
           : ICC_CommandExchange(h, slot, cmd.data(), static_cast<uint16_t>(cmd.size()), response, &length);
    if (s) {
      failed = {s, std::string(rf ? "ExchangePro" : "ICC_CommandExchange") + " (APDU " +
                       std::to_string(i + 1) + ")"};
      break;
    }
    const std::span<const uint8_t> reply(response, std::min<size_t>(length, sizeof response));
    const std::string sw = reply.size() >= 2 ? to_hex(reply.last(2)) : "";
    json += std::string(i ? "," : "") + "{\"command\":" + json_string(to_hex(cmd)) +
            ",\"response\":" + json_string(to_hex(reply)) + ",\"sw\":" + json_string(sw) + "}";
    human += "  > " + to_hex(cmd) + "\n  < " + to_hex(reply) + "\n";
  }
  c.out.raw("exchanges", json + "]", human);
  // The card is left off either way.
  if (rf) {
    CloseCard(h);
  } else {
    ICC_PowerOff(h, slot);
  }
  return failed;
}

}  // namespace vexctl
