// A text as a JSON string, for the programs' --json outputs.
#pragma once

#include <string>
#include <string_view>

namespace vexdrv::text {

// Quoted and escaped; whole UTF-8 sequences pass, any other byte above 0x7F becomes U+FFFD, so the
// result is valid JSON whatever the text held.
std::string json_string(std::string_view text);

}  // namespace vexdrv::text
