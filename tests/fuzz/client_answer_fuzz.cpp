// Arbitrary answer bytes through the client's reading of an answer: the
// fields always make one JSON object, and no string in it carries a raw
// control character or bytes that are not UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/AnswerXml.h"

namespace {

// Well-formed UTF-8 with no byte below 0x20 (JSON escapes those).
bool clean(const std::string &json) {
  for (size_t i = 0; i < json.size();) {
    const auto b = static_cast<unsigned char>(json[i]);
    const size_t n = b < 0x80             ? 1
                     : (b & 0xE0) == 0xC0 ? 2
                     : (b & 0xF0) == 0xE0 ? 3
                     : (b & 0xF8) == 0xF0 ? 4
                                          : 0;
    if (b < 0x20 || n == 0 || i + n > json.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(json[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  if (!clean(vexa::jsonString(text))) std::abort();
  const auto answer = vexa::readAnswer(text);
  if (!answer) return 0;
  const std::string &f = answer->fieldsJson;
  if (f.size() < 2 || f.front() != '{' || f.back() != '}' || !clean(f)) std::abort();
  return 0;
}
