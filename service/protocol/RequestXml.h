// The parts of a request the handlers look at: the root element, its `type`
// attribute (name matched without regard to case, value trimmed of blanks and
// control characters) and its child nodes by position, names never examined;
// every child node counts, comments and processing instructions included.
// Parsed with pugixml: no DTD, no entity expansion beyond the five standard
// entities and character references.
#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vexa {

class RequestXml {
 public:
  RequestXml();
  ~RequestXml();
  RequestXml(const RequestXml &) = delete;
  RequestXml &operator=(const RequestXml &) = delete;

  // False for text that is empty, not well-formed, or without a root element;
  // error() then says which, and for XML where (the byte offset).
  bool load(std::string_view text);
  const std::string &error() const { return error_; }

  // The trimmed `type` value, nullopt when the root has no such attribute.
  std::optional<std::string> type() const;
  size_t childCount() const;
  // The text content of the child at `position`, nullopt if there is none.
  std::optional<std::string> childText(size_t position) const;
  // The child's text as a decimal integer (blanks around it allowed);
  // nullopt when the child is missing or its text is not an integer.
  std::optional<int> childInt(size_t position) const;

 private:
  struct Doc;
  std::unique_ptr<Doc> doc_;
  std::string error_;
};

}  // namespace vexa
