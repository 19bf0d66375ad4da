// Contact CPU card and SAM (ISO 7816-3 T=0 cards) with the small card
// operating system. Command 30 powers up or resets (ATR, the COS back to
// the MF); its baud code must name a rate the ATR offers (TA1), else the
// card refuses the PPS (CARD_MUTE, left unpowered). 31 carries an APDU once
// powered (the COS answers with its ISO status words, 6D00 for unknown
// instructions; case-4 commands get 61xx, as T=0 wants), 32 powers down. The
// memory-card commands of the user slot are not understood (CARD_MUTE).
#pragma once
#include "sim/contact_card.h"
#include "sim/mini_cos.h"

namespace vexsim {

class CpuCard : public ContactCard {
 public:
  CpuCard();

  std::string_view kind() const override { return "cpu"; }
  CardReply power_on(bool warm_reset, uint8_t baud_code) override;
  void power_off() override { powered_ = false; }
  bool powered() const override { return powered_; }
  CardReply execute(uint8_t command, uint8_t p3, std::span<const uint8_t> params) override;
  // magic (kind), ATR length, ATR, then the COS image.
  Bytes save_image() const override;
  bool load_image(std::span<const uint8_t> image) override;
  std::string describe() const override;

  MiniCos &cos() { return cos_; }
  uint8_t baud_code() const { return baud_; }
  // D of a reader baud code (00, 10-50), 0 for any other code.
  static uint8_t baud_d(uint8_t baud_code);

 protected:
  CpuCard(std::string_view magic, Bytes atr);

 private:
  CardReply apdu(std::span<const uint8_t> p);

  struct Handler {
    uint8_t command;
    CardReply (CpuCard::*run)(std::span<const uint8_t>);
  };
  static const Handler kHandlers[];

  std::string_view magic_;
  Bytes atr_;
  MiniCos cos_;
  bool powered_ = false;
  uint8_t baud_ = 0;
};

// A SAM: the same card operating system behind its own ATR, in SAM slots 1-4.
class SamCard : public CpuCard {
 public:
  SamCard();
  std::string_view kind() const override { return "sam"; }
};

}  // namespace vexsim
