/*
 * Compiles and runs "patternProperties" and "propertyNames". The patternProperties validator is
 * one template instantiated for each name-matching strategy. All of its operations except
 * first_error walk matches through for_each_match, pattern by pattern over every member, so one
 * member can be checked by several patterns. propertyNames turns each member name into a JSON
 * string and validates it against its single subschema at the object's own instance location. The
 * compile functions pick the matcher and the validator class, or return no validator when the
 * keyword does not apply.
 */
#include "jsonschema/pattern_properties.h"

#include <optional>
#include <utility>

#include "jsonschema/applicator_keywords.h"
#include "jsonschema/compiler.h"
#include "jsonschema/object_keywords.h"
#include "jsonschema/options.h"

namespace palomint::jsonschema {
namespace {

using Kind = ValidationErrorKind;

// True only for a present boolean false. A null pointer, true, or any non-boolean value gives
// false.
bool is_false_value(const json::Value* value) {
  return value != nullptr && value->is_bool() && !value->as_bool();
}

}  // namespace

json::Value property_names_annotation(std::span<const std::string_view> names) {
  std::vector<json::Value> items;
  items.reserve(names.size());
  for (std::string_view name : names) items.push_back(json::Value::string(name));
  return json::Value::array(std::move(items));
}

template <typename Matcher>
template <typename Visit, typename Fail>
bool PatternPropertiesValidator<Matcher>::for_each_match(const json::Value& object, Visit&& visit,
                                                         Fail&& fail) const {
  // Patterns are the outer loop and members the inner one. With patterns P1, P2 and members a, b
  // the order is (P1,a), (P1,b), (P2,a), (P2,b). That order fixes the order of children, errors
  // and trace reports in the callers.
  for (const Entry& entry : this->children()) {
    for (const json::Member& member : object.members()) {
      PatternSearchResult matched = entry.matcher.matches(member.name());
      if (!matched) {
        // A search error goes to fail and a match goes to visit, while a name that does not match
        // is skipped. As soon as either callback returns false, the whole walk stops and returns
        // false.
        if (!fail(member, std::move(matched.error()))) return false;
      } else if (*matched && !visit(entry, member)) {
        return false;
      }
    }
  }
  return true;
}

template <typename Matcher>
bool PatternPropertiesValidator<Matcher>::valid(const json::Value& instance,
                                                ValidationContext& context) const {
  return for_each_match(
      instance,
      [&](const Entry& entry, const json::Member& member) {
        // The first invalid member ends the walk with false, and the fail callback below treats
        // any engine failure as invalid as well.
        return entry.node.is_valid(member.value, context);
      },
      [](const json::Member&, PatternSearchError) { return false; });
}

template <typename Matcher>
BoxedValidationError PatternPropertiesValidator<Matcher>::first_error(
    const json::Value& instance, const LazyLocation& instance_location, const RefTracker* tracker,
    ValidationContext& context) const {
  // Property by property, each against the patterns in order.
  for (const json::Member& member : instance.members()) {
    // Unlike for_each_match, members are the outer loop here. The error returned is therefore for
    // the earliest offending member in the object, not for the earliest pattern.
    for (const Entry& entry : this->children()) {
      PatternSearchResult matched = entry.matcher.matches(member.name());
      // An engine failure on any name is returned at once as the keyword's error, before any later
      // pattern or member is tried.
      if (!matched) {
        return name_match_error(std::move(matched.error()), member.name(), instance_location,
                                this->location(), tracker);
      }
      if (!*matched) continue;
      if (auto error = entry.node.validate(member.value, instance_location.push(member.name()),
                                           tracker, context)) {
        return error;
      }
    }
  }
  return nullptr;
}

template <typename Matcher>
void PatternPropertiesValidator<Matcher>::gather_errors(
    const json::Value& instance, const LazyLocation& instance_location, const RefTracker* tracker,
    ValidationContext& context, std::vector<BoxedValidationError>& errors) const {
  // Only the first engine failure is turned into an error. fail still returns true, so matched
  // members keep contributing their subschema errors after it.
  bool engine_failed = false;
  for_each_match(
      instance,
      [&](const Entry& entry, const json::Member& member) {
        // The child iterator is drained right away, so every error of the matched member lands in
        // the shared vector in walk order.
        BoxedErrorIterator found = entry.node.iter_errors(
            member.value, instance_location.push(member.name()), tracker, context);
        while (BoxedValidationError error = found->next()) errors.push_back(std::move(error));
        return true;
      },
      [&](const json::Member& member, PatternSearchError error) {
        if (!engine_failed) {
          errors.push_back(name_match_error(std::move(error), member.name(), instance_location,
                                            this->location(), tracker));
        }
        engine_failed = true;
        return true;
      });
}

template <typename Matcher>
EvaluationResult PatternPropertiesValidator<Matcher>::evaluation(
    const json::Value& instance, const LazyLocation& instance_location, const RefTracker* tracker,
    ValidationContext& context) const {
  std::vector<EvaluationNode> children;
  std::vector<std::string_view> names;
  // Holds only this keyword's own engine-failure error. A failing subschema sets valid to false,
  // but its errors stay inside its child node.
  std::vector<ErrorDescription> errors;
  bool valid = true;
  for_each_match(
      instance,
      [&](const Entry& entry, const json::Member& member) {
        EvaluationNode& child = children.emplace_back(build_evaluation_node(
            entry.node, member.value, instance_location.push(member.name()), tracker, context));
        // A member matched by two patterns is recorded twice, so it appears twice in the
        // annotation.
        names.push_back(member.name());
        valid = valid && child.valid;
        return true;
      },
      [&](const json::Member& member, PatternSearchError error) {
        if (errors.empty()) {
          errors.push_back(name_match_error(std::move(error), member.name(), instance_location,
                                            this->location(), tracker)
                               ->describe());
        }
        valid = false;
        return true;
      });
  json::Value annotation = property_names_annotation(names);
  // The annotation is built in both cases. Per EvaluationResult's accessors, a valid result
  // exposes it as annotations and an invalid one as dropped_annotations.
  if (valid) return EvaluationResult::valid(std::move(children), std::move(annotation));
  return EvaluationResult::invalid(std::move(errors), std::move(children), std::move(annotation));
}

template <typename Matcher>
bool PatternPropertiesValidator<Matcher>::traced(const json::Value& instance,
                                                 const LazyLocation& instance_location,
                                                 TraceCallback callback,
                                                 ValidationContext& context) const {
  // applied becomes true on any match or engine failure. With no match at all the keyword reports
  // NotApplicable and returns true.
  bool applied = false;
  bool valid = true;
  for_each_match(
      instance,
      [&](const Entry& entry, const json::Member& member) {
        applied = true;
        const bool member_valid = entry.node.trace(
            member.value, instance_location.push(member.name()), callback, context);
        // Each matched member is also reported at its subschema's location, right after that
        // subschema's own trace.
        callback.report(instance_location, entry.node.location(), trace_outcome(member_valid));
        valid = valid && member_valid;
        return true;
      },
      [&](const json::Member&, PatternSearchError) {
        applied = true;
        valid = false;
        return true;
      });
  callback.report(instance_location, this->location(),
                  applied ? trace_outcome(valid) : TraceOutcome::NotApplicable);
  return valid;
}

// The member templates are defined only in this file, so each matcher that
// compile_pattern_properties can choose is instantiated here.
template class PatternPropertiesValidator<LiteralNameMatcher>;
template class PatternPropertiesValidator<AutomatonNameMatcher>;
template class PatternPropertiesValidator<BacktrackingNameMatcher>;

namespace {

template <typename Matcher>
CompileResult build_pattern_properties(const CompileContext& context, const json::Value& value) {
  // The per-pattern context is derived from the keyword context, so each subschema sits under
  // "patternProperties" and then its pattern text.
  const CompileContext keyword_context = context.at_keyword("patternProperties");
  std::vector<PatternEntry<Matcher>> entries;
  entries.reserve(value.size());
  for (const json::Member& member : value.members()) {
    const CompileContext at = keyword_context.at_keyword(member.name());
    auto node = compile_child_schema(at, member.value);
    // The subschema is compiled before its matcher is built. The first failure of either one
    // aborts the whole keyword.
    if (!node) return std::unexpected(std::move(node.error()));
    auto matcher = make_name_matcher<Matcher>(context, member.name(), at.location, member.value);
    if (!matcher) return std::unexpected(std::move(matcher.error()));
    entries.push_back(PatternEntry<Matcher>{std::move(*matcher), std::move(*node)});
  }
  // One pattern stands at its subschema's location.
  Location location =
      entries.size() == 1 ? entries.front().node.location() : keyword_context.location;
  return std::make_unique<PatternPropertiesValidator<Matcher>>(std::move(entries),
                                                               std::move(location));
}

}  // namespace

CompileResult compile_pattern_properties(const CompileContext& context, const json::Value& parent,
                                         const json::Value& value) {
  // The "additionalProperties" validator applies the patterns itself.
  if (additional_properties_covers_properties(context, parent)) return nullptr;
  // This check comes after the additionalProperties case, so when that case applies a non-object
  // value yields no validator and no error.
  if (!value.is_object()) {
    return std::unexpected(keyword_value_error(Kind::Type{JsonType(JsonType::Object)}, value,
                                               context.location.join("patternProperties")));
  }
  // name_matching_for chooses the strategy from the context and the patterns. Each enumerator
  // builds its own instantiation.
  switch (name_matching_for(context, value)) {
    case NameMatching::Literal:
      return build_pattern_properties<LiteralNameMatcher>(context, value);
    case NameMatching::Automaton:
      return build_pattern_properties<AutomatonNameMatcher>(context, value);
    case NameMatching::Backtracking:
      return build_pattern_properties<BacktrackingNameMatcher>(context, value);
  }
  return nullptr;
}

// ---- "propertyNames"

namespace {

// The error of a name wrapped as the object's: it keeps the inner error's schema location.
BoxedValidationError wrap_name_error(BoxedValidationError inner, const json::Value& object,
                                     const LazyLocation& instance_location,
                                     const RefTracker* tracker) {
  // The schema location is copied before inner is moved into the PropertyNames kind, because after
  // that move inner can no longer be read.
  Location schema_location = inner->schema_location;
  return ValidationError::create(Kind::PropertyNames{ValidationError::into_owned(std::move(inner))},
                                 object, instance_location, std::move(schema_location), tracker);
}

}  // namespace

bool PropertyNamesValidator::valid(const json::Value& instance, ValidationContext& context) const {
  for (const json::Member& member : instance.members()) {
    // Each name becomes a temporary JSON string value. The first name the subschema rejects
    // returns false.
    if (!children().is_valid(json::Value::string(member.name()), context)) return false;
  }
  return true;
}

BoxedValidationError PropertyNamesValidator::first_error(const json::Value& instance,
                                                         const LazyLocation& instance_location,
                                                         const RefTracker* tracker,
                                                         ValidationContext& context) const {
  for (const json::Member& member : instance.members()) {
    const json::Value name = json::Value::string(member.name());
    // Names are validated at the object's instance location, with no member segment pushed,
    // because the name itself stands in for the instance.
    if (auto error = children().validate(name, instance_location, tracker, context)) {
      return wrap_name_error(std::move(error), instance, instance_location, tracker);
    }
  }
  return nullptr;
}

void PropertyNamesValidator::gather_errors(const json::Value& instance,
                                           const LazyLocation& instance_location,
                                           const RefTracker* tracker, ValidationContext& context,
                                           std::vector<BoxedValidationError>& errors) const {
  for (const json::Member& member : instance.members()) {
    const json::Value name = json::Value::string(member.name());
    // Every error of every name is collected, and each one is wrapped as an error of the object.
    BoxedErrorIterator found = children().iter_errors(name, instance_location, tracker, context);
    while (BoxedValidationError error = found->next()) {
      errors.push_back(wrap_name_error(std::move(error), instance, instance_location, tracker));
    }
  }
}

EvaluationResult PropertyNamesValidator::evaluation(const json::Value& instance,
                                                    const LazyLocation& instance_location,
                                                    const RefTracker* tracker,
                                                    ValidationContext& context) const {
  std::vector<EvaluationNode> children_nodes;
  bool valid = true;
  for (const json::Member& member : instance.members()) {
    const json::Value name = json::Value::string(member.name());
    // One child node per member, and evaluation goes on past an invalid name, so every name shows
    // up in the output.
    EvaluationNode& child = children_nodes.emplace_back(
        build_evaluation_node(children(), name, instance_location, tracker, context));
    valid = valid && child.valid;
  }
  if (valid) return EvaluationResult::valid(std::move(children_nodes));
  // The invalid result carries no errors or annotations of its own, so failures are visible only
  // in the child nodes.
  return EvaluationResult::invalid({}, std::move(children_nodes));
}

bool PropertyNamesValidator::traced(const json::Value& instance,
                                    const LazyLocation& instance_location, TraceCallback callback,
                                    ValidationContext& context) const {
  bool valid = true;
  for (const json::Member& member : instance.members()) {
    const json::Value name = json::Value::string(member.name());
    // The trace call comes before the &&, so every name is traced even after one has already
    // failed.
    valid = children().trace(name, instance_location, callback, context) && valid;
  }
  // An object without members reports NotApplicable, yet the method still returns true.
  callback.report(instance_location, location(),
                  instance.empty() ? TraceOutcome::NotApplicable : trace_outcome(valid));
  return valid;
}

CompileResult compile_property_names(const CompileContext& context, const json::Value&,
                                     const json::Value& value) {
  // A false schema gets a dedicated validator that rejects any non-empty object, without compiling
  // a subschema.
  if (is_false_value(&value)) {
    return std::make_unique<PropertyNamesFalseValidator>(context.location.join("propertyNames"));
  }
  // Any other non-object value, true included, yields no validator, so the keyword then checks
  // nothing.
  if (!value.is_object()) return nullptr;
  auto node = compile_child_schema(context.at_keyword("propertyNames"), value);
  if (!node) return std::unexpected(std::move(node.error()));
  // The validator takes the compiled subschema node's location, as the constructor passes
  // node.location().
  return std::make_unique<PropertyNamesValidator>(std::move(*node));
}

}  // namespace palomint::jsonschema
