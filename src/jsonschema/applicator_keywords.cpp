/*
 * Compiles and runs the combining applicators "allOf", "anyOf", "oneOf", "not" and "if" with
 * "then"/"else". Each validator answers five ways: a bare verdict, the first error, every error
 * gathered into a vector, an evaluation tree, and a traced run that reports outcome events to a
 * callback. The combining modes share `next_valid`, which scans for the next passing subschema, so
 * "anyOf" can stop at its first success and "oneOf" at its second. Branch errors are collected
 * only after a verdict has already failed, and are turned into owned errors before being boxed. A
 * one-element array compiles to a one-subschema form, and an "if" with neither sibling compiles to
 * nothing.
 */
#include "jsonschema/applicator_keywords.h"

#include <string_view>
#include <tuple>
#include <utility>

#include "jsonschema/compiler.h"
#include "jsonschema/options.h"
#include "referencing/vocabulary.h"

namespace palomint::jsonschema {
namespace {

using Kind = ValidationErrorKind;

// The index of the first valid subschema from `from` on; size when there is none.
std::size_t next_valid(std::span<const SchemaNode> nodes, std::size_t from,
                       const json::Value& instance, ValidationContext& context) {
  // The loop advances `from` itself, so a start at or past the end returns size at once; for
  // example, `first + 1` when `first` is the last index.
  for (; from < nodes.size(); ++from) {
    if (nodes[from].is_valid(instance, context)) return from;
  }
  return nodes.size();
}

// Each mode stops as early as its verdict allows: All at the first failure, Any at the first
// success, One at a second success. With One over [pass, fail, pass], `first` is 0, the scan from
// 1 returns 2 rather than 3, and the result is false.
template <Combine Mode>
bool combined_valid(std::span<const SchemaNode> nodes, const json::Value& instance,
                    ValidationContext& context) {
  if constexpr (Mode == Combine::All) {
    for (const SchemaNode& node : nodes) {
      if (!node.is_valid(instance, context)) return false;
    }
    return true;
  } else if constexpr (Mode == Combine::Any) {
    return next_valid(nodes, 0, instance, context) < nodes.size();
  } else {
    const std::size_t first = next_valid(nodes, 0, instance, context);
    return first < nodes.size() && next_valid(nodes, first + 1, instance, context) == nodes.size();
  }
}

// The verdict of a traced applicator from the number of valid subschemas.
template <Combine Mode>
bool combined_verdict(std::size_t valid_count, std::size_t count) noexcept {
  // Used only by traced runs, where every subschema has already run, so the verdict comes from a
  // count rather than from an early stop; for One, a count of 2 out of 3 gives false.
  if constexpr (Mode == Combine::All) {
    return valid_count == count;
  } else if constexpr (Mode == Combine::Any) {
    return valid_count > 0;
  } else {
    return valid_count == 1;
  }
}

// The result carries no errors of its own: it is invalid as soon as any child is invalid, and the
// children move into it either way.
EvaluationResult from_children(std::vector<EvaluationNode> children) {
  for (const EvaluationNode& child : children) {
    if (!child.valid) return EvaluationResult::invalid({}, std::move(children));
  }
  return EvaluationResult::valid(std::move(children));
}

EvaluationNode evaluation_of(const SchemaNode& node, const json::Value& instance,
                             const LazyLocation& instance_location, const RefTracker* tracker,
                             ValidationContext& context) {
  return build_evaluation_node(node, instance, instance_location, tracker, context);
}

// The iterator signals its end with an empty box, so the loop stops at the first falsy error.
void drain_into(BoxedErrorIterator errors, std::vector<BoxedValidationError>& out) {
  while (BoxedValidationError error = errors->next()) out.push_back(std::move(error));
}

}  // namespace

// The subschema's draft is chosen from the context's draft and the subschema value itself, so a
// child can compile under a different draft than its parent.
std::expected<SchemaNode, BoxedValidationError> compile_child_schema(const CompileContext& context,
                                                                     const json::Value& schema) {
  return compile_subschema(context, schema, referencing::draft_for_value(context.draft, schema));
}

// Stops at the first element that fails to compile and returns only that error, discarding the
// nodes already built; each element compiles with a context extended by its index.
std::expected<std::vector<SchemaNode>, BoxedValidationError> compile_child_schemas(
    const CompileContext& keyword_context, std::span<const json::Value> elements) {
  std::vector<SchemaNode> nodes;
  nodes.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    auto node = compile_child_schema(keyword_context.at_index(i), elements[i]);
    if (!node) return std::unexpected(std::move(node.error()));
    nodes.push_back(std::move(*node));
  }
  return nodes;
}

