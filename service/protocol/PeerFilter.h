// AllowedClients: who may ask for cards and PINs. Empty: everyone. Otherwise
// IPv4 addresses or networks "a.b.c.d/n" (app/AllowedClients.h). A start
// refuses entries that do not parse; here they admit nobody.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/AllowedClients.h"

namespace vexa {

class PeerFilter {
 public:
  explicit PeerFilter(std::string_view allowedClients);
  // `address` in host byte order.
  bool allows(uint32_t address) const;
  bool allowsEveryone() const { return everyone_; }

 private:
  std::vector<ClientNet> nets_;
  bool everyone_ = false;
};

}  // namespace vexa
