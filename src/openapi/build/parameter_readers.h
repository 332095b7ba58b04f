// Attributes of a declared parameter object that its inventory builder needs: the one-byte
// serialization codes, and the schema that Swagger 2.0 spreads over the parameter's own
// members. A missing or non-string attribute selects the default code; an unknown word is an
// InvalidValue naming the attribute.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "json/value.h"
#include "openapi/model/parameter.h"
#include "openapi/model/ref_resolver.h"
#include "openapi/model/vocabulary.h"
#include "openapi/schema/hydration.h"

namespace palomint::openapi {

// "query parameter limit": how the warnings name a parameter, and how a piece left out is
// matched with a parameter declared again.
std::string parameter_target(ParameterLocation location, std::string_view name);

// Swagger 2.0 query and formData parameters: csv, ssv, tsv, pipes, multi.
[[nodiscard]] std::expected<CollectionFormat, SpecError> read_collection_format(
    const json::Value& parameter);
// Swagger 2.0 path and header parameters, which cannot repeat: "multi" is refused.
[[nodiscard]] std::expected<CollectionFormat, SpecError> read_simple_collection_format(
    const json::Value& parameter);
// OpenAPI 3 path parameters: simple, label, matrix.
[[nodiscard]] std::expected<PathStyle, SpecError> read_path_style(const json::Value& parameter);
// OpenAPI 3 query parameters: form, spaceDelimited, pipeDelimited, deepObject.
[[nodiscard]] std::expected<ParsingStyle, SpecError> read_query_style(const json::Value& parameter);

// A "style" word of a query parameter or of a form body's "encoding".
[[nodiscard]] std::expected<ParsingStyle, SpecError> parse_style_word(std::string_view text);

// The coercion word of each property of a form body, from the media type's "encoding".
PropertyCoercions build_property_coercions(const json::Value& schema, const json::Value* encoding);

// The schema keywords a Swagger 2.0 parameter may carry, in copying order. The formData list
// leaves out "type" (the builder adds it after hydration) and keeps "collectionFormat".
inline constexpr std::string_view kSwagger2ParameterSchemaKeywords[] = {
    "type",      "format",           "items",       "maximum",   "exclusiveMaximum",
    "minimum",   "exclusiveMinimum", "maxLength",   "minLength", "pattern",
    "maxItems",  "minItems",         "uniqueItems", "enum",      "multipleOf",
    "x-nullable"};
inline constexpr std::string_view kSwagger2FormDataSchemaKeywords[] = {
    "format",           "items",   "collectionFormat", "maximum",
    "exclusiveMaximum", "minimum", "exclusiveMinimum", "maxLength",
    "minLength",        "pattern", "maxItems",         "minItems",
    "uniqueItems",      "enum",    "multipleOf",       "x-nullable"};

// An object holding a copy of each listed member the parameter object has, made
// self-contained against `root`.
[[nodiscard]] std::expected<json::Value, HydrateError> build_swagger2_parameter_schema(
    const json::Value& parameter, std::span<const std::string_view> keywords,
    const json::Value& root);

}  // namespace palomint::openapi
