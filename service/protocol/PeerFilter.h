// AllowedClients: who may ask for cards and PINs. Empty: everyone. Otherwise
// IPv4 addresses or networks "a.b.c.d/n", separated by commas, semicolons or
// blanks; entries that do not parse are ignored (and so admit nobody).
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace vexa {

class PeerFilter {
 public:
  explicit PeerFilter(std::string_view allowedClients);
  // `address` in host byte order.
  bool allows(uint32_t address) const;
  bool allowsEveryone() const { return everyone_; }

 private:
  struct Net {
    uint32_t address, mask;
  };
  std::vector<Net> nets_;
  bool everyone_ = false;
};

}  // namespace vexa
