// A contactless CPU card (ISO 14443-4): UID, ATS and the small COS.
// C1 30 activates it (reply: SAK, UID length, UID, ATS length, ATS: by
// default the ATS after its length byte TL, 05 75 77 81 02 80; with
// ats_with_tl the whole ATS, 06 06 75 77 81 02 80), C1 31 carries an APDU,
// C1 32 closes it (field reset), C1 33 (DESELECT) leaves it in HALT. Mifare
// commands are not understood (sw::kCardMute), as on a pure CPU card.
#pragma once
#include <array>

#include "sim/mini_cos.h"
#include "sim/rf_card.h"

namespace vexsim {

class RfCpuCard : public RfCard {
 public:
  explicit RfCpuCard(std::array<uint8_t, 4> uid);

  std::string_view kind() const override { return "cpu-rf"; }
  CardReply select(uint8_t mode) override;
  void field_reset() override { state_ = State::idle; }
  CardReply execute(uint8_t command, uint8_t p3, std::span<const uint8_t> params) override;
  // "VXRF1", UID, ATS length, ATS, then the COS image.
  Bytes save_image() const override;
  bool load_image(std::span<const uint8_t> image) override;
  std::string describe() const override;

  enum class State { idle, halted, selected, active };
  State state() const { return state_; }
  MiniCos &cos() { return cos_; }
  const Bytes &ats() const { return ats_; }  // as the card sends it, TL first
  bool ats_with_tl = false;                  // the activation reply's form

 private:
  std::array<uint8_t, 4> uid_;
  Bytes ats_ = {0x06, 0x75, 0x77, 0x81, 0x02, 0x80};
  State state_ = State::idle;
  MiniCos cos_;
};

}  // namespace vexsim
