// A memory card's security code and its error counter: when presenting a
// code could lock the card for good. Decided from the attempts left, which
// the caller reads first; nothing here touches the reader.
#include <cstdio>

#include "vexdrv_linux.h"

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
}
