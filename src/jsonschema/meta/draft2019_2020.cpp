// The draft 2019-09 and 2020-12 meta-schemas as checks: their vocabulary tables, their
// scopes and their root members. The validation, meta-data, format and content vocabularies
// read the same in both drafts and are one table each. Formats are not asserted here, and
// "pattern" is not compiled.
#include <array>

#include "jsonschema/meta/checks.h"
#include "jsonschema/meta/vocabulary_checks.h"

namespace palomint::jsonschema {

namespace {

using meta::VocabularyRule;
using T = meta::VocabularyTest;

// Rules that both core tables share word for word. Each rule gives a member name, the test its
// value must pass and the meta-schema paths that go with that test. kVocabulary carries a second
// path, the one under additionalProperties, beside the object's own type path.
constexpr VocabularyRule kComment{"$comment", T::String, "/properties/$comment/type"};
constexpr VocabularyRule kDefs{"$defs", T::SchemaMap, "/properties/$defs/type"};
constexpr VocabularyRule kVocabulary{"$vocabulary", T::BooleanMap, "/properties/$vocabulary/type",
                                     "/properties/$vocabulary/additionalProperties/type"};

// The 2019-09 core vocabulary, with all its paths inside the meta-schema's own properties. Here
// $recursiveAnchor is a plain boolean, unlike the anchor string that kRoot202012 checks under the
// same name.
constexpr std::array<VocabularyRule, 9> kCore201909 = {{
    {"$anchor", T::AnchorString, "/properties/$anchor/type", "/properties/$anchor/pattern"},
    kComment,
    kDefs,
    {"$id", T::Identifier, "/properties/$id/type", "/properties/$id/pattern"},
    {"$recursiveAnchor", T::Boolean, "/properties/$recursiveAnchor/type"},
    {"$recursiveRef", T::String, "/properties/$recursiveRef/type"},
    {"$ref", T::String, "/properties/$ref/type"},
    {"$schema", T::String, "/properties/$schema/type"},
    kVocabulary,
}};

// 2020-12 keeps its string shapes in $defs, so $dynamicRef, $id and $ref all report against this
// one type path. $id still keeps its own pattern path under properties.
constexpr std::string_view kUriReferenceStringType = "/$defs/uriReferenceString/type";
// In 2020-12, $anchor and $dynamicAnchor both take their type and pattern paths from the shared
// anchorString definition.
constexpr VocabularyRule kAnchorString202012{"$anchor", T::AnchorString, "/$defs/anchorString/type",
                                             "/$defs/anchorString/pattern"};

// The same nine slots as the 2019-09 core, with $dynamicAnchor and $dynamicRef in place of
// $recursiveAnchor and $recursiveRef. For 2020-12 the recursive pair is checked at the root
// instead, through kRoot202012.
constexpr std::array<VocabularyRule, 9> kCore202012 = {{
    kAnchorString202012,
    kComment,
    kDefs,
    {"$dynamicAnchor", T::AnchorString, "/$defs/anchorString/type", "/$defs/anchorString/pattern"},
    {"$dynamicRef", T::String, kUriReferenceStringType},
    {"$id", T::Identifier, kUriReferenceStringType, "/properties/$id/pattern"},
    {"$ref", T::String, kUriReferenceStringType},
    {"$schema", T::String, "/$defs/uriString/type"},
    kVocabulary,
}};

// Concatenates two rule arrays at compile time into an array of size A + B, with a's rules first
// and then b's. For example, 13 shared applicator rules plus 2 item rules give 15, and adding the
// 2 unevaluated rules gives 17.
template <std::size_t A, std::size_t B>
constexpr std::array<VocabularyRule, A + B> joined(const std::array<VocabularyRule, A>& a,
                                                   const std::array<VocabularyRule, B>& b) {
  // Value-initialised so that the array can be used in a constant expression. The two loops
  // together overwrite every one of the A + B slots, so no default rule is left behind.
  std::array<VocabularyRule, A + B> rules{};
  for (std::size_t i = 0; i < A; ++i) rules[i] = a[i];
  for (std::size_t i = 0; i < B; ++i) rules[A + i] = b[i];
  return rules;
}

// The applicator members both drafts state alike; a table's order does not matter, members
// are met in the checked schema's order.
constexpr std::array<VocabularyRule, 13> kApplicatorShared = {{
    {"additionalProperties", T::Schema},
    {"allOf", T::SchemaArray},
    {"anyOf", T::SchemaArray},
    {"contains", T::Schema},
    {"dependentSchemas", T::SchemaMap, "/properties/dependentSchemas/type"},
    {"else", T::Schema},
    {"if", T::Schema},
    {"not", T::Schema},
    {"oneOf", T::SchemaArray},
    {"patternProperties", T::SchemaMap, "/properties/patternProperties/type"},
    {"properties", T::SchemaMap, "/properties/properties/type"},
    {"propertyNames", T::Schema},
    {"then", T::Schema},
}};

// A vocabulary of its own in 2020-12, part of the applicator in 2019-09.
constexpr std::array<VocabularyRule, 2> kUnevaluated = {{
    {"unevaluatedItems", T::Schema},
    {"unevaluatedProperties", T::Schema},
}};

// In 2019-09, items is either a single schema or an array of schemas, and a failure is reported
// against the anyOf that states both shapes.
constexpr std::array<VocabularyRule, 2> kItems201909 = {{
    {"additionalItems", T::Schema},
    {"items", T::SchemaOrSchemaArray, "/properties/items/anyOf"},
}};
// The 2019-09 applicator holds 17 rules: the 13 shared ones, its 2 item rules and the 2
// unevaluated rules. There is no separate unevaluated table for this draft.
constexpr auto kApplicator201909 = joined(joined(kApplicatorShared, kItems201909), kUnevaluated);

constexpr std::array<VocabularyRule, 2> kItems202012 = {{
    {"items", T::Schema},
    {"prefixItems", T::SchemaArray},
}};
// The 2020-12 applicator holds only the 13 shared rules and the 2 item rules, 15 in all.
// unevaluatedItems and unevaluatedProperties are checked through kUnevaluated202012Table instead.
constexpr auto kApplicator202012 = joined(kApplicatorShared, kItems202012);

// "const" asserts nothing and is left out.
constexpr std::array<VocabularyRule, 19> kValidation = {{
    {"dependentRequired", T::DependentRequired, "/properties/dependentRequired/type"},
    {"enum", T::Array, "/properties/enum/type"},
    {"exclusiveMaximum", T::Number, "/properties/exclusiveMaximum/type"},
    {"exclusiveMinimum", T::Number, "/properties/exclusiveMinimum/type"},
    {"maxContains", T::Integer},
    {"maxItems", T::Integer},
    {"maxLength", T::Integer},
    {"maxProperties", T::Integer},
    {"maximum", T::Number, "/properties/maximum/type"},
    {"minContains", T::Integer},
    {"minItems", T::Integer},
    {"minLength", T::Integer},
    {"minProperties", T::Integer},
    {"minimum", T::Number, "/properties/minimum/type"},
    {"multipleOf", T::MultipleOf, "/properties/multipleOf/type"},
    {"pattern", T::String, "/properties/pattern/type"},
    {"required", T::StringArray},
    {"type", T::Type, "/properties/type/anyOf"},
    {"uniqueItems", T::Boolean, "/properties/uniqueItems/type"},
}};

// "default" asserts nothing and is left out.
constexpr std::array<VocabularyRule, 6> kMetaData = {{
    {"deprecated", T::Boolean, "/properties/deprecated/type"},
    {"description", T::String, "/properties/description/type"},
    {"examples", T::Array, "/properties/examples/type"},
    {"readOnly", T::Boolean, "/properties/readOnly/type"},
    {"title", T::String, "/properties/title/type"},
    {"writeOnly", T::Boolean, "/properties/writeOnly/type"},
}};

// Only the string type of format is checked here.
constexpr std::array<VocabularyRule, 1> kFormat = {{
    {"format", T::String, "/properties/format/type"},
}};

// contentSchema is checked as a schema, while the other two content members are checked only as
// strings.
constexpr std::array<VocabularyRule, 3> kContent = {{
    {"contentEncoding", T::String, "/properties/contentEncoding/type"},
    {"contentMediaType", T::String, "/properties/contentMediaType/type"},
    {"contentSchema", T::Schema},
}};

// Members from earlier drafts that appear only in the root tables. definitions is checked as a map
// of schemas, and dependencies against its own type and against the anyOf stated for each entry.
constexpr VocabularyRule kDefinitions{"definitions", T::SchemaMap, "/properties/definitions/type"};
constexpr VocabularyRule kDependencies{"dependencies", T::Dependencies,
                                       "/properties/dependencies/type",
                                       "/properties/dependencies/additionalProperties/anyOf"};

// The 2019-09 root adds only these two members beyond the vocabulary tables.
constexpr std::array<VocabularyRule, 2> kRoot201909 = {{kDefinitions, kDependencies}};
// The 2020-12 root also checks the 2019-09 recursive pair. $recursiveAnchor is checked against the
// anchor string definition and $recursiveRef as a URI reference string, so a schema that uses
// those members is still checked under 2020-12.
constexpr std::array<VocabularyRule, 4> kRoot202012 = {{
    {"$recursiveAnchor", T::AnchorString, "/$defs/anchorString/type",
     "/$defs/anchorString/pattern"},
    {"$recursiveRef", T::String, kUriReferenceStringType},
    kDefinitions,
    kDependencies,
}};

// Each rule array is wrapped as a lookup table. They are namespace-scope constexpr objects because
// the Vocabulary alias takes a table by reference as a template argument. The validation,
// meta-data, format and content tables serve both drafts.
constexpr MetaRuleTable kCore201909Table(kCore201909);
constexpr MetaRuleTable kCore202012Table(kCore202012);
constexpr MetaRuleTable kApplicator201909Table(kApplicator201909);
constexpr MetaRuleTable kApplicator202012Table(kApplicator202012);
constexpr MetaRuleTable kUnevaluated202012Table(kUnevaluated);
constexpr MetaRuleTable kValidationTable(kValidation);
constexpr MetaRuleTable kMetaDataTable(kMetaData);
constexpr MetaRuleTable kFormatTable(kFormat);
constexpr MetaRuleTable kContentTable(kContent);
constexpr MetaRuleTable kRoot201909Table(kRoot201909);
constexpr MetaRuleTable kRoot202012Table(kRoot202012);

// The 2019-09 draft as a type. It names itself to VocabularyDraft, uses the recursive scope, and
// gives its root table first, then its six vocabulary tables. Draft202012 lists seven, because its
// unevaluated table stands on its own.
struct Draft201909
    : meta::VocabularyDraft<Draft201909, meta::RecursiveScope, kRoot201909Table, kCore201909Table,
                            kApplicator201909Table, kValidationTable, kMetaDataTable, kFormatTable,
                            kContentTable> {
  // The anchor rule written as a pattern. matches_anchor passes matches_anchor_pattern two
  // character sets that match this pattern's extras: none for the first character, and '.', ':'
  // and '_' for the rest.
  static constexpr std::string_view kAnchorPattern = "^[A-Za-z][-A-Za-z0-9.:_]*$";
  static bool matches_anchor(std::string_view text) {
    return meta::matches_anchor_pattern(text, "", ".:_");
  }
};

struct Draft202012
    : meta::VocabularyDraft<Draft202012, meta::DynamicScope, kRoot202012Table, kCore202012Table,
                            kApplicator202012Table, kUnevaluated202012Table, kValidationTable,
                            kMetaDataTable, kFormatTable, kContentTable> {
  // Unlike 2019-09, this pattern lets an anchor start with '_' and drops ':' after the first
  // character. The two sets passed below follow that.
  static constexpr std::string_view kAnchorPattern = "^[A-Za-z_][-A-Za-z0-9._]*$";
  static bool matches_anchor(std::string_view text) {
    return meta::matches_anchor_pattern(text, "_", "._");
  }
};

// Short names for the root check and for the check of one vocabulary table under a draft. Table
// must be one of the constexpr tables above.
template <typename D>
using Root = meta::RootCheck<D>;
template <typename D, const auto& Table>
using Vocabulary = meta::VocabularyCheck<D, Table>;

}  // namespace

// Each check in its three modes, named by draft, meta-schema and mode.
#define PALOMINT_META_CHECK_MODES(prefix, ...)                                                     \
  bool prefix##_is_valid(const json::Value& value) {                                               \
    return meta::resource_is_valid<__VA_ARGS__>(value);                                            \
  }                                                                                                \
  BoxedValidationError prefix##_validate(const json::Value& value, const LazyLocation& location) { \
    return meta::resource_validate<__VA_ARGS__>(value, location);                                  \
  }                                                                                                \
  void prefix##_iter_errors(const json::Value& value, const LazyLocation& location,                \
                            MetaErrorList& errors) {                                               \
    meta::resource_iter_errors<__VA_ARGS__>(value, location, errors);                              \
  }

