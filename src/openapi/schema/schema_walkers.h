// Walks over a tracked schema: pre-registration of keyword locations that a value of the
// tracked kind can never make fail, the rewrites that prepare a schema for its validator, and
// the hints that tell request parsing how to read a raw text.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <expected>
#include <string>
#include <string_view>

#include "json/value.h"
#include "jsonschema/types.h"
#include "openapi/model/parameter.h"
#include "openapi/model/ref_resolver.h"
#include "openapi/schema/keyword_map.h"

namespace palomint::openapi {

// A body that arrives as raw bytes: {"type": "string", "format": "binary"} and annotations.
bool is_binary_string_schema(const json::Value& schema);

// For a binary schema, registers the root, /type and /format as Positive; returns whether
// the schema is binary.
bool register_binary_schema_entries(const json::Value& schema, KeywordMap& map);

// Registers Positive entries for the locations of `schema` (at `location`) that a string
// value always satisfies; `root` resolves references.
void register_positive_entries(const json::Value& root, const json::Value& schema, KeywordMap& map,
                               const std::string& location);

// Runs register_positive_entries on every "propertyNames" subschema reachable from `schema`.
void collect_schema_keywords(const json::Value& schema, KeywordMap& map);

// For a form-encoded or multipart body: the object type and each property read as text.
void register_form_body_entries(const json::Value& schema, KeywordMap& map);

// Rewrites in place. Subtrees that need no change stay shared with where they came from.
void strip_xml_keywords(json::Value& schema);
void remove_read_only_properties(json::Value& schema);

// The JSON types the schema admits.
std::expected<jsonschema::JsonTypeSet, SpecError> collect_schema_types(const json::Value& schema);

// Whether a raw text that reads as a number should stay a string ("pattern" with digits, an
// "enum" of integers, a numeric "const").
bool prefers_string_reading(const json::Value& schema);

std::expected<ParsingStyle, SpecError> parse_style_word(std::string_view text);

// The coercion word of each property of a form body, from the media type's "encoding".
PropertyCoercions build_property_coercions(const json::Value& schema, const json::Value* encoding);

}  // namespace palomint::openapi
