#include "protocol/RequestXml.h"

#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <utility>

#include "core/Text.h"

namespace vexa {

namespace {

// Appends code point cp as UTF-8.
void appendUtf8(std::string &out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The value of a character reference body ("#65", "#x41"); nullopt when it
// is not one. Digits beyond what fits are caught as out of range.
std::optional<char32_t> characterReference(std::string_view body) {
  if (body.size() < 2 || body[0] != '#') return std::nullopt;
  const bool hex = body[1] == 'x';
  const std::string_view digits = body.substr(hex ? 2 : 1);
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    if (value > 0x10FFFF) value = 0x110000;  // stays out of range, no overflow
  }
  return static_cast<char32_t>(value);
}

// The text of a value with the five standard entities and character
// references replaced. The parser leaves them to this, because it would end
// a value at a reference to U+0000 (1&#0;2 read as 1) and write references
// beyond Unicode as bytes that are not UTF-8; here U+0000 stays in the value
// (a card number check refuses it) and a reference to no Unicode character
// fails the request. Anything else after '&' stays as it is.
std::optional<std::string> unescape(std::string_view raw, std::string &badReference) {
  std::string out;
  out.reserve(raw.size());
  size_t i = 0;
  while (i < raw.size()) {
    const size_t amp = raw.find('&', i);
    out.append(raw.substr(i, amp - i));
    if (amp == std::string_view::npos) break;
    const size_t semi = raw.find(';', amp + 1);
    const std::string_view body =
        semi == std::string_view::npos ? std::string_view() : raw.substr(amp + 1, semi - amp - 1);
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
    bool replaced = false;
    for (const auto &[name, c] : kEntities) {
      if (body == name) {
        out += c;
        replaced = true;
      }
    }
    if (!replaced) {
      if (const auto cp = characterReference(body)) {
        if (*cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) {
          badReference = "&" + std::string(body) + ";";
          return std::nullopt;
        }
        appendUtf8(out, *cp);
        replaced = true;
      }
    }
    if (!replaced) {
      out += '&';
      i = amp + 1;
    } else {
      i = semi + 1;
    }
  }
  return out;
}

// The raw text of a child as the service reads it: an element's first text
// or CDATA, any other node's value; escapes only count in text.
std::pair<std::string_view, bool> rawChildText(const pugi::xml_node child) {
  if (child.type() == pugi::node_element) {
    const pugi::xml_node data = child.text().data();
    return {data ? data.value() : "", data.type() == pugi::node_pcdata};
  }
  return {child.value(), child.type() == pugi::node_pcdata};
}

}  // namespace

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
  // Comments and processing instructions under the root take positions too;
  // references are replaced here (unescape), not by the parser.
  const pugi::xml_parse_result r = doc_->document.load_buffer(
      text.data(), text.size(),
      (pugi::parse_default | pugi::parse_comments | pugi::parse_pi) & ~pugi::parse_escapes,
      pugi::encoding_utf8);
  if (!r) {
    error_ = std::string("XML error at byte ") + std::to_string(r.offset) + ": " + r.description();
    return false;
  }
  doc_->root = doc_->document.document_element();
  if (!doc_->root) {
    error_ = "no root element";
    return false;
  }
  // Every value the service may read is checked now, so that a reference to
  // no character fails the request before any of it is performed.
  std::string bad;
  for (const pugi::xml_attribute a : doc_->root.attributes()) {
    if (!unescape(a.value(), bad)) {
      error_ = "XML error in attribute " + std::string(a.name()) + ": " + bad + " is no Unicode character";
      doc_->root = pugi::xml_node();
      return false;
    }
  }
  size_t position = 0;
  for (const pugi::xml_node child : doc_->root.children()) {
    const auto [raw, escaped] = rawChildText(child);
    if (escaped && !unescape(raw, bad)) {
      error_ = "XML error in child " + std::to_string(position) + ": " + bad + " is no Unicode character";
      doc_->root = pugi::xml_node();
      return false;
    }
    ++position;
  }
  return true;
}

std::optional<std::string> RequestXml::type() const {
  if (!doc_->root) return std::nullopt;
  for (const pugi::xml_attribute a : doc_->root.attributes())
    if (equalsNoCase(a.name(), "type")) {
      std::string bad;
      return std::string(trimBlanks(unescape(a.value(), bad).value_or("")));
    }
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
    const auto [raw, escaped] = rawChildText(child);
    if (!escaped) return std::string(raw);
    std::string bad;
    return unescape(raw, bad).value_or("");  // checked by load
  }
  return std::nullopt;
}

std::optional<int> RequestXml::childInt(size_t position) const {
  const auto text = childText(position);
  if (!text) return std::nullopt;
  return parseInt32(*text);
}

}  // namespace vexa
