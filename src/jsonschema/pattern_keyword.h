// The "pattern" keyword: anchored literals, literal alternatives and the no-white-space
// pattern compared byte by byte; every other pattern searched by one of the two engines.
#pragma once

#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"
#include "jsonschema/keyword.h"
#include "jsonschema/name_matcher.h"
#include "jsonschema/regex/regex.h"

namespace palomint::jsonschema {

// A search that lets no fault of the engine escape: match or no match, the engine's error, or
// none for a failure caught inside the engine. Memory running out is no verdict: it goes on as
// std::bad_alloc.
using GuardedSearch = std::expected<bool, std::optional<PatternSearchError>>;

template <PatternRegex Engine>
[[nodiscard]] GuardedSearch guarded_search(const Engine& regex, std::string_view subject) {
  try {
    PatternSearchResult result = regex.search(subject);
    if (result) return *result;
    return std::unexpected(std::move(result.error()));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return std::unexpected(std::nullopt);
  }
}

// The frame of the literal forms: a string matches or fails with a Pattern error.
template <typename Derived>
class LiteralPatternValidator : public LeafKeywordValidator<Derived> {
 public:
  LiteralPatternValidator(std::string pattern, Location location)
      : LeafKeywordValidator<Derived>(std::move(location)), pattern_(std::move(pattern)) {}

  bool holds(const json::Value& instance) const {
    return !instance.is_string() ||
           static_cast<const Derived&>(*this).matches(instance.as_string());
  }
  ValidationErrorKind error_kind(const json::Value&) const {
    return ValidationErrorKind::Pattern{pattern_};
  }
  bool applies_to_type(const json::Value& instance) const noexcept override {
    return instance.is_string();
  }
  const std::string& pattern() const noexcept { return pattern_; }

 private:
  std::string pattern_;
};

class PatternPrefixValidator final : public LiteralPatternValidator<PatternPrefixValidator> {
 public:
  PatternPrefixValidator(std::string prefix, std::string pattern, Location location)
      : LiteralPatternValidator(std::move(pattern), std::move(location)),
        prefix_(std::move(prefix)) {}
  bool matches(std::string_view text) const noexcept { return text.starts_with(prefix_); }

 private:
  std::string prefix_;
};

class PatternExactValidator final : public LiteralPatternValidator<PatternExactValidator> {
 public:
  PatternExactValidator(std::string literal, std::string pattern, Location location)
      : LiteralPatternValidator(std::move(pattern), std::move(location)),
        literal_(std::move(literal)) {}
  bool matches(std::string_view text) const noexcept { return text == literal_; }

 private:
  std::string literal_;
};

class PatternAlternativesValidator final
    : public LiteralPatternValidator<PatternAlternativesValidator> {
 public:
  PatternAlternativesValidator(std::vector<std::string> alternatives, std::string pattern,
                               Location location)
      : LiteralPatternValidator(std::move(pattern), std::move(location)),
        alternatives_(std::move(alternatives)) {}
  bool matches(std::string_view text) const noexcept {
    for (const std::string& alternative : alternatives_) {
      if (alternative == text) return true;
    }
    return false;
  }

 private:
  std::vector<std::string> alternatives_;
};

class PatternNoWhitespaceValidator final
    : public LiteralPatternValidator<PatternNoWhitespaceValidator> {
 public:
  using LiteralPatternValidator::LiteralPatternValidator;
  bool matches(std::string_view text) const noexcept { return !str_contains_whitespace(text); }
};

// A pattern searched by a regular-expression engine; the engine's errors stay inside. A
// failed search is repeated for its error, so the valid path searches once.
template <PatternRegex Engine>
class PatternRegexValidator final : public LeafKeywordValidator<PatternRegexValidator<Engine>> {
 public:
  PatternRegexValidator(std::string pattern, std::shared_ptr<const Engine> expression,
                        Location location)
      : LeafKeywordValidator<PatternRegexValidator>(std::move(location)),
        pattern_(std::move(pattern)),
        expression_(std::move(expression)) {}

  bool holds(const json::Value& instance) const {
    if (!instance.is_string()) return true;
    const GuardedSearch found = guarded_search(*expression_, instance.as_string());
    return found && *found;
  }
  ValidationErrorKind error_kind(const json::Value& instance) const {
    GuardedSearch found = guarded_search(*expression_, instance.as_string());
    if (found) return ValidationErrorKind::Pattern{pattern_};
    if (found.error()) return std::move(*found.error());
    return ValidationErrorKind::PatternEvaluationFailed::for_pattern(pattern_);
  }
  bool applies_to_type(const json::Value& instance) const noexcept override {
    return instance.is_string();
  }
  const std::string& pattern() const noexcept { return pattern_; }

 private:
  std::string pattern_;
  std::shared_ptr<const Engine> expression_;
};

using PatternBacktrackingValidator = PatternRegexValidator<BacktrackingRegex>;
using PatternAutomatonValidator = PatternRegexValidator<AutomatonRegex>;

[[nodiscard]] CompileResult compile_pattern(const CompileContext& context,
                                            const json::Value& parent, const json::Value& value);

}  // namespace palomint::jsonschema
