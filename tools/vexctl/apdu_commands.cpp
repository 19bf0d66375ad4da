// APDUs to a contact card (user slot or SAM) or to the contactless CPU card.
#include <algorithm>
#include <string>

#include "commands.h"
#include "vexdrv.h"

namespace vexctl {

namespace {
// The library's command limits: 997 bytes to a contact slot, 297 contactless.
constexpr size_t kContactMax = 997, kContactlessMax = 297;
// CLA INS P1 P2: an APDU has at least its header.
constexpr size_t kHeader = 4;

bool is_separator(char c) {
  return c == ' ' || c == ':';
}

bool is_one_byte(std::string_view word) {
  return word.size() == 2 && word.find_first_of(" :") == std::string_view::npos;
}

// One word as hex: "00A40000", or bytes parted by blanks or colons, "00 A4 00 00"
// or "00:A4:00:00".
std::string hex_digits(std::string_view word, std::string_view what) {
  if (word.find_first_of(" :") == std::string_view::npos) return std::string(word);
  std::string digits;
  size_t i = 0;
  while (i < word.size()) {
    if (is_separator(word[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < word.size() && !is_separator(word[end])) ++end;
    if (end - i != 2)
      throw UsageError(std::string(what) + ": \"" + std::string(word.substr(i, end - i)) +
                       "\" is not one byte (two hex digits)");
    digits += word.substr(i, 2);
    i = end;
  }
  return digits;
}

// The APDUs of the command line: several one-byte words make one APDU
// (apdu 00 84 00 00 08); otherwise each word is one.
std::vector<std::vector<uint8_t>> parse_apdus(const std::vector<std::string> &words, size_t max) {
  if (words.empty()) throw UsageError("missing APDU (hex)");
  std::vector<std::string> texts;
  if (words.size() > 1 && std::all_of(words.begin(), words.end(), is_one_byte)) {
    std::string joined;
    for (const std::string &w : words) joined += w;
    texts.push_back(joined);
  } else {
    for (size_t i = 0; i < words.size(); ++i)
      texts.push_back(hex_digits(words[i], "APDU " + std::to_string(i + 1)));
  }
  std::vector<std::vector<uint8_t>> apdus;
  for (size_t i = 0; i < texts.size(); ++i)
    apdus.push_back(parse_hex(texts[i], "APDU " + std::to_string(i + 1), kHeader, max));
  return apdus;
}

}  // namespace

Result run_apdu(Context &c) {
  const bool rf = c.args.has("rf");
  if (rf && c.args.has("slot")) throw UsageError("--slot and --rf exclude each other");
  const auto slot = static_cast<uint8_t>(parse_number(c.args.value("slot", "0"), "--slot", 0, 4));
  const bool get_response = c.args.has("get-response");
  const std::vector<std::vector<uint8_t>> commands =
      parse_apdus(c.args.positional, rf ? kContactlessMax : kContactMax);

  const int32_t h = c.session.handle();
  uint8_t answer[100] = {};
  uint8_t answer_length = 0;
  if (rf) {
    uint8_t uid[100] = {};
    if (int16_t s = OpenCard(h, 0, uid, answer, &answer_length))
      return {s, "the activation of the contactless CPU card", "OpenCard"};
    c.out.hex("ats", std::span<const uint8_t>(answer, std::min<size_t>(answer_length, 97)));
  } else {
    if (int16_t s = ICC_PowerOn(h, slot, answer, &answer_length))
      return {s, "powering up the card in slot " + std::to_string(slot), "ICC_PowerOn"};
    c.out.number("slot", slot);
    c.out.hex("atr", std::span<const uint8_t>(answer, std::min<size_t>(answer_length, 100)));
  }

  std::string json = "[", human;
  Result failed;
  size_t count = 0;
  const auto exchange = [&](const std::vector<uint8_t> &cmd, std::string_view which) -> std::vector<uint8_t> {
    uint8_t response[1000] = {};
    uint16_t length = 0;
    const int16_t s =
        rf ? ExchangePro(h, cmd.data(), static_cast<uint16_t>(cmd.size()), response, &length)
           : ICC_CommandExchange(h, slot, cmd.data(), static_cast<uint16_t>(cmd.size()), response, &length);
    if (s) {
      failed = {s, "sending " + std::string(which), rf ? "ExchangePro" : "ICC_CommandExchange"};
      failed.reason = system_reason();  // before the power-down
      return {};
    }
    const std::span<const uint8_t> reply(response, std::min<size_t>(length, sizeof response));
    const std::string sw = reply.size() >= 2 ? to_hex(reply.last(2)) : "";
    json += std::string(count++ ? "," : "") + "{\"command\":" + json_string(to_hex(cmd)) +
            ",\"response\":" + json_string(to_hex(reply)) + ",\"sw\":" + json_string(sw) + "}";
    human += "  > " + to_hex(cmd) + "\n  < " + to_hex(reply) + "\n";
    return {reply.begin(), reply.end()};
  };
  for (size_t i = 0; i < commands.size() && !failed.status; ++i) {
    std::vector<uint8_t> reply = exchange(commands[i], "APDU " + std::to_string(i + 1));
    // 61xx: xx more bytes wait for GET RESPONSE (T=0).
    while (get_response && !failed.status && reply.size() >= 2 && reply[reply.size() - 2] == 0x61)
      reply = exchange({0x00, 0xC0, 0x00, 0x00, reply.back()},
                       "GET RESPONSE after APDU " + std::to_string(i + 1));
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
