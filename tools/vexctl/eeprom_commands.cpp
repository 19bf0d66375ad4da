// The reader's EEPROM to a file and back. The library takes addresses and
// lengths up to 200 each, so bytes 0-399 are reachable, in two pieces at most.
#include <string>

#include "commands.h"
#include "vexdrv.h"

namespace vexctl {

namespace {

// One past the last reachable byte, so a start address goes up to 399 and address plus length up
// to 400.
constexpr uint64_t kReach = 400;
constexpr uint64_t kPiece = 200;

// Neither value passes 400 with the checks in run_eeprom, so 16 bits are enough.
struct Piece {
  uint16_t address, length;
};

// [address, address + length) cut where the library's ranges need it.
std::vector<Piece> pieces(uint64_t address, uint64_t length) {
  // 150 with length 100 ends at 250 and gives {150, 50} and {200, 50}. A start at 200 or above
  // gives one piece, which stays within 200 bytes as long as the caller keeps the end within
  // kReach. A length of zero gives no piece.
  std::vector<Piece> out;
  const uint64_t end = address + length;
  while (address < end) {
    const uint64_t stop = address < kPiece ? std::min(end, kPiece) : end;
    out.push_back({static_cast<uint16_t>(address), static_cast<uint16_t>(stop - address)});
    address = stop;
  }
  return out;
}

}  // namespace

// The arguments are checked before the reader is called. A restore also reads and measures its
// whole file first, so an unreadable, empty or oversized file leaves the EEPROM untouched.
Result run_eeprom(Context &c) {
  const std::string_view action = action_of(c.args, {"dump", "restore"});
  c.args.at_most(2);
  const std::string &file = c.args.at(1, "file");
  // The bytes on standard output leave no room there for a JSON report.
  if (file == "-" && action == "dump" && c.out.json())
    throw UsageError("--json: the dump goes to standard output; name a file instead of -");
  const uint64_t address = parse_number(c.args.value("address", "0"), "--address", 0, kReach - 1);
  if (action == "dump") {
    // Both the default and the upper limit are what remains after the start: from address 100 that
    // is 300 bytes.
    const uint64_t length = parse_number(c.args.value("length", std::to_string(kReach - address)), "--length",
                                         1, kReach - address);
    std::vector<uint8_t> data(length);
    size_t at = 0;
    for (const Piece &p : pieces(address, length)) {
      if (int16_t s = dev_readeeprom(c.session.handle(), p.address, p.length, data.data() + at))
        return {s, "reading the EEPROM at address " + std::to_string(p.address), "dev_readeeprom"};
      at += p.length;
    }
    // The file is opened only once every piece has been read, so a reader failure does not empty
    // an existing dump.
    write_file(file, data);
    // Standard output now holds the raw bytes, so no report fields are added to them.
    if (file == "-") return {};
    c.out.text("file", file);
    c.out.number("address", static_cast<int64_t>(address));
    c.out.number("length", static_cast<int64_t>(length));
    return {};
  }
  if (c.args.has("length")) throw UsageError("--length: restore writes the whole file");
  const std::vector<uint8_t> data = read_file(file);
  if (data.empty()) throw UsageError((file == "-" ? "standard input" : file) + ": empty file");
  if (data.size() > kReach - address)
    throw UsageError(file + ": " + std::to_string(data.size()) + " bytes, only " +
                     std::to_string(kReach - address) + " fit from address " + std::to_string(address));
  // Counts the bytes already written and so marks where the next piece starts in the data. If the
  // second piece fails, the first stays written; the message names the address of the piece that
  // failed.
  size_t at = 0;
  for (const Piece &p : pieces(address, data.size())) {
    if (int16_t s = dev_writeeeprom(c.session.handle(), p.address, p.length, data.data() + at))
      return {s, "writing the EEPROM at address " + std::to_string(p.address), "dev_writeeeprom"};
    at += p.length;
  }
  c.out.text("file", file);
  c.out.number("address", static_cast<int64_t>(address));
  c.out.number("length", static_cast<int64_t>(data.size()));
  return {};
}

}  // namespace vexctl
