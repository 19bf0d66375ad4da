// A service's answer as a script wants it: the root element, its children as
// a JSON object, and the ResultCode that tells performed (200) from failed.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vexa {

struct AnswerXml {
  std::string element;     // the root element's name
  std::string fieldsJson;  // {"RequestID":"","ResultCode":"200",...}; nested elements as objects
  std::optional<std::string> resultCode;  // trimmed; none when the answer has no ResultCode
};

// None when the text is no XML with one root element.
std::optional<AnswerXml> readAnswer(std::string_view answer);

// A JSON string literal; bytes that are not UTF-8 become U+FFFD.
std::string jsonString(std::string_view text);

}  // namespace vexa
