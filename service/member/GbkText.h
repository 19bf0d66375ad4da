// Card bytes are text in the front desk's code page, GBK. Decoding turns
// bytes GBK cannot read, and characters XML 1.0 forbids, into '?', so the
// result always fits into a response.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vexa {

// The code page of card text, converted by the C library's iconv.
inline constexpr const char *kCardCodePage = "GBK";

// Empty when text converts both ways between UTF-8 and `codePage`; otherwise
// what is missing, for the start-up refusal (reads would give "????????" and
// writes would fail for a misleading reason without it).
std::string missingTextConversion(const char *codePage = kCardCodePage);

std::string gbkToUtf8(std::string_view gbk);
// nullopt when the text has a character GBK cannot hold.
std::optional<std::string> utf8ToGbk(std::string_view utf8);

}  // namespace vexa
