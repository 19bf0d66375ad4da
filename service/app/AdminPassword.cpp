#include "app/AdminPassword.h"

#include <sodium.h>

#include "core/Text.h"

namespace vexa {

namespace {
bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}
}  // namespace

bool IsPasswordHash(std::string_view value) { return value.starts_with("$argon2id$"); }

std::string HashPassword(std::string_view password) {
  if (!SodiumReady()) return {};
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return {};
  return out;
}

bool AdminPasswordMatches(std::string_view stored, std::string_view entry) {
  const std::string_view e = TrimBlanks(entry);
  if (IsPasswordHash(stored)) {
    if (!SodiumReady()) return false;
    const std::string s(stored);
    return crypto_pwhash_str_verify(s.c_str(), e.data(), e.size()) == 0;
  }
  if (!SodiumReady()) return false;
  return stored.size() == e.size() && sodium_memcmp(stored.data(), e.data(), e.size()) == 0;
}

}  // namespace vexa
