/*
 * Decides whether property names match the patterns of an object keyword. Patterns that
 * classify_pattern accepts become a LiteralNameMatcher, which compares bytes and returns a bool
 * that becomes the search result. Other patterns are compiled through the shared pattern cache by
 * the engine the configuration selects. name_matching_for picks one mode for all of a keyword's
 * patterns, and make_name_matcher builds each matcher in that mode. name_match_error turns an
 * engine's failure on a name into a validation error located at that property.
 */
#include "jsonschema/name_matcher.h"

#include <algorithm>
#include <string>

#include "jsonschema/options.h"

namespace palomint::jsonschema {

bool str_contains_whitespace(std::string_view text) noexcept {
  // UTF-8 is self-synchronising, so each white-space character is found by its bytes.
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes below 0x80 are single ASCII characters. A space, or any byte from tab through carriage
    // return, counts as white space, and such a byte never starts a longer sequence.
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
      if (lead == ' ' || (lead >= '\t' && lead <= '\r')) return true;
      continue;
    }
    // Only one two-byte sequence is tested, and only when its second byte is present in the text.
    if (lead == 0xC2 && i + 1 < text.size() && byte(i + 1) == 0xA0) return true;
    // Fewer than two bytes follow, so no three-byte sequence can start here or later, and the loop
    // simply runs out.
    if (i + 2 >= text.size()) continue;
    const unsigned char second = byte(i + 1);
    const unsigned char third = byte(i + 2);
    switch (lead) {
      case 0xE1:
        if (second == 0x9A && third == 0x80) return true;
        break;
      case 0xE2:
        if (second == 0x80 && (third <= 0x8A || third == 0xA8 || third == 0xA9 || third == 0xAF)) {
          return true;
        }
        if (second == 0x81 && third == 0x9F) return true;
        break;
      case 0xE3:
        if (second == 0x80 && third == 0x80) return true;
        break;
      case 0xEF:
        if (second == 0xBB && third == 0xBF) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

// The pattern's kind was fixed when it was classified, so each name is tested by byte comparison
// alone. A literal matcher therefore never reports an engine error.
PatternSearchResult LiteralNameMatcher::matches(std::string_view name) const noexcept {
  return std::visit(
      [&](const auto& kind) -> bool {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, PatternKind::Prefix>) {
          return name.starts_with(kind.literal);
        } else if constexpr (std::is_same_v<Kind, PatternKind::Exact>) {
          return name == kind.literal;
        } else if constexpr (std::is_same_v<Kind, PatternKind::Alternatives>) {
          // Compares the name exactly with each listed literal, so an empty list matches nothing.
          return std::ranges::find(kind.literals, name) != kind.literals.end();
        } else {
          // The remaining kind accepts any name that holds no white-space character, so the empty
          // name matches.
          return !str_contains_whitespace(name);
        }
      },
      kind_->value);
}

// Literal mode needs every pattern to classify as literal, so an object with no members yields
// Literal. A single non-literal pattern sends every pattern of the keyword to the configured
// engine.
NameMatching name_matching_for(const CompileContext& context, const json::Value& patterns) {
  const bool literal = std::ranges::all_of(patterns.members(), [](const json::Member& member) {
    return classify_pattern(member.name()).has_value();
  });
  if (literal) return NameMatching::Literal;
  // Any engine setting other than the automaton falls back to backtracking.
  return std::holds_alternative<PatternOptions::Automaton>(context.config->pattern_options().engine)
             ? NameMatching::Automaton
             : NameMatching::Backtracking;
}

// Defined here and instantiated below for the three matcher types, so only those can be built.
// Every failure path gives the same invalid-pattern error at location, with error_instance as its
// instance.
template <typename Matcher>
std::expected<Matcher, BoxedValidationError> make_name_matcher(const CompileContext& context,
                                                               std::string_view pattern,
                                                               const Location& location,
                                                               const json::Value& error_instance) {
  if constexpr (std::is_same_v<Matcher, LiteralNameMatcher>) {
    auto kind = classify_pattern(pattern);
    if (!kind) return std::unexpected(invalid_pattern_error(location, error_instance));
    return LiteralNameMatcher(std::make_shared<const PatternKind>(std::move(*kind)));
  } else {
    const PatternOptions options = context.config->pattern_options();
    // The borrowed pattern cache stays held while this branch compiles and is released when
    // patterns leaves scope.
    auto patterns = context.caches->patterns.borrow_mut();
    if constexpr (std::is_same_v<Matcher, AutomatonNameMatcher>) {
      auto compiled = compile_regex_automaton(*patterns, options, pattern);
      if (!compiled) return std::unexpected(invalid_pattern_error(location, error_instance));
      return Matcher(std::move(compiled));
    } else {
      auto compiled = compile_regex_backtracking(*patterns, options, pattern);
      if (!compiled) return std::unexpected(invalid_pattern_error(location, error_instance));
      return Matcher(std::move(compiled));
    }
  }
}

template std::expected<LiteralNameMatcher, BoxedValidationError> make_name_matcher(
    const CompileContext&, std::string_view, const Location&, const json::Value&);
template std::expected<AutomatonNameMatcher, BoxedValidationError> make_name_matcher(
    const CompileContext&, std::string_view, const Location&, const json::Value&);
template std::expected<BacktrackingNameMatcher, BoxedValidationError> make_name_matcher(
    const CompileContext&, std::string_view, const Location&, const json::Value&);

// ValidationError::create needs an instance value, but the failing name is not a value of the
// document. An empty placeholder fills the slot and is then replaced by an owned string of the
// name, so the error reports the name. The error's location is the object's location extended by
// that name.
BoxedValidationError name_match_error(PatternSearchError error, std::string_view name,
                                      const LazyLocation& object_location,
                                      const Location& schema_location, const RefTracker* tracker) {
  const json::Value placeholder;
  BoxedValidationError made = ValidationError::create(
      std::move(error), placeholder, object_location.push(name), schema_location, tracker);
  made->instance = ErrorInstance::owned(json::Value::string(name));
  return made;
}

}  // namespace palomint::jsonschema
