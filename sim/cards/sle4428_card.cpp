/*
 * Emulates a memory card with 1024 bytes, a two-byte code, an attempt counter and one protection
 * bit per byte. Each command in the handler table maps to a method; those taking an address and
 * length pass range() before they touch the arrays. Reads go through byte_at() and writes through
 * store(), which overlay the counter and code on the top three addresses. Writing data, protecting
 * bytes or changing the code needs a successful check_code() first, and the resulting unlocked_
 * flag lasts until a failed check, a session reset or an image load.
 */
#include "sim/cards/sle4428_card.h"

#include <algorithm>
#include <cstdio>

#include "sim/cards/card_image.h"

namespace vexsim {

namespace {
constexpr std::string_view kMagic = "VXSLE28\x01";
constexpr uint8_t kId[2] = {0x92, 0x23};
}  // namespace

// The table is static because the returned span only points at it and must outlive the call.
std::span<const Sle4428Card::Handler> Sle4428Card::handlers() {
  static const Handler table[] = {
      {0x85, &Sle4428Card::read},
      {0x86, &Sle4428Card::write},
      {0x84, &Sle4428Card::check_code},
      {0x83, &Sle4428Card::change_code},
      {0x87, &Sle4428Card::read_protection},
      {0x88, &Sle4428Card::write_protection},
      {0x82, &Sle4428Card::identify},
  };
  return table;
}

Sle4428Card::Sle4428Card() {
  memory_.fill(0xFF);
  const uint8_t header[] = {0x92, 0x23, 0x10, 0x91, 0x00, 0x00, kId[0], kId[1]};
  std::copy(std::begin(header), std::end(header), memory_.begin());
}

// Callers index memory and protection bits unchecked after this returns true, so it must reject
// any range that passes the end. For example, FD 03 00 02 gives address 1021 and length 2, ending
// at 1023, which fits.
bool Sle4428Card::range(std::span<const uint8_t> p, size_t max_len, bool with_data, size_t &addr, size_t &len,
                        uint16_t &fail) const {
  // Preset so that the plain `return false` exits report a length error; the other exits overwrite
  // it first.
  fail = sw::kBadLength;
  if (p.size() < 4) return false;
  addr = static_cast<size_t>(p[0] | p[1] << 8);
  len = static_cast<size_t>(p[2] << 8 | p[3]);
  if (len == 0 || len > max_len) return fail = sw::kBadParameter, false;
  if (p.size() != 4 + (with_data ? len : 0)) return false;
  if (addr + len > kMemory) return fail = sw::kBadAddress, false;
  return true;
}

uint8_t Sle4428Card::byte_at(size_t a) const {
  // The error counter and the code live in the top three bytes: the counter
  // as one set bit per attempt left, the code as 00 00 until verified.
  if (a == kCounterAddress) return static_cast<uint8_t>((1u << attempts_) - 1u);
  // Eight attempts left read as FF, seven as 7F and none as 00.
  if (a >= kCodeAddress) return unlocked_ ? code_[a - kCodeAddress] : 0x00;
  return memory_[a];
}

void Sle4428Card::store(size_t a, uint8_t v) {
  // Protected bytes are skipped silently, as the chip does; the counter is
  // written by the verification only.
  if (protected_[a] || a == kCounterAddress) return;
  if (a >= kCodeAddress)
    code_[a - kCodeAddress] = v;
  else
    memory_[a] = v;
}

CardReply Sle4428Card::read(std::span<const uint8_t> p) {
  size_t addr = 0, len = 0;
  uint16_t fail = 0;
  if (!range(p, kChunk, false, addr, len, fail)) return CardReply::fail(fail);
  Bytes r;
  r.reserve(len);
  for (size_t i = addr; i < addr + len; ++i) r.push_back(byte_at(i));
  return CardReply::ok(std::move(r));
}

CardReply Sle4428Card::write(std::span<const uint8_t> p) {
  size_t addr = 0, len = 0;
  uint16_t fail = 0;
  if (!range(p, kChunk, true, addr, len, fail)) return CardReply::fail(fail);
  // Checked after range(), so a malformed request gets its parameter error even while the card is
  // locked.
  if (!unlocked_) return CardReply::fail(sw::kNotReady);
  for (size_t i = 0; i < len; ++i) store(addr + i, p[4 + i]);
  return CardReply::ok();
}

// A wrong length costs no attempt. A wrong code also locks a card that was unlocked; with one
// attempt left it still answers kWrongCode, and the next call answers kCardLocked.
CardReply Sle4428Card::check_code(std::span<const uint8_t> p) {
  if (p.size() != code_.size()) return CardReply::fail(sw::kBadLength);
  if (attempts_ == 0) return CardReply::fail(sw::kCardLocked);
  // Counter bit first, compare second, refill on a match: as the chip runs it.
  --attempts_;
  unlocked_ = false;
  if (!std::equal(p.begin(), p.end(), code_.begin())) return CardReply::fail(sw::kWrongCode);
  attempts_ = kAttempts;
  unlocked_ = true;
  return CardReply::ok();
}

CardReply Sle4428Card::change_code(std::span<const uint8_t> p) {
  if (p.size() != code_.size()) return CardReply::fail(sw::kBadLength);
  if (!unlocked_) return CardReply::fail(sw::kNotReady);
  std::copy(p.begin(), p.end(), code_.begin());
  return CardReply::ok();
}

CardReply Sle4428Card::read_protection(std::span<const uint8_t> p) {
  size_t addr = 0, len = 0;
  uint16_t fail = 0;
  // Each address yields two reply bytes, so the limit of 128 keeps the reply within 256.
  if (!range(p, kProtectionChunk, false, addr, len, fail)) return CardReply::fail(fail);
  Bytes r;
  r.reserve(2 * len);
  for (size_t i = addr; i < addr + len; ++i) {
    r.push_back(byte_at(i));
    r.push_back(protected_[i] ? 0x01 : 0x00);
  }
  return CardReply::ok(std::move(r));
}

CardReply Sle4428Card::write_protection(std::span<const uint8_t> p) {
  size_t addr = 0, len = 0;
  uint16_t fail = 0;
  if (!range(p, kChunk, true, addr, len, fail)) return CardReply::fail(fail);
  if (!unlocked_) return CardReply::fail(sw::kNotReady);
  // An already protected byte keeps its value and nothing is reported.
  for (size_t i = 0; i < len; ++i) {
    store(addr + i, p[4 + i]);
    // Must follow store(), which would skip the byte if its bit were already set.
    protected_[addr + i] = true;
  }
  return CardReply::ok();
}

CardReply Sle4428Card::identify(std::span<const uint8_t>) {
  return CardReply::ok(Bytes(kId, kId + 2));
}

Bytes Sle4428Card::save_image() const {
  cards::ImageWriter w(kMagic);
  w.bytes(memory_);
  for (size_t i = 0; i < kMemory; i += 8) {
    uint8_t b = 0;
    // Lowest address goes in the lowest bit: address 10 lands in byte 1 as 04.
    for (size_t j = 0; j < 8; ++j) b |= static_cast<uint8_t>(protected_[i + j] << j);
    w.u8(b);
  }
  w.bytes(code_).u8(attempts_);
  return w.take();
}

// Fields are read in the order save_image() writes them, into locals, so a rejected image leaves
// the card unchanged.
bool Sle4428Card::load_image(std::span<const uint8_t> image) {
  cards::ImageReader r(image, kMagic);
  std::array<uint8_t, kMemory> memory{};
  std::array<uint8_t, kMemory / 8> prot{};
  std::array<uint8_t, 2> code{};
  r.bytes(memory);
  r.bytes(prot);
  r.bytes(code);
  const uint8_t attempts = r.u8();
  if (!r.done() || attempts > kAttempts) return false;
  memory_ = memory;
  for (size_t i = 0; i < kMemory; ++i) protected_[i] = prot[i / 8] >> (i % 8) & 1;
  code_ = code;
  attempts_ = attempts;
  // The image carries no unlocked state, so the code must be presented again after loading.
  unlocked_ = false;
  return true;
}

std::string Sle4428Card::describe() const {
  char head[128];
  std::snprintf(head, sizeof head, "SLE4428, %s, %s, %u attempts left, %zu bytes protected\n",
                powered() ? "powered" : "not powered", unlocked_ ? "unlocked" : "locked", attempts_,
                protected_.count());
  std::string out = head;
  for (size_t row = 0; row < kMemory; row += 16) {
    char line[96];
    int n = std::snprintf(line, sizeof line, "%03zX:", row);
    // n is the running offset into line; a full row takes at most 68 characters, with an asterisk
    // after each protected byte.
    for (size_t i = 0; i < 16; ++i)
      n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %02X%s", memory_[row + i],
                         protected_[row + i] ? "*" : "");
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace vexsim
