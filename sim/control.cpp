#include "sim/control.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "sim/cpu_rf_card.h"
#include "sim/mifare_classic.h"

namespace vexsim {

namespace {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  std::istringstream in{std::string(line)};
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

Bytes parse_hex(const std::string &s, size_t want = 0) {
  if (s.size() % 2) throw Failure("odd number of hex digits: " + s);
  Bytes out;
  for (size_t i = 0; i < s.size(); i += 2) {
    auto nib = [&](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      throw Failure("not a hex digit in " + s);
    };
    out.push_back(static_cast<uint8_t>(nib(s[i]) << 4 | nib(s[i + 1])));
  }
  if (want && out.size() != want) throw Failure(s + ": need " + std::to_string(want) + " bytes");
  return out;
}

long parse_number(const std::string &s, long lo, long hi) {
  size_t used = 0;
  long v = 0;
  try {
    v = std::stol(s, &used, 0);
  } catch (const std::exception &) {
    throw Failure("not a number: " + s);
  }
  if (used != s.size() || v < lo || v > hi)
    throw Failure(s + ": out of range " + std::to_string(lo) + ".." + std::to_string(hi));
  return v;
}

std::string hex(std::span<const uint8_t> b) {
  std::string s;
  char d[3];
  for (uint8_t v : b) {
    std::snprintf(d, sizeof d, "%02X", v);
    s += d;
  }
  return s;
}

Bytes read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw Failure("cannot read " + path);
  Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (b.size() > (1u << 20)) throw Failure(path + ": larger than any card image");
  return b;
}

void write_file(const std::string &path, std::span<const uint8_t> b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
  if (!f) throw Failure("cannot write " + path);
}

int parse_slot(const std::string &s) {
  return static_cast<int>(parse_number(s, 0, VirtualReader::kContactSlots - 1));
}

std::array<uint8_t, 4> uid_or_default(const std::vector<std::string> &w, size_t i) {
  std::array<uint8_t, 4> uid = {0xA1, 0xB2, 0xC3, 0xD4};
  if (i < w.size() && w[i] != "-") {
    Bytes b = parse_hex(w[i], 4);
    std::copy(b.begin(), b.end(), uid.begin());
  }
  return uid;
}

MemberAction member_action(const std::vector<std::string> &w, size_t i) {
  if (i >= w.size()) throw Failure("say what the member does: DIGITS [MS] | cancel [MS] | timeout");
  MemberAction a;
  if (w[i] == "timeout") {
    a.kind = MemberAction::let_time_out;
    return a;
  }
  if (w[i] == "cancel") {
    a.kind = MemberAction::cancel;
  } else {
    for (char c : w[i])
      if (c < '0' || c > '9') throw Failure("a PIN is digits: " + w[i]);
    if (w[i].empty() || w[i].size() > 14) throw Failure("a PIN has 1 to 14 digits");
    a.kind = MemberAction::type_pin;
    a.pin = w[i];
  }
  if (i + 1 < w.size()) a.after_ms = static_cast<uint32_t>(parse_number(w[i + 1], 0, 600000));
  return a;
}

}  // namespace

