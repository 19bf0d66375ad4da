// APDUs to a contact card (user slot or SAM) or to the contactless CPU card.
#include <algorithm>
#include <cctype>
#include <optional>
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

// A status word the answers must end with: four hex digits, X for any.
struct SwPattern {
  std::string digits;
  bool matches(std::string_view sw) const {
    if (sw.size() != 4) return false;
    for (size_t i = 0; i < 4; ++i)
      if (digits[i] != 'X' && digits[i] != std::toupper(static_cast<unsigned char>(sw[i]))) return false;
    return true;
  }
};

std::optional<SwPattern> parse_sw_pattern(const Args &args) {
  if (!args.has("expect-sw")) return std::nullopt;
  std::string digits(args.value("expect-sw"));
  for (char &d : digits) d = static_cast<char>(std::toupper(static_cast<unsigned char>(d)));
  if (digits.size() != 4 || digits.find_first_not_of("0123456789ABCDEFX") != std::string::npos)
    throw UsageError("--expect-sw: \"" + std::string(args.value("expect-sw")) +
                     "\" is not a status word (4 hex digits, X for any, e.g. 9000 or 61XX)");
  return SwPattern{digits};
}

// One run of the command: where the APDUs go, and what came back so far.
struct ApduCall {
  Context &c;
  bool rf;
  uint8_t slot;
  int32_t h = 0;
  std::string json = "[", human{};
  Result failed{};
};

Result power_up(ApduCall &a) {
  uint8_t answer[100] = {};
  uint8_t length = 0;
  if (a.rf) {
    uint8_t uid[100] = {};
    if (int16_t s = OpenCard(a.h, 0, uid, answer, &length))
      return {s, "the activation of the contactless CPU card", "OpenCard"};
    a.c.out.hex("ats", std::span<const uint8_t>(answer, std::min<size_t>(length, 97)));
    return {};
  }
  if (int16_t s = ICC_PowerOn(a.h, a.slot, answer, &length))
    return {s, "powering up the card in slot " + std::to_string(a.slot), "ICC_PowerOn"};
  a.c.out.number("slot", a.slot);
  a.c.out.hex("atr", std::span<const uint8_t>(answer, std::min<size_t>(length, 100)));
  return {};
}

// One APDU and its answer, kept for the report; empty when the call failed.
std::vector<uint8_t> exchange(ApduCall &a, const std::vector<uint8_t> &cmd, std::string_view which) {
  uint8_t response[1000] = {};
  uint16_t length = 0;
  const auto size = static_cast<uint16_t>(cmd.size());
  const int16_t s = a.rf ? ExchangePro(a.h, cmd.data(), size, response, &length)
                         : ICC_CommandExchange(a.h, a.slot, cmd.data(), size, response, &length);
  if (s) {
    a.failed = {s, "sending " + std::string(which), a.rf ? "ExchangePro" : "ICC_CommandExchange"};
    a.failed.failure().reason = system_reason();  // before the power-down
    return {};
  }
  const std::span<const uint8_t> reply(response, std::min<size_t>(length, sizeof response));
  const std::string sw = reply.size() >= 2 ? to_hex(reply.last(2)) : "";
  a.json += std::string(a.json.size() > 1 ? "," : "") + "{\"command\":" + json_string(to_hex(cmd)) +
            ",\"response\":" + json_string(to_hex(reply)) + ",\"sw\":" + json_string(sw) + "}";
  a.human += "  > " + to_hex(cmd) + "\n  < " + to_hex(reply) + "\n";
  return {reply.begin(), reply.end()};
}

// APDU `index` (from 0), with the GET RESPONSEs a 61xx status word asks for
// (T=0) when --get-response is given; its last status word, or empty.
std::string send_apdu(ApduCall &a, const std::vector<uint8_t> &apdu, size_t index) {
  const std::string which = "APDU " + std::to_string(index + 1);
  std::vector<uint8_t> reply = exchange(a, apdu, which);
  while (a.c.args.has("get-response") && a.failed.ok() && reply.size() >= 2 &&
         reply[reply.size() - 2] == 0x61)
    reply = exchange(a, {0x00, 0xC0, 0x00, 0x00, reply.back()}, "GET RESPONSE after " + which);
  return reply.size() >= 2 ? to_hex(std::span<const uint8_t>(reply).last(2)) : "";
}

}  // namespace

Result run_apdu(Context &c) {
  const bool rf = c.args.has("rf");
  if (rf && c.args.has("slot")) throw UsageError("--slot and --rf exclude each other");
  ApduCall a{.c = c,
             .rf = rf,
             .slot = static_cast<uint8_t>(parse_number(c.args.value("slot", "0"), "--slot", 0, 4))};
  const std::optional<SwPattern> expect = parse_sw_pattern(c.args);
  const std::vector<std::vector<uint8_t>> apdus =
      parse_apdus(c.args.positional, rf ? kContactlessMax : kContactMax);
  a.h = c.session.handle();
  if (Result r = power_up(a); !r.ok()) return r;
  std::string mismatch;
  for (size_t i = 0; i < apdus.size() && a.failed.ok() && mismatch.empty(); ++i) {
    const std::string sw = send_apdu(a, apdus[i], i);
    if (a.failed.ok() && expect && !expect->matches(sw))
      mismatch = "APDU " + std::to_string(i + 1) + " answered " + (sw.empty() ? "no status word" : sw) +
                 ", not " + expect->digits + " (--expect-sw)" +
                 (i + 1 < apdus.size() ? "; the APDUs after it were not sent" : "");
  }
  c.out.raw("exchanges", a.json + "]", a.human);
  // The card is left off either way.
  if (rf)
    CloseCard(a.h);
  else
    ICC_PowerOff(a.h, a.slot);
  if (!mismatch.empty()) throw ToolError(kExitRefused, "SW_MISMATCH", mismatch);
  return a.failed;
}

}  // namespace vexctl