// Each invocation defines three functions for one check: prefix_is_valid gives a yes or no answer,
// prefix_validate returns a BoxedValidationError, and prefix_iter_errors appends to a
// MetaErrorList. The check type is passed through __VA_ARGS__ because Vocabulary<...> contains a
// comma that would otherwise split it into two macro arguments. The 2020-12 format check is named
// format_annotation.
PALOMINT_META_CHECK_MODES(meta_draft201909_root, Root<Draft201909>)
PALOMINT_META_CHECK_MODES(meta_draft201909_core, Vocabulary<Draft201909, kCore201909Table>)
PALOMINT_META_CHECK_MODES(meta_draft201909_applicator,
                          Vocabulary<Draft201909, kApplicator201909Table>)
PALOMINT_META_CHECK_MODES(meta_draft201909_validation, Vocabulary<Draft201909, kValidationTable>)
PALOMINT_META_CHECK_MODES(meta_draft201909_meta_data, Vocabulary<Draft201909, kMetaDataTable>)
PALOMINT_META_CHECK_MODES(meta_draft201909_format, Vocabulary<Draft201909, kFormatTable>)
PALOMINT_META_CHECK_MODES(meta_draft201909_content, Vocabulary<Draft201909, kContentTable>)

PALOMINT_META_CHECK_MODES(meta_draft202012_root, Root<Draft202012>)
PALOMINT_META_CHECK_MODES(meta_draft202012_core, Vocabulary<Draft202012, kCore202012Table>)
PALOMINT_META_CHECK_MODES(meta_draft202012_applicator,
                          Vocabulary<Draft202012, kApplicator202012Table>)
PALOMINT_META_CHECK_MODES(meta_draft202012_unevaluated,
                          Vocabulary<Draft202012, kUnevaluated202012Table>)
PALOMINT_META_CHECK_MODES(meta_draft202012_validation, Vocabulary<Draft202012, kValidationTable>)
PALOMINT_META_CHECK_MODES(meta_draft202012_meta_data, Vocabulary<Draft202012, kMetaDataTable>)
PALOMINT_META_CHECK_MODES(meta_draft202012_format_annotation, Vocabulary<Draft202012, kFormatTable>)
PALOMINT_META_CHECK_MODES(meta_draft202012_content, Vocabulary<Draft202012, kContentTable>)

#undef PALOMINT_META_CHECK_MODES

BoxedValidationError check_meta_schema_draft201909(const json::Value& schema) {
  // Checks a whole schema as 2019-09 through the shared check_entry, parameterised by Draft201909.
  return meta::check_entry<Draft201909>(schema);
}

// Checks a whole schema as 2020-12 the same way, parameterised by Draft202012.
BoxedValidationError check_meta_schema_draft202012(const json::Value& schema) {
  return meta::check_entry<Draft202012>(schema);
}

}  // namespace palomint::jsonschema
