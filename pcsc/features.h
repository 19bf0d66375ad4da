// The reader's features as SCardControl offers them: the list a program
// asks for first, the control code of each, and the reader's properties.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "pcsc/vexa_reader.h"

namespace vexa_pcsc {

// The features of one slot: tag, length 4, control code (big-endian).
Bytes feature_list(int slot);
// The feature a control code stands for; nullopt for a code of none.
std::optional<uint8_t> feature_of(unsigned long control_code);
// The properties as tag-length-value items, little-endian values; `device`
// is the name pcscd gave, which holds the USB IDs of a hot-plugged reader.
Bytes tlv_properties(const VexaReader &reader, int slot, std::string_view device);
// The fixed-layout form of the PIN properties.
Bytes pin_properties();

}  // namespace vexa_pcsc
