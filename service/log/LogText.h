// Values from outside (a request, a card) as they may appear in the log: no
// control character reaches the file raw (a terminal showing the log would
// obey it), invalid UTF-8 stays out of the UTF-8 file, and a long value is cut
// so one request cannot fill the disk.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace vexa {

// Longest prefix of a request's value that a log line carries.
inline constexpr size_t kLoggedValueBytes = 64;

// Control characters (C0, DEL, C1) and bytes that are not UTF-8 become \xNN
// (\u0085 style for C1 code points, as \xNN would read as a byte); `keepLines`
// leaves CR, LF and TAB alone, for texts that run over several lines.
std::string escapeForLog(std::string_view utf8, bool keepLines = false);

// escapeForLog of at most the first `maxBytes` bytes (cut at a character
// boundary); a longer value is followed by "...(N字节)" with its full length.
std::string logValue(std::string_view utf8, size_t maxBytes = kLoggedValueBytes);

// True for a character a card number must not hold: C0 controls, DEL and the
// C1 controls U+0080 to U+009F (or a byte that is not UTF-8).
bool hasControlOrInvalid(std::string_view utf8);

}  // namespace vexa
