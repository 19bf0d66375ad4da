// Card images are files a user hands to the simulator: any bytes must be
// refused or loaded without harm, and a loaded image must save and load
// back the same. First byte: the card kind; the rest follows the kind's
// 8-byte image header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sim/contact_card.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const char *const kKinds[] = {"cpu", "sam", "sle4442", "sle4428", "at88sc102"};
  if (size < 1) return 0;
  auto card = vexsim::make_contact_card(kKinds[data[0] % 5]);
  if (!card) std::abort();
  std::vector<uint8_t> image = card->save_image();
  image.resize(8);
  image.insert(image.end(), data + 1, data + size);
  const std::vector<uint8_t> before = card->save_image();
  if (!card->load_image(image)) {
    if (card->save_image() != before) std::abort();  // a refused image changes nothing
    return 0;
  }
  // Drive the loaded card a little: every handler must cope with its state.
  const uint8_t select5[] = {5};
  card->select_type(select5[0]);
  card->power_on(false, 0);
  const uint8_t params[] = {0x00, 0x00, 0x02, 0x00, 0x84, 0x00, 0x00, 0x08};
  for (uint8_t cmd : {0x31, 0x40, 0x45, 0x47, 0x43, 0x85, 0x87, 0x62, 0x69, 0x6A, 0x6F, 0x70, 0x7B, 0x82})
    card->execute(cmd, 0, params);
  const std::vector<uint8_t> saved = card->save_image();
  auto again = vexsim::make_contact_card(card->kind());
  if (!again->load_image(saved) || again->save_image() != saved) std::abort();
  return 0;
}
