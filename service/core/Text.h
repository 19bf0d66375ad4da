// Small text rules shared by settings and requests.
#pragma once
#include <optional>
#include <string_view>

namespace vexa {

// Removes blanks and control characters (bytes <= 0x20) from both ends.
std::string_view trimBlanks(std::string_view s);
// ASCII letters compared without regard to case, other bytes exactly.
bool equalsNoCase(std::string_view a, std::string_view b);
// A whole-text integer: blanks around it, an optional sign, decimal digits,
// within signed 32 bits; anything else is no integer.
std::optional<int> parseInt32(std::string_view text);

}  // namespace vexa
