/*
 * Publishes a port number by writing it to a sibling temporary file and renaming that over the
 * target.
 */
#include "app/PortFile.h"

#include <cstdio>
#include <system_error>

namespace vexa {

bool writePortFile(const std::filesystem::path &file, uint16_t port) {
  const std::filesystem::path temp = file.string() + ".tmp";
  std::FILE *f = std::fopen(temp.c_str(), "w");
  if (!f) return false;
  const bool written = std::fprintf(f, "%u\n", static_cast<unsigned>(port)) > 0;
  // fclose flushes the buffer, so a full disk may show only here.
  if (std::fclose(f) != 0 || !written) return false;
  std::error_code ec;
  std::filesystem::rename(temp, file, ec);
  return !ec;
}

}  // namespace vexa
