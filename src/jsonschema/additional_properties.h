// "additionalProperties" in its twenty forms. When its value is false or a schema it also
// checks the sibling "properties" and "patternProperties" (and a one-name "required" beside
// false and "properties"), which then build nothing, and reports their trace events member
// by member at its own place in the node's order.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "json/text_map.h"
#include "json/value.h"
#include "jsonschema/error.h"
#include "jsonschema/keyword.h"
#include "jsonschema/location.h"
#include "jsonschema/name_matcher.h"
#include "jsonschema/node.h"
#include "jsonschema/object_keywords.h"
#include "jsonschema/output.h"
#include "jsonschema/pattern_properties.h"
#include "referencing/uri.h"

namespace palomint::jsonschema {

// A property-name pattern of one engine family: a literal class, else the family's engine.
template <typename RegexMatcher>
using PropertyPattern = NameMatcherOf<LiteralNameMatcher, RegexMatcher>;

using AutomatonPropertyPattern = PropertyPattern<AutomatonNameMatcher>;
using BacktrackingPropertyPattern = PropertyPattern<BacktrackingNameMatcher>;

// The axes of the family.
enum class ExtraMembers : std::uint8_t { Rejected, Checked };  // false, or a schema
enum class DeclaredNames : std::uint8_t { None, List, Map };
enum class NamePatterns : std::uint8_t { None, Automaton, Backtracking };

template <NamePatterns Patterns>
using PropertyPatternOf = std::conditional_t<Patterns == NamePatterns::Backtracking,
                                             BacktrackingPropertyPattern, AutomatonPropertyPattern>;

// What a variant holds; the fields its axes do not use stay empty.
template <NamePatterns Patterns>
struct AdditionalPropertiesParts {
  std::optional<SchemaNode> additional;   // ExtraMembers::Checked
  std::vector<PropertyEntry> properties;  // in name order
  Location properties_location;
  std::vector<PatternEntry<PropertyPatternOf<Patterns>>> patterns;  // in pattern order
  Location patterns_location;
  // Per declared property, the ascending indices of the patterns matching its name; none
  // when an engine gave up on it at compile time, so the patterns run on it when validating.
  std::vector<std::optional<std::vector<std::uint32_t>>> prematched;
  std::optional<referencing::SharedUri> base_uri;  // the patterns-only annotation child
  std::optional<RequiredName> required;            // the fused one-name "required"
  Location required_location;
};

template <ExtraMembers Extra, DeclaredNames Declared, NamePatterns Patterns, bool FusedRequired>
class AdditionalPropertiesValidator final
    : public KeywordValidator<
          AdditionalPropertiesValidator<Extra, Declared, Patterns, FusedRequired>,
          Applies::Objects> {
 public:
  using Parts = AdditionalPropertiesParts<Patterns>;
  using Pattern = PropertyPatternOf<Patterns>;
  using Entry = PatternEntry<Pattern>;

  AdditionalPropertiesValidator(Parts parts, Location location);

  const Parts& parts() const noexcept { return parts_; }

 private:
  friend class KeywordValidator<AdditionalPropertiesValidator, Applies::Objects>;

  PALOMINT_KEYWORD_OPERATIONS;

  static constexpr bool kBareFalse = Extra == ExtraMembers::Rejected &&
                                     Declared == DeclaredNames::None &&
                                     Patterns == NamePatterns::None;

  // Walks the members in name order, classifying each: hooks.declared(member, entry),
  // hooks.pattern(member, entry), hooks.engine_error(member, error), hooks.additional(member),
  // each returning whether to go on. `Prematched` takes declared names' patterns from the
  // compile-time table instead of running the matchers.
  template <bool Prematched, typename Hooks>
  bool walk(const json::Value& object, Hooks& hooks) const;
  // The declared entry of a member name: merged along `cursor`, or by hash when the cursor
  // is kHashed.
  const PropertyEntry* find_declared(std::string_view name, std::size_t& cursor) const;
  static constexpr std::size_t kHashed = static_cast<std::size_t>(-1);

  [[nodiscard]] BoxedValidationError additional_error(std::vector<std::string> names,
                                                      const json::Value& object,
                                                      const LazyLocation& instance_location,
                                                      const RefTracker* tracker) const;
  [[nodiscard]] BoxedValidationError required_error(const json::Value& object,
                                                    const LazyLocation& instance_location,
                                                    const RefTracker* tracker) const;

  struct NoIndex {};
  using Index =
      std::conditional_t<Declared == DeclaredNames::Map, json::TextMap<std::uint32_t>, NoIndex>;

  Parts parts_;
  [[no_unique_address]] Index index_;
};

// The twenty variants by name.
using AdditionalPropertiesFalseValidator =
    AdditionalPropertiesValidator<ExtraMembers::Rejected, DeclaredNames::None, NamePatterns::None,
                                  false>;
using AdditionalPropertiesSchemaValidator =
    AdditionalPropertiesValidator<ExtraMembers::Checked, DeclaredNames::None, NamePatterns::None,
                                  false>;
using AdditionalPropertiesFalsePropertiesListValidator =
    AdditionalPropertiesValidator<ExtraMembers::Rejected, DeclaredNames::List, NamePatterns::None,
                                  false>;
using AdditionalPropertiesFalsePropertiesMapValidator =
    AdditionalPropertiesValidator<ExtraMembers::Rejected, DeclaredNames::Map, NamePatterns::None,
                                  false>;
using AdditionalPropertiesFalsePropertiesListRequiredValidator =
    AdditionalPropertiesValidator<ExtraMembers::Rejected, DeclaredNames::List, NamePatterns::None,
                                  true>;
using AdditionalPropertiesFalsePropertiesMapRequiredValidator =
    AdditionalPropertiesValidator<ExtraMembers::Rejected, DeclaredNames::Map, NamePatterns::None,
                                  true>;
using AdditionalPropertiesSchemaPropertiesListValidator =
    AdditionalPropertiesValidator<ExtraMembers::Checked, DeclaredNames::List, NamePatterns::None,
                                  false>;
using AdditionalPropertiesSchemaPropertiesMapValidator =
    AdditionalPropertiesValidator<ExtraMembers::Checked, DeclaredNames::Map, NamePatterns::None,
                                  false>;
using AdditionalPropertiesFalsePatternsRegexValidator =
    AdditionalPropertiesValidator<ExtraMembers::Rejected, DeclaredNames::None,
                                  NamePatterns::Automaton, false>;
using AdditionalPropertiesFalsePatternsBacktrackingValidator =
    AdditionalPropertiesValidator<ExtraMembers::Rejected, DeclaredNames::None,
                                  NamePatterns::Backtracking, false>;
using AdditionalPropertiesSchemaPatternsRegexValidator =
    AdditionalPropertiesValidator<ExtraMembers::Checked, DeclaredNames::None,
                                  NamePatterns::Automaton, false>;
using AdditionalPropertiesSchemaPatternsBacktrackingValidator =
    AdditionalPropertiesValidator<ExtraMembers::Checked, DeclaredNames::None,
                                  NamePatterns::Backtracking, false>;
using AdditionalPropertiesFalsePropertiesListPatternsRegexValidator =
    AdditionalPropertiesValidator<ExtraMembers::Rejected, DeclaredNames::List,
                                  NamePatterns::Automaton, false>;
using AdditionalPropertiesFalsePropertiesMapPatternsRegexValidator =
    AdditionalPropertiesValidator<ExtraMembers::Rejected, DeclaredNames::Map,
                                  NamePatterns::Automaton, false>;
using AdditionalPropertiesFalsePropertiesListPatternsBacktrackingValidator =
    AdditionalPropertiesValidator<ExtraMembers::Rejected, DeclaredNames::List,
                                  NamePatterns::Backtracking, false>;
using AdditionalPropertiesFalsePropertiesMapPatternsBacktrackingValidator =
    AdditionalPropertiesValidator<ExtraMembers::Rejected, DeclaredNames::Map,
                                  NamePatterns::Backtracking, false>;
using AdditionalPropertiesSchemaPropertiesListPatternsRegexValidator =
    AdditionalPropertiesValidator<ExtraMembers::Checked, DeclaredNames::List,
                                  NamePatterns::Automaton, false>;
using AdditionalPropertiesSchemaPropertiesMapPatternsRegexValidator =
    AdditionalPropertiesValidator<ExtraMembers::Checked, DeclaredNames::Map,
                                  NamePatterns::Automaton, false>;
using AdditionalPropertiesSchemaPropertiesListPatternsBacktrackingValidator =
    AdditionalPropertiesValidator<ExtraMembers::Checked, DeclaredNames::List,
                                  NamePatterns::Backtracking, false>;
using AdditionalPropertiesSchemaPropertiesMapPatternsBacktrackingValidator =
    AdditionalPropertiesValidator<ExtraMembers::Checked, DeclaredNames::Map,
                                  NamePatterns::Backtracking, false>;

[[nodiscard]] CompileResult compile_additional_properties(const CompileContext& context,
                                                          const json::Value& parent,
                                                          const json::Value& value);

}  // namespace palomint::jsonschema
