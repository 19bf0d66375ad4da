// Root passes every permission check, so tests of a refusal run that part as
// nobody (uid and gid 65534). In a user namespace that leaves 65534 unmapped
// (a rootless container) no process can become it: such tests skip, saying why.
#pragma once
#include <sys/types.h>

#include <fstream>
#include <string>

namespace vexa_test {

constexpr uid_t kUnprivilegedId = 65534;

// Whether `id` is mapped in /proc/self/<map> (uid_map or gid_map); a kernel
// without user namespaces has no map and maps everything.
inline bool IdMapped(const char *map, unsigned long id) {
  std::ifstream in(std::string("/proc/self/") + map);
  if (!in) return true;
  unsigned long inside = 0, outside = 0, count = 0;
  while (in >> inside >> outside >> count)
    if (id >= inside && id - inside < count) return true;
  return false;
}

// Empty when this process may switch to nobody, else the reason it cannot.
inline std::string WhyNoUnprivilegedUser() {
  if (!IdMapped("uid_map", kUnprivilegedId)) return "uid 65534 is not mapped in this user namespace";
  if (!IdMapped("gid_map", kUnprivilegedId)) return "gid 65534 is not mapped in this user namespace";
  return {};
}

}  // namespace vexa_test
