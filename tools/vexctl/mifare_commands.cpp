// Mifare Classic: find, authenticate, blocks, values, sector dumps. Every
// call finds the card and authenticates afresh: the card forgets both when
// the process ends.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "commands.h"
#include "mifare_trailer.h"
#include "vexdrv.h"

namespace vexctl {

namespace {

// Wake-up: finds halted cards too, as after a refused command.
constexpr uint8_t kFindMode = 1;
constexpr uint8_t kKeyA = 0, kKeyB = 1;

// A 4K card has 40 sectors: 32 of 4 blocks and 8 of 16, so 128 + 128 = 256 blocks.
struct Card {
  int sectors;
  int blocks() const { return sectors == 16 ? 64 : 256; }
};

// The large sectors start at block 128: sector 33 begins at 128 + 1 * 16 = 144.
int first_block(int sector) {
  return sector < 32 ? sector * 4 : 128 + (sector - 32) * 16;
}
int block_count(int sector) {
  return sector < 32 ? 4 : 16;
}

class Mifare {
 public:
  // The members are set before the body runs, so a bad --key is reported ahead of a bad --size. A
  // size other than 4k counts as 16 sectors only until the check below throws. --key-b selects the
  // key type; the key bytes come from --key either way.
  explicit Mifare(Context &c)
      : c_(c),
        card_{c.args.value("size", "1k") == "4k" ? 40 : 16},
        key_(parse_hex(c.args.value("key", "FFFFFFFFFFFF"), "--key", 6, 6)),
        key_mode_(c.args.has("key-b") ? kKeyB : kKeyA) {
    const std::string_view size = c.args.value("size", "1k");
    if (size != "1k" && size != "4k")
      throw UsageError("--size: \"" + std::string(size) + "\" is not 1k or 4k");
  }

  // The limit is at most 255, so the cast to one byte cannot cut the number.
  uint8_t block(size_t index) const {
    return static_cast<uint8_t>(within_card(c_.args.at(index, "block number"), "block",
                                            static_cast<uint64_t>(card_.blocks() - 1), 255));
  }

  // The reader tells only the UID, not the card's size: a number beyond a
  // 1K card points to --size.
  uint64_t within_card(std::string_view text, std::string_view what, uint64_t last, uint64_t last_4k) const {
    try {
      return parse_number(text, what, 0, last);
    } catch (const UsageError &e) {
      uint64_t number = 0;
      try {
        // Parsed again with the widest range, to tell a number that is too large from text that is
        // no number.
        number = parse_number(text, what, 0, UINT64_MAX);
      } catch (const UsageError &) {
        // A bare throw here would pass on the inner exception, whose message speaks of the wide
        // range; e carries the limit that applies.
        throw e;  // not a number at all
      }
      // The hint is added only where --size 4k would help. With no --size, block 100 gets it;
      // block 300 is beyond a 4K card too and keeps the plain range error.
      if (c_.args.has("size") || number > last_4k) throw;
      throw UsageError(std::string(e.what()) + "; a 4K card needs --size 4k");
    }
  }

  Result find() {
    uint8_t uid[100] = {};
    if (int16_t s = rf_card(c_.session.handle(), kFindMode, uid))
      return {s, "the search for a card", "rf_card"};
    // Replaces the earlier UID, so repeated searches during a dump do not pile up bytes. Only the
    // first four bytes of the buffer are kept.
    uid_.assign(uid, uid + 4);
    return {};
  }

  Result open(uint8_t block) {
    if (Result r = find(); !r.ok()) return r;
    if (int16_t s = rf_authentication_key(c_.session.handle(), key_mode_, block, key_.data()))
      return {s, "the authentication of block " + std::to_string(block) + " with key " + key_name(),
              "rf_authentication_key"};
    return {};
  }

  Result read_sector(int sector, std::vector<std::string> &blocks) {
    const int first = first_block(sector);
    if (Result r = open(static_cast<uint8_t>(first)); !r.ok()) return r;
    for (int b = first; b < first + block_count(sector); ++b) {
      uint8_t data[16];
      if (int16_t s = rf_read(c_.session.handle(), static_cast<uint8_t>(b), data))
        return {s, "reading block " + std::to_string(b), "rf_read"};
      blocks.push_back(to_hex(data));
    }
    return {};
  }

  const std::vector<uint8_t> &uid() const { return uid_; }
  const char *key_name() const { return key_mode_ == kKeyB ? "B" : "A"; }
  const Card &card() const { return card_; }
  int32_t handle() { return c_.session.handle(); }

