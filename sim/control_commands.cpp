/*
 * Keeps the command set as one table, built once, and answers both name lookups and the help text
 * from it. A row ties a name to its word counts, its help forms and its handler, so Control can
 * check a line before the handler sees it. `help` is itself a row and leads back to
 * control_help(), which walks the same table that lines are dispatched from.
 */
#include "sim/control_commands.h"

#include <algorithm>

namespace vexsim {

namespace {

std::string run_help(ControlCall &) {
  return control_help();
}

std::string run_quit(ControlCall &call) {
  // call.quit refers to the flag in Control, so this only raises it. The answer is still returned
  // as usual, and the front end finds out through quit_requested().
  call.quit = true;
  return "";
}

// Reads the registered kinds, so the help of `place` follows them without an edit here. The
// separator goes before each name but the first.
std::string rf_kind_names() {
  std::string s;
  for (const auto &k : rf_card_kinds()) s += (s.empty() ? "" : ", ") + std::string(k.name);
  return s;
}

// The two numbers in a row are min_words and file_words, both counting the command word. `place`
// has 2 and 4: with file access off it is refused only when an IMAGE is the fourth word. `save`
// has 3 and 1, so then even a bare `save` is refused, before its arguments are counted. `pin` and
// `pin-default` ask for 1 word only, because member_action() refuses a missing action with a more
// helpful text.
std::vector<ControlCommand> build_table() {
  return {
      {"help", 1, 0, {{"help", "this text"}}, run_help},
      {"kinds", 1, 0, {{"kinds", "the card kinds that can be placed or inserted"}}, run_kinds},
      {"status", 1, 0, {{"status", "reader state: slots, field, LED, beeps, baud, PIN pad"}}, run_status},
      {"place",
       2,
       4,
       {{"place KIND [UID|-] [IMAGE]", "put a contactless card in the field: " + rf_kind_names() +
                                           "\n(UID 8 hex digits; IMAGE a file saved with `save rf`)"}},
       run_place},
      {"take", 1, 0, {{"take", "remove the contactless card"}}, run_take},
      {"insert",
       3,
       4,
       {{"insert SLOT KIND [IMAGE]", "put a contact card in slot 0 (user) or 1-4 (SAM)"}},
       run_insert},
      {"eject", 2, 0, {{"eject SLOT", "remove it"}}, run_eject},
      {"block",
       3,
       0,
       {{"block N HEX", "write Mifare block N (32 hex digits) directly, ignoring keys"}},
       run_block},
      {"pin",
       1,
       0,
       {{"pin DIGITS [MS]", "next PIN entry: the member types DIGITS, taking MS ms (default 2000)"},
        {"pin cancel [MS]", "next PIN entry: the member presses cancel"},
        {"pin timeout", "next PIN entry: nobody types; the pad's timeout passes"}},
       run_pin},
      {"pin-default",
       1,
       0,
       {{"pin-default ACTION", "what the member does when nothing is queued (same forms)"}},
       run_pin_default},
      {"pinpad",
       2,
       0,
       {{"pinpad attached|detached",
         "whether the separate PIN pad is plugged in (detached: its\ncommands 01-08 answer UNIT_ABSENT)"}},
       run_pinpad},
      {"fault",
       2,
       0,
       {{"fault failed-data [WORD]",
         "the next reply only: a failure status (WORD hex, default the\ncommand's own or 0112) that still "
         "carries data"},
        {"fault third-byte HH", "the next reply only: third header byte HH instead of 00"},
        {"fault status WORD", "the next reply only: status word WORD (hex, e.g. 9000)"},
        {"fault late MS", "the next reply only: sent MS ms later than it would be"},
        {"fault drop N",
         "the next reply only: its frame's last N bytes never sent\n(serial link; N above the frame's "
         "length: "
         "nothing sent)"},
        {"fault after N KIND ...", "any of the above for the reply after the next N instead"},
        {"fault off", "drop a fault not yet given"}},
       run_fault},
      {"ats",
       2,
       0,
       {{"ats short|full",
         "the cpu-rf card's activation reply: ATS after its length\nbyte (short, default) or with it "
         "(full)"}},
       run_ats},
      {"lcd", 1, 0, {{"lcd", "print the LCD as text art"}}, run_lcd},
      {"lcd-save", 2, 1, {{"lcd-save FILE", "save the LCD as FILE (.png, else PBM)"}}, run_lcd_save},
      {"dump", 2, 0, {{"dump rf|SLOT", "show a card's contents and state"}}, run_dump},
      {"save", 3, 1, {{"save rf|SLOT FILE", "save a card image; `place`/`insert` load it again"}}, run_save},
      {"frames",
       1,
       0,
       {{"frames [N]", "the last N command payloads received (default 20), in hex"}},
       run_frames},
      {"clear-frames", 1, 0, {{"clear-frames", "forget them"}}, run_clear_frames},
      {"dispenser",
       2,
       0,
       {{"dispenser CARDS [mouth]", "cards in the stacker; `mouth`: one card waiting at the mouth"}},
       run_dispenser},
      {"quit", 1, 0, {{"quit", "stop vexsim"}}, run_quit},
      {"exit", 1, 0, {}, run_quit},
  };
}

}  // namespace

// The static local is built on the first call and not changed afterwards, so the span and the row
// pointers from find_control_command() stay valid between calls. The names are views of string
// literals, which outlive the table.
std::span<const ControlCommand> control_commands() {
  static const std::vector<ControlCommand> table = build_table();
  return table;
}

// The match is exact and case-sensitive. A null result is what Control::run() reports as an
// unknown command.
const ControlCommand *find_control_command(std::string_view name) {
  for (const auto &c : control_commands())
    if (c.name == name) return &c;
  return nullptr;
}

std::string control_help() {
  constexpr size_t kColumn = 30;
  std::string s = "Control commands (one per line; answers end with \"ok\" or \"error: ...\"):\n";
  for (const auto &c : control_commands()) {
    // An alias such as `exit` has no forms, so it prints nothing here though it can still be run.
    for (const auto &f : c.forms) {
      std::string usage = f.usage;
      // Usage is padded to 30 characters: "lcd" gets 27 spaces. One of 30 or more gets a single
      // space, so it never runs into its text.
      usage.resize(std::max(kColumn, usage.size() + 1), ' ');
      s += "  " + usage;
      // A newline inside the text is followed by 32 spaces, the 2 of the indent and the 30 of the
      // column, so continuation lines start under the first one.
      for (char ch : f.text) s += ch == '\n' ? "\n  " + std::string(kColumn, ' ') : std::string(1, ch);
      s += '\n';
    }
  }
  return s;
}

}  // namespace vexsim
