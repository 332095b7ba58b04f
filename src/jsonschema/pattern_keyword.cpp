/*
 * Compiles the "pattern" keyword into a single validator. A pattern that classify_pattern
 * recognizes as one of the literal shapes gets a validator that compares bytes and never runs a
 * regex. Any other pattern is compiled through the shared pattern cache by the engine the
 * configuration selects. A pattern that engine does not accept becomes a compile error at the
 * keyword's location.
 */
#include "jsonschema/pattern_keyword.h"

#include <variant>

#include "jsonschema/options.h"

namespace palomint::jsonschema {

namespace {

using Kind = ValidationErrorKind;

}  // namespace

CompileResult compile_pattern(const CompileContext& context, const json::Value&,
                              const json::Value& value) {
  Location location = context.location.join("pattern");
  // A non-string keyword value is rejected at compile time with a Type error that names string as
  // the expected type, rather than being ignored.
  if (!value.is_string()) {
    return std::unexpected(
        keyword_value_error(Kind::Type{JsonType(JsonType::String)}, value, location));
  }
  std::string pattern(value.as_string());
  // Each shape maps to its own validator. The final else takes every shape not named before it and
  // builds the no-white-space validator. The original pattern text is moved in as well, so that
  // Pattern errors can quote it.
  if (std::optional<PatternKind> kind = classify_pattern(pattern)) {
    return std::visit(
        [&](auto& shape) -> BoxedValidator {
          using Shape = std::decay_t<decltype(shape)>;
          if constexpr (std::is_same_v<Shape, PatternKind::Prefix>) {
            return std::make_unique<PatternPrefixValidator>(
                std::move(shape.literal), std::move(pattern), std::move(location));
          } else if constexpr (std::is_same_v<Shape, PatternKind::Exact>) {
            return std::make_unique<PatternExactValidator>(std::move(shape.literal),
                                                           std::move(pattern), std::move(location));
          } else if constexpr (std::is_same_v<Shape, PatternKind::Alternatives>) {
            return std::make_unique<PatternAlternativesValidator>(
                std::move(shape.literals), std::move(pattern), std::move(location));
          } else {
            return std::make_unique<PatternNoWhitespaceValidator>(std::move(pattern),
                                                                  std::move(location));
          }
        },
        kind->value);
  }
  const PatternOptions options = context.config->pattern_options();
  // The cache stays mutably borrowed for the whole compile, whichever of the two engines is used.
  auto cache = context.caches->patterns.borrow_mut();
  if (std::holds_alternative<PatternOptions::Automaton>(options.engine)) {
    if (auto regex = compile_regex_automaton(*cache, options, pattern)) {
      return std::make_unique<PatternAutomatonValidator>(std::move(pattern), std::move(regex),
                                                         std::move(location));
    }
  } else if (auto regex = compile_regex_backtracking(*cache, options, pattern)) {
    return std::make_unique<PatternBacktrackingValidator>(std::move(pattern), std::move(regex),
                                                          std::move(location));
  }
  // Reached when the selected engine yields no compiled regex. The error carries the keyword's
  // location and the offending value.
  return std::unexpected(invalid_pattern_error(std::move(location), value));
}

}  // namespace palomint::jsonschema