namespace {

// Every branch's errors, in branch order.
ValidationErrorKind::BranchErrors branch_errors(std::span<const SchemaNode> nodes,
                                                const json::Value& instance,
                                                const LazyLocation& instance_location,
                                                const RefTracker* tracker,
                                                ValidationContext& context) {
  // One list per subschema, even when empty, so a branch's position in the error matches its index
  // in the array.
  ValidationErrorKind::BranchErrors branches(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    drain_into(nodes[i].iter_errors(instance, instance_location, tracker, context), branches[i]);
  }
  return branches;
}

// Branch errors outlive the branch evaluation, so they own their instances.
ValidationErrorKind::BranchErrors owned(ValidationErrorKind::BranchErrors branches) {
  // Each error is replaced in place by its owned form, since the instance it points into may not
  // outlive the error.
  for (auto& branch : branches) {
    for (BoxedValidationError& error : branch)
      error = ValidationError::into_owned(std::move(error));
  }
  return branches;
}

}  // namespace

// Boxes the per-branch error lists as an AnyOf error at the given schema location, after making
// them owned.
BoxedValidationError any_of_error(const Location& schema_location, const RefTracker* tracker,
                                  const LazyLocation& instance_location,
                                  const json::Value& instance,
                                  ValidationErrorKind::BranchErrors branches) {
  return ValidationError::create(Kind::AnyOf{owned(std::move(branches))}, instance,
                                 instance_location, schema_location, tracker);
}

template <Combine Mode, typename Children>
bool ApplicatorValidator<Mode, Children>::valid(const json::Value& instance,
                                                ValidationContext& context) const {
  return combined_valid<Mode>(subschemas(), instance, context);
}

template <Combine Mode, typename Children>
BoxedValidationError ApplicatorValidator<Mode, Children>::first_error(
    const json::Value& instance, const LazyLocation& instance_location, const RefTracker* tracker,
    ValidationContext& context) const {
  std::span<const SchemaNode> nodes = subschemas();
  if constexpr (Mode == Combine::All) {
    for (const SchemaNode& node : nodes) {
      if (auto error = node.validate(instance, instance_location, tracker, context)) return error;
    }
    return nullptr;
  } else if constexpr (Mode == Combine::Any) {
    // On success only the subschemas up to the first passing one run; on failure every subschema
    // runs again through `iter_errors` to collect its errors, so each one is evaluated twice.
    if (next_valid(nodes, 0, instance, context) < nodes.size()) return nullptr;
    return any_of_error(this->location(), tracker, instance_location, instance,
                        branch_errors(nodes, instance, instance_location, tracker, context));
  } else {
    // No passing subschema gives OneOfNotValid; exactly one gives no error; two or more give
    // OneOfMultipleValid with every branch's errors, where the passing branches contribute empty
    // lists.
    const std::size_t first = next_valid(nodes, 0, instance, context);
    if (first == nodes.size()) {
      return ValidationError::create(Kind::OneOfNotValid{owned(branch_errors(
                                         nodes, instance, instance_location, tracker, context))},
                                     instance, instance_location, this->location(), tracker);
    }
    if (next_valid(nodes, first + 1, instance, context) == nodes.size()) return nullptr;
    return ValidationError::create(Kind::OneOfMultipleValid{owned(branch_errors(
                                       nodes, instance, instance_location, tracker, context))},
                                   instance, instance_location, this->location(), tracker);
  }
}

template <Combine Mode, typename Children>
void ApplicatorValidator<Mode, Children>::gather_errors(
    const json::Value& instance, const LazyLocation& instance_location, const RefTracker* tracker,
    ValidationContext& context, std::vector<BoxedValidationError>& errors) const {
  // "allOf" reports every error from every subschema, while "anyOf" and "oneOf" contribute at most
  // the single combined error from `first_error`.
  if constexpr (Mode == Combine::All) {
    for (const SchemaNode& node : subschemas()) {
      drain_into(node.iter_errors(instance, instance_location, tracker, context), errors);
    }
  } else {
    if (auto error = first_error(instance, instance_location, tracker, context)) {
      errors.push_back(std::move(error));
    }
  }
}

