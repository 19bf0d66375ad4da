#include "sim/cards/cpu_card.h"

#include <cstdio>

#include "sim/cards/card_image.h"

namespace vexsim {

namespace {
constexpr std::string_view kCpuMagic = "VXCPU\x01";
constexpr std::string_view kSamMagic = "VXSAM\x01";
constexpr size_t kMaxAtr = 33;  // ISO 7816-3 limit
// T=0, historical bytes naming the card. The CPU card offers no TA1, so
// only the default rate (F 372, D 1: 9600 bit/s); the SAM's TA1 18 offers
// D up to 12 (115200 bit/s).
const Bytes kCpuAtr = {0x3B, 0x69, 0x00, 0x00, 'V', 'E', 'X', 'A', 'C', 'P', 'U', '0', '1'};
const Bytes kSamAtr = {0x3B, 0x59, 0x18, 0x00, 'V', 'E', 'X', 'A', 'S', 'A', 'M', '0', '1'};

// D of ISO 7816-3's table by its index (0: reserved).
constexpr uint8_t kDi[16] = {0, 1, 2, 4, 8, 16, 32, 64, 12, 20, 0, 0, 0, 0, 0, 0};

// The largest D the ATR offers: TA1's, else the default 1.
uint8_t offered_d(const Bytes &atr) {
  if (atr.size() < 3 || !(atr[1] & 0x10)) return 1;
  const uint8_t d = kDi[atr[2] & 0x0F];
  return d ? d : 1;
}
}  // namespace

uint8_t CpuCard::baud_d(uint8_t baud_code) {
  // The reader's codes 10-50: 9600 to 115200 bit/s at F 372.
  switch (baud_code) {
    case 0x00:
    case 0x10:
      return 1;
    case 0x20:
      return 2;
    case 0x30:
      return 4;
    case 0x40:
      return 8;
    case 0x50:
      return 12;
    default:
      return 0;
  }
}

const CpuCard::Handler CpuCard::kHandlers[] = {
    {0x31, &CpuCard::apdu},
};

CpuCard::CpuCard() : CpuCard(kCpuMagic, kCpuAtr) {}
CpuCard::CpuCard(std::string_view magic, Bytes atr) : magic_(magic), atr_(std::move(atr)) {
  cos_.set_t0(true);
}
SamCard::SamCard() : CpuCard(kSamMagic, kSamAtr) {}

CardReply CpuCard::power_on(bool, uint8_t baud_code) {
  const uint8_t d = baud_d(baud_code);
  if (d == 0) return CardReply::fail(sw::kBadParameter);
  // A rate the ATR does not offer: the card refuses the PPS and the reader
  // leaves it unpowered.
  if (d > offered_d(atr_)) {
    powered_ = false;
    return CardReply::fail(sw::kCardMute);
  }
  powered_ = true;
  baud_ = baud_code;
  cos_.reset();
  return CardReply::ok(atr_);
}

CardReply CpuCard::execute(uint8_t command, uint8_t, std::span<const uint8_t> params) {
  for (const auto &h : kHandlers)
    if (h.command == command) return (this->*h.run)(params);
  return CardReply::fail(sw::kCardMute);
}

CardReply CpuCard::apdu(std::span<const uint8_t> p) {
  if (!powered_) return CardReply::fail(sw::kNotPowered);
  if (p.empty()) return CardReply::fail(sw::kBadLength);
  return CardReply::ok(cos_.apdu(p));
}

Bytes CpuCard::save_image() const {
  cards::ImageWriter w(magic_);
  w.u8(static_cast<uint8_t>(atr_.size())).bytes(atr_).bytes(cos_.save());
  return w.take();
}

bool CpuCard::load_image(std::span<const uint8_t> image) {
  cards::ImageReader r(image, magic_);
  const size_t atr_len = r.u8();
  if (!r.ok() || atr_len < 2 || atr_len > kMaxAtr) return false;
  Bytes atr(atr_len);
  r.bytes(atr);
  MiniCos cos;
  if (!r.ok() || !cos.load(r.rest())) return false;
  atr_ = std::move(atr);
  cos_ = std::move(cos);
  cos_.set_t0(true);
  powered_ = false;
  return true;
}

std::string CpuCard::describe() const {
  std::string out = kind() == "sam" ? "SAM" : "contact CPU card";
  out += powered_ ? ", powered, ATR" : ", not powered, ATR";
  for (uint8_t b : atr_) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", b);
    out += hex;
  }
  out += '\n';
  return out + cos_.describe();
}

}  // namespace vexsim
