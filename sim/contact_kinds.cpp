// The card kinds the contact slots can hold; one line per kind.
#include "sim/cards/at88sc102_card.h"
#include "sim/cards/cpu_card.h"
#include "sim/cards/sle4428_card.h"
#include "sim/cards/sle4442_card.h"
#include "sim/contact_card.h"

namespace vexsim {

namespace {
const ContactCardKind kKinds[] = {
    {"", "", nullptr},  // placeholder keeps the array non-empty; never matched
    {"cpu", "contact CPU card (ISO 7816, small COS)", &make_contact<CpuCard>},
    {"sam", "SAM (ISO 7816, small COS)", &make_contact<SamCard>},
    {"sle4442", "SLE4442 memory card, 256 bytes, 3-byte code", &make_contact<Sle4442Card>},
    {"sle4428", "SLE4428 memory card, 1024 bytes, 2-byte code", &make_contact<Sle4428Card>},
    {"at88sc102", "AT88SC102 secure memory card (contact_select 5)", &make_contact<At88sc102Card>},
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
