/*
 * Compiles and runs the "additionalProperties" keyword together with its sibling "properties",
 * "patternProperties" and, in one case, "required" keywords, as one validator over each object
 * member. Compilation picks a template variant by whether extras are rejected or checked by a
 * subschema, whether declared names are kept as a sorted list or a hashed map, which pattern
 * engine is configured, and whether a single required name is folded in. At run time a shared walk
 * over the members classifies each one as declared, pattern-matched or additional and passes it to
 * a hooks object. Five entry points supply their own hooks: a yes/no check, the first error, all
 * errors, a structured evaluation and a trace. Declared names that patterns match can be found
 * once at compile time; the boolean check, first-error and all-errors walks use that list, and the
 * trace walk matches every pattern again.
 */
#include "jsonschema/additional_properties.h"

#include <utility>

#include "jsonschema/applicator_keywords.h"
#include "jsonschema/compiler.h"
#include "jsonschema/options.h"

namespace palomint::jsonschema {
namespace {

using Kind = ValidationErrorKind;

// An accumulator of subschema results: none applied, all valid, or some invalid.
struct Outcome {
  // Stays false until the first fold, so a keyword that saw no member reports NotApplicable
  // instead of a vacuous pass.
  bool applied = false;
  bool valid = true;

  // Each subschema result is ANDed in; one false keeps the accumulator invalid for the rest of the
  // walk.
  void fold(bool result) noexcept {
    applied = true;
    valid = valid && result;
  }
  // For example, folds of true then false give the outcome for false, and no folds at all give
  // NotApplicable.
  TraceOutcome outcome() const noexcept {
    return applied ? trace_outcome(valid) : TraceOutcome::NotApplicable;
  }
};

// Drains the node's lazy error iterator into the caller's vector, keeping the order in which the
// node yields its errors.
void append_errors(const SchemaNode& node, const json::Value& value, const LazyLocation& location,
                   const RefTracker* tracker, ValidationContext& context,
                   std::vector<BoxedValidationError>& errors) {
  BoxedErrorIterator found = node.iter_errors(value, location, tracker, context);
  while (BoxedValidationError error = found->next()) errors.push_back(std::move(error));
}

}  // namespace

// Only the Map variant builds an index, mapping each declared name to its position in
// parts_.properties so a hashed lookup can return a pointer into the same vector the merge walks.
template <ExtraMembers Extra, DeclaredNames Declared, NamePatterns Patterns, bool FusedRequired>
AdditionalPropertiesValidator<Extra, Declared, Patterns,
                              FusedRequired>::AdditionalPropertiesValidator(Parts parts,
                                                                            Location location)
    : AdditionalPropertiesValidator::KeywordValidator(std::move(location)),
      parts_(std::move(parts)) {
  if constexpr (Declared == DeclaredNames::Map) {
    index_.reserve(parts_.properties.size());
    for (std::size_t i = 0; i < parts_.properties.size(); ++i) {
      index_.emplace(parts_.properties[i].name_text(), static_cast<std::uint32_t>(i));
    }
  }
}

// Finds the declared entry for one member name. The cursor is shared across all members of one
// object, so the caller must pass names in the same byte order as the declared entries. With the
// Map variant the cursor may hold the kHashed marker, which switches to a hash lookup and leaves
// the cursor unchanged.
template <ExtraMembers Extra, DeclaredNames Declared, NamePatterns Patterns, bool FusedRequired>
const PropertyEntry*
AdditionalPropertiesValidator<Extra, Declared, Patterns, FusedRequired>::find_declared(
    std::string_view name, std::size_t& cursor) const {
  const std::vector<PropertyEntry>& entries = parts_.properties;
  if constexpr (Declared == DeclaredNames::Map) {
    // A small object among many names is looked up by hash; others merge like the list.
    if (cursor == kHashed) {
      // A miss in the hash index means the name is undeclared; the entry index stored at
      // construction is turned back into a pointer.
      auto found = index_.find(name);
      return found == index_.end() ? nullptr : &entries[found->second];
    }
  }
  if constexpr (Declared != DeclaredNames::None) {
    // Members and declared names are both in byte order, so one cursor merges them.
    while (cursor < entries.size()) {
      const std::string_view declared = entries[cursor].name_text();
      const int order = declared.compare(name);
      if (order == 0) return &entries[cursor++];
      // Returns without advancing, so the entry that compared greater stays available for the
      // next, larger member name.
      if (order > 0) return nullptr;
      ++cursor;
    }
    return nullptr;
  } else {
    return nullptr;
  }
}

// Classifies every member of the object and calls the hooks in a fixed order: declared, then
// patterns, then additional. Any hook returning false stops the walk at once and makes it return
// false. Prematched lets declared members reuse the pattern indices computed at compile time.
template <ExtraMembers Extra, DeclaredNames Declared, NamePatterns Patterns, bool FusedRequired>
template <bool Prematched, typename Hooks>
bool AdditionalPropertiesValidator<Extra, Declared, Patterns, FusedRequired>::walk(
    const json::Value& object, Hooks& hooks) const {
  std::size_t cursor = 0;
  if constexpr (Declared == DeclaredNames::Map) {
    // Hashing is used when declared names outnumber members more than four to one. For example, 3
    // members against 20 declared names gives 12 < 20, so three hash lookups replace a merge over
    // up to 20 entries.
    if (object.size() * 4 < parts_.properties.size()) cursor = kHashed;
  }
  for (const json::Member& member : object.members()) {
    const PropertyEntry* declared = find_declared(member.name(), cursor);
    if (declared != nullptr && !hooks.declared(member, *declared)) return false;
    bool matched = false;
    if constexpr (Patterns != NamePatterns::None) {
      const std::optional<std::vector<std::uint32_t>>* known = nullptr;
      if constexpr (Prematched) {
        if (declared != nullptr) {
          // parts_.prematched is parallel to parts_.properties, so the entry's offset in that
          // vector selects its precomputed pattern list.
          known = &parts_.prematched[static_cast<std::size_t>(declared - parts_.properties.data())];
          // An empty optional means a pattern engine failed on this name at compile time. Matching
          // is redone below so the failure reaches engine_error.
          if (!known->has_value()) known = nullptr;
        }
      }
      if (known != nullptr) {
        // An empty precomputed list leaves matched false, so a declared member with no pattern
        // match still counts as declared and not as additional.
        for (std::uint32_t index : **known) {
          matched = true;
          if (!hooks.pattern(member, parts_.patterns[index])) return false;
        }
      } else {
        // Every pattern is tried, not just the first that matches, so one member can be checked
        // against several pattern subschemas.
        for (const Entry& entry : parts_.patterns) {
          PatternSearchResult found = entry.matcher.matches(member.name());
          if (!found) {
            if (!hooks.engine_error(member, std::move(found.error()))) return false;
          } else if (*found) {
            matched = true;
            if (!hooks.pattern(member, entry)) return false;
          }
        }
      }
    }
    // A member is additional only if it is neither declared nor matched by a pattern. Declared
    // members skip this even when no pattern matched them.
    if (declared == nullptr && !matched && !hooks.additional(member)) return false;
  }
  return true;
}

template <ExtraMembers Extra, DeclaredNames Declared, NamePatterns Patterns, bool FusedRequired>
BoxedValidationError
AdditionalPropertiesValidator<Extra, Declared, Patterns, FusedRequired>::additional_error(
    std::vector<std::string> names, const json::Value& object,
    const LazyLocation& instance_location, const RefTracker* tracker) const {
  return ValidationError::create(Kind::AdditionalProperties{std::move(names)}, object,
                                 instance_location, this->location(), tracker);
}

template <ExtraMembers Extra, DeclaredNames Declared, NamePatterns Patterns, bool FusedRequired>
BoxedValidationError
AdditionalPropertiesValidator<Extra, Declared, Patterns, FusedRequired>::required_error(
    const json::Value& object, const LazyLocation& instance_location,
    const RefTracker* tracker) const {
  return ValidationError::create(Kind::Required{parts_.required->name}, object, instance_location,
                                 parts_.required_location, tracker);
}

// Boolean check with short-circuiting: each hook returns the subschema result, so the walk stops
// at the first failing member.
template <ExtraMembers Extra, DeclaredNames Declared, NamePatterns Patterns, bool FusedRequired>
bool AdditionalPropertiesValidator<Extra, Declared, Patterns, FusedRequired>::valid(
    const json::Value& instance, ValidationContext& context) const {
  // An empty object has no member to fail, so it is valid unless a required name is fused in,
  // which an empty object cannot contain.
  if (instance.empty()) return !FusedRequired;
  struct Hooks {
    const AdditionalPropertiesValidator& self;
    ValidationContext& context;
    bool found = false;

    bool declared(const json::Member& member, const PropertyEntry& entry) {
      // Only declared members are checked for the required name. Fused variants always reject
      // extras, so a member with that name that is not declared already fails as additional.
      if constexpr (FusedRequired)
        found = found || entry.name_text() == self.parts_.required->text();
      return entry.node.is_valid(member.value, context);
    }
    bool pattern(const json::Member& member, const Entry& entry) {
      return entry.node.is_valid(member.value, context);
    }
    // A pattern engine failure makes the instance invalid; the error itself is not needed here.
    bool engine_error(const json::Member&, PatternSearchError) { return false; }
    bool additional(const json::Member& member) {
      if constexpr (Extra == ExtraMembers::Rejected) {
        return false;
      } else {
        return self.parts_.additional->is_valid(member.value, context);
      }
    }
  } hooks{*this, context};
  // Validity needs both a clean walk and, for the fused form, a member carrying the required name.
  if (!walk<true>(instance, hooks)) return false;
  return !FusedRequired || hooks.found;
}

// Returns the first error in member order, or null. Each hook saves its error and returns false,
// so the walk stops at the first one.
template <ExtraMembers Extra, DeclaredNames Declared, NamePatterns Patterns, bool FusedRequired>
BoxedValidationError
AdditionalPropertiesValidator<Extra, Declared, Patterns, FusedRequired>::first_error(
    const json::Value& instance, const LazyLocation& instance_location, const RefTracker* tracker,
    ValidationContext& context) const {
  if constexpr (FusedRequired) {
    // For an empty object the required name is the only possible failure, so it is reported
    // without walking.
    if (instance.empty()) return required_error(instance, instance_location, tracker);
  }
  struct Hooks {
    const AdditionalPropertiesValidator& self;
    const json::Value& object;
    const LazyLocation& at;
    const RefTracker* tracker;
    ValidationContext& context;
    BoxedValidationError error{};
    bool found = false;

    // Validates one member at its own instance path; the saved error is null on success, which
    // lets the walk continue.
    bool check(const SchemaNode& node, const json::Member& member) {
      error = node.validate(member.value, at.push(member.name()), tracker, context);
      return error == nullptr;
    }
    bool declared(const json::Member& member, const PropertyEntry& entry) {
      if constexpr (FusedRequired)
        found = found || entry.name_text() == self.parts_.required->text();
      return check(entry.node, member);
    }
    bool pattern(const json::Member& member, const Entry& entry) {
      return check(entry.node, member);
    }
    bool engine_error(const json::Member& member, PatternSearchError failure) {
      // The engine failure is reported at the patternProperties location with the offending name,
      // not at the member's value.
      error = name_match_error(std::move(failure), member.name(), at, self.parts_.patterns_location,
                               tracker);
      return false;
    }
    bool additional(const json::Member& member) {
      if constexpr (kBareFalse) {
        // false admits no member: the first one stands for the object.
        error = ValidationError::create(Kind::FalseSchema{}, member.value, at, self.location(),
                                        tracker);
        return false;
      } else if constexpr (Extra == ExtraMembers::Rejected) {
        // Because the walk stops here, the error lists only this one name, unlike gather_errors,
        // which lists every additional name together.
        error = self.additional_error({std::string(member.name())}, object, at, tracker);
        return false;
      } else {
        return check(*self.parts_.additional, member);
      }
    }
  } hooks{*this, instance, instance_location, tracker, context, nullptr};
  // The saved error belongs to the member that stopped the walk. A required error can only follow
  // a walk that completed.
  if (!walk<true>(instance, hooks)) return std::move(hooks.error);
  if constexpr (FusedRequired) {
    if (!hooks.found) return required_error(instance, instance_location, tracker);
  }
  return nullptr;
}

// Collects every error. Every hook returns true, so all members are visited. Errors are appended
// in member order, followed by one error listing all additional names and then any missing
// required name.
template <ExtraMembers Extra, DeclaredNames Declared, NamePatterns Patterns, bool FusedRequired>
void AdditionalPropertiesValidator<Extra, Declared, Patterns, FusedRequired>::gather_errors(
    const json::Value& instance, const LazyLocation& instance_location, const RefTracker* tracker,
    ValidationContext& context, std::vector<BoxedValidationError>& errors) const {
  // For this variant the first error is the only one, so the error list holds at most one entry.
  if constexpr (kBareFalse) {
    if (BoxedValidationError error = first_error(instance, instance_location, tracker, context)) {
      errors.push_back(std::move(error));
    }
    return;
  }
  struct Hooks {
    const AdditionalPropertiesValidator& self;
    const LazyLocation& at;
    const RefTracker* tracker;
    ValidationContext& context;
    std::vector<BoxedValidationError>& errors;
    std::vector<std::string> additional_names{};
    bool engine_failed = false;
    bool found = false;

    bool declared(const json::Member& member, const PropertyEntry& entry) {
      if constexpr (FusedRequired)
        found = found || entry.name_text() == self.parts_.required->text();
      append_errors(entry.node, member.value, at.push(member.name()), tracker, context, errors);
      return true;
    }
    bool pattern(const json::Member& member, const Entry& entry) {
      append_errors(entry.node, member.value, at.push(member.name()), tracker, context, errors);
      return true;
    }
    bool engine_error(const json::Member& member, PatternSearchError failure) {
      // Only the first engine failure is appended; later ones just keep the flag set, giving at
      // most one such error per object.
      if (!engine_failed) {
        errors.push_back(name_match_error(std::move(failure), member.name(), at,
                                          self.parts_.patterns_location, tracker));
      }
      engine_failed = true;
      return true;
    }
    bool additional(const json::Member& member) {
      if constexpr (Extra == ExtraMembers::Rejected) {
        // Names are gathered so that one AdditionalProperties error can name them all after the
        // walk.
        additional_names.emplace_back(member.name());
      } else {
        append_errors(*self.parts_.additional, member.value, at.push(member.name()), tracker,
                      context, errors);
      }
      return true;
    }
  } hooks{*this, instance_location, tracker, context, errors, {}};
  // The walk's return value is ignored because none of these hooks stops it.
  walk<true>(instance, hooks);
  if (!hooks.additional_names.empty()) {
    errors.push_back(
        additional_error(std::move(hooks.additional_names), instance, instance_location, tracker));
  }
  if constexpr (FusedRequired) {
    if (!hooks.found) errors.push_back(required_error(instance, instance_location, tracker));
  }
}

// Builds a structured evaluation: one child node per subschema applied to a member, plus
// annotations and error descriptions for this keyword. It is valid only if every child is valid
// and no keyword-level error was recorded.
template <ExtraMembers Extra, DeclaredNames Declared, NamePatterns Patterns, bool FusedRequired>
EvaluationResult
AdditionalPropertiesValidator<Extra, Declared, Patterns, FusedRequired>::evaluation(
    const json::Value& instance, const LazyLocation& instance_location, const RefTracker* tracker,
    ValidationContext& context) const {
  if constexpr (kBareFalse) {
    // This variant has no children to build, so it is evaluated as a single leaf.
    return evaluate_leaf(*this, instance, instance_location, tracker, context);
  } else {
    struct Hooks {
      const AdditionalPropertiesValidator& self;
      const LazyLocation& at;
      const RefTracker* tracker;
      ValidationContext& context;
      std::vector<EvaluationNode> children{};
      std::vector<std::string_view> matched_names{};
      std::vector<std::string_view> additional_names{};
      std::vector<ErrorDescription> errors{};
      bool valid = true;
      bool found = false;

      // Builds the child node in place and ANDs its validity into the running result.
      void child(const SchemaNode& node, const json::Member& member) {
        EvaluationNode& made = children.emplace_back(
            build_evaluation_node(node, member.value, at.push(member.name()), tracker, context));
        valid = valid && made.valid;
      }
      bool declared(const json::Member& member, const PropertyEntry& entry) {
        if constexpr (FusedRequired) {
          found = found || entry.name_text() == self.parts_.required->text();
        }
        child(entry.node, member);
        return true;
      }
      bool pattern(const json::Member& member, const Entry& entry) {
        child(entry.node, member);
        // Matched names are only gathered when "properties" is absent; they feed the
        // patternProperties annotation node built after the walk.
        if constexpr (Declared == DeclaredNames::None) matched_names.push_back(member.name());
        return true;
      }
      bool engine_error(const json::Member& member, PatternSearchError failure) {
        // The first push leaves errors non-empty and valid false, so at most one engine failure is
        // described per object.
        if (valid || errors.empty()) {
          errors.push_back(name_match_error(std::move(failure), member.name(), at,
                                            self.parts_.patterns_location, tracker)
                               ->describe());
        }
        valid = false;
        return true;
      }
      bool additional(const json::Member& member) {
        // Names are kept for both variants: Checked turns them into the annotation, and Rejected
        // turns them into an error.
        additional_names.push_back(member.name());
        if constexpr (Extra == ExtraMembers::Checked) child(*self.parts_.additional, member);
        return true;
      }
    } hooks{*this, instance_location, tracker, context};
    walk<true>(instance, hooks);
    // Without "properties", the pattern annotation is carried by a child node placed at the
    // patternProperties location and using the base URI stored at compile time.
    if constexpr (Patterns != NamePatterns::None && Declared == DeclaredNames::None) {
      if (!hooks.matched_names.empty()) {
        EvaluationNode& annotation = hooks.children.emplace_back();
        annotation.evaluation_path = evaluation_path_at(parts_.patterns_location, tracker);
        annotation.schema_location =
            absolute_location_with_fragment(parts_.patterns_location, parts_.base_uri);
        annotation.instance_location = instance_location.to_location();
        annotation.absolute_uri = parts_.base_uri;
        annotation.annotations = property_names_annotation(hooks.matched_names);
      }
    }
    std::optional<json::Value> annotation;
    if constexpr (Extra == ExtraMembers::Checked) {
      // The bare form and the form with both siblings always annotate; the others only
      // when some member was additional.
      constexpr bool always = (Declared == DeclaredNames::None) == (Patterns == NamePatterns::None);
      if (always || !hooks.additional_names.empty()) {
        annotation = property_names_annotation(hooks.additional_names);
      }
    } else {
      // When extras are rejected, additional names make the result invalid through an error
      // description rather than a child node.
      if (!hooks.additional_names.empty()) {
        std::vector<std::string> names(hooks.additional_names.begin(),
                                       hooks.additional_names.end());
        hooks.errors.push_back(
            additional_error(std::move(names), instance, instance_location, tracker)->describe());
      }
    }
    if constexpr (FusedRequired) {
      if (!hooks.found) {
        hooks.errors.push_back(required_error(instance, instance_location, tracker)->describe());
      }
    }
    // hooks.valid covers children and engine failures; errors covers keyword-level failures. Both
    // must be clean.
    if (hooks.valid && hooks.errors.empty()) {
      return EvaluationResult::valid(std::move(hooks.children), std::move(annotation));
    }
    return EvaluationResult::invalid(std::move(hooks.errors), std::move(hooks.children),
                                     std::move(annotation));
  }
}

// Walks all members and reports each subschema result through the callback. It then reports the
// keyword-level outcomes for "properties", "patternProperties", this keyword and any fused
// "required", and returns the overall result.
template <ExtraMembers Extra, DeclaredNames Declared, NamePatterns Patterns, bool FusedRequired>
bool AdditionalPropertiesValidator<Extra, Declared, Patterns, FusedRequired>::traced(
    const json::Value& instance, const LazyLocation& instance_location, TraceCallback callback,
    ValidationContext& context) const {
  struct Hooks {
    const AdditionalPropertiesValidator& self;
    const LazyLocation& at;
    TraceCallback callback;
    ValidationContext& context;
    Outcome declared_outcome{};
    Outcome pattern_outcome{};
    Outcome additional_outcome{};
    bool found = false;

    // Reports the member at its own path and the subschema's location, then folds the result into
    // the outcome of the keyword that applied it. It always continues the walk.
    bool traced_member(const SchemaNode& node, const json::Member& member, Outcome& outcome) {
      const LazyLocation member_at = at.push(member.name());
      const bool result = node.trace(member.value, member_at, callback, context);
      callback.report(member_at, node.location(), trace_outcome(result));
      outcome.fold(result);
      return true;
    }
    bool declared(const json::Member& member, const PropertyEntry& entry) {
      if constexpr (FusedRequired)
        found = found || entry.name_text() == self.parts_.required->text();
      return traced_member(entry.node, member, declared_outcome);
    }
    bool pattern(const json::Member& member, const Entry& entry) {
      return traced_member(entry.node, member, pattern_outcome);
    }
    bool engine_error(const json::Member&, PatternSearchError) {
      // An engine failure counts as a failed pattern application, so patternProperties reports
      // failure even when no subschema ran.
      pattern_outcome.fold(false);
      return true;
    }
    bool additional(const json::Member& member) {
      if constexpr (Extra == ExtraMembers::Rejected) {
        additional_outcome.fold(false);
      } else {
        // Checked extras fold the subschema's own trace result, without the extra per-member
        // report that traced_member makes.
        additional_outcome.fold(
            self.parts_.additional->trace(member.value, at.push(member.name()), callback, context));
      }
      return true;
    }
  } hooks{*this, instance_location, callback, context};
  // The trace walk does not use the compile-time matches, so every pattern is matched against
  // every member again.
  walk<false>(instance, hooks);
  if constexpr (Declared != DeclaredNames::None) {
    // Outcomes are reported for the sibling keywords first, then for this keyword, then for the
    // fused required, in that fixed order.
    callback.report(instance_location, parts_.properties_location,
                    hooks.declared_outcome.outcome());
  }
  if constexpr (Patterns != NamePatterns::None) {
    callback.report(instance_location, parts_.patterns_location, hooks.pattern_outcome.outcome());
  }
  // false reports 0 for an object without additional members, never "not applicable".
  const TraceOutcome own = Extra == ExtraMembers::Rejected
                               ? trace_outcome(hooks.additional_outcome.valid)
                               : hooks.additional_outcome.outcome();
  callback.report(instance_location, this->location(), own);
  // The result is the AND of all three accumulators. An accumulator that was never applied stays
  // valid.
  bool valid =
      hooks.declared_outcome.valid && hooks.pattern_outcome.valid && hooks.additional_outcome.valid;
  if constexpr (FusedRequired) {
    // The required keyword gets its own report: valid only if a declared member carried the
    // required name.
    callback.report(instance_location, parts_.required_location, trace_outcome(hooks.found));
    valid = valid && hooks.found;
  }
  return valid;
}

// Only these combinations exist: eight without patterns and six for each pattern engine. The
// fused-required form is instantiated only with rejected extras, declared names and no patterns,
// which matches what build can produce.
template class AdditionalPropertiesValidator<ExtraMembers::Rejected, DeclaredNames::None,
                                             NamePatterns::None, false>;
template class AdditionalPropertiesValidator<ExtraMembers::Checked, DeclaredNames::None,
                                             NamePatterns::None, false>;
template class AdditionalPropertiesValidator<ExtraMembers::Rejected, DeclaredNames::List,
                                             NamePatterns::None, false>;
template class AdditionalPropertiesValidator<ExtraMembers::Rejected, DeclaredNames::Map,
                                             NamePatterns::None, false>;
template class AdditionalPropertiesValidator<ExtraMembers::Rejected, DeclaredNames::List,
                                             NamePatterns::None, true>;
template class AdditionalPropertiesValidator<ExtraMembers::Rejected, DeclaredNames::Map,
                                             NamePatterns::None, true>;
template class AdditionalPropertiesValidator<ExtraMembers::Checked, DeclaredNames::List,
                                             NamePatterns::None, false>;
template class AdditionalPropertiesValidator<ExtraMembers::Checked, DeclaredNames::Map,
                                             NamePatterns::None, false>;
// The six combinations shared by both pattern engines; none of them fuses "required".
#define PALOMINT_PATTERN_VARIANTS(Patterns)                                                 \
  template class AdditionalPropertiesValidator<ExtraMembers::Rejected, DeclaredNames::None, \
                                               Patterns, false>;                            \
  template class AdditionalPropertiesValidator<ExtraMembers::Checked, DeclaredNames::None,  \
                                               Patterns, false>;                            \
  template class AdditionalPropertiesValidator<ExtraMembers::Rejected, DeclaredNames::List, \
                                               Patterns, false>;                            \
  template class AdditionalPropertiesValidator<ExtraMembers::Rejected, DeclaredNames::Map,  \
                                               Patterns, false>;                            \
  template class AdditionalPropertiesValidator<ExtraMembers::Checked, DeclaredNames::List,  \
                                               Patterns, false>;                            \
  template class AdditionalPropertiesValidator<ExtraMembers::Checked, DeclaredNames::Map,   \
                                               Patterns, false>;
PALOMINT_PATTERN_VARIANTS(NamePatterns::Automaton)
PALOMINT_PATTERN_VARIANTS(NamePatterns::Backtracking)
#undef PALOMINT_PATTERN_VARIANTS

// ---- compilation

namespace {

// Error for a "properties" value that is not an object, reported against that value at the given
// location.
[[nodiscard]] BoxedValidationError unexpected_type_error(const json::Value& properties,
                                                         const Location& location) {
  return keyword_value_error(Kind::Custom{"", "Unexpected type"}, properties, location);
}

// A compiled parts bundle, or the first compile error met on the way.
template <NamePatterns Patterns>
using Compiled = std::expected<AdditionalPropertiesParts<Patterns>, BoxedValidationError>;

// The patterns of "patternProperties" for the family: literal classes without an engine.
template <NamePatterns Patterns>
[[nodiscard]] Compiled<Patterns> compile_patterns(const CompileContext& context,
                                                  const json::Value& patterns) {
  using Pattern = PropertyPatternOf<Patterns>;
  using Regex = std::conditional_t<Patterns == NamePatterns::Backtracking, BacktrackingNameMatcher,
                                   AutomatonNameMatcher>;
  AdditionalPropertiesParts<Patterns> parts;
  // The keyword's location is stored so that engine errors at validation time and pattern
  // annotations point to "patternProperties".
  const CompileContext at = context.at_keyword("patternProperties");
  parts.patterns_location = at.location;
  parts.patterns.reserve(patterns.size());
  for (const json::Member& member : patterns.members()) {
    // Each pattern's subschema is compiled under its own key, while matcher errors are reported at
    // the patternProperties location.
    const CompileContext pattern_at = at.at_keyword(member.name());
    std::optional<Pattern> pattern;
    // Names that classify_pattern accepts get a literal matcher; all others use the configured
    // regex engine.
    if (classify_pattern(member.name())) {
      auto literal =
          make_name_matcher<LiteralNameMatcher>(context, member.name(), at.location, member.value);
      // The first pattern that fails to compile aborts the whole keyword with its error.
      if (!literal) return std::unexpected(std::move(literal.error()));
      pattern.emplace(std::move(*literal));
    } else {
      auto regex = make_name_matcher<Regex>(context, member.name(), at.location, member.value);
      if (!regex) return std::unexpected(std::move(regex.error()));
      pattern.emplace(std::move(*regex));
    }
    auto node = compile_child_schema(pattern_at, member.value);
    if (!node) return std::unexpected(std::move(node.error()));
    parts.patterns.push_back(PatternEntry<Pattern>{std::move(*pattern), std::move(*node)});
  }
  return parts;
}

// Must run after both the declared properties and the patterns are compiled. It fills
// parts.prematched with exactly one entry per declared property, in the same order, which walk
// relies on when indexing it.
template <NamePatterns Patterns>
void prematch(AdditionalPropertiesParts<Patterns>& parts) {
  parts.prematched.reserve(parts.properties.size());
  for (const PropertyEntry& entry : parts.properties) {
    std::optional<std::vector<std::uint32_t>>& indices =
        parts.prematched.emplace_back(std::in_place);
    for (std::size_t i = 0; i < parts.patterns.size(); ++i) {
      PatternSearchResult found = parts.patterns[i].matcher.matches(entry.name_text());
      if (!found) {
        indices.reset();  // matched again when validating, where the failure is reported
        break;
      }
      // Indices follow pattern order, so at validation time a declared member meets its pattern
      // subschemas in the same order as an unmatched walk.
      if (*found) indices->push_back(static_cast<std::uint32_t>(i));
    }
  }
}

// The validator's own location is the "additionalProperties" keyword under the parent schema's
// location.
template <ExtraMembers Extra, DeclaredNames Declared, NamePatterns Patterns, bool FusedRequired>
CompileResult make(AdditionalPropertiesParts<Patterns> parts, const CompileContext& context) {
  return std::make_unique<AdditionalPropertiesValidator<Extra, Declared, Patterns, FusedRequired>>(
      std::move(parts), context.location.join("additionalProperties"));
}

template <ExtraMembers Extra, NamePatterns Patterns, bool FusedRequired>
CompileResult make_declared(AdditionalPropertiesParts<Patterns> parts,
                            const CompileContext& context) {
  // At least kPropertiesMapFrom declared names selects the hashed variant; fewer use the
  // merge-only list.
  if (parts.properties.size() >= kPropertiesMapFrom) {
    return make<Extra, DeclaredNames::Map, Patterns, FusedRequired>(std::move(parts), context);
  }
  return make<Extra, DeclaredNames::List, Patterns, FusedRequired>(std::move(parts), context);
}

// Compiles the remaining parts and picks the validator variant. It is only reached when the
// keyword's value is not true, so a boolean value here means false, which selects rejected extras.
template <NamePatterns Patterns>
CompileResult build(const CompileContext& context, const json::Value& parent,
                    const json::Value& value, AdditionalPropertiesParts<Patterns> parts) {
  constexpr bool with_patterns = Patterns != NamePatterns::None;
  const json::Value* properties = parent.find("properties");
  const bool checked = !value.is_bool();
  // A non-object "properties" fails compilation. The error points to "properties" itself only when
  // patterns are present, and to the parent otherwise.
  if (properties != nullptr && !properties->is_object()) {
    return std::unexpected(unexpected_type_error(
        *properties, with_patterns ? context.location.join("properties") : context.location));
  }
  // Leaves parts.additional empty for false, because the Rejected variants never read it.
  auto compile_additional = [&]() -> BoxedValidationError {
    if (!checked) return nullptr;
    auto node = compile_child_schema(context.at_keyword("additionalProperties"), value);
    if (!node) return std::move(node.error());
    parts.additional = std::move(*node);
    return nullptr;
  };
  auto compile_declared = [&]() -> BoxedValidationError {
    auto list = compile_properties_list(context, *properties);
    if (!list) return std::move(list.error());
    parts.properties = std::move(*list);
    parts.properties_location = context.location.join("properties");
    return nullptr;
  };
  // With patterns the additional subschema compiles before the declared ones, without them
  // after.
  if (with_patterns) {
    // Since each step returns its error at once, this order decides which error is reported when
    // both the additional and the declared subschemas fail.
    if (auto error = compile_additional()) return std::unexpected(std::move(error));
  }
  if (properties != nullptr) {
    if (auto error = compile_declared()) return std::unexpected(std::move(error));
    // Prematching needs both lists, so it runs only once the declared properties exist.
    if constexpr (with_patterns) prematch(parts);
  }
  if (!with_patterns) {
    if (auto error = compile_additional()) return std::unexpected(std::move(error));
  }
  if (properties == nullptr) {
    if constexpr (with_patterns) {
      // The base URI is kept only for the no-properties pattern variants, whose evaluation builds
      // a patternProperties annotation node with it; the "json-schema" scheme is excluded.
      if (context.base_uri()->scheme() != "json-schema") parts.base_uri = context.base_uri();
    }
    if (checked) {
      return make<ExtraMembers::Checked, DeclaredNames::None, Patterns, false>(std::move(parts),
                                                                               context);
    }
    return make<ExtraMembers::Rejected, DeclaredNames::None, Patterns, false>(std::move(parts),
                                                                              context);
  }
  if (checked) {
    return make_declared<ExtraMembers::Checked, Patterns, false>(std::move(parts), context);
  }
  if constexpr (!with_patterns) {
    // Fusion is possible only with false, no patterns and declared names. This path expects
    // "required" to exist with at least one item whenever the predicate is true, since it uses
    // find and front without checks.
    if (additional_properties_fuses_required(context, parent)) {
      const json::Value& name = parent.find("required")->items().front();
      parts.required_location = context.location.join("required");
      // The fused name keeps the location of item 0 of "required", while errors use the "required"
      // keyword's location.
      parts.required.emplace(name, parts.required_location.join_index(0));
      return make_declared<ExtraMembers::Rejected, Patterns, true>(std::move(parts), context);
    }
  }
  return make_declared<ExtraMembers::Rejected, Patterns, false>(std::move(parts), context);
}

}  // namespace

// Entry point for the keyword. It returns null when no validator is needed, or an error when a
// sibling keyword or subschema is malformed.
CompileResult compile_additional_properties(const CompileContext& context,
                                            const json::Value& parent, const json::Value& value) {
  const json::Value* patterns = parent.find("patternProperties");
  // A non-object "patternProperties" fails with a type error before anything else is compiled.
  if (patterns != nullptr && !patterns->is_object()) {
    return std::unexpected(keyword_value_error(Kind::Type{JsonType(JsonType::Object)}, *patterns,
                                               context.location.join("patternProperties")));
  }
  const bool is_true = value.is_bool() && value.as_bool();
  if (patterns == nullptr) {
    // With true and no patterns every member passes, so no validator is created.
    if (is_true) return nullptr;
    return build<NamePatterns::None>(context, parent, value, {});
  }
  auto family = [&]<NamePatterns Patterns>() -> CompileResult {
    auto parts = compile_patterns<Patterns>(context, *patterns);
    if (!parts) return std::unexpected(std::move(parts.error()));
    // Patterns compile (and can fail the schema) even when true makes them moot.
    if (is_true) return nullptr;
    return build<Patterns>(context, parent, value, std::move(*parts));
  };
  // The pattern engine comes from the configuration and fixes the variant family for every pattern
  // that is not literal.
  if (std::holds_alternative<PatternOptions::Automaton>(context.config->pattern_options().engine)) {
    return family.template operator()<NamePatterns::Automaton>();
  }
  return family.template operator()<NamePatterns::Backtracking>();
}

}  // namespace palomint::jsonschema
