// Hex text from outside (settings, dialogs, XML) through asc_hex: never reads
// past the text's terminator or 2 * length characters, never writes past
// length + 1 bytes, and agrees with hex_asc on every text it accepts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vexdrv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint32_t length = data[0] % 64;
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);  // NUL-terminated copy
  std::vector<uint8_t> out(length + 1);
  if (asc_hex(text.c_str(), out.data(), length) != RS_OK) return 0;
  if (out[length] != 0) std::abort();
  std::vector<char> back(2 * length + 1);
  hex_asc(out.data(), back.data(), length);
  for (uint32_t i = 0; i < 2 * length; ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) != back[i]) std::abort();
  return 0;
}
