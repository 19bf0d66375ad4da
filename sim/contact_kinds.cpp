// The card kinds the contact slots can hold; one line per kind.
#include "sim/contact_card.h"

namespace vexsim {

namespace {
const ContactCardKind kKinds[] = {
    {"", "", nullptr},  // placeholder keeps the array non-empty; never matched
};
}  // namespace

std::span<const ContactCardKind> contact_card_kinds() {
  std::span<const ContactCardKind> all(kKinds);
  return all.subspan(1);
}

std::unique_ptr<ContactCard> make_contact_card(std::string_view kind) {
  for (const auto &k : contact_card_kinds())
    if (k.name == kind && k.make) return k.make();
  return nullptr;
}

}  // namespace vexsim
