#include "sim/cards/rf_cpu_card.h"

#include <cstdio>
#include <cstring>

namespace vexsim {

RfCpuCard::RfCpuCard(std::array<uint8_t, 4> uid) : uid_(uid) {}

CardReply RfCpuCard::select(uint8_t mode) {
  if (state_ == State::halted && mode == 0) return CardReply::fail(sw::kNoCard);
  state_ = State::selected;
  return CardReply::ok(Bytes(uid_.begin(), uid_.end()));
}

CardReply RfCpuCard::execute(uint8_t cmd, uint8_t, std::span<const uint8_t> p) {
  switch (cmd) {
    case 0x30: {  // activate: the reader resets the field first, so a halted card wakes too
      if (p.size() != 1) return CardReply::fail(sw::kBadLength);
      state_ = State::active;
      cos_.reset();
      Bytes r = {0x20, static_cast<uint8_t>(uid_.size())};
      r.insert(r.end(), uid_.begin(), uid_.end());
      // The ATS as the card sends it starts with its length byte TL; the
      // reader reports the bytes after it by default.
      const auto from = ats_.begin() + (ats_with_tl ? 0 : 1);
      r.push_back(static_cast<uint8_t>(ats_.end() - from));
      r.insert(r.end(), from, ats_.end());
      return CardReply::ok(std::move(r));
    }
    case 0x31:
      if (state_ != State::active) return CardReply::fail(sw::kNotPowered);
      if (p.empty()) return CardReply::fail(sw::kBadLength);
      return CardReply::ok(cos_.apdu(p));
    case 0x32:
      state_ = State::idle;
      return CardReply::ok();
    case 0x45:
      if (state_ == State::idle || state_ == State::halted) return CardReply::fail(sw::kNotSelected);
      state_ = State::halted;
      return CardReply::ok();
    case 0x33:  // S(DESELECT) sends an ISO 14443-4 card to HALT; a wake-up finds it again
      if (state_ == State::selected || state_ == State::active) state_ = State::halted;
      return CardReply::ok();
    case 0x5F:
    case 0x46:
    case 0x47:
    case 0x48:
    case 0x49:
    case 0x4A:
    case 0x4B:
      return CardReply::fail(sw::kCardMute);
    default:
      return CardReply::fail(sw::kUnknownCommand);
  }
}

Bytes RfCpuCard::save_image() const {
  const Bytes cos = cos_.save();
  Bytes out;
  out.reserve(5 + uid_.size() + 1 + ats_.size() +
              cos.size());  // one allocation (and no GCC 12 -Warray-bounds)
  for (char c : std::string_view("VXRF1")) out.push_back(static_cast<uint8_t>(c));
  out.insert(out.end(), uid_.begin(), uid_.end());
  out.push_back(static_cast<uint8_t>(ats_.size()));
  out.insert(out.end(), ats_.begin(), ats_.end());
  out.insert(out.end(), cos.begin(), cos.end());
  return out;
}

bool RfCpuCard::load_image(std::span<const uint8_t> in) {
  if (in.size() < 10 || std::memcmp(in.data(), "VXRF1", 5) != 0) return false;
  const size_t ats_len = in[9];
  // The ATS with its own length byte first, which must agree.
  if (ats_len == 0 || ats_len > 20 || in.size() < 10 + ats_len || in[10] != ats_len) return false;
  MiniCos cos;
  if (!cos.load(in.subspan(10 + ats_len))) return false;
  std::copy(in.begin() + 5, in.begin() + 9, uid_.begin());
  ats_.assign(in.begin() + 10, in.begin() + 10 + static_cast<long>(ats_len));
  cos_ = std::move(cos);
  state_ = State::idle;
  return true;
}

std::string RfCpuCard::describe() const {
  static const char *kStates[] = {"idle", "halted", "selected", "active"};
  char line[96];
  std::snprintf(line, sizeof line, "contactless CPU card UID %02X%02X%02X%02X, %s\n", uid_[0], uid_[1],
                uid_[2], uid_[3], kStates[static_cast<int>(state_)]);
  return line + cos_.describe();
}

}  // namespace vexsim
