// Evaluation output: a structured account of one validation, per keyword whether it held,
// with rendered errors or the schema's annotations, nested along the applied subschemas.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "json/never_destroyed.h"
#include "json/value.h"
#include "jsonschema/error.h"
#include "jsonschema/location.h"
#include "referencing/uri.h"

namespace palomint::jsonschema {

class SchemaNode;
class Validate;
class ValidationContext;

struct EvaluationNode {
  std::vector<ErrorDescription> errors;  // empty for a valid node
  std::vector<EvaluationNode> children;
  Location evaluation_path;
  // The absolute-location text of the keyword or node.
  Location schema_location;
  Location instance_location;
  std::optional<referencing::SharedUri> absolute_uri;
  std::optional<json::Value> annotations;          // valid nodes
  std::optional<json::Value> dropped_annotations;  // invalid nodes
  bool valid = true;
};

// What one validator's evaluation gives: valid with children and annotations, or invalid
// with errors, children and the annotations it drops.
class EvaluationResult {
 public:
  static EvaluationResult valid(std::vector<EvaluationNode> children = {},
                                std::optional<json::Value> annotations = std::nullopt) {
    return EvaluationResult(true, {}, std::move(children), std::move(annotations));
  }
  static EvaluationResult invalid(std::vector<ErrorDescription> errors,
                                  std::vector<EvaluationNode> children = {},
                                  std::optional<json::Value> dropped_annotations = std::nullopt) {
    return EvaluationResult(false, std::move(errors), std::move(children),
                            std::move(dropped_annotations));
  }

  bool is_valid() const noexcept { return valid_; }
  const std::vector<ErrorDescription>& errors() const noexcept { return errors_; }
  const std::vector<EvaluationNode>& children() const noexcept { return children_; }
  // The annotations of a valid result; none for an invalid one.
  const std::optional<json::Value>& annotations() const noexcept {
    return valid_ ? annotations_ : *kNone;
  }
  // The annotations an invalid result drops; none for a valid one.
  const std::optional<json::Value>& dropped_annotations() const noexcept {
    return valid_ ? *kNone : annotations_;
  }

  // Moves the result's parts into an output node.
  void move_into(EvaluationNode& node) &&;

 private:
  EvaluationResult(bool valid, std::vector<ErrorDescription> errors,
                   std::vector<EvaluationNode> children, std::optional<json::Value> annotations)
      : valid_(valid),
        errors_(std::move(errors)),
        children_(std::move(children)),
        annotations_(std::move(annotations)) {}
  static inline const NeverDestroyed<std::optional<json::Value>> kNone;

  bool valid_;
  std::vector<ErrorDescription> errors_;
  std::vector<EvaluationNode> children_;
  std::optional<json::Value> annotations_;
};

// The location under the URI: the URI's text without its fragment, "#", then the location
// text as it is (no percent-encoding). Without a URI, the location itself.
Location absolute_location_with_fragment(const Location& location,
                                         const std::optional<referencing::SharedUri>& uri);

// The keyword's place on the way through the schema, references followed included.
Location evaluation_path_at(const Location& location, const RefTracker* tracker);

// Every error of the iterator, in its order.
std::vector<BoxedValidationError> collect_errors(ErrorIterator& errors);

// The output node of one subschema, as applicator keywords build their children.
EvaluationNode build_evaluation_node(const SchemaNode& node, const json::Value& instance,
                                     const LazyLocation& instance_location,
                                     const RefTracker* tracker, ValidationContext& context);

// The result of a keyword without subschemas: valid without annotations, or its errors
// rendered.
EvaluationResult evaluate_leaf(const Validate& keyword, const json::Value& instance,
                               const LazyLocation& instance_location, const RefTracker* tracker,
                               ValidationContext& context);

}  // namespace palomint::jsonschema