template <Combine Mode, typename Children>
EvaluationResult ApplicatorValidator<Mode, Children>::evaluation(
    const json::Value& instance, const LazyLocation& instance_location, const RefTracker* tracker,
    ValidationContext& context) const {
  std::span<const SchemaNode> nodes = subschemas();
  std::vector<EvaluationNode> children;
  // Returns nothing: a returned node would be a copy of the whole subtree.
  auto add = [&](const SchemaNode& node) {
    children.emplace_back(evaluation_of(node, instance, instance_location, tracker, context));
  };
  // With a single subschema, every mode's verdict equals that child's verdict, so evaluating all
  // children and letting `from_children` decide is correct for all three modes.
  if constexpr (Mode == Combine::All || kSingle) {
    for (const SchemaNode& node : nodes) add(node);
    return from_children(std::move(children));
  } else {
    // When no subschema passes, every subschema's evaluation is kept so the tree shows why each
    // one failed.
    const std::size_t first = next_valid(nodes, 0, instance, context);
    if (first == nodes.size()) {
      for (const SchemaNode& node : nodes) add(node);
      return EvaluationResult::invalid({}, std::move(children));
    }
    if constexpr (Mode == Combine::Any) {
      // Only passing subschemas become children; the loop hops between them with `next_valid`, so
      // each one is checked with `is_valid` and then evaluated again.
      for (std::size_t i = first; i < nodes.size();
           i = next_valid(nodes, i + 1, instance, context)) {
        add(nodes[i]);
      }
      return from_children(std::move(children));
    } else {
      // `second` equal to size means exactly one subschema passed, and only its evaluation is
      // kept.
      std::size_t second = next_valid(nodes, first + 1, instance, context);
      if (second == nodes.size()) {
        add(nodes[first]);
        return from_children(std::move(children));
      }
      // Two or more passed: each passing subschema is evaluated and kept only if its evaluation is
      // also valid, and the result is invalid with a "oneOf" message of its own.
      for (std::size_t i = first; i < nodes.size();
           i = next_valid(nodes, i + 1, instance, context)) {
        EvaluationNode child =
            evaluation_of(nodes[i], instance, instance_location, tracker, context);
        if (child.valid) children.push_back(std::move(child));
      }
      return EvaluationResult::invalid({{"oneOf", "more than one subschema succeeded"}},
                                       std::move(children));
    }
  }
}

template <Combine Mode, typename Children>
bool ApplicatorValidator<Mode, Children>::traced(const json::Value& instance,
                                                 const LazyLocation& instance_location,
                                                 TraceCallback callback,
                                                 ValidationContext& context) const {
  std::span<const SchemaNode> nodes = subschemas();
  // Unlike `valid`, every subschema is traced so that each one emits its events; the verdict is
  // derived afterwards from the count.
  std::size_t valid_count = 0;
  for (const SchemaNode& node : nodes) {
    const bool valid = node.trace(instance, instance_location, callback, context);
    // A single subschema's event is the keyword's own.
    if (!kSingle) callback.report(instance_location, node.location(), trace_outcome(valid));
    valid_count += valid ? 1 : 0;
  }
  const bool verdict = combined_verdict<Mode>(valid_count, nodes.size());
  // The keyword's own event comes after all of its children's events.
  callback.report(instance_location, this->location(), trace_outcome(verdict));
  return verdict;
}

// The member definitions exist only in this file, so each mode and children pair that is compiled
// elsewhere must be instantiated here or it will fail to link.
template class ApplicatorValidator<Combine::All, Subschemas>;
template class ApplicatorValidator<Combine::All, OneSubschema>;
template class ApplicatorValidator<Combine::Any, Subschemas>;
template class ApplicatorValidator<Combine::Any, OneSubschema>;
template class ApplicatorValidator<Combine::One, Subschemas>;
template class ApplicatorValidator<Combine::One, OneSubschema>;

bool NotValidator::valid(const json::Value& instance, ValidationContext& context) const {
  return !children().is_valid(instance, context);
}

