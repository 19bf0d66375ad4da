/*
 * Splits the list at its separators and turns each item into a masked address with its mask, or
 * keeps it as unreadable without stopping the rest.
 */
#include "app/AllowedClients.h"

#include <arpa/inet.h>

#include "core/Text.h"

namespace vexa {

AllowedClients parseAllowedClients(std::string_view text) {
  AllowedClients out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find_first_of(",; \t", pos);
    const std::string_view item =
        text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    // Adjacent separators, such as a comma and a blank, leave empty items between them.
    if (item.empty()) continue;
    const size_t slash = item.find('/');
    const std::string addr(item.substr(0, slash));
    int bits = 32;
    in_addr a{};
    bool fine = inet_pton(AF_INET, addr.c_str(), &a) == 1;
    if (fine && slash != std::string_view::npos) {
      const auto n = parseInt32(item.substr(slash + 1));
      fine = n && *n >= 0 && *n <= 32;
      if (fine) bits = *n;
    }
    if (!fine) {
      out.unreadable.emplace_back(item);
      continue;
    }
    // A shift by 32 would be undefined, so /0 gets its mask directly; /24 shifts by 8 and gives
    // 0xFFFFFF00.
    const uint32_t mask = bits == 0 ? 0u : ~uint32_t{0} << (32 - bits);
    out.nets.push_back(ClientNet{ntohl(a.s_addr) & mask, mask});
  }
  return out;
}

}  // namespace vexa
