#include "client/AnswerXml.h"

#include <pugixml.hpp>
#include <set>

#include "text/json_text.h"

namespace vexa {

namespace {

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
  return vexdrv::text::json_string(text);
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
