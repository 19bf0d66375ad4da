/*
 * Plays a PIN pad whose user follows a script. execute() refuses commands for a detached pad,
 * keeps the settings, and passes key loading to download() and PIN entry to read_pin(). Keys live
 * in numbered slots, and a main key must be in place before a work key encrypted under it can be
 * loaded. Each result pairs the reply with the milliseconds the entry took, which is 0 for
 * everything but a reading that got as far as the user.
 */
#include "sim/pinpad.h"

#include <algorithm>
#include <cstdio>

#include "crypto/des.h"

namespace vexsim {

namespace {
void crypt(const PadKey &k, const uint8_t *in, uint8_t *out, size_t n, vexdrv::DesDirection dir) {
  if (k.algorithm == 1)
    vexdrv::des3_ecb(std::span<const uint8_t, 16>(k.key), in, out, n, dir);
  else
    vexdrv::des_ecb(std::span<const uint8_t, 8>(k.key.data(), 8), in, out, n, dir);
}
}  // namespace

std::array<uint8_t, 8> PinPad::pin_block(std::string_view pin, std::span<const uint8_t, 6> card,
                                         const PadKey &key) {
  std::array<uint8_t, 16> nib{};
  nib.fill(0xF);
  nib[0] = 0;
  nib[1] = static_cast<uint8_t>(std::clamp<size_t>(pin.size(), 4, 12));  // callers pass 4-12 digits
  // PIN 1234 gives the nibbles 0 4 1 2 3 4 and then F, so the block is 04 12 34 FF FF FF FF FF
  // before the card digits go in.
  for (size_t i = 0; i < nib[1] && i < pin.size(); ++i) nib[2 + i] = static_cast<uint8_t>(pin[i] - '0');
  std::array<uint8_t, 8> block{};
  for (int i = 0; i < 8; ++i)
    block[static_cast<size_t>(i)] = static_cast<uint8_t>(nib[2 * i] << 4 | nib[2 * i + 1]);
  // PAN field 0000 + 12 digits: the card bytes land in bytes 2-7.
  for (int i = 0; i < 6; ++i) block[static_cast<size_t>(2 + i)] ^= card[static_cast<size_t>(i)];
  std::array<uint8_t, 8> out{};
  crypt(key, block.data(), out.data(), 8, vexdrv::DesDirection::encrypt);
  return out;
}

CardReply PinPad::download(uint8_t cmd, std::span<const uint8_t> p) {
  // 03: alg main key(8|16); 04: alg main work key(8|16) under the main key; 07: same, plain.
  const size_t head = cmd == 0x03 ? 2 : 3;
  if (p.size() < head) return CardReply::fail(sw::kBadLength);
  const uint8_t alg = p[0];
  if (alg > 1) return CardReply::fail(sw::kBadParameter);
  const size_t klen = alg ? 16 : 8;
  if (p.size() != head + klen) return CardReply::fail(sw::kBadLength);
  if (p[1] >= kKeySlots || (head == 3 && p[2] >= kKeySlots)) return CardReply::fail(sw::kBadParameter);
  PadKey k;
  k.algorithm = alg;
  std::copy(p.begin() + static_cast<long>(head), p.end(), k.key.begin());
  if (cmd == 0x03) {
    main_[p[1]] = k;
    return CardReply::ok();
  }
  if (cmd == 0x04) {
    const auto &mk = main_[p[1]];
    if (!mk) return CardReply::fail(sw::kNoKey);
    PadKey plain = k;
    // The main key's own algorithm does the decrypting, while the length is that of the new key: a
    // 16-byte work key under a DES main key is decrypted as two blocks.
    crypt(*mk, k.key.data(), plain.key.data(), klen, vexdrv::DesDirection::decrypt);
    k = plain;
  }
  work_[p[2]] = k;
  return CardReply::ok();
}

PinPad::Result PinPad::read_pin(uint8_t cmd, std::span<const uint8_t> p) {
  const bool encrypted = cmd != 0x05 && cmd != 0x09;
  // 08 stops after the key slot; the other encrypted forms add two bytes that are not read and six
  // card bytes.
  const size_t need = cmd == 0x08 ? 3 : encrypted ? 11 : 2;
  if (p.size() != need) return {CardReply::fail(sw::kBadLength), 0};
  if (p[0] != 0x1B || (p[1] != 0x49 && p[1] != 0x45)) return {CardReply::fail(sw::kBadParameter), 0};
  std::array<uint8_t, 6> card{};
  std::optional<PadKey> key;
  if (encrypted) {
    if (p[2] >= kKeySlots) return {CardReply::fail(sw::kBadParameter), 0};
    // For 08 the card field stays zero, so the XOR in pin_block() leaves the PIN digits unchanged.
    if (cmd != 0x08) std::copy(p.begin() + 5, p.end(), card.begin());
    key = work_[p[2]];
    if (!key) return {CardReply::fail(sw::kNoKey), 0};
  }
  last_prompt = p[1] == 0x49 ? "enter PIN" : "enter PIN again";

  // A queued action is used up only here, after all checks, so a refused command leaves the script
  // as it was. With the queue empty, the standing action applies again and again.
  MemberAction a = standing_;
  if (!script_.empty()) {
    a = std::move(script_.front());
    script_.pop_front();
  }
  const uint32_t limit = uint32_t{timeout_s_} * 1000;
  // Acting exactly at the limit is already too late: with a 30 s timeout, 29999 ms counts and
  // 30000 does not.
  if (a.kind == MemberAction::let_time_out || a.after_ms >= limit) {
    last_entry = "timed out";
    return {CardReply::fail(sw::kPinTimeout), limit};
  }
  if (a.kind == MemberAction::cancel) {
    last_entry = "cancelled";
    return {CardReply::fail(sw::kPinCancelled), a.after_ms};
  }
  // The pad takes digits up to its PIN length and ignores further presses.
  std::string pin;
  for (char c : a.pin)
    if (c >= '0' && c <= '9' && pin.size() < pin_length_) pin += c;
  last_entry = "typed " + std::to_string(pin.size()) + " digits";
  // The plain forms return the digits as ASCII, however few were typed, even none.
  if (!encrypted) return {CardReply::ok(Bytes(pin.begin(), pin.end())), a.after_ms};
  // Format 0 holds 4 to 12 digits; the pad makes no block of any other length.
  if (pin.size() < 4 || pin.size() > 12) return {CardReply::fail(sw::kPinFormat), a.after_ms};
  const auto block = pin_block(pin, card, *key);
  return {CardReply::ok(Bytes(block.begin(), block.end())), a.after_ms};
}

PinPad::Result PinPad::execute(uint8_t cmd, std::span<const uint8_t> p) {
  // Detached, nothing on the pad's line answers: settings, keys and readings
  // alike. The reader's own keypad (09, 0A) keeps what it was given.
  if (!external_attached && cmd != 0x09 && cmd != 0x0A) return {CardReply::fail(sw::kUnitAbsent), 0};
  switch (cmd) {
    case 0x01:
      if (p.size() != 1) return {CardReply::fail(sw::kBadLength), 0};
      if (p[0] == 0) return {CardReply::fail(sw::kBadParameter), 0};
      timeout_s_ = p[0];
      return {CardReply::ok(), 0};
    case 0x02:
      if (p.size() != 1) return {CardReply::fail(sw::kBadLength), 0};
      if (p[0] < 1 || p[0] > 14) return {CardReply::fail(sw::kBadParameter), 0};
      pin_length_ = p[0];
      return {CardReply::ok(), 0};
    case 0x03:
    case 0x04:
    case 0x07:
      return {download(cmd, p), 0};
    case 0x05:
    case 0x06:
    case 0x08:
    case 0x09:
    case 0x0A:
      return read_pin(cmd, p);
    default:
      return {CardReply::fail(sw::kUnknownCommand), 0};
  }
}

std::string PinPad::describe() const {
  std::string s = "PIN pad: timeout " + std::to_string(timeout_s_) + " s, PIN length " +
                  std::to_string(pin_length_) + (external_attached ? "" : ", separate pad detached") + "\n";
  // Only filled slots are listed, with their algorithm and without the key bytes.
  for (int i = 0; i < kKeySlots; ++i) {
    if (main_[static_cast<size_t>(i)])
      s += "  main key " + std::to_string(i) +
           (main_[static_cast<size_t>(i)]->algorithm ? " (3DES)\n" : " (DES)\n");
    if (work_[static_cast<size_t>(i)])
      s += "  work key " + std::to_string(i) +
           (work_[static_cast<size_t>(i)]->algorithm ? " (3DES)\n" : " (DES)\n");
  }
  auto action = [](const MemberAction &a) {
    switch (a.kind) {
      case MemberAction::type_pin:
        return "types " + a.pin + " after " + std::to_string(a.after_ms) + " ms";
      case MemberAction::cancel:
        return "cancels after " + std::to_string(a.after_ms) + " ms";
      default:
        return std::string("lets the timeout pass");
    }
  };
  s += "  member actions queued: " + std::to_string(script_.size());
  // The front of the queue is what the next accepted reading will use; looking at it here does not
  // consume it.
  if (!script_.empty()) s += " (next: " + action(script_.front()) + ")";
  s += "; otherwise the member " + action(standing_) + "\n";
  if (!last_prompt.empty()) s += "  last prompt: " + last_prompt + "; member " + last_entry + "\n";
  return s;
}

}  // namespace vexsim
