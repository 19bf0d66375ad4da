/*
 * Admits a peer when its masked address equals one of the parsed networks.
 */
#include "protocol/PeerFilter.h"

#include "core/Text.h"

namespace vexa {

// Judged by the text, not by empty nets_, so unparsable entries alone do not admit everyone.
PeerFilter::PeerFilter(std::string_view allowedClients)
    : nets_(parseAllowedClients(allowedClients).nets), everyone_(trimBlanks(allowedClients).empty()) {}

bool PeerFilter::allows(uint32_t address) const {
  if (everyone_) return true;
  for (const ClientNet &n : nets_)
    if ((address & n.mask) == n.address) return true;
  return false;
}

}  // namespace vexa
