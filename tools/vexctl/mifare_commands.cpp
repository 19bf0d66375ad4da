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

// Holds the card options of one command and the UID last found. It keeps a reference to the
// Context, which must outlive it. open() runs find() itself, so a caller needs find() alone just
// for the UID.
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

  // Searches before each authentication, so a dump can go on to the next sector after one was
  // refused.
  Result open(uint8_t block) {
    if (Result r = find(); r.status) return r;
    if (int16_t s = rf_authentication_key(c_.session.handle(), key_mode_, block, key_.data()))
      return {s, "the authentication of block " + std::to_string(block) + " with key " + key_name(),
              "rf_authentication_key"};
    return {};
  }

  // One authentication, on the sector's first block, serves all its reads. The texts are appended
  // in block order, and those read before a failure stay in the vector, so entry i belongs to
  // block first + i.
  Result read_sector(int sector, std::vector<std::string> &blocks) {
    const int first = first_block(sector);
    if (Result r = open(static_cast<uint8_t>(first)); r.status) return r;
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

// Reads one sector or all and goes on after a failed one, so a sector with another key does not
// hide the rest. The result is the first failure, while the sectors field holds what could be
// read.
Result dump(Context &c, Mifare &m) {
  const std::string &which = c.args.at(1, "sector number or all");
  int from = 0, to = m.card().sectors - 1;
  if (which != "all") {
    from = to =
        static_cast<int>(m.within_card(which, "sector", static_cast<uint64_t>(m.card().sectors - 1), 39));
  }
  // Searches once on its own to report the UID, and to stop here if no card answers instead of
  // failing sector by sector.
  if (Result r = m.find(); r.status) return r;
  c.out.hex("uid", m.uid());
  std::string json = "[", human;
  Result first_failure;
  Progress progress(to - from + 1);
  for (int sector = from; sector <= to; ++sector) {
    progress.step(sector - from);
    std::vector<std::string> blocks;
    Result r = m.read_sector(sector, blocks);
    if (r.status) r.reason = system_reason();  // before the next sector's calls
    const std::string why = r.status ? describe_failure(r) : "";
    // Set after why was built: the per-sector line already starts with the sector's number, while
    // the failure returned at the end needs it in front.
    r.where = "sector " + std::to_string(sector) + ": ";
    if (r.status && !first_failure.status) first_failure = r;
    json += std::string(sector == from ? "" : ",") + "{\"sector\":" + std::to_string(sector) +
            ",\"status\":" + std::to_string(r.status) +
            ",\"status_name\":" + json_string(status_name(r.status)) +
            (r.status ? ",\"error\":" + json_string(why) : "") + ",\"blocks\":[";
    human += "sector " + std::to_string(sector) + (r.status ? ": " + why : "") + "\n";
    // Also runs for a failed sector, listing the blocks read before the failure.
    for (size_t i = 0; i < blocks.size(); ++i) {
      json += (i ? "," : "") + json_string(blocks[i]);
      human += "  " + std::to_string(first_block(sector) + static_cast<int>(i)) + ": " + blocks[i] + "\n";
    }
    json += "]}";
  }
  progress.step(to - from + 1);
  // Added whatever the outcome, so a partly failed dump still shows its data.
  c.out.raw("sectors", json + "]", human);
  return first_failure;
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

}  // namespace

// Parses the options and arguments, then authenticates the block, then acts. The actions card and
// dump leave early because they take no block number.
Result run_mifare(Context &c) {
  const std::string_view action =
      action_of(c.args, {"card", "auth", "read", "write", "value-init", "value-read", "increment",
                         "decrement", "restore", "transfer", "dump"});
  Mifare m(c);
  if (action == "card") {
    c.args.at_most(1);
    if (Result r = m.find(); r.status) return r;
    c.out.hex("uid", m.uid());
    return {};
  }
  if (action == "dump") {
    c.args.at_most(2);
    return dump(c, m);
  }
  const uint8_t block = m.block(1);
  // Counts the action word too: "write 4 DATA" is 3 arguments, "read 4" is 2.
  const size_t arity = action == "write" || action == "value-init" || action == "increment" ||
                               action == "decrement" || action == "transfer"
                           ? 3
                           : 2;
  c.args.at_most(arity);
  // Arguments are checked before the card is touched.
  std::vector<uint8_t> data;
  uint32_t number = 0;
  // The block whose value is shown at the end. Only transfer changes it, so restore writes the
  // value back into its own block.
  uint8_t target = block;
  if (action == "write") data = parse_hex(c.args.at(2, "block data"), "block data", 16, 16);
  if (action == "value-init")
    number = static_cast<uint32_t>(parse_number(c.args.at(2, "value"), "value", 0, UINT32_MAX));
  if (action == "increment" || action == "decrement")
    number = static_cast<uint32_t>(parse_number(c.args.at(2, "amount"), "amount", 0, UINT32_MAX));
  if (action == "transfer") target = m.block(2);

  // A trailer holds the sector's keys and access bits, so a write that would fix or block them for
  // good needs --force. Bytes 6-8 of FF 07 80 pass: the inverted copies match and the trailer's
  // condition is 001. The span is valid because parse_hex demanded exactly 16 bytes.
  if (action == "write" && is_trailer_block(block) && !c.args.has("force")) {
    const std::string effect =
        irreversible_trailer_effect(std::span<const uint8_t, 16>(data.data(), 16), sector_of_block(block));
    if (!effect.empty())
      throw ToolError(kExitUsage, "NEEDS_FORCE",
                      "block " + std::to_string(block) + " is the trailer of sector " +
                          std::to_string(sector_of_block(block)) + " and " + effect +
                          "; nothing was written (--force writes it anyway)");
  }

  if (Result r = m.open(block); r.status) return r;
  // Added before the action itself, so a report of a later failure still names the card and block.
  c.out.hex("uid", m.uid());
  c.out.number("block", block);
  const int32_t h = m.handle();
  const std::string b = std::to_string(block);
  if (action == "auth") return {};
  if (action == "read") {
    uint8_t out[16];
    if (int16_t s = rf_read(h, block, out)) return {s, "reading block " + b, "rf_read"};
    c.out.hex("data", out);
    return {};
  }
  if (action == "write") {
    if (int16_t s = rf_write(h, block, data.data())) return {s, "writing block " + b, "rf_write"};
    c.out.hex("data", data);
    return {};
  }
  // Skips the value check, since the block need not hold a value yet.
  if (action == "value-init") {
    if (int16_t s = rf_initval(h, block, number))
      return {s, "making block " + b + " a value block", "rf_initval"};
  } else {
    // The block must hold a value: a refused read and a block of other data
    // are told apart before the card's register is touched.
    if (Result r = check_value_block(h, block); r.status) return r;
    // value-read matches none of these branches and goes straight to the final read.
    if (action == "increment") {
      if (int16_t s = rf_increment(h, block, number))
        return {s, "the increment of block " + b, "rf_increment"};
    } else if (action == "decrement") {
      if (int16_t s = rf_decrement(h, block, number))
        return {s, "the decrement of block " + b, "rf_decrement"};
    } else if (action == "restore" || action == "transfer") {
      // Two steps: restore loads the value into the card's register, transfer stores the register
      // in the target block.
      if (int16_t s = rf_restore(h, block)) return {s, "loading the value of block " + b, "rf_restore"};
      if (int16_t s = rf_transfer(h, target))
        return {s, "the transfer into block " + std::to_string(target), "rf_transfer"};
      c.out.number("to_block", target);
    }
  }
  // Every value action shows the value it left.
  uint32_t value = 0;
  // Read back from the card rather than computed, so the report shows what the block holds.
  if (int16_t s = rf_readval(h, target, &value))
    return {s, "reading the value of block " + std::to_string(target), "rf_readval"};
  // The same 32 bits both ways: FFFFFFFF shows as -1 and as 4294967295.
  c.out.number("value", static_cast<int32_t>(value));
  c.out.number("value_unsigned", value);
  return {};
}

}  // namespace vexctl
