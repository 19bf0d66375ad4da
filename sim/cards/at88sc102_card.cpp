/*
 * Simulates an AT88SC102 memory card: two data zones, a security code with an attempt counter, an
 * erase key for each zone, protection bits and fuses. The handler table maps a command byte to a
 * method, which takes the payload and answers with a status and perhaps data. Presenting the right
 * code in check_code opens the session that writing, erasing and changing keys depend on. Flags
 * and counters outlast the session and are saved in the card image, while the session itself is
 * not.
 */
#include "sim/cards/at88sc102_card.h"

#include <algorithm>
#include <cstdio>

#include "sim/cards/card_image.h"

namespace vexsim {

namespace {
// Given to both the image writer and the image reader; a changed value would part saved images
// from the code that loads them.
constexpr std::string_view kMagic = "VXAT102\x01";
using Zone = std::array<uint8_t, At88sc102Card::kZone>;
}  // namespace

// The table is static, so the returned span stays valid after the call.
std::span<const At88sc102Card::Handler> At88sc102Card::handlers() {
  static const Handler table[] = {
      {0x60, &At88sc102Card::check_code},
      {0x61, &At88sc102Card::change_code},
      {0x62, &At88sc102Card::read_code},
      {0x63, &At88sc102Card::check_ez1},
      {0x64, &At88sc102Card::check_ez2},
      {0x65, &At88sc102Card::change_ez1},
      {0x66, &At88sc102Card::change_ez2},
      {0x67, &At88sc102Card::read_ez1},
      {0x68, &At88sc102Card::read_ez2},
      {0x69, &At88sc102Card::code_attempts_left},
      {0x6A, &At88sc102Card::erases_left_reply},
      {0x6B, &At88sc102Card::clear_wp1},
      {0x6C, &At88sc102Card::clear_wp2},
      {0x6D, &At88sc102Card::clear_rp1},
      {0x6E, &At88sc102Card::clear_rp2},
      {0x6F, &At88sc102Card::read1},
      {0x70, &At88sc102Card::read2},
      {0x71, &At88sc102Card::erase1},
      {0x72, &At88sc102Card::erase2_ec_off},
      {0x73, &At88sc102Card::erase2_ec_on},
      {0x74, &At88sc102Card::simulate_fuse},
      {0x75, &At88sc102Card::cancel_simulated_fuse},
      {0x76, &At88sc102Card::write1},
      {0x77, &At88sc102Card::write2_ec_off},
      {0x78, &At88sc102Card::write2_ec_on},
      {0x79, &At88sc102Card::blow_issuer_fuse},
      {0x7A, &At88sc102Card::blow_ec2en_fuse},
      {0x7B, &At88sc102Card::identify},
      {kSleIdentify, &At88sc102Card::sle_identify},
  };
  return table;
}

// A new card starts with zones and erase keys in the erased state, all ones. Writing can only
// clear bits, so a zone in this state takes any data.
At88sc102Card::At88sc102Card() {
  zone1_.fill(0xFF);
  zone2_.fill(0xFF);
  ez1_.fill(0xFF);
  ez2_.fill(0xFF);
}

// Any selection ends the session, even one of the same type; choosing another type leaves this
// card unselected.
void At88sc102Card::select_type(uint8_t cardtype) {
  selected_ = cardtype == kSelectType;
  forget_session();
}

// Length and lock are tested before the counter moves, so a malformed command costs no attempt.
// With one attempt left, a wrong code brings the counter to 0, and from then on even the right
// code gets kCardLocked.
CardReply At88sc102Card::check_code(std::span<const uint8_t> p) {
  if (p.size() != code_.size()) return CardReply::fail(sw::kBadLength);
  if (attempts_ == 0) return CardReply::fail(sw::kCardLocked);
  // An attempt-counter bit is written before the compare; a match erases it.
  --attempts_;
  // Comes before the compare, so a wrong code also ends a session opened earlier.
  forget_session();
  if (!std::equal(p.begin(), p.end(), code_.begin())) return CardReply::fail(sw::kWrongCode);
  attempts_ = kCodeAttempts;
  code_ok_ = true;
  return CardReply::ok();
}

// The session stays open after the change; the new code is wanted at the next check_code.
CardReply At88sc102Card::change_code(std::span<const uint8_t> p) {
  if (p.size() != code_.size()) return CardReply::fail(sw::kBadLength);
  if (!code_ok_) return CardReply::fail(sw::kNotReady);
  std::copy(p.begin(), p.end(), code_.begin());
  return CardReply::ok();
}

// Presenting the code is enough only while the issuer fuse is intact; after that the code can be
// changed but no longer read.
CardReply At88sc102Card::read_code(std::span<const uint8_t>) {
  if (!code_ok_) return CardReply::fail(sw::kNotReady);
  if (fused()) return CardReply::fail(sw::kAccessDenied);
  return CardReply::ok(Bytes(code_.begin(), code_.end()));
}

CardReply At88sc102Card::check_ez1(std::span<const uint8_t> p) {
  if (p.size() != 6) return CardReply::fail(sw::kBadLength);
  if (!code_ok_) return CardReply::fail(sw::kNotReady);
  // The compare takes as many bytes from p as ez1_ holds, which the length check has made sure of.
  // Each try replaces the last result, so a wrong key withdraws an earlier right one.
  ez1_ok_ = std::equal(ez1_.begin(), ez1_.end(), p.begin());
  return ez1_ok_ ? CardReply::ok() : CardReply::fail(sw::kWrongCode);
}

// The payload is six bytes as for zone 1, though this key has four: 11 22 33 44 00 00 is compared
// as 11 22 33 44.
CardReply At88sc102Card::check_ez2(std::span<const uint8_t> p) {
  if (p.size() != 6) return CardReply::fail(sw::kBadLength);
  if (!code_ok_) return CardReply::fail(sw::kNotReady);
  ez2_ok_ = std::equal(ez2_.begin(), ez2_.end(), p.begin());  // the two padding bytes are not compared
  return ez2_ok_ ? CardReply::ok() : CardReply::fail(sw::kWrongCode);
}

CardReply At88sc102Card::change_ez1(std::span<const uint8_t> p) {
  if (p.size() != 6) return CardReply::fail(sw::kBadLength);
  if (!code_ok_) return CardReply::fail(sw::kNotReady);
  if (fused()) return CardReply::fail(sw::kAccessDenied);
  std::copy(p.begin(), p.end(), ez1_.begin());
  return CardReply::ok();
}

CardReply At88sc102Card::change_ez2(std::span<const uint8_t> p) {
  if (p.size() != 6) return CardReply::fail(sw::kBadLength);
  if (!code_ok_) return CardReply::fail(sw::kNotReady);
  if (fused()) return CardReply::fail(sw::kAccessDenied);
  // Stops at the key's four bytes; copying all six would run past the end of ez2_.
  std::copy_n(p.begin(), ez2_.size(), ez2_.begin());
  return CardReply::ok();
}

CardReply At88sc102Card::read_ez1(std::span<const uint8_t>) {
  if (!code_ok_) return CardReply::fail(sw::kNotReady);
  if (fused()) return CardReply::fail(sw::kAccessDenied);
  return CardReply::ok(Bytes(ez1_.begin(), ez1_.end()));
}

CardReply At88sc102Card::read_ez2(std::span<const uint8_t>) {
  if (!code_ok_) return CardReply::fail(sw::kNotReady);
  if (fused()) return CardReply::fail(sw::kAccessDenied);
  // Answers with the four key bytes alone, without the padding that check_ez2 and change_ez2
  // expect.
  return CardReply::ok(Bytes(ez2_.begin(), ez2_.end()));
}

// Needs no session, so the count can still be read when the card is locked.
CardReply At88sc102Card::code_attempts_left(std::span<const uint8_t>) {
  return CardReply::ok({attempts_});
}
CardReply At88sc102Card::erases_left_reply(std::span<const uint8_t>) {
  return CardReply::ok({erases_});
}

// Clearing a bit on the card is kept here as a set flag, and a set flag means the protection is
// on. No command takes it off again; only load_image replaces these flags.
CardReply At88sc102Card::clear_bit(uint8_t bit) {
  if (!code_ok_) return CardReply::fail(sw::kNotReady);
  flags_ |= bit;
  return CardReply::ok();
}
CardReply At88sc102Card::clear_wp1(std::span<const uint8_t>) {
  return clear_bit(kWp1);
}
CardReply At88sc102Card::clear_wp2(std::span<const uint8_t>) {
  return clear_bit(kWp2);
}
CardReply At88sc102Card::clear_rp1(std::span<const uint8_t>) {
  return clear_bit(kRp1);
}
CardReply At88sc102Card::clear_rp2(std::span<const uint8_t>) {
  return clear_bit(kRp2);
}

// The payload is an address and a length, and the range must end within the zone. The sum is taken
// in size_t and cannot wrap: address FF with length 1 gives 100 hex, not 0.
CardReply At88sc102Card::read_zone(Zone &zone, uint8_t read_protect, std::span<const uint8_t> p) {
  if (p.size() != 2) return CardReply::fail(sw::kBadLength);
  const size_t addr = p[0], len = p[1];
  if (len == 0) return CardReply::fail(sw::kBadParameter);
  if (addr + len > kZone) return CardReply::fail(sw::kBadAddress);
  // Read protection bars only readers without the code; write protection holds even with it.
  if ((flags_ & read_protect) && !code_ok_) return CardReply::fail(sw::kAccessDenied);
  return CardReply::ok(
      Bytes(zone.begin() + static_cast<long>(addr), zone.begin() + static_cast<long>(addr + len)));
}
CardReply At88sc102Card::read1(std::span<const uint8_t> p) {
  return read_zone(zone1_, kRp1, p);
}
CardReply At88sc102Card::read2(std::span<const uint8_t> p) {
  return read_zone(zone2_, kRp2, p);
}

// The payload is address, length, then exactly that many data bytes: 10 02 AB CD is four bytes
// long and goes to addresses 10 and 11. Data is ANDed into the zone, so writing 3C over F0 leaves
// 30. All checks come before the first byte is changed, so a refused write leaves the zone as it
// was.
CardReply At88sc102Card::write_zone(Zone &zone, uint8_t write_protect, std::span<const uint8_t> p) {
  if (p.size() < 2) return CardReply::fail(sw::kBadLength);
  const size_t addr = p[0], len = p[1];
  if (len == 0) return CardReply::fail(sw::kBadParameter);
  if (p.size() != 2 + len) return CardReply::fail(sw::kBadLength);
  if (addr + len > kZone) return CardReply::fail(sw::kBadAddress);
  if (!code_ok_) return CardReply::fail(sw::kNotReady);
  if (flags_ & write_protect) return CardReply::fail(sw::kAccessDenied);
  // EEPROM programming only clears bits; setting them back takes an erase.
  for (size_t i = 0; i < len; ++i) zone[addr + i] &= p[2 + i];
  return CardReply::ok();
}
CardReply At88sc102Card::write1(std::span<const uint8_t> p) {
  return write_zone(zone1_, kWp1, p);
}
CardReply At88sc102Card::write2_ec_off(std::span<const uint8_t> p) {
  // The erase counter counts erases only: a write is the same either way.
  return write_zone(zone2_, kWp2, p);
}
CardReply At88sc102Card::write2_ec_on(std::span<const uint8_t> p) {
  return write_zone(zone2_, kWp2, p);
}

CardReply At88sc102Card::erase_zone(Zone &zone, uint8_t write_protect, bool password_ok) {
  // Security level 1 (issuer fuse intact) erases with the security code
  // alone; level 2 wants the zone's erase key as well.
  if (!code_ok_ || (fused() && !password_ok)) return CardReply::fail(sw::kNotReady);
  // A protected zone can be neither written nor erased, so its content stays fixed.
  if (flags_ & write_protect) return CardReply::fail(sw::kAccessDenied);
  zone.fill(0xFF);
  return CardReply::ok();
}
CardReply At88sc102Card::erase1(std::span<const uint8_t>) {
  return erase_zone(zone1_, kWp1, ez1_ok_);
}
// A simulated issuer fuse counts too, since fused() covers it; simulate_fuse can therefore bring
// the limit into force.
bool At88sc102Card::counter_in_force() const {
  // The erase counter limits zone 2 only in security level 2 with EC2EN blown.
  return fused() && (flags_ & kEc2enFuse);
}
// Refuses while the counter is in force, so that an erase cannot go uncounted; erase2_ec_on is
// then the way to erase zone 2.
CardReply At88sc102Card::erase2_ec_off(std::span<const uint8_t>) {
  if (counter_in_force()) return CardReply::fail(sw::kNotReady);
  return erase_zone(zone2_, kWp2, ez2_ok_);
}
CardReply At88sc102Card::erase2_ec_on(std::span<const uint8_t>) {
  // Without the limit this is the same erase as erase2_ec_off, and the counter stays as it is.
  if (!counter_in_force()) return erase_zone(zone2_, kWp2, ez2_ok_);
  // Tested before the erase, which also keeps the decrement below from wrapping under 0.
  if (erases_ == 0) return CardReply::fail(sw::kCardLocked);
  CardReply r = erase_zone(zone2_, kWp2, ez2_ok_);
  // Only an erase that took place is counted: with 3 left, a missing key gives kNotReady and
  // leaves 3, and a successful erase then leaves 2.
  if (r.status == sw::kOk) --erases_;
  return r;
}

CardReply At88sc102Card::simulate_fuse(std::span<const uint8_t>) {
  if (!code_ok_) return CardReply::fail(sw::kNotReady);
  flags_ |= kSimulatedFuse;
  return CardReply::ok();
}
CardReply At88sc102Card::cancel_simulated_fuse(std::span<const uint8_t>) {
  // Touches the simulated bit alone, so a card whose issuer fuse is really blown stays in level 2.
  flags_ &= static_cast<uint8_t>(~kSimulatedFuse);
  return CardReply::ok();
}
// Unlike the simulated fuse, this one has no command that undoes it.
CardReply At88sc102Card::blow_issuer_fuse(std::span<const uint8_t>) {
  if (!code_ok_) return CardReply::fail(sw::kNotReady);
  flags_ |= kIssuerFuse;
  return CardReply::ok();
}
CardReply At88sc102Card::blow_ec2en_fuse(std::span<const uint8_t>) {
  if (!code_ok_) return CardReply::fail(sw::kNotReady);
  // A personalisation fuse: out of reach once the card is in level 2.
  if (fused()) return CardReply::fail(sw::kAccessDenied);
  flags_ |= kEc2enFuse;
  return CardReply::ok();
}
CardReply At88sc102Card::identify(std::span<const uint8_t>) {
  return CardReply::ok({0x00});
}

CardReply At88sc102Card::sle_identify(std::span<const uint8_t>) {
  // Read under the SLE protocol, the card's lines give nothing but ones.
  return CardReply::ok({0xFF, 0xFF});
}

// The order of the fields is the image format and must match the reads in load_image. Selection
// and session are left out.
Bytes At88sc102Card::save_image() const {
  cards::ImageWriter w(kMagic);
  w.bytes(zone1_).bytes(zone2_).bytes(code_).u8(attempts_).bytes(ez1_).bytes(ez2_).u8(erases_).u8(flags_);
  return w.take();
}

// Reads everything into locals first, so a refused image leaves the card unchanged.
bool At88sc102Card::load_image(std::span<const uint8_t> image) {
  cards::ImageReader r(image, kMagic);
  Zone z1{}, z2{};
  std::array<uint8_t, 2> code{};
  std::array<uint8_t, 6> ez1{};
  std::array<uint8_t, 4> ez2{};
  r.bytes(z1);
  r.bytes(z2);
  r.bytes(code);
  const uint8_t attempts = r.u8();
  r.bytes(ez1);
  r.bytes(ez2);
  const uint8_t erases = r.u8();
  const uint8_t flags = r.u8();
  // Besides a complete read, the counters must lie within their maximum and no unknown flag bit
  // may be set.
  if (!r.done() || attempts > kCodeAttempts || erases > kErases || (flags & ~kAllFlags)) return false;
  zone1_ = z1;
  zone2_ = z2;
  code_ = code;
  attempts_ = attempts;
  ez1_ = ez1;
  ez2_ = ez2;
  erases_ = erases;
  flags_ = flags;
  // The loaded code and keys may differ from those presented before, so the old session must not
  // carry over.
  forget_session();
  return true;
}

std::string At88sc102Card::describe() const {
  char head[200];
  // The longest wording comes close to 200 characters; added text needs a larger buffer, or
  // snprintf cuts off the end of the line with its newline.
  std::snprintf(head, sizeof head,
                "AT88SC102, %s, %s, code %s, %u code attempts left, %u zone-2 erases left, "
                "WP1 %s WP2 %s RP1 %s RP2 %s, issuer fuse %s, EC2EN fuse %s\n",
                selected_ ? "selected" : "not selected (contact_select 5)",
                powered() ? "powered" : "not powered", code_ok_ ? "presented" : "not presented", attempts_,
                erases_, flags_ & kWp1 ? "on" : "off", flags_ & kWp2 ? "on" : "off",
                flags_ & kRp1 ? "on" : "off", flags_ & kRp2 ? "on" : "off",
                flags_ & kIssuerFuse ? "blown"
                : fused()            ? "simulated"
                                     : "intact",
                flags_ & kEc2enFuse ? "blown" : "intact");
  std::string out = head;
  for (int n = 1; n <= 2; ++n) {
    const Zone &z = zone(n);
    // Each row prints 16 bytes without checking the end, so the zone size must be a multiple of
    // 16.
    for (size_t row = 0; row < kZone; row += 16) {
      char line[80];
      // len is where the next byte is appended. A label such as "Z1 10:" takes 6 characters and 16
      // bytes take 48, so 54 and the closing zero fit in 80.
      int len = std::snprintf(line, sizeof line, "Z%d %02zX:", n, row);
      for (size_t i = 0; i < 16; ++i)
        len += std::snprintf(line + len, sizeof line - static_cast<size_t>(len), " %02X", z[row + i]);
      out += line;
      out += '\n';
    }
  }
  return out;
}

}  // namespace vexsim
