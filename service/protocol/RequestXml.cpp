#include "protocol/RequestXml.h"

#include <pugixml.hpp>

#include "core/Text.h"

namespace vexa {

struct RequestXml::Doc {
  pugi::xml_document document;
  pugi::xml_node root;
};

RequestXml::RequestXml() : doc_(std::make_unique<Doc>()) {}
RequestXml::~RequestXml() = default;

bool RequestXml::load(std::string_view text) {
  doc_->root = pugi::xml_node();
  error_.clear();
  if (text.empty()) {
    error_ = "empty request (or not UTF-8)";
    return false;
  }
  // Comments and processing instructions under the root take positions too.
  const pugi::xml_parse_result r = doc_->document.load_buffer(
      text.data(), text.size(), pugi::parse_default | pugi::parse_comments | pugi::parse_pi,
      pugi::encoding_utf8);
  if (!r) {
    error_ = std::string("XML error at byte ") + std::to_string(r.offset) + ": " + r.description();
    return false;
  }
  doc_->root = doc_->document.document_element();
  if (!doc_->root) error_ = "no root element";
  return static_cast<bool>(doc_->root);
}

std::optional<std::string> RequestXml::type() const {
  if (!doc_->root) return std::nullopt;
  for (const pugi::xml_attribute a : doc_->root.attributes())
    if (equalsNoCase(a.name(), "type")) return std::string(trimBlanks(a.value()));
  return std::nullopt;
}

size_t RequestXml::childCount() const {
  size_t n = 0;
  for (auto it = doc_->root.begin(); it != doc_->root.end(); ++it) ++n;
  return n;
}

std::optional<std::string> RequestXml::childText(size_t position) const {
  size_t i = 0;
  for (const pugi::xml_node child : doc_->root.children()) {
    if (i++ != position) continue;
    if (child.type() == pugi::node_element) return std::string(child.text().get());
    return std::string(child.value());
  }
  return std::nullopt;
}

std::optional<int> RequestXml::childInt(size_t position) const {
  const auto text = childText(position);
  if (!text) return std::nullopt;
  return parseInt32(*text);
}

}  // namespace vexa
