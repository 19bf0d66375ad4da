// The administrator password as the settings keep it: an Argon2id string
// (libsodium crypto_pwhash_str), never the password itself.
#pragma once
#include <string>
#include <string_view>

namespace vexa {

// True for a value in the stored (hashed) form.
bool isPasswordHash(std::string_view value);
// A fresh Argon2id string for `password`; empty only if libsodium fails.
std::string hashPassword(std::string_view password);
// The check of the password dialog: the entry trimmed of blanks and control
// characters at both ends, then compared exactly with the stored value, which
// is either a hash or (installation default, hand-written file) plain text.
bool adminPasswordMatches(std::string_view stored, std::string_view entry);

}  // namespace vexa
