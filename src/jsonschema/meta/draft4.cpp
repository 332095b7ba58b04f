// The draft-04 meta-schema as checks. "enum" need only be an array; "$ref" and the names
// of "patternProperties" are not tested; "pattern" must be a "regex".
#include <array>

#include "jsonschema/meta/checks.h"
#include "jsonschema/meta/classic_checks.h"
#include "jsonschema/type_keywords.h"

namespace palomint::jsonschema {

namespace {

using meta::Rule;
using meta::Test;
namespace rules = meta::rules;

// In byte order of the names.
constexpr std::array<Rule, 32> kRules = {{
    {"$schema", Test::String, "/properties/$schema/type"},
    {"additionalItems", Test::BooleanOrSchema, "/properties/additionalItems/anyOf",
     "/properties/additionalItems/anyOf/0/type"},
    {"additionalProperties", Test::BooleanOrSchema, "/properties/additionalProperties/anyOf",
     "/properties/additionalProperties/anyOf/0/type"},
    rules::kAllOf,
    rules::kAnyOf,
    rules::kDefinitions,
    rules::kDependencies,
    rules::kDescription,
    rules::kEnum,
    {"exclusiveMaximum", Test::Boolean, "/properties/exclusiveMaximum/type"},
    {"exclusiveMinimum", Test::Boolean, "/properties/exclusiveMinimum/type"},
    rules::kFormat,
    {"id", Test::String, "/properties/id/type"},
    rules::kItems,
    rules::kMaxItems,
    rules::kMaxLength,
    rules::kMaxProperties,
    rules::kMaximum,
    rules::kMinItems,
    rules::kMinLength,
    rules::kMinProperties,
    rules::kMinimum,
    rules::kMultipleOf,
    rules::kNot,
    rules::kOneOf,
    rules::kPattern,
    {"patternProperties", Test::PatternProperties, "/properties/patternProperties/type"},
    rules::kProperties,
    rules::kRequired,
    rules::kTitle,
    rules::kType,
    rules::kUniqueItems,
}};
// The lookup table behind find_rule. A member name with no rule gets a null pointer from find.
constexpr MetaRuleTable kTable(kRules);

// The draft-04 policy type that the shared root checks read. Its constants and static functions
// supply the parts where the drafts differ.
struct Draft4 {
  // In draft-04 a bare true or false is not a schema, and string arrays such as required need at
  // least one item. Drafts 6 and 7 set both of these the other way.
  static constexpr bool kBooleanSchemas = false;
  static constexpr bool kStringArrayMinItems = true;
  // Integer members report against draft-04's positiveInteger definition.
  static constexpr const meta::DefinitionPaths& kPaths = meta::kDefinitionsPaths;
  static constexpr std::string_view kIntegerTypePath = "/definitions/positiveInteger/type";
  static constexpr std::string_view kIntegerMinimumPath = "/definitions/positiveInteger/minimum";

  // Integers are judged on the number's text by the draft-04 rule, not by the
  // json::number_text_is_integer that drafts 6 and 7 use.
  static bool is_integer(std::string_view text) { return number_text_is_integer_draft4(text); }
  static const Rule* find_rule(std::string_view name) { return kTable.find(name); }
  // URI formats are not asserted in draft-04, so every string passes.
  static bool is_uri(std::string_view) { return true; }
  static bool is_uri_reference(std::string_view) { return true; }
  static const json::Value& simple_types() { return meta_draft4_simple_types(); }

  // The meta-schema's own "dependencies": an exclusive bound needs its plain bound.
  template <typename Sink>
  static bool prelude(const json::Value& object, const LazyLocation& location, Sink& sink) {
    // Passes when member is absent or missing is present. Otherwise it reports a Required error
    // naming missing at path, and the sink's answer decides whether checking goes on. For example,
    // {"exclusiveMaximum": true} with no maximum fails at /dependencies/exclusiveMaximum, with
    // maximum as the required member.
    auto needs = [&](std::string_view path, std::string_view member, std::string_view missing) {
      if (object.find(member) == nullptr || object.find(missing) != nullptr) return true;
      return sink.fail(
          [&] { return meta_dependency_error(path, location.to_location(), object, missing); });
    };
    // The && stops after any failure that the sink does not continue past. A sink that stops at
    // the first error therefore sees at most one of the two.
    return needs("/dependencies/exclusiveMaximum", "exclusiveMaximum", "maximum") &&
           needs("/dependencies/exclusiveMinimum", "exclusiveMinimum", "minimum");
  }
};

}  // namespace

// Draft-04 shares the one list of seven simple type names.
const json::Value& meta_draft4_simple_types() {
  return meta_simple_types();
}

bool meta_draft4_root_is_valid(const json::Value& value) {
  return meta::root_is_valid<Draft4>(value);
}

BoxedValidationError meta_draft4_root_validate(const json::Value& value,
                                               const LazyLocation& location) {
  return meta::root_validate<Draft4>(value, location);
}

void meta_draft4_root_iter_errors(const json::Value& value, const LazyLocation& location,
                                  MetaErrorList& errors) {
  meta::root_iter_errors<Draft4>(value, location, errors);
}

// Checks a whole schema from the document root, starting with an empty location.
BoxedValidationError check_meta_schema_draft4(const json::Value& schema) {
  return meta_draft4_root_validate(schema, LazyLocation());
}

}  // namespace palomint::jsonschema
