/*
 * Simulates a Mifare Classic 1K or 4K card as an array of 16-byte blocks, where each sector's
 * trailer holds its keys and access bits. select wakes the card and authenticate opens one sector;
 * read, write, value_op and transfer then pass block_check and weigh the block's access condition
 * against the key in use. value_op leaves its result in a register, and transfer stores it in a
 * block. A refusal through nak ends the session, so the reader must select and authenticate again.
 */
#include "sim/cards/mifare_classic.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace vexsim {

namespace {
// Bit masks of the keys that hold a right. A right is tested by ANDing it with key_mask(), so 0 in
// a table means neither key has it.
constexpr uint8_t A = 1, B = 2, AB = 3;

// Data blocks by condition C1C2C3: read, write, increment, decrement/transfer/restore.
struct DataRights {
  uint8_t read, write, inc, dec;
};
// Indexed by condition(), with C1 as the highest bit: 110 is row 6, where either key reads or
// decrements but writing and incrementing need key B.
constexpr DataRights kData[8] = {
    {AB, AB, AB, AB},  // 000 transport
    {AB, 0, 0, AB},    // 001 value block, decrement only
    {AB, 0, 0, 0},     // 010 read only
    {B, B, 0, 0},      // 011
    {AB, B, 0, 0},     // 100
    {B, 0, 0, 0},      // 101
    {AB, B, B, AB},    // 110 value block, recharge with B
    {0, 0, 0, 0},      // 111 blocked
};

// Trailer by condition: key A write, access bits read, access bits write, key B read, key B write.
struct TrailerRights {
  uint8_t ka_w, ac_r, ac_w, kb_r, kb_w;
};
// The kb_r column has a second use: where it is not 0, key_mask() gives key B no rights at all.
// That is the case for rows 000, 001 and 010.
constexpr TrailerRights kTrailer[8] = {
    {A, A, 0, A, A},   // 000
    {A, A, A, A, A},   // 001 transport
    {0, A, 0, A, 0},   // 010
    {B, AB, B, 0, B},  // 011
    {B, AB, 0, 0, B},  // 100
    {0, AB, B, 0, 0},  // 101
    {0, AB, 0, 0, 0},  // 110
    {0, AB, 0, 0, 0},  // 111
};
}  // namespace

// Turns one condition per block group into trailer bytes 6 to 8, storing each bit both plain and
// inverted. For conditions 0, 0, 0, 1 the nibbles are c1 = 0, c2 = 0, c3 = 8, which gives FF 07
// 80.
std::array<uint8_t, 3> MifareClassic::access_bytes(const std::array<uint8_t, 4> &cond) {
  uint8_t c1 = 0, c2 = 0, c3 = 0;
  for (int g = 0; g < 4; ++g) {
    c1 |= static_cast<uint8_t>(((cond[static_cast<size_t>(g)] >> 2) & 1) << g);
    c2 |= static_cast<uint8_t>(((cond[static_cast<size_t>(g)] >> 1) & 1) << g);
    c3 |= static_cast<uint8_t>((cond[static_cast<size_t>(g)] & 1) << g);
  }
  return {static_cast<uint8_t>((~c2 & 0xF) << 4 | (~c1 & 0xF)), static_cast<uint8_t>(c1 << 4 | (~c3 & 0xF)),
          static_cast<uint8_t>(c3 << 4 | c2)};
}

