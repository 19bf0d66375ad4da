#include "client/AnswerXml.h"

#include <cstdio>
#include <pugixml.hpp>
#include <set>

namespace vexa {

namespace {

// Length of the UTF-8 sequence at text[i]; 0 when it is malformed.
size_t utf8Length(std::string_view text, size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  const size_t n = b < 0x80             ? 1
                   : (b & 0xE0) == 0xC0 ? 2
                   : (b & 0xF0) == 0xE0 ? 3
                   : (b & 0xF8) == 0xF0 ? 4
                                        : 0;
  if (n == 0 || i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

void appendEscaped(std::string &out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  if (c < 0x20 || c == 0x7F) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", c);
    out += buf;
  } else {
    out += static_cast<char>(c);
  }
}

std::string_view trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool hasElementChild(const pugi::xml_node &node) {
  for (const pugi::xml_node &c : node.children())
    if (c.type() == pugi::node_element) return true;
  return false;
}

// The element children of `node` as an object: text for a leaf, an object
// for an element with children of its own; a repeated name keeps its first.
std::string fieldsOf(const pugi::xml_node &node, int depth) {
  std::string out = "{";
  std::set<std::string_view> seen;
  for (const pugi::xml_node &c : node.children()) {
    if (c.type() != pugi::node_element || !seen.insert(c.name()).second) continue;
    if (out.size() > 1) out += ",";
    out += jsonString(c.name()) + ":";
    // Deeper than any answer goes: the rest as text.
    out += hasElementChild(c) && depth < 8 ? fieldsOf(c, depth + 1) : jsonString(c.text().get());
  }
  return out + "}";
}

}  // namespace

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      appendEscaped(out, c);
      ++i;
    } else if (const size_t n = utf8Length(text, i); n > 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out += "\\ufffd";
      ++i;
    }
  }
  return out + "\"";
}

std::optional<AnswerXml> readAnswer(std::string_view answer) {
  pugi::xml_document doc;
  if (!doc.load_buffer(answer.data(), answer.size(), pugi::parse_default, pugi::encoding_utf8))
    return std::nullopt;
  const pugi::xml_node root = doc.document_element();
  if (!root) return std::nullopt;
  AnswerXml a{root.name(), fieldsOf(root, 0), std::nullopt};
  if (const pugi::xml_node code = root.child("ResultCode"))
    a.resultCode = std::string(trimmed(code.text().get()));
  return a;
}

}  // namespace vexa
