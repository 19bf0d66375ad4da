// The reader's own commands: version, serial number, buzzer, LED, slot state,
// serial rate.
#include <string>

#include "commands.h"
#include "vexdrv.h"

namespace vexctl {

namespace {
// Reader text shown as is where it is printable ASCII.
std::string printable(std::span<const uint8_t> bytes) {
  // Each byte yields one character, so positions still match the hex output: 56 31 00 becomes
  // "V1?".
  std::string text;
  for (uint8_t b : bytes) text += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '?';
  return text;
}
}  // namespace

// The text is printed twice, readable and as hex, because the readable form loses any byte that
// was replaced by a question mark.
Result run_version(Context &c) {
  c.args.at_most(0);
  uint8_t length = 0;
  uint8_t version[256] = {};
  if (int16_t s = get_version(c.session.handle(), &length, version))
    return {s, "reading the version", "get_version"};
  // The length is one byte, so it cannot pass the 256-byte buffer; the view shown is cut to 100
  // bytes at most.
  const std::span<const uint8_t> text(version, std::min<size_t>(length, 100));
  c.out.text("version", printable(text));
  c.out.hex("version_hex", text);
  // JSON says it for every command; people see it here.
  if (!c.out.json()) c.out.text("channel", c.session.channel_text());
  return {};
}

Result run_serial(Context &c) {
  c.args.at_most(0);
  // The upper bound equals the size of the buffer below, so the two must change together.
  const auto length = static_cast<uint8_t>(parse_number(c.args.value("length", "20"), "--length", 1, 20));
  uint8_t serial[20] = {};
  if (int16_t s = dev_readsnr(c.session.handle(), length, serial))
    return {s, "reading the serial number", "dev_readsnr"};
  const std::span<const uint8_t> bytes(serial, length);
  // Trailing zero bytes are dropped from the text only: 41 42 00 00 shows as "AB" while the hex
  // keeps all four bytes. A zero between other bytes stays and shows as a question mark, and a
  // serial of nothing but zeros gives an empty text.
  size_t end = bytes.size();
  while (end > 0 && bytes[end - 1] == 0) --end;
  c.out.text("serial", printable(bytes.first(end)));
  c.out.hex("serial_hex", bytes);
  return {};
}

Result run_beep(Context &c) {
  c.args.at_most(0);
  // All three numbers are parsed before the buzzer is called, and the 0-255 range keeps the casts
  // to one byte lossless.
  const auto duration =
      static_cast<uint8_t>(parse_number(c.args.value("duration", "1"), "--duration", 0, 255));
  const auto interval =
      static_cast<uint8_t>(parse_number(c.args.value("interval", "1"), "--interval", 0, 255));
  const auto count = static_cast<uint8_t>(parse_number(c.args.value("count", "1"), "--count", 0, 255));
  if (int16_t s = dev_beep(c.session.handle(), duration, interval, count))
    return {s, "sounding the buzzer", "dev_beep"};
  c.out.number("duration", duration);
  c.out.number("interval", interval);
  c.out.number("count", count);
  return {};
}

Result run_led(Context &c) {
  c.args.at_most(1);
  const std::string &word = c.args.at(0, "LED state (on, off or a byte)");
  // The two words are tested first, and anything else has to parse as a number. "led 192"
  // therefore sends the same byte as "led on".
  const uint8_t state = word == "on"    ? 0xC0
                        : word == "off" ? 0x00
                                        : static_cast<uint8_t>(parse_number(word, "LED state", 0, 255));
  if (int16_t s = dev_disp(c.session.handle(), state)) return {s, "switching the LED", "dev_disp"};
  c.out.number("led_state", state);
  return {};
}

Result run_slot(Context &c) {
  c.args.at_most(0);
  uint8_t state = 0;
  if (int16_t s = dev_cardstate(c.session.handle(), &state))
    return {s, "reading the contact slot's state", "dev_cardstate"};
  c.out.text("slot", state == kSlotEmpty ? "empty" : state == 0x00 ? "card" : "powered");
  c.out.flag("card_present", state != kSlotEmpty);
  c.out.flag("powered", state != 0x00 && state != kSlotEmpty);
  c.out.number("slot_state", state);
  return {};
}

// The order matters: the change is sent at the old rate, then the port is opened again at the new
// one, and a version request shows that the reader follows. After the reopen, the handle it
// returned is the one to use.
Result run_baud(Context &c) {
  c.args.at_most(1);
  const int32_t baud = parse_baud(c.args.at(0, "baud rate"));
  if (int16_t s = dev_setbaud(c.session.handle(), static_cast<uint8_t>(baud_code(baud))))
    return {s, "changing the serial rate", "dev_setbaud"};
  c.out.number("baud", baud);
  // The reader takes the new rate after its reply; check it answers there.
  const int32_t handle = c.session.reopen(baud);
  // The version is thrown away here; only the status of the call counts.
  uint8_t length = 0;
  uint8_t version[256] = {};
  if (int16_t s = get_version(handle, &length, version))
    return {s, "reading the version at the new rate", "get_version"};
  c.out.flag("answers_at_new_rate", true);
  return {};
}

}  // namespace vexctl
