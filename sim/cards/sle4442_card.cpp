#include "sim/cards/sle4442_card.h"

#include <algorithm>
#include <cstdio>

#include "sim/cards/card_image.h"

namespace vexsim {

namespace {
constexpr std::string_view kMagic = "VXSLE42\x01";
constexpr uint8_t kId[2] = {0xA2, 0x13};

// Address byte and two length bytes (low first); false when the range leaves
// `limit` or the parameters are malformed.
bool range(std::span<const uint8_t> p, size_t limit, size_t &addr, size_t &len) {
  if (p.size() < 3) return false;
  addr = p[0];
  len = static_cast<size_t>(p[1] | p[2] << 8);
  return addr + len <= limit;
}
}  // namespace

std::span<const Sle4442Card::Handler> Sle4442Card::handlers() {
  static const Handler table[] = {
      {0x40, &Sle4442Card::read},
      {0x41, &Sle4442Card::write},
      {0x42, &Sle4442Card::check_code},
      {0x43, &Sle4442Card::read_security},
      {0x44, &Sle4442Card::change_code},
      {0x45, &Sle4442Card::read_protection},
      {0x46, &Sle4442Card::write_protection},
      {0x47, &Sle4442Card::read_counter},
      {0x82, &Sle4442Card::identify},
  };
  return table;
}

Sle4442Card::Sle4442Card() {
  // Factory header: answer-to-reset bytes, then the identification bytes.
  memory_.fill(0xFF);
  const uint8_t header[] = {0xA2, 0x13, 0x10, 0x91, 0x00, 0x00, kId[0], kId[1]};
  std::copy(std::begin(header), std::end(header), memory_.begin());
}

CardReply Sle4442Card::read(std::span<const uint8_t> p) {
  size_t addr = 0, len = 0;
  if (p.size() != 3) return CardReply::fail(sw::kBadLength);
  if (!range(p, kMemory, addr, len)) return CardReply::fail(sw::kBadAddress);
  return CardReply::ok(
      Bytes(memory_.begin() + static_cast<long>(addr), memory_.begin() + static_cast<long>(addr + len)));
}

CardReply Sle4442Card::write(std::span<const uint8_t> p) {
  size_t addr = 0, len = 0;
  if (p.size() < 3) return CardReply::fail(sw::kBadLength);
  if (!range(p, kMemory, addr, len)) return CardReply::fail(sw::kBadAddress);
  if (p.size() != 3 + len) return CardReply::fail(sw::kBadLength);
  if (!unlocked_) return CardReply::fail(sw::kNotReady);
  // The chip leaves protected bytes as they are and says nothing: the
  // program finds out by reading back.
  for (size_t i = 0; i < len; ++i)
    if (!is_protected(addr + i)) memory_[addr + i] = p[3 + i];
  return CardReply::ok();
}

CardReply Sle4442Card::check_code(std::span<const uint8_t> p) {
  if (p.size() != code_.size()) return CardReply::fail(sw::kBadLength);
  if (attempts_ == 0) return CardReply::fail(sw::kCardLocked);
  // As the chip's verification runs: an error-counter bit is written first,
  // then the code compared, and only a match erases the counter again; an
  // attempt cut short still costs its bit.
  --attempts_;
  unlocked_ = false;
  if (!std::equal(p.begin(), p.end(), code_.begin())) return CardReply::fail(sw::kWrongCode);
  attempts_ = kAttempts;
  unlocked_ = true;
  return CardReply::ok();
}

CardReply Sle4442Card::read_security(std::span<const uint8_t>) {
  // Counter as the card keeps it: one set bit per attempt left.
  Bytes r = {static_cast<uint8_t>((1u << attempts_) - 1u)};
  for (uint8_t b : code_) r.push_back(unlocked_ ? b : 0x00);
  return CardReply::ok(std::move(r));
}

CardReply Sle4442Card::change_code(std::span<const uint8_t> p) {
  if (p.size() != code_.size()) return CardReply::fail(sw::kBadLength);
  if (!unlocked_) return CardReply::fail(sw::kNotReady);
  std::copy(p.begin(), p.end(), code_.begin());
  return CardReply::ok();
}

CardReply Sle4442Card::read_protection(std::span<const uint8_t>) {
  Bytes r;
  for (int i = 0; i < 4; ++i) r.push_back(static_cast<uint8_t>(protection_ >> (8 * i)));
  return CardReply::ok(std::move(r));
}

CardReply Sle4442Card::write_protection(std::span<const uint8_t> p) {
  size_t addr = 0, len = 0;
  if (p.size() < 3) return CardReply::fail(sw::kBadLength);
  if (!range(p, kProtected, addr, len)) return CardReply::fail(sw::kBadAddress);
  if (p.size() != 3 + len) return CardReply::fail(sw::kBadLength);
  if (!unlocked_) return CardReply::fail(sw::kNotReady);
  // The chip protects a byte only when told its present contents; a byte
  // that does not compare stays unprotected, and nothing is reported.
  for (size_t i = 0; i < len; ++i)
    if (memory_[addr + i] == p[3 + i]) protection_ &= ~(1u << (addr + i));
  return CardReply::ok();
}

CardReply Sle4442Card::read_counter(std::span<const uint8_t>) {
  return CardReply::ok({attempts_});
}

CardReply Sle4442Card::identify(std::span<const uint8_t>) {
  return CardReply::ok(Bytes(kId, kId + 2));
}

Bytes Sle4442Card::save_image() const {
  cards::ImageWriter w(kMagic);
  w.bytes(memory_);
  for (int i = 0; i < 4; ++i) w.u8(static_cast<uint8_t>(protection_ >> (8 * i)));
  w.bytes(code_).u8(attempts_);
  return w.take();
}

bool Sle4442Card::load_image(std::span<const uint8_t> image) {
  cards::ImageReader r(image, kMagic);
  std::array<uint8_t, kMemory> memory{};
  std::array<uint8_t, 4> prot{};
  std::array<uint8_t, 3> code{};
  r.bytes(memory);
  r.bytes(prot);
  r.bytes(code);
  const uint8_t attempts = r.u8();
  if (!r.done() || attempts > kAttempts) return false;
  memory_ = memory;
  protection_ = static_cast<uint32_t>(prot[0] | prot[1] << 8 | prot[2] << 16) | static_cast<uint32_t>(prot[3])
                                                                                    << 24;
  code_ = code;
  attempts_ = attempts;
  unlocked_ = false;
  return true;
}

std::string Sle4442Card::describe() const {
  char head[128];
  std::snprintf(head, sizeof head, "SLE4442, %s, %s, %u attempts left, protection %08X\n",
                powered() ? "powered" : "not powered", unlocked_ ? "unlocked" : "locked", attempts_,
                static_cast<unsigned>(protection_));
  std::string out = head;
  for (size_t row = 0; row < kMemory; row += 16) {
    char line[80];
    int n = std::snprintf(line, sizeof line, "%02zX:", row);
    for (size_t i = 0; i < 16; ++i)
      n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %02X", memory_[row + i]);
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace vexsim
