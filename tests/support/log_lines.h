// Reading the service's daily log in tests: lines end with CR LF, an entry
// starts with its time stamp "yyyy-mm-dd hh:nn:ss ", and a request's text
// follows "收到消息: " on lines of its own.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vexa_test {

// The lines of `text`, split at CR LF; a last line without one is kept.
std::vector<std::string> LogLines(std::string_view text);
// True if `line` starts with a time stamp.
bool HasTimeStamp(std::string_view line);
// Each line with its time stamp taken off (lines without one as they are).
std::vector<std::string> LogMessages(std::string_view text);
// Each entry without its time stamp, its lines without one joined to it by CR LF.
std::vector<std::string> LogEntries(std::string_view text);

}  // namespace vexa_test