BoxedValidationError NotValidator::first_error(const json::Value& instance,
                                               const LazyLocation& instance_location,
                                               const RefTracker* tracker,
                                               ValidationContext& context) const {
  // The keyword fails only when its subschema passes, and the error carries `value_`, the
  // subschema value given at compile time.
  if (!children().is_valid(instance, context)) return nullptr;
  return ValidationError::create(Kind::Not{value_}, instance, instance_location, location(),
                                 tracker);
}

void NotValidator::gather_errors(const json::Value& instance, const LazyLocation& instance_location,
                                 const RefTracker* tracker, ValidationContext& context,
                                 std::vector<BoxedValidationError>& errors) const {
  if (auto error = first_error(instance, instance_location, tracker, context)) {
    errors.push_back(std::move(error));
  }
}

EvaluationResult NotValidator::evaluation(const json::Value& instance,
                                          const LazyLocation& instance_location,
                                          const RefTracker* tracker,
                                          ValidationContext& context) const {
  return evaluate_leaf(*this, instance, instance_location, tracker, context);
}

bool NotValidator::traced(const json::Value& instance, const LazyLocation& instance_location,
                          TraceCallback callback, ValidationContext& context) const {
  // Two events are reported at the keyword's location: first the subschema's own outcome, then the
  // negated verdict.
  const bool subschema_valid = children().trace(instance, instance_location, callback, context);
  callback.report(instance_location, location(), trace_outcome(subschema_valid));
  callback.report(instance_location, location(), trace_outcome(!subschema_valid));
  return !subschema_valid;
}

template <Branches Has>
bool ConditionalValidator<Has>::valid(const json::Value& instance,
                                      ValidationContext& context) const {
  // `branch` picks the node for the side that "if" chose; a null result means that side has no
  // subschema, and the instance passes.
  const SchemaNode* taken = branch(this->children().if_node.is_valid(instance, context));
  return taken == nullptr || taken->is_valid(instance, context);
}

template <Branches Has>
BoxedValidationError ConditionalValidator<Has>::first_error(const json::Value& instance,
                                                            const LazyLocation& instance_location,
                                                            const RefTracker* tracker,
                                                            ValidationContext& context) const {
  const SchemaNode* taken = branch(this->children().if_node.is_valid(instance, context));
  if (taken == nullptr) return nullptr;
  return taken->validate(instance, instance_location, tracker, context);
}

template <Branches Has>
void ConditionalValidator<Has>::gather_errors(const json::Value& instance,
                                              const LazyLocation& instance_location,
                                              const RefTracker* tracker, ValidationContext& context,
                                              std::vector<BoxedValidationError>& errors) const {
  const SchemaNode* taken = branch(this->children().if_node.is_valid(instance, context));
  if (taken == nullptr) return;
  drain_into(taken->iter_errors(instance, instance_location, tracker, context), errors);
}

template <Branches Has>
EvaluationResult ConditionalValidator<Has>::evaluation(const json::Value& instance,
                                                       const LazyLocation& instance_location,
                                                       const RefTracker* tracker,
                                                       ValidationContext& context) const {
  // "if" is always evaluated, but it is kept as a child only when it passed, so a failing "if"
  // never makes the result invalid.
  EvaluationNode if_evaluation =
      evaluation_of(this->children().if_node, instance, instance_location, tracker, context);
  const bool if_valid = if_evaluation.valid;
  std::vector<EvaluationNode> children;
  if (if_valid) children.push_back(std::move(if_evaluation));
  if (const SchemaNode* taken = branch(if_valid)) {
    children.push_back(evaluation_of(*taken, instance, instance_location, tracker, context));
  }
  return from_children(std::move(children));
}

template <Branches Has>
bool ConditionalValidator<Has>::traced(const json::Value& instance,
                                       const LazyLocation& instance_location,
                                       TraceCallback callback, ValidationContext& context) const {
  const SchemaNode& if_node = this->children().if_node;
  // The "if" event and the taken branch's event are each reported at that subschema's location;
  // the keyword itself reports no event of its own.
  const bool if_valid = if_node.trace(instance, instance_location, callback, context);
  callback.report(instance_location, if_node.location(), trace_outcome(if_valid));
  const SchemaNode* taken = branch(if_valid);
  // A missing branch for the chosen side passes without reporting any further event.
  if (taken == nullptr) return true;
  const bool valid = taken->trace(instance, instance_location, callback, context);
  callback.report(instance_location, taken->location(), trace_outcome(valid));
  return valid;
}

