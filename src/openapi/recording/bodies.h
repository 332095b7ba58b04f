// Recorded request and response bodies read as the one JSON value their schema is traced
// against, by the body's media type.
#pragma once

#include <optional>
#include <string_view>

#include "json/value.h"
#include "openapi/model/parameter.h"
#include "openapi/recording/interaction.h"

namespace palomint::openapi {

// The value of a request body whose content type matched the body parameter's: JSON-like
// types parsed, form-encoded fields read by their properties, text and octet streams (and
// multipart bodies of a binary string schema) as one string. None for a body that does not
// parse or a type read nowhere; XML and multipart fields wait for their readers.
std::optional<json::Value> request_body_value(const Interaction& interaction,
                                              const Parameter& body);

// A response body of a JSON-like content type, parsed; none otherwise or when it does not
// parse.
std::optional<json::Value> response_body_value(std::string_view body,
                                               std::string_view content_type);

// A form-encoded body as an object: each field read under its property's schema (or its
// property word), a field without a property as any type; a repeated name keeps its last
// value.
json::Value parse_form_body(std::string_view body, const json::Value& schema,
                            const PropertyCoercions& words);

}  // namespace palomint::openapi