MifareClassic::MifareClassic(Size size, std::array<uint8_t, 4> uid)
    : size_(size), mem_(size == Size::k1K ? 1024 : 4096, 0) {
  std::copy(uid.begin(), uid.end(), mem_.begin());
  mem_[4] = uid[0] ^ uid[1] ^ uid[2] ^ uid[3];  // BCC
  mem_[5] = size == Size::k1K ? 0x08 : 0x18;    // SAK
  mem_[6] = size == Size::k1K ? 0x04 : 0x02;    // ATQA
  mem_[7] = 0x00;
  const char maker[] = "VEXSIM00";
  std::copy(maker, maker + 8, mem_.begin() + 8);
  const int sectors = size == Size::k1K ? 16 : 40;
  for (int s = 0; s < sectors; ++s) {
    uint8_t *t = mem_.data() + trailer_of(s) * 16;
    std::fill(t, t + 16, 0xFF);
    // Data blocks get condition 000 and the trailer 001, so key A can do everything, including
    // changing the access bits. Key B is readable here and therefore opens nothing.
    t[6] = 0xFF, t[7] = 0x07, t[8] = 0x80, t[9] = 0x69;
  }
}

bool MifareClassic::load_image(std::span<const uint8_t> image) {
  if (image.size() != mem_.size()) return false;
  mem_.assign(image.begin(), image.end());
  // The session belonged to the old contents; the reader has to select and authenticate against
  // the new keys.
  state_ = State::idle;
  register_.reset();
  return true;
}

// Writes straight to memory without access rules, trailers and block 0 included. A block number
// out of range is ignored.
void MifareClassic::set_block(int b, std::span<const uint8_t, 16> data) {
  if (b >= 0 && b < blocks()) std::copy(data.begin(), data.end(), mem_.begin() + b * 16);
}

bool MifareClassic::is_value_block(std::span<const uint8_t, 16> b) {
  for (int i = 0; i < 4; ++i)
    if (b[i] != static_cast<uint8_t>(~b[i + 4]) || b[i] != b[i + 8]) return false;
  return b[12] == static_cast<uint8_t>(~b[13]) && b[12] == b[14] && b[13] == b[15];
}

// Stores the value low byte first as plain, inverted, plain, then the address byte in the same
// alternation. Value 100 with address 5 gives 64 00 00 00, 9B FF FF FF, 64 00 00 00, 05 FA 05 FA.
std::array<uint8_t, 16> MifareClassic::value_block(uint32_t v, uint8_t addr) {
  std::array<uint8_t, 16> b{};
  for (int i = 0; i < 4; ++i) {
    b[i] = static_cast<uint8_t>(v >> (8 * i));
    b[i + 4] = static_cast<uint8_t>(~b[i]);
    b[i + 8] = b[i];
  }
  b[12] = b[14] = addr;
  b[13] = b[15] = static_cast<uint8_t>(~addr);
  return b;
}

std::optional<uint8_t> MifareClassic::condition(int b) const {
  const int s = sector_of(b), t = trailer_of(s);
  const uint8_t b6 = mem_[t * 16 + 6], b7 = mem_[t * 16 + 7], b8 = mem_[t * 16 + 8];
  const uint8_t c1 = b7 >> 4, c2 = b8 & 0xF, c3 = b8 >> 4;
  // Each nibble must match its inverted copy; otherwise there is no condition, and callers must
  // refuse access.
  if ((b6 & 0xF) != (~c1 & 0xF) || (b6 >> 4) != (~c2 & 0xF) || (b7 & 0xF) != (~c3 & 0xF)) return std::nullopt;
  const int off = b - (s < 32 ? s * 4 : 128 + (s - 32) * 16);
  // The sixteen-block sectors share one condition among five data blocks. Block 200 lies in sector
  // 36, which starts at 192, so its offset 8 falls in group 1. The trailer is group 3 in both
  // layouts.
  const int group = b == t ? 3 : s < 32 ? off : off / 5;
  return static_cast<uint8_t>(((c1 >> group) & 1) << 2 | ((c2 >> group) & 1) << 1 | ((c3 >> group) & 1));
}

bool MifareClassic::key_b_readable(int sector) const {
  const auto c = condition(trailer_of(sector));
  return c && kTrailer[*c].kb_r != 0;
}

