/*
 * Models a contact CPU card and a SAM with one class; the two differ in their ATR, image magic and
 * kind. power_on restarts the card operating system and returns the ATR, after which execute finds
 * the command in a table and apdu passes the bytes to that system. save_image and load_image carry
 * the ATR and the operating system's state, while power is left out of the image.
 */
#include "sim/cards/cpu_contact_card.h"

#include <cstdio>

#include "sim/cards/card_image.h"

namespace vexsim {

namespace {
constexpr std::string_view kCpuMagic = "VXCPU\x01";
constexpr std::string_view kSamMagic = "VXSAM\x01";
constexpr size_t kMaxAtr = 33;  // ISO 7816-3 limit
// T=0, historical bytes naming the card.
const Bytes kCpuAtr = {0x3B, 0x69, 0x00, 0x00, 'V', 'E', 'X', 'A', 'C', 'P', 'U', '0', '1'};
const Bytes kSamAtr = {0x3B, 0x69, 0x00, 0x00, 'V', 'E', 'X', 'A', 'S', 'A', 'M', '0', '1'};
}  // namespace

const CpuContactCard::Handler CpuContactCard::kHandlers[] = {
    {0x31, &CpuContactCard::apdu},
};

CpuContactCard::CpuContactCard() : CpuContactCard(kCpuMagic, kCpuAtr) {}
CpuContactCard::CpuContactCard(std::string_view magic, Bytes atr) : magic_(magic), atr_(std::move(atr)) {}
SamCard::SamCard() : CpuContactCard(kSamMagic, kSamAtr) {}

CardReply CpuContactCard::power_on(bool, uint8_t baud_code) {
  // Refused before any state changes, so a card that was already powered keeps its power and its
  // session.
  if (baud_code > 0x50) return CardReply::fail(sw::kBadParameter);
  powered_ = true;
  baud_ = baud_code;
  cos_.reset();
  return CardReply::ok(atr_);
}

CardReply CpuContactCard::execute(uint8_t command, uint8_t, std::span<const uint8_t> params) {
  for (const auto &h : kHandlers)
    if (h.command == command) return (this->*h.run)(params);
  return CardReply::fail(sw::kCardMute);
}

CardReply CpuContactCard::apdu(std::span<const uint8_t> p) {
  if (!powered_) return CardReply::fail(sw::kNotPowered);
  if (p.empty()) return CardReply::fail(sw::kBadLength);
  return CardReply::ok(cos_.apdu(p));
}

Bytes CpuContactCard::save_image() const {
  cards::ImageWriter w(magic_);
  w.u8(static_cast<uint8_t>(atr_.size())).bytes(atr_).bytes(cos_.save());
  return w.take();
}

bool CpuContactCard::load_image(std::span<const uint8_t> image) {
  cards::ImageReader r(image, magic_);
  const size_t atr_len = r.u8();
  // u8 gives 0 on a bad magic or a short image; the upper bound also limits the allocation below.
  if (!r.ok() || atr_len < 2 || atr_len > kMaxAtr) return false;
  Bytes atr(atr_len);
  r.bytes(atr);
  MiniCos cos;
  if (!r.ok() || !cos.load(r.rest())) return false;
  // Everything was parsed into locals first, so a rejected image leaves the card as it was. From
  // here the load cannot be refused.
  atr_ = std::move(atr);
  cos_ = std::move(cos);
  powered_ = false;
  return true;
}

std::string CpuContactCard::describe() const {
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
