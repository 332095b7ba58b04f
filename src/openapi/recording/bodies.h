// Recorded request and response bodies read as the one JSON value their schema is traced
// against, by the body's media type.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "http/media_type.h"
#include "json/text_map.h"
#include "json/value.h"
#include "openapi/model/parameter.h"
#include "openapi/recording/interaction.h"
#include "openapi/recording/xml_body.h"

namespace palomint::openapi {

// Builds a range's XML hints from its kept schema when an XML body first arrives under it; a
// range never sent XML never pays for them.
void ready_xml_hints(const http::MediaType& body_type, json::Value& source, XmlHints& hints);

// What names a body past the readers' depth as not traced.
std::string too_deep_text();

// One JSON text parsed; none, with the reason, when it does not parse or nests too deep.
[[nodiscard]] std::expected<json::Value, BodyUnread> read_json_text(std::string_view text);

// The value of a request body whose content type matched the body parameter's: JSON-like
// types parsed, form-encoded and multipart fields read by their properties, XML converted by
// the body's hints, text and octet streams (and multipart bodies of a binary string schema)
// as one string. None, with the reason, for a body that does not parse or nests too deep, a
// multipart body without a boundary, or a type read nowhere.
[[nodiscard]] std::expected<json::Value, BodyUnread> read_request_body(
    const Interaction& interaction, const Parameter& body);

// A response body of a JSON-like content type, parsed, or of an XML one, converted by the
// content's hints; none otherwise, or when it does not parse or nests too deep, with the
// reason.
[[nodiscard]] std::expected<json::Value, BodyUnread> read_response_body(
    std::string_view body, const http::MediaType& media_type, const XmlHints& hints);

// A form-encoded body as an object: each field read under its property's schema (or its
// property word), a field without a property as any type; a repeated name keeps its last
// value. The fields of a property named in `encoded` whose style spreads a value over several
// fields (deepObject, exploded form) are read together as that property's value; a deepObject
// property sent as one plain field ("metadata=") is that field's value, and its bracketed
// fields beside one stay fields of their own.
json::Value parse_form_body(std::string_view body, const json::Value& schema,
                            const PropertyCoercions& words, const json::TextSet& encoded = {});

// A multipart body as an object of its named parts: a part whose content type is JSON-like
// holds the parsed JSON when it parses, any other is read as a form field. A reader error
// ends the body; the parts read before it stay.
json::Value parse_multipart_body(std::string_view body, std::string_view boundary,
                                 const json::Value& schema, const PropertyCoercions& words);

}  // namespace palomint::openapi
