// Control commands that put cards in the field and the slots, take them
// away, show and save them.
#include <algorithm>

#include "sim/cards/mifare_classic.h"
#include "sim/cards/rf_cpu_card.h"
#include "sim/control_commands.h"

namespace vexsim {

namespace {

int parse_slot(const std::string &s) {
  return static_cast<int>(parse_number(s, 0, VirtualReader::kContactSlots - 1));
}

// A "-" holds the UID's place so that an image can still follow it, as in `place KIND - FILE`. A
// given UID must be exactly 4 bytes, or parse_hex throws.
Uid uid_or_default(const ControlCall &call, size_t i) {
  Uid uid = {0xA1, 0xB2, 0xC3, 0xD4};
  if (call.has(i) && call.words[i] != "-") {
    const Bytes b = parse_hex(call.words[i], 4);
    std::copy(b.begin(), b.end(), uid.begin());
  }
  return uid;
}

std::string kind_line(std::string_view name, std::string_view description) {
  std::string s(name);
  // Names fill 11 columns, and a longer one still gets one space: "cpu" is padded with 8 spaces,
  // an 11-letter name grows to 12.
  s.resize(std::max<size_t>(s.size() + 1, 11), ' ');
  return s + std::string(description) + "\n";
}

// The card named by "rf" or a slot number, or a refusal naming the empty place.
struct CardView {
  Bytes image;
  std::string text;
};

// Builds the image and the text together, so `dump` and `save` share one lookup and the same
// refusals. Any word but "rf" goes to parse_slot(), which throws unless it is a slot number in
// range.
CardView card_at(VirtualReader &reader, const std::string &where) {
  if (where == "rf") {
    if (!reader.rf()) throw ControlError("the field is empty");
    return {reader.rf()->save_image(), reader.rf()->describe()};
  }
  ContactCard *card = reader.contact(parse_slot(where));
  if (!card) throw ControlError("slot " + where + " is empty");
  return {card->save_image(), card->describe()};
}

}  // namespace

std::string run_kinds(ControlCall &) {
  std::string s;
  for (const auto &k : rf_card_kinds()) s += kind_line(k.name, k.description);
  for (const auto &k : contact_card_kinds())
    s += kind_line(k.name, std::string(k.description) + " (contact)");
  return s;
}

std::string run_place(ControlCall &call) {
  const auto &w = call.words;
  const Uid uid = uid_or_default(call, 2);
  auto card = make_rf_card(w[1], uid);
  if (!card) throw ControlError("unknown contactless kind " + w[1] + " (see kinds)");
  // The image is loaded while the card is still held here, so a refused file leaves the field as
  // it was.
  if (call.has(3) && !card->load_image(read_image_file(w[3])))
    throw ControlError(w[3] + " is no " + w[1] + " image");
  call.reader.place_rf(std::move(card));
  return "";
}

std::string run_take(ControlCall &call) {
  if (!call.reader.remove_rf()) throw ControlError("the field is empty");
  return "";
}

std::string run_insert(ControlCall &call) {
  const auto &w = call.words;
  const int slot = parse_slot(w[1]);
  auto card = make_contact_card(w[2]);
  if (!card) throw ControlError("unknown contact kind " + w[2] + " (see kinds)");
  // As with place, the slot changes only after the kind and the image have both been accepted.
  if (call.has(3) && !card->load_image(read_image_file(w[3])))
    throw ControlError(w[3] + " is no " + w[2] + " image");
  call.reader.insert_contact(slot, std::move(card));
  return "";
}

std::string run_eject(ControlCall &call) {
  if (!call.reader.remove_contact(parse_slot(call.words[1])))
    throw ControlError("slot " + call.words[1] + " is empty");
  return "";
}

std::string run_block(ControlCall &call) {
  // A dynamic_cast of a null pointer gives null, so an empty field and a card of another type end
  // in the same refusal.
  auto *m = dynamic_cast<MifareClassic *>(call.reader.rf());
  if (!m) throw ControlError("no Mifare card in the field");
  const int b = static_cast<int>(parse_number(call.words[1], 0, m->blocks() - 1));
  // The span below has a fixed extent of 16, which d must match exactly; parse_hex guarantees it
  // by refusing other lengths.
  const Bytes d = parse_hex(call.words[2], 16);
  m->set_block(b, std::span<const uint8_t, 16>(d.data(), 16));
  return "";
}

std::string run_ats(ControlCall &call) {
  auto *card = dynamic_cast<RfCpuCard *>(call.reader.rf());
  if (!card) throw ControlError("no cpu-rf card in the field");
  const std::string &form = call.words[1];
  // Checked before the assignment, which would otherwise take any unknown word as "short".
  if (form != "short" && form != "full") throw ControlError("ats short|full");
  card->ats_with_tl = form == "full";
  return "";
}

std::string run_dump(ControlCall &call) {
  const std::string text = card_at(call.reader, call.words[1]).text;
  // Text that lacks a final newline gets one, so that the "ok" added by Control::command() stands
  // on its own line. Empty text stays empty.
  return text.empty() || text.back() == '\n' ? text : text + "\n";
}

std::string run_save(ControlCall &call) {
  // card_at() runs before write_image_file() opens the file, so naming an empty slot does not
  // truncate an existing file.
  write_image_file(call.words[2], card_at(call.reader, call.words[1]).image);
  return "";
}

}  // namespace vexsim
