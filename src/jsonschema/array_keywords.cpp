/*
 * Validates the array keywords "items", "prefixItems", "additionalItems" and "contains", and
 * compiles them from a schema object. Each validator here implements the same five operations: a
 * plain verdict, the first error, all errors, an evaluation tree with annotations, and a trace of
 * events. The element-wise forms share that work by passing a walk (TailWalk from an index on, or
 * PositionalWalk pairing subschemas with elements) to one generic helper per operation. An "items"
 * holding only {"type": name} skips subschema compilation and checks element types directly, and
 * "contains" has four forms chosen by which of "minContains" and "maxContains" sit beside it. The
 * compile functions read sibling keywords from the parent object, so the form built for one
 * keyword depends on its neighbours.
 */
#include "jsonschema/array_keywords.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include "jsonschema/applicator_keywords.h"
#include "jsonschema/compiler.h"
#include "jsonschema/options.h"
#include "jsonschema/size_keywords.h"
#include "jsonschema/type_keywords.h"
#include "referencing/vocabulary.h"

namespace palomint::jsonschema {
namespace {

using Kind = ValidationErrorKind;
using referencing::Draft;

// The elements from `start` on, each with its subschema. Walks call
// visit(node, element, index) -> continue, and give false when stopped.
struct TailWalk {
  // One subschema serves every visited element.
  const SchemaNode& node;
  std::uint64_t start;

  template <typename Visit>
  bool operator()(std::span<const json::Value> items, Visit&& visit) const {
    // A start at or past the array's size visits nothing, so the walk returns true without calling
    // visit.
    for (std::uint64_t i = start; i < items.size(); ++i) {
      if (!visit(node, items[i], i)) return false;
    }
    return true;
  }
};

// Pairs the i-th subschema with the i-th element; extra elements and extra subschemas are both
// skipped, e.g. three subschemas over five elements visit indices 0 to 2 only.
struct PositionalWalk {
  std::span<const SchemaNode> nodes;