template class ConditionalValidator<Branches::Then>;
template class ConditionalValidator<Branches::Else>;
template class ConditionalValidator<Branches::Both>;

namespace {

template <Combine Mode>
CompileResult compile_applicator(const CompileContext& context, const json::Value& value,
                                 std::string_view name) {
  const CompileContext at = context.at_keyword(name);
  // A non-array value is a type error expecting an array. An empty array passes this check and
  // compiles to an empty Subschemas: "allOf" then always passes, while "anyOf" and "oneOf" always
  // fail.
  if (!value.is_array()) {
    return std::unexpected(
        keyword_value_error(Kind::Type{JsonType(JsonType::Array)}, value, at.location));
  }
  std::span<const json::Value> elements = value.items();
  // A one-element array takes the OneSubschema form, which traces without a separate per-child
  // event.
  if (elements.size() == 1) {
    auto node = compile_child_schema(at.at_index(0), elements[0]);
    if (!node) return std::unexpected(std::move(node.error()));
    // A one-element "allOf" stands at its subschema; the others at the keyword.
    Location location = Mode == Combine::All ? node->location() : at.location;
    return std::make_unique<ApplicatorValidator<Mode, OneSubschema>>(OneSubschema{std::move(*node)},
                                                                     std::move(location));
  }
  auto nodes = compile_child_schemas(at, elements);
  if (!nodes) return std::unexpected(std::move(nodes.error()));
  return std::make_unique<ApplicatorValidator<Mode, Subschemas>>(std::move(*nodes), at.location);
}

}  // namespace

// The "oneOf" compiler, exposed on its own; `compile_one_of` forwards to it.
CompileResult compile_one_of_many(const CompileContext& context, const json::Value& value) {
  return compile_applicator<Combine::One>(context, value, "oneOf");
}

CompileResult compile_all_of(const CompileContext& context, const json::Value&,
                             const json::Value& value) {
  return compile_applicator<Combine::All>(context, value, "allOf");
}

CompileResult compile_any_of(const CompileContext& context, const json::Value&,
                             const json::Value& value) {
  return compile_applicator<Combine::Any>(context, value, "anyOf");
}

CompileResult compile_one_of(const CompileContext& context, const json::Value&,
                             const json::Value& value) {
  return compile_one_of_many(context, value);
}

CompileResult compile_not(const CompileContext& context, const json::Value&,
                          const json::Value& value) {
  // The subschema value is kept next to its node so that the Not error can report it.
  auto node = compile_child_schema(context.at_keyword("not"), value);
  if (!node) return std::unexpected(std::move(node.error()));
  return std::make_unique<NotValidator>(value, std::move(*node));
}

CompileResult compile_if(const CompileContext& context, const json::Value& parent,
                         const json::Value& value) {
  // "then" and "else" are looked up as siblings in the parent. When both are absent, nothing is
  // built and the "if" subschema is not even compiled, so errors inside it go unreported.
  const json::Value* then_value = parent.find("then");
  const json::Value* else_value = parent.find("else");
  if (then_value == nullptr && else_value == nullptr) return nullptr;
  auto if_node = compile_child_schema(context.at_keyword("if"), value);
  if (!if_node) return std::unexpected(std::move(if_node.error()));
  ConditionalNodes nodes{std::move(*if_node), std::nullopt, std::nullopt};
  // Each tuple holds a keyword name, its value from the parent or null, and a pointer to the
  // optional slot that receives its compiled node.
  for (auto [name, branch_value, slot] : {std::tuple{"then", then_value, &nodes.then_node},
                                          std::tuple{"else", else_value, &nodes.else_node}}) {
    if (branch_value == nullptr) continue;
    auto node = compile_child_schema(context.at_keyword(name), *branch_value);
    if (!node) return std::unexpected(std::move(node.error()));
    *slot = std::move(*node);
  }
  // The variant is chosen by which branches exist; at least one exists, because the case with both
  // missing has already returned.
  if (then_value == nullptr) return std::make_unique<IfElseValidator>(std::move(nodes));
  if (else_value == nullptr) return std::make_unique<IfThenValidator>(std::move(nodes));
  return std::make_unique<IfThenElseValidator>(std::move(nodes));
}

}  // namespace palomint::jsonschema
