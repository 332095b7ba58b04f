// Declared request inputs of an operation: the small code tables, the word that says how a
// raw text value is read as JSON, and the Parameter record that carries one input's schema,
// validator and keyword inventory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/hash_tables.h"
#include "json/text_map.h"
#include "json/value.h"
#include "jsonschema/types.h"
#include "openapi/model/content_keys.h"
#include "openapi/model/vocabulary.h"
#include "openapi/schema/compiled_schema.h"
#include "openapi/schema/keyword_map.h"

namespace palomint::openapi {

// Swagger 2.0 "collectionFormat".
enum class CollectionFormat : std::uint8_t { csv = 0, ssv = 1, tsv = 2, pipes = 3, multi = 4 };

// OpenAPI 3 "style" of a path parameter.
enum class PathStyle : std::uint8_t { simple = 0, label = 1, matrix = 2 };

// How a raw text becomes a typed value: whether a string reading wins, the serialization of
// the value (meaningful per property of a form body), and the JSON types the schema admits.
struct ParameterCoercion {
  std::uint8_t string_wins = 0;
  std::uint8_t explode = 1;
  ParsingStyle style = ParsingStyle::form;
  jsonschema::JsonTypeSet types;

  bool operator==(const ParameterCoercion&) const = default;
};

// Coercion word of each property of a form-encoded or multipart body, by property name.
using PropertyCoercions = FlatHashMap<std::string, ParameterCoercion>;

// The document family that built a parameter. One serialization byte means different things
// in the two, so readers look at the dialect before the location.
enum class ParameterDialect : std::uint8_t { openapi3 = 0, swagger2 = 1 };

// How a parameter described by "content" reads its value: parsed as JSON when its one media
// type is JSON-like, else counted and never traced; `none` for a parameter with a "schema".
enum class ContentReading : std::uint8_t { none = 0, json = 1, untraced = 2 };

// What a path, query, header, cookie or form parameter adds to the common fields.
struct PlainParameterFields {
  ParameterCoercion coercion;
  // The explode flag (openapi3, 0 or 1) or the CollectionFormat code (swagger2).
  std::uint8_t serialization = 0;
  // PathStyle of an openapi3 path parameter, ParsingStyle of an openapi3 query parameter;
  // unset everywhere else.
  std::optional<std::uint8_t> style;
  ContentReading content = ContentReading::none;
};

// What a body parameter (a Swagger 2.0 body, or one media type of an OpenAPI 3 request body)
// adds to the common fields.
struct BodyParameterFields {
  std::string media_type{};
  PropertyCoercions property_coercions{};
  XmlHints xml_hints{};
  // Of a range: its schema with its "xml" members, until the first XML body under it builds
  // `xml_hints` from it; null once built, and for every other media type.
  json::Value xml_source{};
  // Properties the media type's "encoding" object names.
  json::TextSet encoded_properties{};
  // Of an OpenAPI 3 request body: the keys of its "content", shared by all its media types,
  // and the position of this one's among them. A request goes to the one key it selects.
  // Without them (a body built alone) the body's own key is the only one.
  std::shared_ptr<const ContentKeys> content_keys{};
  std::uint32_t key_index = 0;
};

struct Parameter {
  ParameterDialect dialect = ParameterDialect::openapi3;
  ParameterLocation location = ParameterLocation::path;
  // Declared, but its schema is not traced (the operation names why): it has no keyword and
  // no validator, counts its hits, and never reads covered. Beside the codes, in the first
  // bytes a walk over the parameters reads.
  bool left_out = false;
  // The "name" member as written; empty for an openapi3 body, which has no name of its own.
  std::string name;
  // Keyword coverage of the schema; recording updates the three together.
  std::uint64_t hits = 0;
  double completed_at = 0.0;  // when `keywords` became complete; 0 until then
  KeywordMap keywords;
  // Hydrated and prepared for its validator.
  json::Value schema;
  std::shared_ptr<const CompiledSchema> validator;
  // Body parameters hold BodyParameterFields, every other location PlainParameterFields.
  std::variant<PlainParameterFields, BodyParameterFields> fields;

  bool is_body() const noexcept { return std::holds_alternative<BodyParameterFields>(fields); }
  const PlainParameterFields* plain() const noexcept {
    return std::get_if<PlainParameterFields>(&fields);
  }
  PlainParameterFields* plain() noexcept { return std::get_if<PlainParameterFields>(&fields); }
  const BodyParameterFields* body() const noexcept {
    return std::get_if<BodyParameterFields>(&fields);
  }
  BodyParameterFields* body() noexcept { return std::get_if<BodyParameterFields>(&fields); }

  // What identifies the parameter within its operation and names it in reports: the name of
  // a plain parameter, the media type of a body parameter.
  std::string_view label() const noexcept;

  // Serialization settings, present only where the dialect and location give them a meaning.
  std::optional<bool> explode() const noexcept;
  std::optional<CollectionFormat> collection_format() const noexcept;
  std::optional<PathStyle> path_style() const noexcept;
  std::optional<ParsingStyle> query_style() const noexcept;
};

// A parameter whose schema is traced, with every common field set.
inline Parameter traced_parameter(ParameterDialect dialect, ParameterLocation location,
                                  std::string name, KeywordMap keywords, json::Value schema,
                                  std::shared_ptr<const CompiledSchema> validator,
                                  std::variant<PlainParameterFields, BodyParameterFields> fields) {
  Parameter parameter;
  parameter.dialect = dialect;
  parameter.location = location;
  parameter.name = std::move(name);
  parameter.keywords = std::move(keywords);
  parameter.schema = std::move(schema);
  parameter.validator = std::move(validator);
  parameter.fields = std::move(fields);
  return parameter;
}

}  // namespace palomint::openapi
