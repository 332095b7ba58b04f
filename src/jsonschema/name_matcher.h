// Property-name patterns as the object keywords match them: a literal class tested by byte
// comparison, or a regular expression of either engine. One rule holds at every
// name-matching site: an engine that gives up on a name makes the object invalid with the
// engine's error, reported once; it never counts as "no match".
#pragma once

#include <expected>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "json/value.h"
#include "jsonschema/error.h"
#include "jsonschema/location.h"
#include "jsonschema/regex/regex.h"

namespace palomint::jsonschema {

class CompileContext;

// Whether the UTF-8 text holds a white-space character of the ECMA-262 \s class.
bool str_contains_whitespace(std::string_view text) noexcept;

// A pattern of a literal class.
class LiteralNameMatcher {
 public:
  explicit LiteralNameMatcher(std::shared_ptr<const PatternKind> kind) noexcept
      : kind_(std::move(kind)) {}

  PatternSearchResult matches(std::string_view name) const noexcept;

 private:
  std::shared_ptr<const PatternKind> kind_;
};

// A pattern compiled by one engine, searched anywhere in the name.
template <PatternRegex Engine>
class RegexNameMatcher {
 public:
  explicit RegexNameMatcher(std::shared_ptr<const Engine> regex) noexcept
      : regex_(std::move(regex)) {}

  PatternSearchResult matches(std::string_view name) const { return regex_->search(name); }

 private:
  std::shared_ptr<const Engine> regex_;
};

using AutomatonNameMatcher = RegexNameMatcher<AutomatonRegex>;
using BacktrackingNameMatcher = RegexNameMatcher<BacktrackingRegex>;

// One of several kinds of matcher, chosen per pattern.
template <typename... Matchers>
class NameMatcherOf {
 public:
  template <typename Matcher>
  requires(std::is_same_v<Matcher, Matchers> ||
           ...) explicit NameMatcherOf(Matcher matcher) noexcept
      : matcher_(std::move(matcher)) {}

  PatternSearchResult matches(std::string_view name) const {
    return std::visit(
        [&](const auto& matcher) -> PatternSearchResult { return matcher.matches(name); },
        matcher_);
  }

 private:
  std::variant<Matchers...> matcher_;
};

// Any pattern of a build, whatever the engine.
using AnyNameMatcher =
    NameMatcherOf<LiteralNameMatcher, AutomatonNameMatcher, BacktrackingNameMatcher>;

// How the patterns of one keyword are matched: literally when every one has a literal
// class, else all by the build's engine.
enum class NameMatching : std::uint8_t { Literal, Automaton, Backtracking };

// The matching for these pattern texts (the names of `patterns`, an object).
NameMatching name_matching_for(const CompileContext& context, const json::Value& patterns);

// The matcher of one pattern, or the invalid-pattern error at `location` whose instance is
// `error_instance`.
template <typename Matcher>
[[nodiscard]] std::expected<Matcher, BoxedValidationError> make_name_matcher(
    const CompileContext& context, std::string_view pattern, const Location& location,
    const json::Value& error_instance);

// The error of an engine that gave up on a property name: the engine's own error, the name
// (owned) as instance at the property's location, and `schema_location`.
[[nodiscard]] BoxedValidationError name_match_error(PatternSearchError error, std::string_view name,
                                                    const LazyLocation& object_location,
                                                    const Location& schema_location,
                                                    const RefTracker* tracker);

}  // namespace palomint::jsonschema
