// Pre-registration of the keyword locations of a tracked schema that a value of the tracked
// kind (a raw text, a binary body, a form field) can never make fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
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

// Runs register_positive_entries on every "propertyNames" subschema reachable from `schema`,
// but for one that asserts nothing where it stands (draft 4 has none), as no value reaches it.
// `draft` and `target_draft` are draft codes as build_keyword_map takes.
void collect_schema_keywords(const json::Value& schema, std::uint8_t draft, KeywordMap& map,
                             std::optional<std::uint8_t> target_draft = std::nullopt);

// Whether some object inside `value` has a member of that name. A walk that looks for one
// kind of member can be skipped for a schema whose own value and copied document values
// have none.
bool holds_member_named(const json::Value& value, std::string_view name);

// For a form-encoded or multipart body: the object type and each property read as text.
void register_form_body_entries(const json::Value& schema, KeywordMap& map);

}  // namespace palomint::openapi
