// Option.ini's values as a start takes them: a key that is present must hold
// a value the program can use. A value out of range or unreadable is never
// replaced by a default behind the desk's back; the start is refused naming
// the setting and its value. Absent keys keep their documented defaults.
// `VexaMember --check` reports the same findings, and also a PortName that
// gives no port: that one does not refuse the start, as the administrator
// mends it in the option dialog; each card operation's log names it.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vexa {

// One text per value wrong ("[SysOption] MemberPortNo=99999999999 is not a
// number from 0 to 65535"), PortName included; empty when every value is
// usable. `text` is the file's content.
std::vector<std::string> settingsProblems(std::string_view text);
// The same without PortName: the values that refuse a start.
std::vector<std::string> startRefusals(std::string_view text);

// Keys in this program's sections that it does not know ("[SysOption]
// MaxConection"): ignored by a start, noted by --check as likely typos.
std::vector<std::string> unknownSettings(std::string_view text);

// startRefusals for the file: also refuses one that exists and cannot be
// read. Empty when the file is absent or fine.
std::vector<std::string> optionFileProblems(const std::filesystem::path &file);

}  // namespace vexa