// Needs an authenticated sector, so callers run block_check first. The trailer is consulted on
// every call, so changed access bits count at once, without a new authentication.
uint8_t MifareClassic::key_mask() const {
  if (!auth_key_b_) return A;
  // Where key B can be read it is data, not a key: it opens nothing.
  return key_b_readable(auth_sector_) ? 0 : B;
}

CardReply MifareClassic::nak(uint16_t status) {
  // A card woken from HALT (READY*/ACTIVE*) falls back to HALT, else to IDLE.
  state_ = woken_ ? State::halted : State::idle;
  auth_sector_ = -1;
  register_.reset();
  return CardReply::fail(status);
}

CardReply MifareClassic::select(uint8_t mode) {
  if (state_ == State::halted && mode == 0) return CardReply::fail(sw::kNoCard);
  // Must be taken before state_ is overwritten: nak and deselect use it to decide whether the card
  // returns to HALT or IDLE.
  woken_ = state_ == State::halted;
  state_ = State::selected;
  auth_sector_ = -1;
  register_.reset();
  return CardReply::ok(Bytes(mem_.begin(), mem_.begin() + 4));
}

void MifareClassic::field_reset() {
  state_ = State::idle;
  woken_ = false;
  auth_sector_ = -1;
  register_.reset();
}

// The order matters: selection comes first, because callers answer kNotSelected with a plain
// failure and the other errors with nak.
std::optional<uint16_t> MifareClassic::block_check(int b) const {
  if (state_ == State::idle || state_ == State::halted) return sw::kNotSelected;
  if (b >= blocks()) return sw::kBadAddress;
  if (state_ != State::authenticated || sector_of(b) != auth_sector_) return sw::kNotAuthenticated;
  return std::nullopt;
}

// Takes the key choice (0 for A, 1 for B), a block number and six key bytes. The block may be any
// one in the sector, since it serves only to find the trailer. A wrong key goes through nak and so
// also ends a session already open on another sector.
CardReply MifareClassic::authenticate(std::span<const uint8_t> p) {
  if (p.size() != 8) return CardReply::fail(sw::kBadLength);
  if (state_ == State::idle || state_ == State::halted) return CardReply::fail(sw::kNotSelected);
  if (p[0] > 1) return CardReply::fail(sw::kBadParameter);
  const int b = p[1];
  if (b >= blocks()) return nak(sw::kBadAddress);
  const int s = sector_of(b), t = trailer_of(s);
  // Malformed access bits block the sector for good.
  if (!condition(t)) return nak(sw::kAuthFailed);
  const uint8_t *key = mem_.data() + t * 16 + (p[0] ? 10 : 0);
  if (!std::equal(key, key + 6, p.begin() + 2)) return nak(sw::kAuthFailed);
  state_ = State::authenticated;
  auth_sector_ = s;
  auth_key_b_ = p[0] == 1;
  return CardReply::ok();
}

CardReply MifareClassic::read(int b) {
  // An unselected card must not go through nak: with woken_ false that would turn a halted card
  // idle, and a mode 0 select would then find it.
  if (auto e = block_check(b)) return *e == sw::kNotSelected ? CardReply::fail(*e) : nak(*e);
  const uint8_t k = key_mask();
  const auto cond = condition(b);
  if (!cond) return nak(sw::kAccessDenied);  // access bits broken by a write in this session
  const uint8_t c = *cond;
  Bytes out(mem_.begin() + b * 16, mem_.begin() + b * 16 + 16);
  if (b == trailer_of(auth_sector_)) {
    const auto &r = kTrailer[c];
    if (!(r.ac_r & k)) return nak(sw::kAccessDenied);
    std::fill(out.begin(), out.begin() + 6, 0);  // key A never reads back
    // Key B's place reads as zeros when the condition hides it, while the access bits still come
    // back.
    if (!(r.kb_r & k)) std::fill(out.begin() + 10, out.end(), 0);
    return CardReply::ok(std::move(out));
  }
  if (!(kData[c].read & k)) return nak(sw::kAccessDenied);
  return CardReply::ok(std::move(out));
}

