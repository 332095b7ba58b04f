/*
 * Works out, for request parsing, which JSON types a schema admits and whether a raw text that
 * reads as a number should stay a string. Both entry points first follow local "#" references from
 * the starting object. They then read the first keyword that decides: "type", then "anyOf" or
 * "oneOf", then "allOf", "enum" and "const". Anything they cannot read widens to every type rather
 * than narrowing. Only a malformed "type" is reported as an error, and an error met in any branch
 * ends the whole walk.
 */
#include "openapi/schema/type_inference.h"

#include <algorithm>
#include <string>

#include "json/numbers.h"
#include "openapi/schema/hydration.h"
#include "referencing/pointer.h"

namespace palomint::openapi {
namespace {

using jsonschema::JsonType;
using jsonschema::JsonTypeSet;

// Deeper than any hand-written schema; a generated one stops being walked there.
constexpr int kMaxWalkDepth = 512;

constexpr JsonTypeSet kAllTypes = JsonTypeSet::from_bits(127);

JsonTypeSet kind_of(const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::Null:
      return {JsonType::Null};
    case json::Kind::Boolean:
      return {JsonType::Boolean};
    case json::Kind::Number:
      return {JsonType::Number};
    case json::Kind::String:
      return {JsonType::String};
    case json::Kind::Array:
      return {JsonType::Array};
    case json::Kind::Object:
      return {JsonType::Object};
  }
  return {};
}

// References that point inside the object holding them; a reference back to the object itself
// ends the chain.
const json::Value* follow_local(const json::Value* current) {
  for (;;) {
    const json::Value* ref = current->find("$ref");
    // A missing, non-string or non-local reference leaves the current object as the answer. Once a
    // reference resolves, only the target's keywords are read, never the holder's siblings.
    if (ref == nullptr || !ref->is_string() || !ref->as_string().starts_with("#")) return current;
    const json::Value* target = follow_fragment(*current, ref->as_string());
    if (target == nullptr || target->same_node(*current)) return current;
    // A non-object target is handed back, and both callers treat it as saying nothing specific.
    if (!target->is_object()) return target;
    current = target;
  }
}

std::expected<JsonTypeSet, TypeNameError> types_of(const json::Value& start, int depth) {
  // Past the depth bound, or for a boolean or other non-object schema, the answer widens to every
  // type instead of failing.
  if (!start.is_object() || depth > kMaxWalkDepth) return kAllTypes;
  const json::Value* schema = follow_local(&start);
  if (!schema->is_object()) return kAllTypes;
  if (const json::Value* type = schema->find("type")) {
    auto name_type = [](std::string_view name) -> std::expected<JsonTypeSet, TypeNameError> {
      // "file" admits any type. Inside an array it returns every type at once, so names after it
      // are never checked.
      if (name == "file") return kAllTypes;
      JsonType type = JsonType::from_name(name);
      if (type == JsonType::None) {
        return std::unexpected(TypeNameError{std::string(name)});
      }
      return JsonTypeSet{type};
    };
    if (type->is_string()) return name_type(type->as_string());
    if (type->is_array()) {
      JsonTypeSet set;
      for (const json::Value& member : type->items()) {
        if (!member.is_string()) {
          return std::unexpected(TypeNameError{json::to_json(member)});
        }
        auto one = name_type(member.as_string());
        if (!one) return one;
        if (*one == kAllTypes) return kAllTypes;
        set = JsonTypeSet::from_bits(set.bits() | one->bits());
      }
      return set;
    }
    // A "type" that is neither a string nor an array is an error with no value to show.
    return std::unexpected(TypeNameError{std::nullopt});
  }
  // Only the first of "anyOf" and "oneOf" that is present is read, as the union of its branches. A
  // non-array value widens to every type, and an empty array gives the empty set.
  for (std::string_view k : {"anyOf", "oneOf"}) {
    const json::Value* branches = schema->find(k);
    if (branches == nullptr) continue;
    if (!branches->is_array()) return kAllTypes;
    JsonTypeSet set;
    for (const json::Value& branch : branches->items()) {
      auto one = types_of(branch, depth + 1);
      if (!one) return one;
      set = JsonTypeSet::from_bits(set.bits() | one->bits());
    }
    return set;
  }
  // The intersection starts from every type, so an empty "allOf" admits everything. For example,
  // branches typed ["string","number"] and ["number"] leave only number. A non-array "allOf" is
  // skipped rather than widened.
  if (const json::Value* all = schema->find("allOf"); all != nullptr && all->is_array()) {
    JsonTypeSet set = kAllTypes;
    for (const json::Value& branch : all->items()) {
      auto one = types_of(branch, depth + 1);
      if (!one) return one;
      set = JsonTypeSet::from_bits(set.bits() & one->bits());
    }
    return set;
  }
  if (const json::Value* values = schema->find("enum"); values != nullptr && values->is_array()) {
    JsonTypeSet set;
    for (const json::Value& value : values->items())
      set = JsonTypeSet::from_bits(set.bits() | kind_of(value).bits());
    return set;
  }
  if (const json::Value* constant = schema->find("const")) return kind_of(*constant);
  return kAllTypes;
}

// An optional sign and digits, within the signed or the unsigned 64-bit range.
bool reads_as_integer(std::string_view text) {
  // Either range suffices: "18446744073709551615" is too large for int64 but reads as uint64.
  return json::read_i64(text).has_value() || json::read_u64(text).has_value();
}

}  // namespace

std::expected<JsonTypeSet, TypeNameError> collect_schema_types(const json::Value& schema) {
  return types_of(schema, 0);
}

bool prefers_string_reading(const json::Value& start) {
  if (!start.is_object()) return false;
  const json::Value* schema = follow_local(&start);
  if (!schema->is_object() || schema->empty()) return false;
  // A string "pattern" decides alone, before "enum" or "const" is looked at. It only checks for
  // the spellings \d and [0-9], so "^\d{3}$" gives true.
  if (const json::Value* pattern = schema->find("pattern");
      pattern != nullptr && pattern->is_string()) {
    std::string_view text = pattern->as_string();
    return text.find("\\d") != std::string_view::npos ||
           text.find("[0-9]") != std::string_view::npos;
  }
  if (const json::Value* values = schema->find("enum"); values != nullptr && values->is_array()) {
    // True when any value is a number or a string that reads as an integer, for example ["12",
    // "ab"].
    return std::any_of(values->items().begin(), values->items().end(), [](const json::Value& v) {
      return v.is_number() || (v.is_string() && reads_as_integer(v.as_string()));
    });
  }
  if (const json::Value* constant = schema->find("const")) return constant->is_number();
  return false;
}

}  // namespace palomint::openapi
