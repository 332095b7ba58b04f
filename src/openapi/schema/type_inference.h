// What a schema tells request parsing about reading a raw text: the JSON types it admits and
// whether a text that reads as a number should stay a string.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "json/value.h"
#include "jsonschema/types.h"

namespace palomint::openapi {

// A "type" member that names no set of JSON types.
struct TypeNameError {
  // The member, or the element of its array, that is no type name: the text of a string,
  // compact JSON for anything else. None when "type" is neither a string nor an array.
  std::optional<std::string> invalid_value;

  bool operator==(const TypeNameError&) const = default;
};

// The JSON types the schema admits.
[[nodiscard]] std::expected<jsonschema::JsonTypeSet, TypeNameError> collect_schema_types(
    const json::Value& schema);

// Whether a raw text that reads as a number should stay a string ("pattern" with digits, an
// "enum" of integers, a numeric "const").
bool prefers_string_reading(const json::Value& schema);

}  // namespace palomint::openapi