 private:
  Context &c_;
  Card card_;
  std::vector<uint8_t> key_;
  uint8_t key_mode_;
  std::vector<uint8_t> uid_;
};

// "[#####.....]  5/16" on standard error, redrawn in place; only on a terminal.
class Progress {
 public:
  explicit Progress(int total) : total_(total), shown_(isatty(STDERR_FILENO) == 1) {}
  // Returns to the start of the line and erases it, so the report does not follow a leftover bar.
  // As a destructor it also runs when an exception ends the dump.
  ~Progress() {
    if (shown_) std::fputs("\r\033[K", stderr);
  }
  void step(int done) {
    if (!shown_) return;
    constexpr int kWidth = 30;
    // Whole-number division: 5 of 16 sectors fill 5 * 30 / 16 = 9 of the 30 places. The total must
    // not be 0; dump() passes at least 1.
    const int filled = done * kWidth / total_;
    std::fprintf(stderr, "\r[%s%s] %d/%d sectors", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, '.').c_str(), done, total_);
    std::fflush(stderr);
  }

 private:
  int total_;
  bool shown_;
};

// One Mifare action: the command's context and the card's.
struct MifareCall {
  Context &c;
  Mifare m;
};

// A sector of a dump: its blocks, or why it could not be read (the first
// failure is the command's).
void dump_sector(MifareCall &call, int sector, std::string &json, std::string &human, Result &first_failure) {
  std::vector<std::string> blocks;
  Result r = call.m.read_sector(sector, blocks);
  std::string why;
  if (!r.ok()) {
    r.failure().reason = system_reason();  // before the next sector's calls
    why = describe_failure(r.failure());
    r.failure().where = "sector " + std::to_string(sector) + ": ";
    if (first_failure.ok()) first_failure = r;
  }
  const int16_t status = r.ok() ? 0 : r.failure().status;
  json += std::string(json.size() > 1 ? "," : "") + "{\"sector\":" + std::to_string(sector) +
          ",\"status\":" + std::to_string(status) + ",\"status_name\":" + json_string(status_name(status)) +
          (r.ok() ? "" : ",\"error\":" + json_string(why)) + ",\"blocks\":[";
  human += "sector " + std::to_string(sector) + (r.ok() ? "" : ": " + why) + "\n";
  for (size_t i = 0; i < blocks.size(); ++i) {
    json += (i ? "," : "") + json_string(blocks[i]);
    human += "  " + std::to_string(first_block(sector) + static_cast<int>(i)) + ": " + blocks[i] + "\n";
  }
  json += "]}";
}

Result dump(MifareCall &call) {
  Mifare &m = call.m;
  const std::string &which = call.c.args.at(1, "sector number or all");
  int from = 0, to = m.card().sectors - 1;
  if (which != "all")
    from = to =
        static_cast<int>(m.within_card(which, "sector", static_cast<uint64_t>(m.card().sectors - 1), 39));
  if (Result r = m.find(); !r.ok()) return r;
  call.c.out.hex("uid", m.uid());
  std::string json = "[", human;
  Result first_failure;
  Progress progress(to - from + 1);
  for (int sector = from; sector <= to; ++sector) {
    progress.step(sector - from);
    dump_sector(call, sector, json, human, first_failure);
  }
  progress.step(to - from + 1);
  call.c.out.raw("sectors", json + "]", human);
  return first_failure;
}

Result find_card(MifareCall &call) {
  if (Result r = call.m.find(); !r.ok()) return r;
  call.c.out.hex("uid", call.m.uid());
  return {};
}

// Finds the card and opens the block's sector; says which card and block.
Result open_block(MifareCall &call, uint8_t block) {
  if (Result r = call.m.open(block); !r.ok()) return r;
  call.c.out.hex("uid", call.m.uid());
  call.c.out.number("block", block);
  return {};
}

Result auth(MifareCall &call) {
  return open_block(call, call.m.block(1));
}

Result read_block(MifareCall &call) {
  const uint8_t block = call.m.block(1);
  if (Result r = open_block(call, block); !r.ok()) return r;
  uint8_t out[16];
  if (int16_t s = rf_read(call.m.handle(), block, out))
    return {s, "reading block " + std::to_string(block), "rf_read"};
  call.c.out.hex("data", out);
  return {};
}

// A trailer whose effect cannot be undone is written only with --force.
void guard_trailer(const Context &c, uint8_t block, std::span<const uint8_t, 16> data) {
  if (!is_trailer_block(block) || c.args.has("force")) return;
  const std::string effect = irreversible_trailer_effect(data, sector_of_block(block));
  if (effect.empty()) return;
  throw ToolError(kExitUsage, "NEEDS_FORCE",
                  "block " + std::to_string(block) + " is the trailer of sector " +
                      std::to_string(sector_of_block(block)) + " and " + effect +
                      "; nothing was written (--force writes it anyway)");
}

Result write_block(MifareCall &call) {
  const uint8_t block = call.m.block(1);
  const std::vector<uint8_t> data = parse_hex(call.c.args.at(2, "block data"), "block data", 16, 16);
  guard_trailer(call.c, block, std::span<const uint8_t, 16>(data.data(), 16));
  if (Result r = open_block(call, block); !r.ok()) return r;
  if (int16_t s = rf_write(call.m.handle(), block, data.data()))
    return {s, "writing block " + std::to_string(block), "rf_write"};
  call.c.out.hex("data", data);
  return {};
}

// Every value action shows the value it left.
Result show_value(MifareCall &call, uint8_t block) {
  uint32_t value = 0;
  if (int16_t s = rf_readval(call.m.handle(), block, &value))
    return {s, "reading the value of block " + std::to_string(block), "rf_readval"};
  call.c.out.number("value", static_cast<int32_t>(value));
  call.c.out.number("value_unsigned", value);
  return {};
}

// The block read as it is, then as a value: value, inverted copy, copy and
// address bytes must agree.
Result check_value_block(int32_t h, uint8_t block) {
  const std::string b = std::to_string(block);
  uint8_t data[16];
  // A plain read first: if it fails, the block cannot be read at all, whatever it holds. Its bytes
  // also serve the message below.
  if (int16_t s = rf_read(h, block, data)) return {s, "reading block " + b, "rf_read"};
  uint32_t value = 0;
  if (int16_t s = rf_readval(h, block, &value)) {
    // The block was just read, so this status is taken to mean that its content is not in value
    // format. Other statuses are reported as they come.
    if (s == RS_BAD_ARGUMENT)
      return {s, "reading the value of block " + b, "rf_readval",
              "block " + b + " is not a value block (" + to_hex(data) +
                  " does not hold a value with its inverted copy and address bytes)"};
    return {s, "reading the value of block " + b, "rf_readval"};
  }
  return {};
}

// The block must hold a value: a refused read and a block of other data are
// told apart before the card's register is touched.
Result open_value_block(MifareCall &call, uint8_t block) {
  if (Result r = open_block(call, block); !r.ok()) return r;
  return check_value_block(call.m.handle(), block);
}

uint32_t amount(const Context &c, std::string_view what) {
  return static_cast<uint32_t>(parse_number(c.args.at(2, what), what, 0, UINT32_MAX));
}

Result value_init(MifareCall &call) {
  const uint8_t block = call.m.block(1);
  const uint32_t value = amount(call.c, "value");
  if (Result r = open_block(call, block); !r.ok()) return r;
  if (int16_t s = rf_initval(call.m.handle(), block, value))
    return {s, "making block " + std::to_string(block) + " a value block", "rf_initval"};
  return show_value(call, block);
}

Result value_read(MifareCall &call) {
  const uint8_t block = call.m.block(1);
  if (Result r = open_value_block(call, block); !r.ok()) return r;
  return show_value(call, block);
}

// Increment and decrement: the library transfers the result back.
template <int16_t(VEXDRV_CALL *change)(int32_t, uint8_t, uint32_t)>
Result change_value(MifareCall &call) {
  const uint8_t block = call.m.block(1);
  const uint32_t by = amount(call.c, "amount");
  if (Result r = open_value_block(call, block); !r.ok()) return r;
  const bool up = change == rf_increment;
  if (int16_t s = change(call.m.handle(), block, by))
    return {s, std::string(up ? "the increment" : "the decrement") + " of block " + std::to_string(block),
            up ? "rf_increment" : "rf_decrement"};
  return show_value(call, block);
}

// Restore loads a block's value into the card's register; transfer writes
// the register into a block (the same one for restore).
Result restore_into(MifareCall &call, uint8_t target) {
  const uint8_t block = call.m.block(1);
  if (Result r = open_value_block(call, block); !r.ok()) return r;
  if (int16_t s = rf_restore(call.m.handle(), block))
    return {s, "loading the value of block " + std::to_string(block), "rf_restore"};
  if (int16_t s = rf_transfer(call.m.handle(), target))
    return {s, "the transfer into block " + std::to_string(target), "rf_transfer"};
  call.c.out.number("to_block", target);
  return show_value(call, target);
}

Result restore(MifareCall &call) {
  return restore_into(call, call.m.block(1));
}

Result transfer(MifareCall &call) {
  return restore_into(call, call.m.block(2));
}

constexpr Action<MifareCall> kActions[] = {
    {"card", 1, find_card},
    {"auth", 2, auth},
    {"read", 2, read_block},
    {"write", 3, write_block},
    {"value-init", 3, value_init},
    {"value-read", 2, value_read},
    {"increment", 3, change_value<rf_increment>},
    {"decrement", 3, change_value<rf_decrement>},
    {"restore", 2, restore},
    {"transfer", 3, transfer},
    {"dump", 2, dump},
};

}  // namespace

Result run_mifare(Context &c) {
  const Action<MifareCall> &action = action_of<MifareCall>(c.args, kActions);
  MifareCall call{c, Mifare(c)};
  return action.run(call);
}

}  // namespace vexctl