CardReply MifareClassic::write(int b, std::span<const uint8_t> data) {
  if (auto e = block_check(b)) return *e == sw::kNotSelected ? CardReply::fail(*e) : nak(*e);
  if (b == 0) return nak(sw::kAccessDenied);  // manufacturer block is read-only
  const uint8_t k = key_mask();
  const auto cond = condition(b);
  if (!cond) return nak(sw::kAccessDenied);  // access bits broken by a write in this session
  const uint8_t c = *cond;
  uint8_t *dst = mem_.data() + b * 16;
  if (b == trailer_of(auth_sector_)) {
    const auto &r = kTrailer[c];
    // One permitted part is enough for the write to succeed; the parts the key may not change keep
    // their old bytes without an error. Under condition 000, key A replaces both keys but not the
    // access bits.
    if (!((r.ka_w | r.ac_w | r.kb_w) & k)) return nak(sw::kAccessDenied);
    if (r.ka_w & k) std::copy(data.begin(), data.begin() + 6, dst);
    // The rights in r and k were fixed before this copy, so key B below is still judged by the old
    // access bits.
    if (r.ac_w & k) std::copy(data.begin() + 6, data.begin() + 10, dst + 6);
    if (r.kb_w & k) std::copy(data.begin() + 10, data.end(), dst + 10);
    return CardReply::ok();
  }
  if (!(kData[c].write & k)) return nak(sw::kAccessDenied);
  std::copy(data.begin(), data.end(), dst);
  return CardReply::ok();
}

// Handles increment (48), decrement (49) and restore (4A), which takes no amount. Memory is only
// read here; the result waits in the register for transfer.
CardReply MifareClassic::value_op(uint8_t cmd, std::span<const uint8_t> p) {
  const bool has_amount = cmd != 0x4A;
  if (p.size() != (has_amount ? 5u : 1u)) return CardReply::fail(sw::kBadLength);
  const int b = p[0];
  if (auto e = block_check(b)) return *e == sw::kNotSelected ? CardReply::fail(*e) : nak(*e);
  if (b == trailer_of(auth_sector_)) return nak(sw::kAccessDenied);
  const auto cond = condition(b);
  if (!cond) return nak(sw::kAccessDenied);
  const auto &r = kData[*cond];
  if (!((cmd == 0x48 ? r.inc : r.dec) & key_mask())) return nak(sw::kAccessDenied);
  auto src = block(b);
  if (!is_value_block(src)) return nak(sw::kValueFormat);
  // The value is a signed 32-bit number; the card ignores the operand's sign
  // bit and refuses a result outside the signed range (NAK, nothing loaded).
  const auto v = static_cast<int32_t>(uint32_t{src[0]} | uint32_t{src[1]} << 8 | uint32_t{src[2]} << 16 |
                                      uint32_t{src[3]} << 24);
  const int64_t amount =
      has_amount
          ? (uint32_t{p[1]} | uint32_t{p[2]} << 8 | uint32_t{p[3]} << 16 | uint32_t{p[4]} << 24) & 0x7FFFFFFFu
          : 0;
  // Computed in 64 bits so that the range check sees the true result: 2147483647 plus 1 gives
  // 2147483648 and is refused instead of wrapping to a negative number.
  const int64_t result = cmd == 0x48 ? int64_t{v} + amount : cmd == 0x49 ? int64_t{v} - amount : v;
  if (result > INT32_MAX || result < INT32_MIN) return nak(sw::kValueRange);
  register_ = value_block(static_cast<uint32_t>(static_cast<int32_t>(result)),
                          src[12]);  // the register keeps the source's address byte
  return CardReply::ok();
}

