// The form of AllowedClients: IPv4 addresses or networks "a.b.c.d/n",
// separated by commas, semicolons or blanks.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexa {

struct ClientNet {
  uint32_t address;  // host byte order, masked
  uint32_t mask;
};

struct AllowedClients {
  std::vector<ClientNet> nets;
  std::vector<std::string> unreadable;  // entries that are no address or network, as written
};

AllowedClients parseAllowedClients(std::string_view text);

}  // namespace vexa