  template <typename Visit>
  bool operator()(std::span<const json::Value> items, Visit&& visit) const {
    const std::size_t count = std::min(nodes.size(), items.size());
    for (std::size_t i = 0; i < count; ++i) {
      if (!visit(nodes[i], items[i], i)) return false;
    }
    return true;
  }
};

// Stops at the first invalid element, because the visitor's false ends the walk.
template <typename Walk>
bool elements_valid(const Walk& walk, const json::Value& array, ValidationContext& context) {
  return walk(array.items(), [&](const SchemaNode& node, const json::Value& element,
                                 std::uint64_t) { return node.is_valid(element, context); });
}

// The error of the first failing element, or null when none fails; the walk stops right after that
// element, so later ones are never validated and `error` keeps that failure.
template <typename Walk>
BoxedValidationError first_element_error(const Walk& walk, const json::Value& array,
                                         const LazyLocation& instance_location,
                                         const RefTracker* tracker, ValidationContext& context) {
  BoxedValidationError error;
  walk(array.items(), [&](const SchemaNode& node, const json::Value& element, std::uint64_t i) {
    error = node.validate(element, instance_location.push(i), tracker, context);
    return error == nullptr;
  });
  return error;
}

// Appends every error of every visited element to `out`; the visitor always continues, so no
// element is skipped after a failure.
template <typename Walk>
void gather_element_errors(const Walk& walk, const json::Value& array,
                           const LazyLocation& instance_location, const RefTracker* tracker,
                           ValidationContext& context, std::vector<BoxedValidationError>& out) {
  walk(array.items(), [&](const SchemaNode& node, const json::Value& element, std::uint64_t i) {
    BoxedErrorIterator errors =
        node.iter_errors(element, instance_location.push(i), tracker, context);
    while (BoxedValidationError error = errors->next()) out.push_back(std::move(error));
    return true;
  });
}

// The children of the visited elements and whether all are valid.
template <typename Walk>
std::pair<std::vector<EvaluationNode>, bool> evaluate_elements(
    const Walk& walk, const json::Value& array, const LazyLocation& instance_location,
    const RefTracker* tracker, ValidationContext& context) {
  std::vector<EvaluationNode> children;
  bool valid = true;
  // Every visited element gets a child, valid or not, in walk order; the walk never stops early
  // here.
  walk(array.items(), [&](const SchemaNode& node, const json::Value& element, std::uint64_t i) {
    EvaluationNode& child = children.emplace_back(
        build_evaluation_node(node, element, instance_location.push(i), tracker, context));
    valid = valid && child.valid;
    return true;
  });
  return {std::move(children), valid};
}

// An invalid result carries no errors of its own: the failures are held by the children.
EvaluationResult with_children(std::vector<EvaluationNode> children, bool valid,
                               std::optional<json::Value> annotation) {
  if (valid) return EvaluationResult::valid(std::move(children), std::move(annotation));
  return EvaluationResult::invalid({}, std::move(children), std::move(annotation));
}

// The events of the elements' subschemas; each subschema also reports its own event at the
// array's location when `per_node`.
template <typename Walk>
bool trace_elements(const Walk& walk, const json::Value& array,
                    const LazyLocation& instance_location, TraceCallback callback,
                    ValidationContext& context, bool per_node) {
  bool valid = true;
  // Every element is traced even after a failure, so all their events reach the callback.
  walk(array.items(), [&](const SchemaNode& node, const json::Value& element, std::uint64_t i) {
    const bool element_valid = node.trace(element, instance_location.push(i), callback, context);
    // The subschema's own event goes at the array's location, not the element's, so each
    // positional subschema gets one extra event beside its element's trace.
    if (per_node) callback.report(instance_location, node.location(), trace_outcome(element_valid));
    valid = valid && element_valid;
    return true;
  });
  return valid;
}

// Only the boolean false counts; a null pointer, true or any other value gives false.
bool is_false_value(const json::Value* value) {
  return value != nullptr && value->is_bool() && !value->as_bool();
}

}  // namespace

// ---- "items" / "prefixItems" as arrays of subschemas

template <Positional Form>
bool PositionalItemsValidator<Form>::valid(const json::Value& instance,
                                           ValidationContext& context) const {
  return elements_valid(PositionalWalk{this->children()}, instance, context);
}

template <Positional Form>
BoxedValidationError PositionalItemsValidator<Form>::first_error(
    const json::Value& instance, const LazyLocation& instance_location, const RefTracker* tracker,
    ValidationContext& context) const {
  return first_element_error(PositionalWalk{this->children()}, instance, instance_location, tracker,
                             context);
}

template <Positional Form>
void PositionalItemsValidator<Form>::gather_errors(
    const json::Value& instance, const LazyLocation& instance_location, const RefTracker* tracker,
    ValidationContext& context, std::vector<BoxedValidationError>& errors) const {
  gather_element_errors(PositionalWalk{this->children()}, instance, instance_location, tracker,
                        context, errors);
}

template <Positional Form>
EvaluationResult PositionalItemsValidator<Form>::evaluation(const json::Value& instance,
                                                            const LazyLocation& instance_location,
                                                            const RefTracker* tracker,
                                                            ValidationContext& context) const {
  auto [children, valid] = evaluate_elements(PositionalWalk{this->children()}, instance,
                                             instance_location, tracker, context);
  std::optional<json::Value> annotation;
  // Only "prefixItems" produces an annotation; the positional "items" leaves it empty.
  if constexpr (Form == Positional::Prefix) {
    // An empty array is valid with no children and no annotation.
    if (instance.empty()) return EvaluationResult::valid();
    // The walk stops at the shorter side, so children.size() is the number evaluated; e.g. two
    // subschemas over five elements give annotation 1, three over three give true.
    const std::size_t evaluated = children.size();
    // true when every element was evaluated, else the largest index that was.
    annotation = evaluated == instance.size()
                     ? json::Value::boolean(true)
                     : json::Value::unsigned_integer(evaluated == 0 ? 0 : evaluated - 1);
  }
  return with_children(std::move(children), valid, std::move(annotation));
}

template <Positional Form>
bool PositionalItemsValidator<Form>::traced(const json::Value& instance,
                                            const LazyLocation& instance_location,
                                            TraceCallback callback,
                                            ValidationContext& context) const {
  // Passing true adds each subschema's event at the array's location; the keyword's event follows
  // once for the whole array.
  const bool valid = trace_elements(PositionalWalk{this->children()}, instance, instance_location,
                                    callback, context, true);
  callback.report(instance_location, this->location(), trace_outcome(valid));
  return valid;
}

// The member templates are defined only in this file, so each form used elsewhere is instantiated
// explicitly.
template class PositionalItemsValidator<Positional::Items>;
template class PositionalItemsValidator<Positional::Prefix>;

// ---- one subschema for the tail of the array

template <Tail Form>
bool TailItemsValidator<Form>::valid(const json::Value& instance,
                                     ValidationContext& context) const {
  // start_ skips the leading elements that a sibling keyword covers.
  return elements_valid(TailWalk{this->children(), start_}, instance, context);
}

template <Tail Form>
BoxedValidationError TailItemsValidator<Form>::first_error(const json::Value& instance,
                                                           const LazyLocation& instance_location,
                                                           const RefTracker* tracker,
                                                           ValidationContext& context) const {
  return first_element_error(TailWalk{this->children(), start_}, instance, instance_location,
                             tracker, context);
}

template <Tail Form>
void TailItemsValidator<Form>::gather_errors(const json::Value& instance,
                                             const LazyLocation& instance_location,
                                             const RefTracker* tracker, ValidationContext& context,
                                             std::vector<BoxedValidationError>& errors) const {
  gather_element_errors(TailWalk{this->children(), start_}, instance, instance_location, tracker,
                        context, errors);
}

template <Tail Form>
EvaluationResult TailItemsValidator<Form>::evaluation(const json::Value& instance,
                                                      const LazyLocation& instance_location,
                                                      const RefTracker* tracker,
                                                      ValidationContext& context) const {
  // The "additionalItems" form is evaluated through evaluate_leaf, so no per-element children are
  // built here.
  if constexpr (Form == Tail::AdditionalItems) {
    return evaluate_leaf(*this, instance, instance_location, tracker, context);
  } else {
    // E.g. after two prefix subschemas, a three-element array annotates true and a two-element
    // array annotates false with no children.
    auto [children, valid] = evaluate_elements(TailWalk{this->children(), start_}, instance,
                                               instance_location, tracker, context);
    // Whether any element was evaluated.
    json::Value annotation = json::Value::boolean(instance.size() > start_);
    return with_children(std::move(children), valid, std::move(annotation));
  }
}

template <Tail Form>
bool TailItemsValidator<Form>::traced(const json::Value& instance,
                                      const LazyLocation& instance_location, TraceCallback callback,
                                      ValidationContext& context) const {
  // One subschema serves all elements, so unlike the positional forms no per-subschema event is
  // reported at the array's location.
  const bool valid = trace_elements(TailWalk{this->children(), start_}, instance, instance_location,
                                    callback, context, false);
  callback.report(instance_location, this->location(), trace_outcome(valid));
  return valid;
}

template class TailItemsValidator<Tail::Items>;
template class TailItemsValidator<Tail::AfterPrefix>;
template class TailItemsValidator<Tail::AdditionalItems>;

// ---- items of one type

template <JsonType::Code Type, bool Draft4>
bool TypedItemsValidator<Type, Draft4>::admits(const json::Value& element) {
  // The type test is chosen at compile time; no subschema is ever run for these validators.
  if constexpr (Type == JsonType::Number) {
    return element.is_number();
  } else if constexpr (Type == JsonType::String) {
    return element.is_string();
  } else if constexpr (Type == JsonType::Boolean) {
    return element.is_bool();
  } else {
    // The remaining case, Integer, also needs an integral number, judged from the number's source
    // text with Draft 4 rules when Draft4 is set.
    return element.is_number() && number_is_integer<Draft4>(element.number_text());
  }
}

template <JsonType::Code Type, bool Draft4>
void TypedItemsValidator<Type, Draft4>::report_not_applicable(const LazyLocation& instance_location,
                                                              TraceCallback callback) const {
  // Both the keyword and its "type" member are marked, since traced reports events at both
  // locations.
  callback.report(instance_location, this->location(), TraceOutcome::NotApplicable);
  callback.report(instance_location, type_location_, TraceOutcome::NotApplicable);
}

template <JsonType::Code Type, bool Draft4>
bool TypedItemsValidator<Type, Draft4>::valid(const json::Value& instance,
                                              ValidationContext&) const {
  // Needs no context: only each element's type is tested, and the first mismatch stops the scan.
  return std::ranges::all_of(instance.items(), admits);
}

template <JsonType::Code Type, bool Draft4>
BoxedValidationError TypedItemsValidator<Type, Draft4>::first_error(
    const json::Value& instance, const LazyLocation& instance_location, const RefTracker* tracker,
    ValidationContext&) const {
  std::span<const json::Value> items = instance.items();
  // Errors point at the failing element's index and at the "type" location, not at "items".
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!admits(items[i])) {
      return ValidationError::create(Kind::Type{JsonType(Type)}, items[i],
                                     instance_location.push(i), type_location_, tracker);
    }
  }
  return nullptr;
}