CardReply MifareClassic::transfer(int b) {
  if (auto e = block_check(b)) return *e == sw::kNotSelected ? CardReply::fail(*e) : nak(*e);
  if (!register_) return nak(sw::kNoValueLoaded);
  if (b == 0 || b == trailer_of(auth_sector_)) return nak(sw::kAccessDenied);
  const auto cond = condition(b);
  // Transfer shares the decrement right, so it works under conditions 000, 001 and 110. The
  // target's old contents need not be a value block.
  if (!cond || !(kData[*cond].dec & key_mask())) return nak(sw::kAccessDenied);
  std::copy(register_->begin(), register_->end(), mem_.begin() + b * 16);
  // The value is used up: a second transfer needs another value operation first.
  register_.reset();
  return CardReply::ok();
}

// Wrong lengths fail here without nak, so the session survives them. The checks also guarantee the
// 16 data bytes that write copies without testing.
CardReply MifareClassic::execute(uint8_t cmd, uint8_t, std::span<const uint8_t> p) {
  switch (cmd) {
    case 0x5F:
      return authenticate(p);
    case 0x46:
      if (p.size() != 1) return CardReply::fail(sw::kBadLength);
      return read(p[0]);
    case 0x47:
      if (p.size() != 17) return CardReply::fail(sw::kBadLength);
      return write(p[0], p.subspan(1));
    case 0x48:
    case 0x49:
    case 0x4A:
      return value_op(cmd, p);
    case 0x4B:
      if (p.size() != 1) return CardReply::fail(sw::kBadLength);
      return transfer(p[0]);
    case 0x45:  // halt: only a selected card hears it
      if (state_ == State::idle || state_ == State::halted) return CardReply::fail(sw::kNotSelected);
      state_ = State::halted;
      woken_ = false;
      auth_sector_ = -1;
      register_.reset();
      return CardReply::ok();
    case 0x33:  // deselect
      // A card woken from HALT goes back there, so a mode 0 select will not find it again. One
      // already halted stays so.
      if (state_ != State::halted) state_ = woken_ ? State::halted : State::idle;
      auth_sector_ = -1;
      register_.reset();
      return CardReply::ok();
    case 0x32:  // close: the reader switches the field off and on
      field_reset();
      return CardReply::ok();
    case 0x30:
    case 0x31:
      return CardReply::fail(sw::kCardMute);  // no ISO 14443-4 on a Classic card
    default:
      return CardReply::fail(sw::kUnknownCommand);
  }
}

std::string MifareClassic::describe() const {
  // Indexed by the numeric State value, so the names must keep the order of the enum.
  static const char *kStates[] = {"idle", "halted", "selected", "authenticated"};
  char line[128];
  std::snprintf(line, sizeof line, "%s UID %02X%02X%02X%02X, %s",
                size_ == Size::k1K ? "Mifare Classic 1K" : "Mifare Classic 4K", mem_[0], mem_[1], mem_[2],
                mem_[3], kStates[static_cast<int>(state_)]);
  std::string s = line;
  if (state_ == State::authenticated)
    s += " (sector " + std::to_string(auth_sector_) + (auth_key_b_ ? ", key B)" : ", key A)");
  s += "\n";
  for (int b = 0; b < blocks(); ++b) {
    // Finds the first block of a sector by counting back from its trailer, 3 blocks in the small
    // sectors and 15 in the large ones.
    if (b == trailer_of(sector_of(b)) - (sector_of(b) < 32 ? 3 : 15))
      s += "sector " + std::to_string(sector_of(b)) + "\n";
    std::snprintf(line, sizeof line, "  %3d ", b);
    s += line;
    for (int i = 0; i < 16; ++i) {
      std::snprintf(line, sizeof line, "%02X", mem_[static_cast<size_t>(b * 16 + i)]);
      s += line;
      // In trailer lines, gaps after bytes 5 and 9 set key A, the access bytes and key B apart.
      if (i == 5 || i == 9) s += b == trailer_of(sector_of(b)) ? " " : "";
    }
    s += "\n";
  }
  return s;
}

}  // namespace vexsim
