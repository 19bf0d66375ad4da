// A memory card's security code and its error counter: how many attempts
// are left, and when presenting a code could lock the card for good.
#include <array>
#include <bit>
#include <cstdio>

#include "cards/card_exchange.h"
#include "vexdrv_linux.h"

namespace {

constexpr uint16_t kSle4428Counter = 1021;  // one set bit per attempt left

}  // namespace

extern "C" {

VEXDRV_API int32_t VEXDRV_CALL vexdrv_code_attempt_effect(int32_t attempts_left, const char *card, char *text,
                                                          int32_t text_size) {
  if (attempts_left < 0) return RS_BAD_ARGUMENT;
  const char *name = card != nullptr ? card : "card";
  const bool has_text = text != nullptr && text_size > 0;
  const auto size = static_cast<size_t>(text_size);
  if (attempts_left == 0) {
    if (has_text)
      std::snprintf(text, size,
                    "the %s's error counter is used up: the card is locked for good and takes no code", name);
    return VEXDRV_CODE_LOCKED;
  }
  if (attempts_left == 1) {
    if (has_text)
      std::snprintf(text, size, "the %s has one attempt left: a wrong code would lock it for good", name);
    return VEXDRV_CODE_LAST_ATTEMPT;
  }
  if (has_text) text[0] = '\0';
  return VEXDRV_CODE_SAFE;
}

VEXDRV_API int16_t VEXDRV_CALL vexdrv_code_attempts_left(int32_t handle, int32_t card, int32_t *left) {
  if (left == nullptr) return RS_BAD_ARGUMENT;
  std::array<uint8_t, vexdrv::cards::kShortReply> reply{};
  int16_t st = RS_BAD_ARGUMENT;
  switch (card) {
    case VEXDRV_CODE_CARD_SLE4442:
      st = sle4442_errcount_read(handle, reply.data());
      if (st == RS_OK) *left = reply[0];
      break;
    case VEXDRV_CODE_CARD_SLE4428:
      st = sle4428_read(handle, kSle4428Counter, 1, reply.data());
      if (st == RS_OK) *left = std::popcount(reply[0]);
      break;
    case VEXDRV_CODE_CARD_AT88SC102:
      st = at88sc102_pwd_errorcount(handle, reply.data());
      if (st == RS_OK) *left = reply[0];
      break;
  }
  return st;
}
}