template <JsonType::Code Type, bool Draft4>
void TypedItemsValidator<Type, Draft4>::gather_errors(
    const json::Value& instance, const LazyLocation& instance_location, const RefTracker* tracker,
    ValidationContext&, std::vector<BoxedValidationError>& errors) const {
  std::span<const json::Value> items = instance.items();
  // Unlike first_error, the scan continues, giving one error per mismatching element.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!admits(items[i])) {
      errors.push_back(ValidationError::create(Kind::Type{JsonType(Type)}, items[i],
                                               instance_location.push(i), type_location_, tracker));
    }
  }
}

template <JsonType::Code Type, bool Draft4>
EvaluationResult TypedItemsValidator<Type, Draft4>::evaluation(const json::Value& instance,
                                                               const LazyLocation&,
                                                               const RefTracker*,
                                                               ValidationContext&) const {
  // Builds plain descriptions rather than error objects, and no child nodes; e.g. [1, "a"] with
  // type "number" gives one description for index 1.
  std::span<const json::Value> items = instance.items();
  std::vector<ErrorDescription> errors;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!admits(items[i])) {
      errors.push_back(
          ErrorDescription{"type", fmt::format("{} at index {} is not of type \"{}\"",
                                               json::to_json(items[i]), i, JsonType(Type).name())});
    }
  }
  // The annotation is true for any non-empty array, even when some elements fail.
  json::Value annotation = json::Value::boolean(!items.empty());
  if (errors.empty()) return EvaluationResult::valid({}, std::move(annotation));
  return EvaluationResult::invalid(std::move(errors), {}, std::move(annotation));
}

