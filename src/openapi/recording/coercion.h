// Reading the raw text of a request value (a query, cookie or header value) as the typed JSON
// values its schema admits: 5 is the integer 5 for an integer parameter and the string "5"
// for a string parameter.
#pragma once

#include <absl/container/inlined_vector.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/media_type.h"
#include "json/value.h"
#include "openapi/model/parameter.h"
#include "openapi/recording/query.h"

namespace palomint::openapi {

// The serialization of the value being read: the parameter's own explode flag and style.
struct StyleSettings {
  std::uint8_t explode = 1;
  ParsingStyle style = ParsingStyle::form;
};

// Every value a text may stand for under a schema admitting several types, in reading order;
// each is validated and traced on its own.
using CandidateValues = absl::InlinedVector<json::Value, 2>;

// The coercion word of a schema that is no parameter (an array's items, an object's
// members): its type set and string preference, explode 1, style form.
ParameterCoercion coercion_for_schema(const json::Value& schema);
// The word for a value whose schema says nothing usable: every type, string preferred.
ParameterCoercion fallback_coercion();

struct ItemTypeInfo {
  json::Value schema;  // the "items" member, else the empty schema
  ParameterCoercion coercion;
};

// What the items of an array schema are read as. Their types never include array or object,
// so lists never nest.
ItemTypeInfo item_type_info(const json::Value& schema);

// The single reading of a query text: null, boolean, integer, number, then a list or object
// by the style (when the types admit one), else the text as a string.
json::Value coerce_scalar(std::string_view text, ParameterCoercion coercion, StyleSettings style,
                          const json::Value& schema);

// A list or object spelt in one query text, split by the style's delimiter; where the style
// spells it over several names (explode) or as brackets (deepObject), the text stays a string.
json::Value coerce_structured(StyleSettings style, std::string_view text, bool want_object,
                              const json::Value& schema);

// "k1,v1,k2,v2" as an object of strings; a key without a value is dropped, a repeated key
// takes the later value.
json::Value parse_comma_pairs_object(std::string_view text);

// "k=v" items split at `delimiter` as an object of strings; items without "=" are skipped.
json::Value parse_key_value_items(std::string_view text, char delimiter);

void coerce_query_candidates(std::string_view text, ParameterCoercion coercion, StyleSettings style,
                             const json::Value& schema, CandidateValues& out);
void coerce_cookie_candidates(std::string_view text, ParameterCoercion coercion, bool explode,
                              const json::Value& schema, CandidateValues& out);

void coerce_header_candidates(std::string_view text, ParameterCoercion coercion, bool explode,
                              const json::Value& schema, CandidateValues& out);
void coerce_path_candidates(std::string_view text, ParameterCoercion coercion, bool explode,
                            PathStyle style, const json::Value& schema, CandidateValues& out);

// Swagger 2.0 values: the single reading, with lists (and objects, which Swagger 2.0 spells
// as lists) split by the collection format.
json::Value coerce_scalar_for_form(std::string_view text, ParameterCoercion coercion,
                                   CollectionFormat format, const json::Value& schema);
// The items of a Swagger 2.0 list; a "multi" value stays the text itself.
json::Value split_collection_value(std::string_view text, CollectionFormat format,
                                   const json::Value& schema);
void coerce_form_candidates(std::string_view text, ParameterCoercion coercion,
                            CollectionFormat format, const json::Value& schema,
                            CandidateValues& out);

json::Value coerce_cookie_value(std::string_view text, ParameterCoercion coercion, bool explode,
                                const json::Value& schema);
json::Value coerce_header_value(std::string_view text, ParameterCoercion coercion, bool explode,
                                const json::Value& schema);

// A comma-separated value read item by item into an array; empty items count.
json::Value coerce_cookie_list(std::string_view text, ParameterCoercion item_coercion, bool explode,
                               const json::Value& item_schema);
json::Value coerce_header_list(std::string_view text, ParameterCoercion item_coercion, bool explode,
                               const json::Value& item_schema);

// The single reading of a path segment's value: as coerce_scalar, with lists and objects
// spelt by the path style.
json::Value coerce_scalar_path(std::string_view text, ParameterCoercion coercion, bool explode,
                               PathStyle style, const json::Value& schema);

// A list or object spelt in one path value. Simple and label lists hold typed items, matrix
// lists hold strings.
json::Value coerce_structured_path(bool explode, PathStyle style, std::string_view text,
                                   bool want_object, const json::Value& schema);

// The items of a matrix value list ("3,4,5") as strings; none without a text.
std::vector<json::Value> matrix_string_items(std::optional<std::string_view> text);

// An exploded form object: each of the schema's properties found among the query's names,
// read from its first value under the property's own schema.
json::Value exploded_query_object(const QueryValues& query, const json::Value& properties);

// Values that arrive as separate entries (an exploded query list, a "multi" collection) as
// one array. Unlike a comma-separated list, items whose types admit numbers read as numbers.
json::Value coerce_value_list(std::span<const std::string> values, const json::Value& schema);

}  // namespace palomint::openapi
