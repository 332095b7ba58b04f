// "patternProperties": the members whose names match a pattern are validated against the
// pattern's subschema; and "propertyNames", which validates the names themselves.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "jsonschema/error.h"
#include "jsonschema/keyword.h"
#include "jsonschema/location.h"
#include "jsonschema/name_matcher.h"
#include "jsonschema/node.h"
#include "jsonschema/output.h"

namespace palomint::jsonschema {

template <typename Matcher>
struct PatternEntry {
  Matcher matcher;
  SchemaNode node;
};

// One class over how names are matched. A single pattern stands at its subschema's
// location, several at the keyword's; the events follow the same rule either way.
template <typename Matcher>
class PatternPropertiesValidator final
    : public CompositeKeywordValidator<PatternPropertiesValidator<Matcher>,
                                       std::vector<PatternEntry<Matcher>>, Applies::Objects> {
 public:
  using Entry = PatternEntry<Matcher>;
  using PatternPropertiesValidator::CompositeKeywordValidator::CompositeKeywordValidator;

 private:
  friend class KeywordValidator<PatternPropertiesValidator, Applies::Objects>;

  PALOMINT_KEYWORD_OPERATIONS;

  // Calls visit(entry, member) for every match, pattern by pattern, and fail(member,
  // error) for a name the engine gave up on; each returns whether to go on.
  template <typename Visit, typename Fail>
  bool for_each_match(const json::Value& object, Visit&& visit, Fail&& fail) const;
};

// The single and several pattern forms are the same class; the names stay for readers.
using PatternPropertiesLiteralValidator = PatternPropertiesValidator<LiteralNameMatcher>;
using SinglePatternPropertiesLiteralValidator = PatternPropertiesLiteralValidator;
using PatternPropertiesRegexValidator = PatternPropertiesValidator<AutomatonNameMatcher>;
using SinglePatternPropertiesRegexValidator = PatternPropertiesRegexValidator;
using PatternPropertiesBacktrackingValidator = PatternPropertiesValidator<BacktrackingNameMatcher>;
using SinglePatternPropertiesBacktrackingValidator = PatternPropertiesBacktrackingValidator;

// "propertyNames" with a subschema: each member name, as a JSON string, at the object's
// location.
class PropertyNamesValidator final
    : public CompositeKeywordValidator<PropertyNamesValidator, SchemaNode, Applies::Objects> {
 public:
  explicit PropertyNamesValidator(SchemaNode node)
      : CompositeKeywordValidator(node, node.location()) {}

 private:
  friend class KeywordValidator<PropertyNamesValidator, Applies::Objects>;

  PALOMINT_KEYWORD_OPERATIONS;
};

// "propertyNames": false admits only objects without members.
class PropertyNamesFalseValidator final : public LeafKeywordValidator<PropertyNamesFalseValidator> {
 public:
  using LeafKeywordValidator::LeafKeywordValidator;

  bool holds(const json::Value& instance) const noexcept {
    return !instance.is_object() || instance.empty();
  }
  ValidationErrorKind error_kind(const json::Value&) const {
    return ValidationErrorKind::FalseSchema{};
  }
  bool applies_to_type(const json::Value& instance) const noexcept override {
    return instance.is_object();
  }
};

// The member names as a JSON array of strings, in order, repeats kept.
json::Value property_names_annotation(std::span<const std::string_view> names);

[[nodiscard]] CompileResult compile_pattern_properties(const CompileContext& context,
                                                       const json::Value& parent,
                                                       const json::Value& value);
[[nodiscard]] CompileResult compile_property_names(const CompileContext& context,
                                                   const json::Value& parent,
                                                   const json::Value& value);

}  // namespace palomint::jsonschema
