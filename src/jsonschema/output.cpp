/*
 * Builds the detailed output tree of one evaluation. SchemaNode::evaluate runs each keyword
 * validator of a node and wraps each result in a child EvaluationNode that carries its evaluation
 * path, schema location and instance location. Validity and annotations are folded into one
 * EvaluationResult. build_evaluation_node does the same for a node given from outside and moves
 * that result into it. evaluate_leaf turns one keyword's error iterator into error descriptions,
 * and it is valid when the iterator yields none.
 */
#include "jsonschema/output.h"

#include <string>

#include "json/own_stack.h"
#include "jsonschema/node.h"

namespace palomint::jsonschema {

// Without a tracker no reference was followed, so the path is the location itself. Otherwise the
// tracker's path is resolved against the location.
Location evaluation_path_at(const Location& location, const RefTracker* tracker) {
  if (tracker == nullptr) return location;
  return evaluation_path_of(*tracker, location).resolve(location);
}

// Rvalue-qualified: errors, children and annotations are moved out, so this result is spent
// afterwards. Annotations go to `annotations` when valid and to `dropped_annotations` otherwise.
void EvaluationResult::move_into(EvaluationNode& node) && {
  node.valid = valid_;
  node.errors = std::move(errors_);
  node.children = std::move(children_);
  (valid_ ? node.annotations : node.dropped_annotations) = std::move(annotations_);
}

// Example: a base B, with or without a fragment, and the location /a give B#/a. With no URI the
// location comes back unchanged.
Location absolute_location_with_fragment(const Location& location,
                                         const std::optional<referencing::SharedUri>& uri) {
  if (!uri) return location;
  std::string_view base = (*uri)->text_without_fragment();
  std::string text;
  text.reserve(base.size() + 1 + location.size());
  text.append(base);
  text += '#';
  text.append(location.as_str());
  return Location(text);
}

// Reserves by the lower size hint. The loop ends at the first empty error the iterator returns.
std::vector<BoxedValidationError> collect_errors(ErrorIterator& errors) {
  std::vector<BoxedValidationError> collected;
  collected.reserve(errors.size_hint().lower);
  while (BoxedValidationError error = errors.next()) collected.push_back(std::move(error));
  return collected;
}

EvaluationResult evaluate_leaf(const Validate& keyword, const json::Value& instance,
                               const LazyLocation& instance_location, const RefTracker* tracker,
                               ValidationContext& context) {
  BoxedErrorIterator errors = keyword.iter_errors(instance, instance_location, tracker, context);
  std::vector<ErrorDescription> descriptions;
  while (BoxedValidationError error = errors->next()) descriptions.push_back(error->describe());
  if (descriptions.empty()) return EvaluationResult::valid();
  return EvaluationResult::invalid(std::move(descriptions));
}

EvaluationResult SchemaNode::evaluate(const json::Value& instance,
                                      const LazyLocation& instance_location,
                                      const RefTracker* tracker, ValidationContext& context) const {
  // Evaluation recurses as deep as the schema nests, so it continues on a fresh stack when the
  // current one runs low.
  if (json::stack_low()) [[unlikely]] {
    return json::call_on_next_stack<&SchemaNode::evaluate>(*this, instance, instance_location,
                                                           tracker, context);
  }
  // Past a cut nothing is evaluated: the validator names the cut.
  if (walk_cut(context)) [[unlikely]] {
    return EvaluationResult::valid();
  }
  const SchemaNodeInner& inner = *inner_;
  // A true schema has no false validator and is valid without any children.
  if (inner.is_boolean()) {
    const FalseValidator* false_validator = inner.false_validator();
    if (false_validator == nullptr) return EvaluationResult::valid();
    return false_validator->evaluate(instance, instance_location, tracker, context);
  }
  // Converted once here and shared by every child.
  Location instance_text = instance_location.to_location();
  std::span<const KeywordNodeEntry> entries = inner.entries();
  std::vector<EvaluationNode> children;
  children.reserve(entries.size());
  bool valid = true;
  for (const KeywordNodeEntry& entry : entries) {
    EvaluationResult result =
        entry.validator->evaluate(instance, instance_location, tracker, context);
    EvaluationNode& child = children.emplace_back();
    child.evaluation_path = evaluation_path_at(entry.location, tracker);
    // A validator that names its own schema location has it joined to the entry's absolute URI on
    // every call, with no caching.
    if (const Location* target = entry.validator->schema_location_override()) {
      child.schema_location = absolute_location_with_fragment(*target, entry.absolute_location);
    } else if (entry.absolute_location) {
      // The absolute text is built on first use and kept in the entry for later evaluations.
      child.schema_location = entry.absolute_location_text.get_or_init(
          [&] { return absolute_location_with_fragment(entry.location, entry.absolute_location); });
    } else {
      child.schema_location = entry.location;
    }
    child.instance_location = instance_text;
    child.absolute_uri = entry.absolute_location;
    // Later keywords still run after a failure, so every keyword gets a child node unless a cut
    // stops the loop.
    valid = valid && result.is_valid();
    std::move(result).move_into(child);
    // A cut met after this child leaves the remaining keywords without child nodes.
    if (walk_cut(context)) [[unlikely]] {
      break;
    }
  }
  std::optional<json::Value> annotations;
  if (const json::Value* members = inner.annotations()) annotations = *members;
  if (valid) return EvaluationResult::valid(std::move(children), std::move(annotations));
  // The invalid result carries no errors of its own: they stay in the children.
  return EvaluationResult::invalid({}, std::move(children), std::move(annotations));
}

EvaluationNode build_evaluation_node(const SchemaNode& node, const json::Value& instance,
                                     const LazyLocation& instance_location,
                                     const RefTracker* tracker, ValidationContext& context) {
  EvaluationNode output;
  output.instance_location = instance_location.to_location();
  output.evaluation_path = evaluation_path_at(node.location(), tracker);
  if (node.absolute_path()) {
    // Cached on the node's inner data the same way as the entries' texts.
    output.schema_location = node.inner().absolute_location_text().get_or_init(
        [&] { return absolute_location_with_fragment(node.location(), node.absolute_path()); });
  } else {
    output.schema_location = node.location();
  }
  // Fills validity, errors, children and annotations, while the locations above stay as set.
  node.evaluate(instance, instance_location, tracker, context).move_into(output);
  output.absolute_uri = node.absolute_path();
  return output;
}

}  // namespace palomint::jsonschema
