// A small pull reader of XML bodies. It never expands an entity and never reads a document
// type's declarations or anything they name: a document type declaration is one event whose
// content is skipped, and only the five predefined entities and character references are ever
// decoded (by decode_xml_text, on request).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace palomint::http {

// Elements nested deeper than this make the body unreadable.
inline constexpr std::size_t kMaxXmlDepth = 127;

enum class XmlEventKind : std::uint8_t {
  StartTag,
  EndTag,
  EmptyTag,
  Text,  // raw character data, references not decoded
  CData,
  Comment,
  Declaration,  // <?xml ...?>
  ProcessingInstruction,
  DocumentType,
  EndOfInput,
};

struct XmlEvent {
  XmlEventKind kind = XmlEventKind::EndOfInput;
  std::string_view name;        // tag name as written (prefix included)
  std::string_view attributes;  // raw attribute text of a start or empty-element tag
  std::string_view text;        // text, CDATA content, comment or instruction body
};

// Why a body is unreadable.
enum class XmlError : std::uint8_t {
  UnclosedMarkup,    // tag, comment, CDATA section, instruction or declaration
  UnexpectedEndTag,  // names another element, or closes nothing
  BadReference,      // "&" without a ";" before the next "<" or "&"
  BadMarkup,         // "<" not followed by anything this reader knows
  TooDeep,
};

class XmlReader {
 public:
  // A UTF-8 byte-order mark at the very start is skipped.
  explicit XmlReader(std::string_view data) noexcept;

  [[nodiscard]] std::expected<XmlEvent, XmlError> next();
  std::size_t depth() const noexcept { return open_.size(); }

 private:
  [[nodiscard]] std::expected<XmlEvent, XmlError> read_markup();
  [[nodiscard]] std::expected<XmlEvent, XmlError> read_tag();
  [[nodiscard]] std::expected<XmlEvent, XmlError> read_bang();

  std::string_view data_;
  std::size_t position_ = 0;
  std::vector<std::string_view> open_;  // names of the open elements
};

// One attribute as written: both texts raw (the value without its quotes, not decoded).
struct XmlAttribute {
  std::string_view name;
  std::string_view value;
};

// The attributes of a raw attribute text; an error when one lacks "=" or a quoted value, or
// when a name (prefix included) is repeated.
[[nodiscard]] bool parse_xml_attributes(std::string_view raw, std::vector<XmlAttribute>& out);

enum class XmlTextError : std::uint8_t { NotUtf8, BadReference };

// Appends raw character data with its predefined-entity and character references decoded.
// Any other entity, and character references to 0, surrogates or beyond U+10FFFF, are errors.
[[nodiscard]] std::expected<void, XmlTextError> decode_xml_text(std::string_view raw,
                                                                std::string& out);

// The part of a name after its first ":" (the whole name when it has none).
std::string_view xml_local_name(std::string_view name) noexcept;

}  // namespace palomint::http
