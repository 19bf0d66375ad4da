// The card kinds the contactless field can hold; one line per kind.
#include "sim/cards/mifare_classic.h"
#include "sim/cards/rf_cpu_card.h"
#include "sim/rf_card.h"

namespace vexsim {

namespace {
// RfCardKind::make takes nothing but a Uid, so the size is a template argument: each instantiation
// is a plain function whose address fits the table.
template <MifareClassic::Size size>
std::unique_ptr<RfCard> make_mifare(Uid uid) {
  return std::make_unique<MifareClassic>(size, uid);
}

std::unique_ptr<RfCard> make_rf_cpu(Uid uid) {
  return std::make_unique<RfCpuCard>(uid);
}

const RfCardKind kKinds[] = {
    {"mifare1k", "Mifare Classic 1K (contactless)", &make_mifare<MifareClassic::Size::k1K>},
    {"mifare4k", "Mifare Classic 4K (contactless)", &make_mifare<MifareClassic::Size::k4K>},
    {"cpu-rf", "contactless CPU card with a small COS", &make_rf_cpu},
};
}  // namespace

// The span views an array of static storage, so it stays valid for the whole run.
std::span<const RfCardKind> rf_card_kinds() {
  return kKinds;
}

// Names must match exactly, case included.
std::unique_ptr<RfCard> make_rf_card(std::string_view kind, Uid uid) {
  for (const auto &k : rf_card_kinds())
    if (k.name == kind) return k.make(uid);
  return nullptr;
}

}  // namespace vexsim
