/*
 * Hashes with libsodium and checks an entry against the stored value, whose prefix picks hash
 * verification or plain comparison; if libsodium cannot initialise, hashing gives an empty string
 * and every check fails.
 */
#include "app/AdminPassword.h"

#include <sodium.h>

#include "core/Text.h"

namespace vexa {

namespace {
bool sodiumReady() {
  // sodium_init returns 1 when it was already initialised, so only a negative result is a failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}
}  // namespace

bool isPasswordHash(std::string_view value) {
  return value.starts_with("$argon2id$");
}

std::string hashPassword(std::string_view password) {
  if (!sodiumReady()) return {};
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return {};
  return out;
}

bool adminPasswordMatches(std::string_view stored, std::string_view entry) {
  const std::string_view e = trimBlanks(entry);
  if (isPasswordHash(stored)) {
    if (!sodiumReady()) return false;
    const std::string s(stored);
    return crypto_pwhash_str_verify(s.c_str(), e.data(), e.size()) == 0;
  }
  if (!sodiumReady()) return false;
  // Sizes are compared first because sodium_memcmp reads e.size() bytes from both sides.
  return stored.size() == e.size() && sodium_memcmp(stored.data(), e.data(), e.size()) == 0;
}

}  // namespace vexa
