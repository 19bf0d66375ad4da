// Waiting for a card, as a desk script does before it reads one: the contact
// slot and the field looked at in turn until a card is there (or gone), or,
// with --watch, each card placed or taken printed as it happens.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "commands.h"
#include "vexdrv.h"

namespace vexctl {

namespace {

using Clock = std::chrono::steady_clock;

// The reader tells of no card events: it is asked this often.
constexpr std::chrono::milliseconds kLookEvery{100};
// Wake-up: finds halted cards too.
constexpr uint8_t kFindMode = 1;

// What the watched places hold at one look.
struct Look {
  bool slot = false;   // a card in the contact slot
  bool field = false;  // a card in the field
  std::string uid;     // the field's card
};

struct Watch {
  Context &c;
  bool slot, field;  // the places watched
};

Result look(Watch &w, Look &now) {
  const int32_t h = w.c.session.handle();
  if (w.slot) {
    uint8_t state = 0;
    if (int16_t s = dev_cardstate(h, &state)) return {s, "reading the contact slot's state", "dev_cardstate"};
    now.slot = state != kSlotEmpty;
  }
  if (w.field) {
    uint8_t uid[100] = {};
    const int16_t s = rf_card(h, kFindMode, uid);
    if (s != 0 && s != kNoCardStatus) return {s, "the search for a card", "rf_card"};
    now.field = s == 0;
    now.uid = now.field ? to_hex(std::span<const uint8_t>(uid, 4)) : "";
  }
  return {};
}

// One line per event, flushed: a script reads them as they come.
void print_event(const Watch &w, std::string_view event, std::string_view where, const std::string &uid) {
  std::string line;
  if (w.c.out.json())
    line = "{\"event\":" + json_string(event) + ",\"where\":" + json_string(where) +
           (uid.empty() ? "" : ",\"uid\":" + json_string(uid)) + "}\n";
  else
    line = std::string(event) + " " + std::string(where) + (uid.empty() ? "" : " " + uid) + "\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

// What changed from `before` to `now`; a card swapped between two looks is
// one taken and one placed.
void print_changes(const Watch &w, const Look &before, const Look &now) {
  if (w.slot && before.slot != now.slot) print_event(w, now.slot ? "placed" : "taken", "slot", "");
  if (!w.field || (before.field == now.field && before.uid == now.uid)) return;
  if (before.field) print_event(w, "taken", "field", "");
  if (now.field) print_event(w, "placed", "field", now.uid);
}

std::optional<Clock::time_point> deadline(const Args &args) {
  if (!args.has("timeout")) return std::nullopt;
  return Clock::now() + std::chrono::seconds(parse_number(args.value("timeout"), "--timeout", 1, 86400));
}

// Each event as a line, the state at the start first, until --timeout.
Result watch(Watch &w, std::optional<Clock::time_point> end) {
  Look before;
  if (Result r = look(w, before); !r.ok()) return r;
  if (w.slot) print_event(w, before.slot ? "present" : "empty", "slot", "");
  if (w.field) print_event(w, before.field ? "present" : "empty", "field", before.uid);
  while (!end || Clock::now() < *end) {
    std::this_thread::sleep_for(kLookEvery);
    Look now;
    if (Result r = look(w, now); !r.ok()) return r;
    print_changes(w, before, now);
    before = now;
  }
  return {};
}

}  // namespace

Result run_wait(Context &c) {
  const std::string_view until =
      c.args.positional.empty() ? "placed" : action_of(c.args, {"placed", "taken"});
  c.args.at_most(1);
  if (c.args.has("slot") && c.args.has("rf")) throw UsageError("--slot and --rf exclude each other");
  Watch w{c, !c.args.has("rf"), !c.args.has("slot")};
  const std::optional<Clock::time_point> end = deadline(c.args);
  if (c.args.has("watch")) return watch(w, end);
  const bool placed = until == "placed";
  for (;;) {
    Look now;
    if (Result r = look(w, now); !r.ok()) return r;
    if ((now.slot || now.field) == placed) {
      c.out.text("event", until);
      if (w.slot) c.out.flag("slot_card", now.slot);
      if (w.field) c.out.flag("field_card", now.field);
      if (now.field) c.out.text("uid", now.uid);
      return {};
    }
    if (end && Clock::now() >= *end)
      throw ToolError(
          kExitTimedOut, "TIMED_OUT",
          std::string(placed ? "no card was placed" : "the card was not taken") + " within --timeout");
    std::this_thread::sleep_for(kLookEvery);
  }
}

}  // namespace vexctl