template <JsonType::Code Type, bool Draft4>
bool TypedItemsValidator<Type, Draft4>::traced(const json::Value& instance,
                                               const LazyLocation& instance_location,
                                               TraceCallback callback, ValidationContext&) const {
  std::span<const json::Value> items = instance.items();
  bool valid = true;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const bool element_valid = admits(items[i]);
    // Each element is reported at its own index against the "type" location; the keyword's event
    // follows once at the array.
    callback.report(instance_location.push(i), type_location_, trace_outcome(element_valid));
    valid = valid && element_valid;
  }
  callback.report(instance_location, this->location(), trace_outcome(valid));
  return valid;
}

// Only integers differ under Draft 4, so five forms are instantiated.
template class TypedItemsValidator<JsonType::Number>;
template class TypedItemsValidator<JsonType::String>;
template class TypedItemsValidator<JsonType::Boolean>;
template class TypedItemsValidator<JsonType::Integer>;
template class TypedItemsValidator<JsonType::Integer, true>;

// ---- "contains"

template <ContainsLimits Limits>
void BoundedContainsValidator<Limits>::report_not_applicable(const LazyLocation& instance_location,
                                                             TraceCallback callback) const {
  callback.report(instance_location, this->location(), TraceOutcome::NotApplicable);
  // The sibling limits are reported only in the forms that have them, matching the events traced
  // emits.
  if constexpr (kMin) {
    callback.report(instance_location, bounds_.min_location, TraceOutcome::NotApplicable);
  }
  if constexpr (kMax) {
    callback.report(instance_location, bounds_.max_location, TraceOutcome::NotApplicable);
  }
}

// Returns the schema location to blame, or null when the match count is within limits; matches are
// counted with is_valid, so no errors are built while counting.
template <ContainsLimits Limits>
const Location* BoundedContainsValidator<Limits>::failed_limit(const json::Value& array,
                                                               ValidationContext& context) const {
  // Without a limit of their own, a missing match and a surplus are reported at "contains";
  // both limits report at the sibling that failed.
  const Location* min_failure =
      Limits == ContainsLimits::MinMax ? &bounds_.min_location : &this->location();
  const Location* max_failure =
      Limits == ContainsLimits::MinMax ? &bounds_.max_location : &this->location();
  // Without "minContains", at least one match is needed.
  const std::uint64_t min = kMin ? bounds_.min : 1;
  std::uint64_t matches = 0;
  // With no maximum and a minimum of zero every array passes, so no element is checked, e.g.
  // "minContains": 0 alone.
  if (min == 0 && !kMax) return nullptr;
  for (const json::Value& element : array.items()) {
    if (!this->children().is_valid(element, context)) continue;
    ++matches;
    if constexpr (kMax) {
      // With a maximum the scan must run past the minimum; it stops on the first surplus, e.g. a
      // maximum of 2 fails at the third match.
      if (matches > bounds_.max) return max_failure;
    } else {
      // Without a maximum the scan ends as soon as the minimum is reached.
      if (matches >= min) return nullptr;
    }
  }
  // E.g. a minimum of 3 with two matches fails here, at "minContains" in the MinMax form and at
  // "contains" otherwise.
  if (matches < min) return min_failure;
  if constexpr (Limits == ContainsLimits::Max) {
    if (matches == 0) return min_failure;
  }
  return nullptr;
}

