// The activation reply of a contactless CPU card comes from the reader: the
// UID and ATS it announces must always lie inside the reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "cards/rf_cpu_card.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::span<const uint8_t> reply(data, size);
  vexdrv::Activation act;
  if (!vexdrv::parse_activation(reply, act)) return 0;
  const auto inside = [&](std::span<const uint8_t> part) {
    return part.data() >= reply.data() && part.data() + part.size() <= reply.data() + reply.size();
  };
  if (!inside(act.uid) || !inside(act.ats)) std::abort();
  if (act.uid.size() != reply[1] || act.ats.size() != reply[2 + reply[1]]) std::abort();
  return 0;
}
