/*
 * Compiles "dependencies", "dependentRequired" and "dependentSchemas" through the one template
 * compile_entries. Its form parameter decides whether each member value becomes a required-names
 * node or a compiled subschema. Each DependencyEntry keeps the member name, the node and whether
 * it is a names list. DependenciesValidator applies each entry whose name is a property of the
 * instance to the whole instance, in member order. All five validation paths go through
 * for_each_applying, so they agree on which entries apply.
 */
#include "jsonschema/dependencies_keywords.h"

#include <utility>

#include "jsonschema/applicator_keywords.h"
#include "jsonschema/compiler.h"
#include "jsonschema/object_keywords.h"
#include "jsonschema/options.h"
#include "jsonschema/unique_items.h"

namespace palomint::jsonschema {
namespace {

using Kind = ValidationErrorKind;

// How a member value of the keyword becomes an entry.
enum class EntryForm : std::uint8_t { Either, NamesOnly, SchemaOnly };

// Wraps the required validator in an array node, so names lists and subschemas are held alike. Its
// entry's location is the member's location with index 0 appended.
[[nodiscard]] std::expected<SchemaNode, BoxedValidationError> required_list_node(
    const CompileContext& at, const json::Value& names) {
  CompileResult required = build_required_validator(names, at.location);
  if (!required) return std::unexpected(std::move(required.error()));
  std::vector<BoxedValidator> validators;
  validators.push_back(std::move(*required));
  return node_from_validators(at, std::move(validators));
}

template <EntryForm Form>
CompileResult compile_entries(const CompileContext& context, const json::Value& value,
                              std::string_view keyword) {
  // Member contexts derive from the keyword context, so locations read like "dependentRequired/a".
  const CompileContext keyword_context = context.at_keyword(keyword);
  if (!value.is_object()) {
    return std::unexpected(keyword_value_error(Kind::Type{JsonType(JsonType::Object)}, value,
                                               keyword_context.location));
  }
  std::vector<DependencyEntry> entries;
  entries.reserve(value.size());
  for (const json::Member& member : value.members()) {
    const CompileContext at = keyword_context.at_keyword(member.name());
    // Either form takes arrays as names lists and everything else as a schema; for example {"a":
    // ["b"], "c": {"required": ["d"]}} yields a names list for "a" and a subschema for "c".
    // SchemaOnly compiles every value as a schema.
    const bool names =
        Form == EntryForm::NamesOnly || (Form == EntryForm::Either && member.value.is_array());
    // Only dependentRequired demands an array with no repeated names; the Either form leaves its
    // arrays to build_required_validator.
    if constexpr (Form == EntryForm::NamesOnly) {
      if (!member.value.is_array()) {
        return std::unexpected(
            keyword_value_error(Kind::Type{JsonType(JsonType::Array)}, member.value, at.location));
      }
      if (!items_are_unique(member.value.items())) {
        return std::unexpected(keyword_value_error(Kind::UniqueItems{}, member.value, at.location));
      }
    }
    auto node =
        names ? required_list_node(at, member.value) : compile_child_schema(at, member.value);
    // The first member that fails to compile fails the whole keyword.
    if (!node) return std::unexpected(std::move(node.error()));
    entries.push_back(DependencyEntry{std::string(member.name()), std::move(*node), names});
  }
  return std::make_unique<DependenciesValidator>(std::move(entries), keyword_context.location);
}

}  // namespace

template <typename Visit>
bool DependenciesValidator::for_each_applying(const json::Value& object, Visit&& visit) const {
  // An empty instance has no properties, so no entry can apply.
  if (object.empty()) return true;
  for (const DependencyEntry& entry : children()) {
    // A visitor returning false stops the walk, and only then is the result false.
    if (object.find(entry.name) != nullptr && !visit(entry)) return false;
  }
  return true;
}

bool DependenciesValidator::valid(const json::Value& instance, ValidationContext& context) const {
  return for_each_applying(instance, [&](const DependencyEntry& entry) {
    // Stops at the first entry that fails.
    return entry.node.is_valid(instance, context);
  });
}

BoxedValidationError DependenciesValidator::first_error(const json::Value& instance,
                                                        const LazyLocation& instance_location,
                                                        const RefTracker* tracker,
                                                        ValidationContext& context) const {
  // Stays null when every applying entry passes or none applies.
  BoxedValidationError error;
  for_each_applying(instance, [&](const DependencyEntry& entry) {
    error = entry.node.validate(instance, instance_location, tracker, context);
    return error == nullptr;
  });
  return error;
}

void DependenciesValidator::gather_errors(const json::Value& instance,
                                          const LazyLocation& instance_location,
                                          const RefTracker* tracker, ValidationContext& context,
                                          std::vector<BoxedValidationError>& errors) const {
  // Never stops early, so errors from every applying entry are gathered in entry order.
  for_each_applying(instance, [&](const DependencyEntry& entry) {
    BoxedErrorIterator found =
        entry.node.iter_errors(instance, instance_location, tracker, context);
    while (BoxedValidationError error = found->next()) errors.push_back(std::move(error));
    return true;
  });
}

EvaluationResult DependenciesValidator::evaluation(const json::Value& instance,
                                                   const LazyLocation& instance_location,
                                                   const RefTracker* tracker,
                                                   ValidationContext& context) const {
  std::vector<EvaluationNode> children;
  bool valid = true;
  for_each_applying(instance, [&](const DependencyEntry& entry) {
    // Every applying entry is evaluated, even after a failure, so each one gets its own child
    // node.
    EvaluationNode& child = children.emplace_back(
        build_evaluation_node(entry.node, instance, instance_location, tracker, context));
    valid = valid && child.valid;
    return true;
  });
  if (valid) return EvaluationResult::valid(std::move(children));
  // The keyword adds no errors of its own; the failures are in the children.
  return EvaluationResult::invalid({}, std::move(children));
}

bool DependenciesValidator::traced(const json::Value& instance,
                                   const LazyLocation& instance_location, TraceCallback callback,
                                   ValidationContext& context) const {
  bool applied = false;
  bool valid = true;
  for_each_applying(instance, [&](const DependencyEntry& entry) {
    applied = true;
    const bool entry_valid = entry.node.trace(instance, instance_location, callback, context);
    // Schema entries get an outcome at their node's location; names lists report nothing extra
    // here.
    if (!entry.is_required_list) {
      callback.report(instance_location, entry.node.location(), trace_outcome(entry_valid));
    }
    valid = valid && entry_valid;
    return true;
  });
  // Reports NotApplicable when no entry's name was present, for instance with an empty object.
  callback.report(instance_location, location(),
                  applied ? trace_outcome(valid) : TraceOutcome::NotApplicable);
  return valid;
}

SchemaNode node_from_validators(const CompileContext& context,
                                std::vector<BoxedValidator> validators) {
  std::vector<KeywordNodeEntry> entries;
  entries.reserve(validators.size());
  for (std::size_t i = 0; i < validators.size(); ++i) {
    // Each validator's location is the context's location joined with its index, with an absolute
    // URI built from the base.
    Location location = context.location.join_index(i);
    auto absolute = absolute_location_uri(context.base_uri(), context.caches->scratch, location);
    entries.emplace_back(std::move(validators[i]), std::move(location), std::move(absolute));
  }
  std::optional<referencing::SharedUri> absolute_path;
  // A base URI under the "json-schema" scheme gives the node no absolute path.
  if (context.base_uri()->scheme() != "json-schema") absolute_path = context.base_uri();
  return SchemaNode::array(std::move(entries), context.location, std::move(absolute_path));
}

CompileResult compile_dependencies(const CompileContext& context, const json::Value&,
                                   const json::Value& value) {
  return compile_entries<EntryForm::Either>(context, value, "dependencies");
}

CompileResult compile_dependent_required(const CompileContext& context, const json::Value&,
                                         const json::Value& value) {
  return compile_entries<EntryForm::NamesOnly>(context, value, "dependentRequired");
}

CompileResult compile_dependent_schemas(const CompileContext& context, const json::Value&,
                                        const json::Value& value) {
  return compile_entries<EntryForm::SchemaOnly>(context, value, "dependentSchemas");
}

}  // namespace palomint::jsonschema
