// Text helpers for the wire: strict UTF-8 checking, and making a value safe
// to stand between two tags of a response.
#pragma once
#include <string>
#include <string_view>

namespace vexa {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes);

// A value as it may appear between tags: & < > " ' become entities, and
// characters XML 1.0 forbids (most controls, U+FFFE, U+FFFF) as well as
// bytes that are not UTF-8 become '?'.
std::string xmlEscape(std::string_view utf8);

// Only the '?' replacement of xmlEscape, without entities: card bytes made
// into text for the log and the response record.
std::string replaceNonXmlChars(std::string_view utf8);

// Appends <name>value</name> with the value escaped: one element of a response.
void appendXmlElement(std::string &out, const char *name, std::string_view value);

}  // namespace vexa
