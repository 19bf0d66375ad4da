// Strict UTF-8 decoding, one character at a time: the one rule of what counts
// as UTF-8 for the wire, the response and the log.
#pragma once
#include <cstddef>
#include <string_view>

namespace vexa {

// Length of the UTF-8 sequence at s[i] and its code point in `cp`; 0 for a
// byte that starts no valid sequence (overlong forms, surrogates and values
// above U+10FFFF are invalid).
size_t decodeUtf8(std::string_view s, size_t i, char32_t &cp);

}  // namespace vexa