template <ContainsLimits Limits>
bool BoundedContainsValidator<Limits>::valid(const json::Value& instance,
                                             ValidationContext& context) const {
  return failed_limit(instance, context) == nullptr;
}

template <ContainsLimits Limits>
BoxedValidationError BoundedContainsValidator<Limits>::first_error(
    const json::Value& instance, const LazyLocation& instance_location, const RefTracker* tracker,
    ValidationContext& context) const {
  const Location* failed = failed_limit(instance, context);
  if (failed == nullptr) return nullptr;
  // The error covers the whole array, not one element, and sits at the limit that failed.
  return ValidationError::create(Kind::Contains{}, instance, instance_location, *failed, tracker);
}

template <ContainsLimits Limits>
void BoundedContainsValidator<Limits>::gather_errors(
    const json::Value& instance, const LazyLocation& instance_location, const RefTracker* tracker,
    ValidationContext& context, std::vector<BoxedValidationError>& errors) const {
  // failed_limit names at most one location, so at most one error is added.
  if (auto error = first_error(instance, instance_location, tracker, context)) {
    errors.push_back(std::move(error));
  }
}

template <ContainsLimits Limits>
EvaluationResult BoundedContainsValidator<Limits>::evaluation(const json::Value& instance,
                                                              const LazyLocation& instance_location,
                                                              const RefTracker* tracker,
                                                              ValidationContext& context) const {
  // Forms with a limit are evaluated through evaluate_leaf; only the plain form builds children
  // and an index annotation.
  if constexpr (Limits != ContainsLimits::None) {
    return evaluate_leaf(*this, instance, instance_location, tracker, context);
  } else {
    std::vector<EvaluationNode> children;
    std::vector<json::Value> indices;
    std::span<const json::Value> items = instance.items();
    for (std::size_t i = 0; i < items.size(); ++i) {
      EvaluationNode child = build_evaluation_node(this->children(), items[i],
                                                   instance_location.push(i), tracker, context);
      // Failing elements are dropped from the tree; only matches become children.
      if (!child.valid) continue;
      children.push_back(std::move(child));
      // E.g. [1, "a", 2] against {"type": "number"} keeps children for 0 and 2 and annotates [0,
      // 2].
      indices.push_back(json::Value::unsigned_integer(i));
    }
    // No match makes the result invalid with a single description at "contains" and no children.
    if (indices.empty()) {
      return EvaluationResult::invalid(
          {ValidationError::create(Kind::Contains{}, instance, instance_location, this->location(),
                                   tracker)
               ->describe()});
    }
    return EvaluationResult::valid(std::move(children), json::Value::array(std::move(indices)));
  }
}

template <ContainsLimits Limits>
bool BoundedContainsValidator<Limits>::traced(const json::Value& instance,
                                              const LazyLocation& instance_location,
                                              TraceCallback callback,
                                              ValidationContext& context) const {
  std::span<const json::Value> items = instance.items();
  std::uint64_t matches = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Every element is traced without early exit, so the count is exact for both limits.
    if (this->children().trace(items[i], instance_location.push(i), callback, context)) ++matches;
  }
  // The "contains" event only asks for one match, whatever the limits: "minContains": 0 over an
  // array with no match reports a failed "contains" event while the result is valid.
  callback.report(instance_location, this->location(), trace_outcome(matches >= 1));
  // The verdict uses the real minimum, so it can differ from the "contains" event just reported.
  bool valid = matches >= (kMin ? bounds_.min : 1);
  if constexpr (kMin) {
    callback.report(instance_location, bounds_.min_location, trace_outcome(matches >= bounds_.min));
  }
  if constexpr (kMax) {
    callback.report(instance_location, bounds_.max_location, trace_outcome(matches <= bounds_.max));
    valid = valid && matches <= bounds_.max;
  }
  return valid;
}

