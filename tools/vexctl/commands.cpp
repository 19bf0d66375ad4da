#include "commands.h"

#include <fcntl.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

#include <cerrno>
#include <cstring>

namespace vexctl {

namespace {

const std::vector<Command> kCommands{
    {"list",
     "the readers and serial ports present",
     "list\n"
     "  USB readers found through hidraw (path, vendor:product, whether this user may open\n"
     "  them) in the order --port usb tries them, the reader it would take, and the serial\n"
     "  ports present (COMn is /dev/ttyS<n-1>). Nothing is opened.\n",
     {},
     run_list},
    {"wait",
     "wait for a card to be placed or taken",
     "wait [placed|taken] [--slot | --rf] [--timeout S] [--watch]\n"
     "  placed (default): until a card is in the contact slot or the field (at once when one\n"
     "  is), then says where and the field card's UID; taken: until neither holds one.\n"
     "  --slot, --rf  only the contact slot / only the field\n"
     "  --timeout S   give up after S seconds (1-86400): exit status 8 (TIMED_OUT)\n"
     "  --watch       one line per event as it happens (with --json one object each:\n"
     "                event present/empty at the start, then placed/taken; where; uid),\n"
     "                until --timeout ends it (exit status 0) or the reader fails\n",
     {"slot", "rf", "timeout=", "watch"},
     run_wait},
    {"version", "the reader's version text", "version\n", {}, run_version},
    {"serial",
     "the reader's serial number",
     "serial [--length N]\n  --length N  bytes to read, 1-20 (20)\n",
     {"length="},
     run_serial},
    {"beep",
     "sound the buzzer",
     "beep [--duration N] [--interval N] [--count N]\n"
     "  each 0-255 in the reader's time units (1, 1, 1)\n",
     {"duration=", "interval=", "count="},
     run_beep},
    {"led",
     "switch the LED",
     "led on|off|BYTE\n  on sends C0, off 00, BYTE any state byte (0-255)\n",
     {},
     run_led},
    {"slot", "the contact slot's state", "slot\n  empty, card (not powered) or powered\n", {}, run_slot},
    {"baud",
     "change the reader's serial rate",
     "baud RATE\n"
     "  RATE 9600, 19200, 38400, 57600 or 115200; the port is then opened again at RATE to\n"
     "  check the reader answers there. Later calls need --baud RATE.\n",
     {},
     run_baud},
    {"mifare",
     "Mifare Classic cards",
     "mifare ACTION [ARGS] [--key HEX] [--key-b] [--size 1k|4k] [--force]\n"
     "  card                       find a card, print its UID\n"
     "  auth BLOCK                 authenticate the block's sector\n"
     "  read BLOCK                 read a block (16 bytes as hex)\n"
     "  write BLOCK HEX            write a block (32 hex digits); a sector trailer whose access\n"
     "                             bits would block the sector or fix its access conditions for\n"
     "                             good is refused unless --force is given\n"
     "  value-init BLOCK VALUE     make a value block holding VALUE (0-4294967295)\n"
     "  value-read BLOCK           read a value block (says so when the block holds no value)\n"
     "  increment BLOCK AMOUNT     add AMOUNT (the library transfers the result back)\n"
     "  decrement BLOCK AMOUNT     subtract AMOUNT\n"
     "  restore BLOCK              load the value into the card's register and transfer it back\n"
     "  transfer FROM TO           load FROM's value and transfer it into TO (same sector)\n"
     "  dump SECTOR|all            read a sector or every sector of the card\n"
     "  --key HEX   12 hex digits (FFFFFFFFFFFF, the transport key)\n"
     "  --key-b     authenticate with key B instead of key A\n"
     "  --size S    1k (16 sectors, default) or 4k (40 sectors), for dump and the block ranges\n"
     "  --force     write a trailer even when that cannot be undone\n",
     {"key=", "key-b", "size=", "force"},
     run_mifare},
    {"apdu",
     "send APDUs to a contact or contactless CPU card",
     "apdu [--slot N | --rf] [--get-response] [--expect-sw SW] APDU...\n"
     "  powers the card up (contact slot N: 0 user slot (default), 1-4 SAM) or activates the\n"
     "  contactless CPU card (--rf), sends each APDU in turn, then powers down / closes it.\n"
     "  An APDU is one word of hex (0084000008), bytes parted by blanks or colons in one word\n"
     "  (\"00 84 00 00 08\", 00:84:00:00:08), or one byte per word (00 84 00 00 08); at least\n"
     "  the 4 header bytes. --get-response fetches the data a 61xx status word announces.\n"
     "  The card's status word comes back in the response, not as the exit status, unless\n"
     "  --expect-sw SW (4 hex digits, X for any: 9000, 61XX) is given: then an APDU answered\n"
     "  with another ends the command with exit status 5 (SW_MISMATCH), the rest unsent.\n",
     {"slot=", "rf", "get-response", "expect-sw="},
     run_apdu},
    {"sle4442",
     "SLE4442 memory cards",
     "sle4442 ACTION [ARGS]\n"
     "  read [--address A] [--length N]     main memory (0-255; whole card by default)\n"
     "  verify PSC                          present the 3-byte code (6 hex digits)\n"
     "  write ADDRESS HEX [--psc PSC]       write bytes, presenting the code first when given\n"
     "  A code is presented after the card's error counter was read (3 attempts, shown as\n"
     "  attempts left); the last attempt, which a wrong code turns into a card locked for good,\n"
     "  needs --force.\n",
     {"address=", "length=", "psc=", "force"},
     run_sle4442},
    {"sle4428",
     "SLE4428 memory cards",
     "sle4428 ACTION [ARGS]\n"
     "  read [--address A] [--length N]     memory (0-1023; whole card by default)\n"
     "  verify PSC                          present the 2-byte code (4 hex digits)\n"
     "  write ADDRESS HEX [--psc PSC]       write bytes, presenting the code first when given\n"
     "  A code is presented after the card's error counter was read (8 attempts, shown as\n"
     "  attempts left); the last attempt, which a wrong code turns into a card locked for good,\n"
     "  needs --force.\n",
     {"address=", "length=", "psc=", "force"},
     run_sle4428},
    {"at88sc102",
     "AT88SC102 secure memory cards",
     "at88sc102 ACTION [ARGS]\n"
     "  read ZONE [--address A] [--length N]        user zone 1 or 2 (64 bytes: A 0-63)\n"
     "  verify CODE                                 present the card's 2-byte code (4 hex digits)\n"
     "  write ZONE ADDRESS HEX [--code CODE] [--ec]  write bytes, presenting the code first when\n"
     "                                              given; --ec: zone 2 through its erase counter\n"
     "  A code is presented after the card's attempt counter was read (shown as attempts left);\n"
     "  the last attempt, which a wrong code turns into a card locked for good, needs --force.\n",
     {"address=", "length=", "code=", "ec", "force"},
     run_at88sc102},
    {"pin",
     "read a PIN typed on the PIN pad",
     "pin [--length N] [--timeout S] [--builtin] [--again]\n"
     "  --length N   digits, 1-14 (6)\n"
     "  --timeout S  seconds the pad waits, 6-255 (30)\n"
     "  --builtin    the reader's own keypad instead of the separate PIN pad\n"
     "  --again      the pad's \"enter again\" prompt\n",
     {"length=", "timeout=", "builtin", "again"},
     run_pin},
    {"lcd",
     "the reader's display",
     "lcd text TEXT [--row R] [--column C] | lcd clear\n"
     "  TEXT in UTF-8, shown in GB2312: at most 16 - C cells (a Chinese character takes two);\n"
     "  characters the display cannot show are named and refused. R 0-3, C 0-14 (0).\n",
     {"row=", "column="},
     run_lcd},
    {"eeprom",
     "the reader's EEPROM to and from a file",
     "eeprom dump FILE [--address A] [--length N] | eeprom restore FILE [--address A]\n"
     "  A 0-399 (0); N 1-400 (400 - A): the library reaches bytes 0-399. restore writes the\n"
     "  whole file from A. FILE - is standard output (dump, without --json) or input (restore).\n",
     {"address=", "length="},
     run_eeprom},
};

}  // namespace

// The view and pointers to its entries stay valid while the program runs, as the table is constant
// and lives at namespace scope.
std::span<const Command> commands() {
  return kCommands;
}

std::string_view action_of(const Args &args, std::span<const std::string_view> actions) {
  const std::string &word = args.at(0, "action");
  for (std::string_view a : actions)
    if (a == word) return a;
  std::string list;
  for (std::string_view a : actions) list += (list.empty() ? "" : ", ") + std::string(a);
  throw UsageError("unknown action \"" + word + "\" (" + list + ")");
}

#ifdef _WIN32
// Card images are bytes: no text-mode translation of line ends.
constexpr int kFileFlags = O_BINARY;
int standard_stream(int fd) {
  _setmode(fd, _O_BINARY);
  return fd;
}
#else
constexpr int kFileFlags = O_CLOEXEC;
int standard_stream(int fd) {
  return fd;
}
#endif

// Reads to the end of the input with no limit on size, so callers check the length themselves. An
// empty input gives an empty vector, not an error.
std::vector<uint8_t> read_file(const std::string &path) {
  const bool std_in = path == "-";
  const int fd = std_in ? standard_stream(STDIN_FILENO) : ::open(path.c_str(), O_RDONLY | kFileFlags);
  const auto failed = [&] {
    // The reason is taken before the close, which may overwrite errno. The lambda closes a file it
    // finds open, leaves standard input alone and hands back the error for the call site to throw.
    const std::string reason = std::strerror(errno);
    if (!std_in && fd >= 0) ::close(fd);
    return ToolError(kExitLocal, "FILE_ERROR",
                     "cannot read " + (std_in ? std::string("standard input") : path) + ": " + reason);
  };
  if (fd < 0) throw failed();
  std::vector<uint8_t> bytes;
  uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the call before any data came, so the read is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw failed();
    // Only a count of zero ends the loop. A short read is normal on a pipe or terminal and just
    // means another round.
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  // The bytes are already in memory, so the result of this close does not matter, unlike in
  // write_file.
  if (!std_in) ::close(fd);
  return bytes;
}

// An existing file is emptied when it is opened, so a failure later on can leave it empty or cut
// short. Callers should have all their data ready before they call. An empty span leaves an empty
// file.
void write_file(const std::string &path, std::span<const uint8_t> bytes) {
  const bool std_out = path == "-";
  const int fd = std_out ? standard_stream(STDOUT_FILENO)
                         : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | kFileFlags, 0666);
  const auto failed = [&] {
    // As in read_file, errno is saved before close can change it.
    const std::string reason = std::strerror(errno);
    if (!std_out && fd >= 0) ::close(fd);
    return ToolError(kExitLocal, "FILE_ERROR",
                     "cannot write " + (std_out ? std::string("standard output") : path) + ": " + reason);
  };
  if (fd < 0) throw failed();
  // One write may take fewer bytes than offered, so the loop goes on from where it stopped: if 150
  // of 400 bytes are taken, the next call offers the remaining 250.
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw failed();
    at += static_cast<size_t>(n);
  }
  // A full disk may show only when the file is closed.
  if (!std_out && ::close(fd) != 0) {
    // The descriptor has already been given to close, so this builds its own error; calling
    // failed() here would close it a second time.
    const std::string reason = std::strerror(errno);
    throw ToolError(kExitLocal, "FILE_ERROR", "cannot write " + path + ": " + reason);
  }
}

}  // namespace vexctl
