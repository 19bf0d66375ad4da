#include "protocol/PeerFilter.h"

#include <arpa/inet.h>

#include <string>

#include "core/Text.h"

namespace vexa {

PeerFilter::PeerFilter(std::string_view allowedClients) {
  everyone_ = trimBlanks(allowedClients).empty();
  size_t pos = 0;
  while (pos < allowedClients.size()) {
    const size_t end = allowedClients.find_first_of(",; \t", pos);
    const std::string_view item =
        allowedClients.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? allowedClients.size() : end + 1;
    if (item.empty()) continue;
    const size_t slash = item.find('/');
    const std::string addr(item.substr(0, slash));
    int bits = 32;
    if (slash != std::string_view::npos) {
      const auto n = parseInt32(item.substr(slash + 1));
      if (!n || *n < 0 || *n > 32) continue;
      bits = *n;
    }
    in_addr a{};
    if (inet_pton(AF_INET, addr.c_str(), &a) != 1) continue;
    const uint32_t mask = bits == 0 ? 0u : ~uint32_t{0} << (32 - bits);
    nets_.push_back(Net{ntohl(a.s_addr) & mask, mask});
  }
}

bool PeerFilter::allows(uint32_t address) const {
  if (everyone_) return true;
  for (const Net &n : nets_)
    if ((address & n.mask) == n.address) return true;
  return false;
}

}  // namespace vexa
