// XML request and response bodies read as the JSON document their schema describes: the root
// element is the body, attributes and child elements become members named by their
// properties (or their local names where the schema has none), repeated children become arrays, and
// texts are typed by the schema's XML hints.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "json/value.h"
#include "jsonschema/types.h"
#include "openapi/schema/xml_hints.h"

namespace palomint::openapi {

// The member that holds an element's text when it also has attributes or children.
inline constexpr std::string_view kXmlTextMember = "#text";

// The body as JSON, or none when it is unreadable: malformed or not UTF-8, without a root
// element or with text before it, or nested deeper than 127 elements. What follows the root
// element is not read. Elements and attributes that the schema writes under an "xml" name
// become members named by their property.
[[nodiscard]] std::optional<json::Value> xml_to_json(std::string_view body, const XmlHints& hints);

// Why a body gave no value: it does not parse or is of a type read nowhere (counted, not
// traced), or it nests deeper than the readers go, a bound of ours the recording names.
enum class BodyUnread : std::uint8_t { Unreadable, TooDeep };
// The same, saying why there is none.
[[nodiscard]] std::expected<json::Value, BodyUnread> read_xml_body(std::string_view body,
                                                                   const XmlHints& hints);

// A text as null, boolean, integer, number or string, by the types expected there (any
// reading but null when none are).
json::Value convert_xml_text(std::string_view text, jsonschema::JsonTypeSet types);

}  // namespace palomint::openapi