template class BoundedContainsValidator<ContainsLimits::None>;
template class BoundedContainsValidator<ContainsLimits::Min>;
template class BoundedContainsValidator<ContainsLimits::Max>;
template class BoundedContainsValidator<ContainsLimits::MinMax>;

// ---- compilation

namespace {

// The items-of-one-type validator for {"type": name}, or null when the value is no such
// schema.
BoxedValidator typed_items(const CompileContext& context, const json::Value& value) {
  // Only a one-member object qualifies; {"type": "string", "minLength": 1} is compiled as a
  // general subschema.
  if (!value.is_object() || value.size() != 1) return nullptr;
  const json::Value* type = value.find("type");
  if (type == nullptr || !type->is_string()) return nullptr;
  // Drafts after 7 need the Validation vocabulary active for the shortcut; otherwise the value
  // goes through ordinary compilation.
  const bool validation_applies =
      context.draft <= Draft::Draft7 ||
      context.vocabularies.contains(referencing::Vocabulary::Validation);
  if (!validation_applies) return nullptr;
  // The validator sits at "items" and its type errors at "items/type".
  Location location = context.location.join("items");
  Location type_location = location.join("type");
  const JsonType named = JsonType::from_name(type->as_string());
  switch (named) {
    case JsonType::Number:
      return std::make_unique<ItemsNumberValidator>(std::move(type_location), std::move(location));
    case JsonType::String:
      return std::make_unique<ItemsStringValidator>(std::move(type_location), std::move(location));
    case JsonType::Boolean:
      return std::make_unique<ItemsBooleanValidator>(std::move(type_location), std::move(location));
    case JsonType::Integer:
      // Draft 4 decides integers by its own rule, so it gets a separate instantiation.
      if (context.draft == Draft::Draft4) {
        return std::make_unique<ItemsIntegerDraft4Validator>(std::move(type_location),
                                                             std::move(location));
      }
      return std::make_unique<ItemsIntegerValidator>(std::move(type_location), std::move(location));
    // Any other type name falls back to compiling the subschema.
    default:
      return nullptr;
  }
}

template <Positional Form>
CompileResult compile_positional(const CompileContext& context, const json::Value& value,
                                 std::string_view name) {
  // Children are compiled at the keyword joined with each index; the first compile error is
  // returned unchanged.
  const CompileContext at = context.at_keyword(name);
  auto nodes = compile_child_schemas(at, value.items());
  if (!nodes) return std::unexpected(std::move(nodes.error()));
  return std::make_unique<PositionalItemsValidator<Form>>(std::move(*nodes), at.location);
}

template <Tail Form>
CompileResult compile_tail(const CompileContext& context, const json::Value& value,
                           std::string_view name, std::uint64_t start) {
  // `start` tells the validator how many leading elements belong to a sibling keyword.
  auto node = compile_child_schema(context.at_keyword(name), value);
  if (!node) return std::unexpected(std::move(node.error()));
  return std::make_unique<TailItemsValidator<Form>>(std::move(*node), start);
}

}  // namespace

CompileResult compile_items(const CompileContext& context, const json::Value& parent,
                            const json::Value& value) {
  // An array value is the positional form, one subschema per index.
  if (value.is_array()) return compile_positional<Positional::Items>(context, value, "items");
  // Values that are neither objects nor false, e.g. true, produce no validator.
  if (!value.is_object() && !is_false_value(&value)) return nullptr;
  // Only drafts that know "prefixItems" let it take the first elements from "items".
  const json::Value* prefix = parent.find("prefixItems");
  // E.g. a "prefixItems" of two schemas makes "items" start at index 2; a "prefixItems" the draft
  // or vocabularies do not apply is ignored.
  if (prefix != nullptr && prefix->is_array() &&
      keyword_applies(KeywordKind::PrefixItems, context.draft, context.vocabularies)) {
    return compile_tail<Tail::AfterPrefix>(context, value, "items", prefix->size());
  }
  // The typed shortcut is tried only when no prefix applies, since it checks every element from
  // index 0.
  if (BoxedValidator typed = typed_items(context, value)) return typed;
  return compile_tail<Tail::Items>(context, value, "items", 0);
}

