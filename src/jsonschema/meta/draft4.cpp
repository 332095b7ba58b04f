// The draft-04 meta-schema as checks. "enum" need only be an array; "$ref" and the names
// of "patternProperties" are not tested; "pattern" must be a "regex".
#include <array>

#include "jsonschema/meta/checks.h"
#include "jsonschema/meta/classic_checks.h"
#include "jsonschema/type_keywords.h"

namespace palomint::jsonschema {

namespace {

using meta::Format;
using meta::Rule;
using meta::Test;

// In byte order of the names.
constexpr std::array<Rule, 32> kRules = {{
    {"$schema", Test::String, "/properties/$schema/type"},
    {"additionalItems", Test::BooleanOrSchema, "/properties/additionalItems/anyOf",
     "/properties/additionalItems/anyOf/0/type"},
    {"additionalProperties", Test::BooleanOrSchema, "/properties/additionalProperties/anyOf",
     "/properties/additionalProperties/anyOf/0/type"},
    {"allOf", Test::SchemaArray, {}},
    {"anyOf", Test::SchemaArray, {}},
    {"definitions", Test::Schemas, "/properties/definitions/type"},
    {"dependencies", Test::Dependencies, "/properties/dependencies/type",
     "/properties/dependencies/additionalProperties/anyOf"},
    {"description", Test::String, "/properties/description/type"},
    {"enum", Test::Array, "/properties/enum/type"},
    {"exclusiveMaximum", Test::Boolean, "/properties/exclusiveMaximum/type"},
    {"exclusiveMinimum", Test::Boolean, "/properties/exclusiveMinimum/type"},
    {"format", Test::String, "/properties/format/type"},
    {"id", Test::String, "/properties/id/type"},
    {"items", Test::Items, "/properties/items/anyOf"},
    {"maxItems", Test::Integer, {}},
    {"maxLength", Test::Integer, {}},
    {"maxProperties", Test::Integer, {}},
    {"maximum", Test::Number, "/properties/maximum/type"},
    {"minItems", Test::Integer, {}},
    {"minLength", Test::Integer, {}},
    {"minProperties", Test::Integer, {}},
    {"minimum", Test::Number, "/properties/minimum/type"},
    {"multipleOf", Test::MultipleOf, "/properties/multipleOf/type"},
    {"not", Test::Schema, {}},
    {"oneOf", Test::SchemaArray, {}},
    {"pattern", Test::StringFormat, "/properties/pattern/type", "/properties/pattern/format",
     Format::Regex},
    {"patternProperties", Test::PatternProperties, "/properties/patternProperties/type"},
    {"properties", Test::Schemas, "/properties/properties/type"},
    {"required", Test::StringArray, {}},
    {"title", Test::String, "/properties/title/type"},
    {"type", Test::Type, "/properties/type/anyOf"},
    {"uniqueItems", Test::Boolean, "/properties/uniqueItems/type"},
}};
constexpr MetaRuleTable kTable(kRules);

struct Draft4 {
  static constexpr bool kBooleanSchemas = false;
  static constexpr bool kStringArrayMinItems = true;
  static constexpr std::string_view kIntegerTypePath = "/definitions/positiveInteger/type";
  static constexpr std::string_view kIntegerMinimumPath = "/definitions/positiveInteger/minimum";

  static bool is_integer(std::string_view text) { return number_text_is_integer_draft4(text); }
  static const Rule* find_rule(std::string_view name) { return kTable.find(name); }
  static bool is_uri(std::string_view) { return true; }
  static bool is_uri_reference(std::string_view) { return true; }
  static const json::Value& simple_types() { return meta_draft4_simple_types(); }

  // The meta-schema's own "dependencies": an exclusive bound needs its plain bound.
  template <typename Sink>
  static bool prelude(const json::Value& object, const LazyLocation& location, Sink& sink) {
    auto needs = [&](std::string_view path, std::string_view member, std::string_view missing) {
      if (object.find(member) == nullptr || object.find(missing) != nullptr) return true;
      return sink.fail(
          [&] { return meta_dependency_error(path, location.to_location(), object, missing); });
    };
    return needs("/dependencies/exclusiveMaximum", "exclusiveMaximum", "maximum") &&
           needs("/dependencies/exclusiveMinimum", "exclusiveMinimum", "minimum");
  }
};

}  // namespace

const json::Value& meta_draft4_simple_types() {
  static const json::Value types = meta_simple_types_from(kMetaSimpleTypesText);
  return types;
}

bool meta_draft4_root_is_valid(const json::Value& value) {
  MetaIsValid sink;
  return meta::check_root<Draft4>(value, LazyLocation(), sink);
}

BoxedValidationError meta_draft4_root_validate(const json::Value& value,
                                               const LazyLocation& location) {
  MetaFirstError sink;
  meta::check_root<Draft4>(value, location, sink);
  return std::move(sink.error);
}

void meta_draft4_root_iter_errors(const json::Value& value, const LazyLocation& location,
                                  MetaErrorList& errors) {
  MetaAllErrors sink(errors);
  meta::check_root<Draft4>(value, location, sink);
}

BoxedValidationError check_meta_schema_draft4(const json::Value& schema) {
  return meta_draft4_root_validate(schema, LazyLocation());
}

}  // namespace palomint::jsonschema