std::string Control::help() {
  return R"(Control commands (one per line; answers end with "ok" or "error: ..."):
  help                          this text
  kinds                         the card kinds that can be placed or inserted
  status                        reader state: slots, field, LED, beeps, baud, PIN pad
  place KIND [UID|-] [IMAGE]    put a contactless card in the field: mifare1k, mifare4k, cpu-rf
                                (UID 8 hex digits; IMAGE a file saved with `save rf`)
  take                          remove the contactless card
  insert SLOT KIND [IMAGE]      put a contact card in slot 0 (user) or 1-4 (SAM)
  eject SLOT                    remove it
  block N HEX                   write Mifare block N (32 hex digits) directly, ignoring keys
  pin DIGITS [MS]               next PIN entry: the member types DIGITS, taking MS ms (default 2000)
  pin cancel [MS]               next PIN entry: the member presses cancel
  pin timeout                   next PIN entry: nobody types; the pad's timeout passes
  pin-default ACTION            what the member does when nothing is queued (same forms)
  pinpad attached|detached      whether the separate PIN pad is plugged in (detached: its
                                commands 01-08 answer UNIT_ABSENT)
  fault failed-data [WORD]      the next reply only: a failure status (WORD hex, default the
                                command's own or 0112) that still carries data
  fault third-byte HH           the next reply only: third header byte HH instead of 00
  fault status WORD             the next reply only: status word WORD (hex, e.g. 9000)
  fault late MS                 the next reply only: sent MS ms later than it would be
  fault drop N                  the next reply only: its frame's last N bytes never sent
                                (serial link; N above the frame's length: nothing sent)
  fault after N KIND ...        any of the above for the reply after the next N instead
  fault off                     drop a fault not yet given
  ats short|full                the cpu-rf card's activation reply: ATS after its length
                                byte (short, default) or with it (full)
  lcd                           print the LCD as text art
  lcd-save FILE                 save the LCD as FILE (.png, else PBM)
  dump rf|SLOT                  show a card's contents and state
  save rf|SLOT FILE             save a card image; `place`/`insert` load it again
  frames [N]                    the last N command payloads received (default 20), in hex
  clear-frames                  forget them
  dispenser CARDS [mouth]       cards in the stacker; `mouth`: one card waiting at the mouth
  quit                          stop vexsim
)";
}

Control::Answer Control::execute(std::string_view line) {
  try {
    return {run(line), true, {}};
  } catch (const Failure &e) {
    return {{}, false, e.what()};
  }
}

std::string Control::command(std::string_view line) {
  Answer a = execute(line);
  return a.ok ? a.text + "ok\n" : "error: " + a.error + "\n";
}

std::string Control::run(std::string_view line) {
  if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  auto w = words(line);
  if (w.empty()) return "";
  const std::string &c = w[0];
  auto need = [&](size_t n) {
    if (w.size() < n) throw Failure(c + ": missing argument (see help)");
  };

  if (!allow_files && (c == "lcd-save" || c == "save" || ((c == "place" || c == "insert") && w.size() > 3)))
    throw Failure("file access is off");
  if (c == "help") return help();
  if (c == "kinds") {
    std::string s =
        "mifare1k   Mifare Classic 1K (contactless)\nmifare4k   Mifare Classic 4K (contactless)\n"
        "cpu-rf     contactless CPU card with a small COS\n";
    for (const auto &k : contact_card_kinds()) {
      std::string name(k.name);
      name.resize(std::max<size_t>(name.size() + 1, 11), ' ');
      s += name + std::string(k.description) + " (contact)\n";
    }
    return s;
  }
  if (c == "status") {
    const auto &u = reader_.units();
    std::string s = "version: " + u.version + "\n";
    for (int i = 0; i < VirtualReader::kContactSlots; ++i) {
      ContactCard *card = reader_.contact(i);
      s += (i == 0 ? "slot 0 (user): " : "slot " + std::to_string(i) + " (SAM " + std::to_string(i) + "): ") +
           (card ? std::string(card->kind()) + (card->powered() ? ", powered" : "") : "empty") + "\n";
    }
    s += "field: " + (reader_.rf() ? std::string(reader_.rf()->kind()) : "empty") + "\n";
    char led[8];
    std::snprintf(led, sizeof led, "%02X", u.led);
    s += "LED: " + std::string(led) + ", beeps: " + std::to_string(u.beeps.size()) +
         ", baud: " + std::to_string(ReaderUnits::baud_rate(u.baud_code)) + "\n";
    s += "dispenser: " + std::to_string(u.stacker_cards) + " cards" +
         (u.card_at_mouth ? ", one at the mouth" : "") + "\n";
    s += reader_.pinpad().describe();
    s += "frames received: " + std::to_string(reader_.frames().size()) + "\n";
    if (link_status) s += link_status();
    return s;
  }
  if (c == "place") {
    need(2);
    std::unique_ptr<RfCard> card;
    const auto uid = uid_or_default(w, 2);
    if (w[1] == "mifare1k")
      card = std::make_unique<MifareClassic>(MifareClassic::Size::k1K, uid);
    else if (w[1] == "mifare4k")
      card = std::make_unique<MifareClassic>(MifareClassic::Size::k4K, uid);
    else if (w[1] == "cpu-rf")
      card = std::make_unique<CpuRfCard>(uid);
    else
      throw Failure("unknown contactless kind " + w[1] + " (see kinds)");
    if (w.size() > 3 && !card->load_image(read_file(w[3]))) throw Failure(w[3] + " is no " + w[1] + " image");
    reader_.place_rf(std::move(card));
    return "";
  }
  if (c == "take") {
    if (!reader_.remove_rf()) throw Failure("the field is empty");
    return "";
  }
  if (c == "insert") {
    need(3);
    const int slot = parse_slot(w[1]);
    auto card = make_contact_card(w[2]);
    if (!card) throw Failure("unknown contact kind " + w[2] + " (see kinds)");
    if (w.size() > 3 && !card->load_image(read_file(w[3]))) throw Failure(w[3] + " is no " + w[2] + " image");
    reader_.insert_contact(slot, std::move(card));
    return "";
  }
  if (c == "eject") {
    need(2);
    if (!reader_.remove_contact(parse_slot(w[1]))) throw Failure("slot " + w[1] + " is empty");
    return "";
  }
  if (c == "block") {
    need(3);
    auto *m = dynamic_cast<MifareClassic *>(reader_.rf());
    if (!m) throw Failure("no Mifare card in the field");
    const int b = static_cast<int>(parse_number(w[1], 0, m->blocks() - 1));
    const Bytes d = parse_hex(w[2], 16);
    m->set_block(b, std::span<const uint8_t, 16>(d.data(), 16));
    return "";
  }
  if (c == "pin") {
    reader_.pinpad().queue(member_action(w, 1));
    return "";
  }
  if (c == "pin-default") {
    reader_.pinpad().set_standing(member_action(w, 1));
    return "";
  }
  if (c == "pinpad") {
    need(2);
    if (w[1] != "attached" && w[1] != "detached") throw Failure("pinpad attached|detached");
    reader_.pinpad().external_attached = w[1] == "attached";
    return "";
  }
  if (c == "fault") {
    need(2);
    ReplyFault f;
    if (w[1] == "after") {
      // "fault after N KIND ...": N replies go out as usual first.
      need(4);
      f.skip = static_cast<uint32_t>(parse_number(w[2], 0, 1000000));
      w.erase(w.begin() + 1, w.begin() + 3);
    }
    auto word = [&](size_t i) { return static_cast<uint16_t>(parse_number("0x" + w[i], 0, 0xFFFF)); };
    if (w[1] == "failed-data") {
      f.kind = ReplyFault::failed_with_data;
      if (w.size() > 2) f.status = word(2);
    } else if (w[1] == "third-byte") {
      need(3);
      f.kind = ReplyFault::third_byte;
      f.value = static_cast<uint8_t>(parse_number("0x" + w[2], 0, 0xFF));
    } else if (w[1] == "status") {
      need(3);
      f.kind = ReplyFault::status_word;
      f.status = word(2);
      if (f.status == 0) throw Failure("fault status: a nonzero word");
    } else if (w[1] == "late" || w[1] == "drop") {
      need(3);
      f.kind = w[1] == "late" ? ReplyFault::late : ReplyFault::cut;
      f.count = static_cast<uint32_t>(parse_number(w[2], 1, w[1] == "late" ? 3600000 : 65536));
    } else if (w[1] != "off") {
      throw Failure(
          "fault [after N] failed-data [WORD] | third-byte HH | status WORD | late MS | drop N | off");
    }
    reader_.inject(f);
    return "";
  }
  if (c == "ats") {
    need(2);
    auto *card = dynamic_cast<CpuRfCard *>(reader_.rf());
    if (!card) throw Failure("no cpu-rf card in the field");
    if (w[1] != "short" && w[1] != "full") throw Failure("ats short|full");
    card->ats_with_tl = w[1] == "full";
    return "";
  }
  if (c == "lcd") return reader_.lcd().text_art();
  if (c == "lcd-save") {
    need(2);
    if (!reader_.lcd().save(w[1])) throw Failure("cannot write " + w[1]);
    return "";
  }
  if (c == "dump" || c == "save") {
    need(c == "dump" ? 2 : 3);
    Bytes image;
    std::string text;
    if (w[1] == "rf") {
      if (!reader_.rf()) throw Failure("the field is empty");
      image = reader_.rf()->save_image();
      text = reader_.rf()->describe();
    } else {
      ContactCard *card = reader_.contact(parse_slot(w[1]));
      if (!card) throw Failure("slot " + w[1] + " is empty");
      image = card->save_image();
      text = card->describe();
    }
    if (c == "dump") return text.empty() || text.back() == '\n' ? text : text + "\n";
    write_file(w[2], image);
    return "";
  }
  if (c == "frames") {
    const auto &f = reader_.frames();
    const size_t n = w.size() > 1 ? static_cast<size_t>(parse_number(w[1], 1, 100000)) : 20;
    std::string s;
    for (size_t i = f.size() > n ? f.size() - n : 0; i < f.size(); ++i) s += hex(f[i]) + "\n";
    return s;
  }
  if (c == "clear-frames") {
    reader_.clear_frames();
    return "";
  }
  if (c == "dispenser") {
    need(2);
    reader_.units().stacker_cards = static_cast<int>(parse_number(w[1], 0, 1000));
    reader_.units().card_at_mouth = w.size() > 2 && w[2] == "mouth";
    return "";
  }
  if (c == "quit" || c == "exit") {
    quit_ = true;
    return "";
  }
  throw Failure("unknown command " + c + " (try help)");
}

std::string Control::run_scenario(const std::string &path) {
  std::ifstream f(path);
  if (!f) return "cannot read scenario " + path;
  std::string line;
  for (int n = 1; std::getline(f, line); ++n) {
    const Answer a = execute(line);
    if (!a.ok) return path + ":" + std::to_string(n) + ": " + a.error;
  }
  return "";
}

}  // namespace vexsim
