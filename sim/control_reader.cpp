// Control commands for the reader's own units: its state, the PIN pad's
// member, faults in its replies, the LCD, the frames it received, the
// dispenser.
#include <cstdio>

#include "sim/control_commands.h"

namespace vexsim {

namespace {

// `i` is the index of the action word; the optional delay is the word after it. "1234 500" gives
// type_pin with pin "1234" and after_ms 500. "timeout" returns before a delay is looked for.
MemberAction member_action(const ControlCall &call, size_t i) {
  const auto &w = call.words;
  if (!call.has(i)) throw ControlError("say what the member does: DIGITS [MS] | cancel [MS] | timeout");
  MemberAction a;
  if (w[i] == "timeout") {
    a.kind = MemberAction::let_time_out;
    return a;
  }
  if (w[i] == "cancel") {
    a.kind = MemberAction::cancel;
  } else {
    for (char c : w[i])
      if (c < '0' || c > '9') throw ControlError("a PIN is digits: " + w[i]);
    // The digit check has already passed here, so only the length is left to refuse: 14 digits are
    // accepted, 15 are not.
    if (w[i].empty() || w[i].size() > 14) throw ControlError("a PIN has 1 to 14 digits");
    a.kind = MemberAction::type_pin;
    a.pin = w[i];
  }
  // Without a delay word after_ms keeps the default set in MemberAction. The limit of 600000 ms is
  // ten minutes.
  if (call.has(i + 1)) a.after_ms = static_cast<uint32_t>(parse_number(w[i + 1], 0, 600000));
  return a;
}

std::string slot_line(VirtualReader &reader, int i) {
  const ContactCard *card = reader.contact(i);
  // Slot 0 is labelled as the user's and the others by SAM number; an empty slot 2 reads "slot 2
  // (SAM 2): empty".
  return (i == 0 ? "slot 0 (user): " : "slot " + std::to_string(i) + " (SAM " + std::to_string(i) + "): ") +
         (card ? std::string(card->kind()) + (card->powered() ? ", powered" : "") : "empty") + "\n";
}

// The fault's kind and value from words[1] on ("after N" already taken off).
void read_fault_kind(const ControlCall &call, ReplyFault &f) {
  // Only the fields that belong to the named kind are set; the rest of `f` keeps its defaults and
  // the skip count read by run_fault(). "off" matches no branch that sets anything, so `f` goes on
  // with its default kind.
  const auto &w = call.words;
  const std::string &kind = w[1];
  if (kind == "failed-data") {
    f.kind = ReplyFault::failed_with_data;
    if (call.has(2)) f.status = parse_hex_word(w[2]);
  } else if (kind == "third-byte") {
    // The table asks only for two words, since "off" and a bare "failed-data" need no value; kinds
    // that do need one check for it themselves.
    call.need(3);
    f.kind = ReplyFault::third_byte;
    // The limit of 0xFF makes the cast to one byte lossless.
    f.value = static_cast<uint8_t>(parse_hex_word(w[2], 0xFF));
  } else if (kind == "status") {
    call.need(3);
    f.kind = ReplyFault::status_word;
    f.status = parse_hex_word(w[2]);
    // Zero lies within the range parse_hex_word() accepts, so it needs its own refusal.
    if (f.status == 0) throw ControlError("fault status: a nonzero word");
  } else if (kind == "late" || kind == "drop") {
    call.need(3);
    f.kind = kind == "late" ? ReplyFault::late : ReplyFault::cut;
    // The upper limit depends on the unit: 3600000 ms, one hour, for "late" and 65536 bytes for
    // "drop". The lower limit is 1 for both.
    f.count = static_cast<uint32_t>(parse_number(w[2], 1, kind == "late" ? 3600000 : 65536));
  } else if (kind != "off") {
    throw ControlError(
        "fault [after N] failed-data [WORD] | third-byte HH | status WORD | late MS | drop N | off");
  }
}

}  // namespace

std::string run_status(ControlCall &call) {
  VirtualReader &reader = call.reader;
  const auto &u = reader.units();
  std::string s = "version: " + u.version + "\n";
  for (int i = 0; i < VirtualReader::kContactSlots; ++i) s += slot_line(reader, i);
  s += "field: " + (reader.rf() ? std::string(reader.rf()->kind()) : "empty") + "\n";
  char led[8];
  std::snprintf(led, sizeof led, "%02X", u.led);
  s += "LED: " + std::string(led) + ", beeps: " + std::to_string(u.beeps.size()) +
       ", baud: " + std::to_string(ReaderUnits::baud_rate(u.baud_code)) + "\n";
  s += "dispenser: " + std::to_string(u.stacker_cards) + " cards" +
       (u.card_at_mouth ? ", one at the mouth" : "") + "\n";
  s += reader.pinpad().describe();
  s += "frames received: " + std::to_string(reader.frames().size()) + "\n";
  // link_status is optional, and calling an empty std::function would throw
  // std::bad_function_call.
  if (call.link_status) s += call.link_status();
  return s;
}

std::string run_pin(ControlCall &call) {
  // member_action() throws before queue() is called, so a bad line leaves the queue unchanged.
  call.reader.pinpad().queue(member_action(call, 1));
  return "";
}

std::string run_pin_default(ControlCall &call) {
  call.reader.pinpad().set_standing(member_action(call, 1));
  return "";
}

std::string run_pinpad(ControlCall &call) {
  const std::string &state = call.words[1];
  // Both words are checked first because the comparison below would read any other word as
  // "detached".
  if (state != "attached" && state != "detached") throw ControlError("pinpad attached|detached");
  call.reader.pinpad().external_attached = state == "attached";
  return "";
}

std::string run_fault(ControlCall &call) {
  ReplyFault f;
  if (call.words[1] == "after") {
    // "fault after N KIND ...": N replies go out as usual first.
    call.need(4);
    f.skip = static_cast<uint32_t>(parse_number(call.words[2], 0, 1000000));
    // Removes "after" and N so that the kind is at words[1] again: "fault after 2 late 500"
    // becomes "fault late 500", and need(3) in read_fault_kind() counts correctly. The need(4)
    // above ensures that a kind is left.
    call.words.erase(call.words.begin() + 1, call.words.begin() + 3);
  }
  read_fault_kind(call, f);
  // Reached only when the whole line has been parsed, so a refused line injects nothing.
  call.reader.inject(f);
  return "";
}

std::string run_lcd(ControlCall &call) {
  return call.reader.lcd().text_art();
}

std::string run_lcd_save(ControlCall &call) {
  if (!call.reader.lcd().save(call.words[1])) throw ControlError("cannot write " + call.words[1]);
  return "";
}

std::string run_frames(ControlCall &call) {
  const auto &f = call.reader.frames();
  const size_t n = call.has(1) ? static_cast<size_t>(parse_number(call.words[1], 1, 100000)) : 20;
  std::string s;
  // Starts n frames from the end: with 50 frames and n 20 at index 30. The comparison keeps the
  // unsigned subtraction from wrapping when fewer than n are held; then all are shown.
  for (size_t i = f.size() > n ? f.size() - n : 0; i < f.size(); ++i) s += hex_text(f[i]) + "\n";
  return s;
}

std::string run_clear_frames(ControlCall &call) {
  call.reader.clear_frames();
  return "";
}

std::string run_dispenser(ControlCall &call) {
  call.reader.units().stacker_cards = static_cast<int>(parse_number(call.words[1], 0, 1000));
  // Both values are set by each call, so leaving out `mouth` clears a card that was waiting there.
  call.reader.units().card_at_mouth = call.has(2) && call.words[2] == "mouth";
  return "";
}

}  // namespace vexsim