CompileResult compile_prefix_items(const CompileContext& context, const json::Value&,
                                   const json::Value& value) {
  // A non-array "prefixItems" is a schema error located at the keyword.
  if (!value.is_array()) {
    return std::unexpected(keyword_value_error(Kind::Type{JsonType(JsonType::Array)}, value,
                                               context.location.join("prefixItems")));
  }
  return compile_positional<Positional::Prefix>(context, value, "prefixItems");
}

CompileResult compile_additional_items(const CompileContext& context, const json::Value& parent,
                                       const json::Value& value) {
  const json::Value* items = parent.find("items");
  // Beside an "items" that is no array, every element is already covered (or none is):
  // "additionalItems" has nothing to check.
  if (items == nullptr || !items->is_array()) {
    // An "items" of some other type is a schema error, reported with this keyword's value and
    // location.
    if (items != nullptr && !items->is_bool() && !items->is_object()) {
      return std::unexpected(keyword_value_error(
          Kind::Type{JsonTypeSet{JsonType::Boolean, JsonType::Array, JsonType::Object}}, value,
          context.location.join("additionalItems")));
    }
    // No "items", or an object or boolean "items", gives no validator.
    return nullptr;
  }
  if (is_false_value(&value)) {
    // false gets its own validator, given the keyword's location and the number of positional
    // subschemas.
    return std::make_unique<AdditionalItemsFalseValidator>(context.location.join("additionalItems"),
                                                           items->size());
  }
  // true or any other non-object value adds no validator.
  if (!value.is_object()) return nullptr;
  // Checks the elements past the positional ones, e.g. from index 2 after two "items" schemas.
  return compile_tail<Tail::AdditionalItems>(context, value, "additionalItems", items->size());
}

namespace {

// A "minContains" / "maxContains" limit of the parent, when present.
std::expected<std::optional<std::uint64_t>, BoxedValidationError> contains_limit(
    const CompileContext& context, const json::Value& parent, std::string_view name) {
  const json::Value* value = parent.find(name);
  // Absence is success holding no value, so callers test the outer expected first, then the
  // optional.
  if (value == nullptr) return std::nullopt;
  // The limit is checked as a non-negative integer under the draft's rules; a bad one becomes a
  // schema error at the sibling's location.
  auto limit = read_non_negative_limit(*value, context.location.join(name), context.draft);
  if (!limit) return std::unexpected(std::move(limit.error()));
  return *limit;
}

template <ContainsLimits Limits>
CompileResult build_bounded(const CompileContext& context, const json::Value& value,
                            ContainsBounds bounds) {
  auto node = compile_child_schema(context.at_keyword("contains"), value);
  if (!node) return std::unexpected(std::move(node.error()));
  return std::make_unique<BoundedContainsValidator<Limits>>(std::move(*node), std::move(bounds));
}

}  // namespace

CompileResult compile_contains(const CompileContext& context, const json::Value& parent,
                               const json::Value& value) {
  // Draft 7 and earlier ignore "minContains" and "maxContains" entirely.
  if (context.draft <= Draft::Draft7) {
    return build_bounded<ContainsLimits::None>(context, value, {});
  }
  // A malformed minimum is reported before the maximum is read.
  auto min = contains_limit(context, parent, "minContains");
  if (!min) return std::unexpected(std::move(min.error()));
  auto max = contains_limit(context, parent, "maxContains");
  if (!max) return std::unexpected(std::move(max.error()));
  // Fields of an absent limit are left at their defaults.
  ContainsBounds bounds;
  if (*min) {
    bounds.min = **min;
    bounds.min_location = context.location.join("minContains");
  }
  if (*max) {
    bounds.max = **max;
    bounds.max_location = context.location.join("maxContains");
  }
  // The form depends on which limits exist, not on their values; e.g. "minContains": 1 alone still
  // picks the Min form.
  if (*min && *max) return build_bounded<ContainsLimits::MinMax>(context, value, std::move(bounds));
  if (*min) return build_bounded<ContainsLimits::Min>(context, value, std::move(bounds));
  if (*max) return build_bounded<ContainsLimits::Max>(context, value, std::move(bounds));
  // Neither limit present gives the same plain form older drafts use.
  return build_bounded<ContainsLimits::None>(context, value, std::move(bounds));
}

}  // namespace palomint::jsonschema
