// The applicators "allOf", "anyOf", "oneOf", "not" and the conditional "if" / "then" /
// "else": keywords whose subschemas apply to the instance itself.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "json/value.h"
#include "jsonschema/error.h"
#include "jsonschema/keyword.h"
#include "jsonschema/location.h"
#include "jsonschema/node.h"
#include "jsonschema/output.h"

namespace palomint::jsonschema {

// A subschema compiled in `context` (already moved to its place), under the draft its own
// "$schema" names when it has one.
[[nodiscard]] std::expected<SchemaNode, BoxedValidationError> compile_child_schema(
    const CompileContext& context, const json::Value& schema);

// Every element of an array keyword value, compiled at the keyword's context joined with
// its index; the schema error of the first one that fails.
[[nodiscard]] std::expected<std::vector<SchemaNode>, BoxedValidationError> compile_child_schemas(
    const CompileContext& keyword_context, std::span<const json::Value> elements);

// How an applicator combines the validity of its subschemas.
enum class Combine : std::uint8_t { All, Any, One };

// "allOf", "anyOf" and "oneOf". Children is a list of nodes (the general form, at the
// keyword's location) or one node (a one-element array). The single "allOf" is located at
// its subschema and reports only there; the single "anyOf" and "oneOf" report only at the
// keyword.
template <Combine Mode, typename Children>
class ApplicatorValidator final
    : public CompositeKeywordValidator<ApplicatorValidator<Mode, Children>, Children> {
 public:
  ApplicatorValidator(Children subschemas, Location location)
      : ApplicatorValidator::CompositeKeywordValidator(std::move(subschemas), std::move(location)) {
  }

  std::span<const SchemaNode> subschemas() const noexcept { return this->children(); }

 private:
  friend class KeywordValidator<ApplicatorValidator, Applies::AnyType>;

  PALOMINT_KEYWORD_OPERATIONS;

  static constexpr bool kSingle = !std::is_same_v<Children, std::vector<SchemaNode>>;
};

using Subschemas = std::vector<SchemaNode>;
using OneSubschema = std::array<SchemaNode, 1>;
using AllOfValidator = ApplicatorValidator<Combine::All, Subschemas>;
using SingleAllOfValidator = ApplicatorValidator<Combine::All, OneSubschema>;
using AnyOfValidator = ApplicatorValidator<Combine::Any, Subschemas>;
using SingleAnyOfValidator = ApplicatorValidator<Combine::Any, OneSubschema>;
using OneOfValidator = ApplicatorValidator<Combine::One, Subschemas>;
using SingleOneOfValidator = ApplicatorValidator<Combine::One, OneSubschema>;

// "not": its subschema sits at the keyword's own location; the value is kept for the
// error message.
class NotValidator final : public CompositeKeywordValidator<NotValidator, SchemaNode> {
 public:
  NotValidator(json::Value value, SchemaNode subschema)
      : CompositeKeywordValidator(subschema, subschema.location()), value_(std::move(value)) {}

 private:
  friend class KeywordValidator<NotValidator>;

  PALOMINT_KEYWORD_OPERATIONS;

  json::Value value_;
};

// Which branches an "if" has beside it.
enum class Branches : std::uint8_t { Then, Else, Both };

struct ConditionalNodes {
  SchemaNode if_node;
  std::optional<SchemaNode> then_node;
  std::optional<SchemaNode> else_node;
};

// "if" with its "then" and/or "else": the if node picks the branch; only the taken branch
// is validated and traced.
template <Branches Has>
class ConditionalValidator final
    : public CompositeKeywordValidator<ConditionalValidator<Has>, ConditionalNodes> {
 public:
  explicit ConditionalValidator(ConditionalNodes nodes)
      : ConditionalValidator::CompositeKeywordValidator(nodes, nodes.if_node.location()) {}

 private:
  friend class KeywordValidator<ConditionalValidator, Applies::AnyType>;

  PALOMINT_KEYWORD_OPERATIONS;

  // The branch for the if node's verdict; null when there is none.
  const SchemaNode* branch(bool if_valid) const noexcept {
    const std::optional<SchemaNode>& taken =
        if_valid ? this->children().then_node : this->children().else_node;
    return taken ? &*taken : nullptr;
  }
};

using IfThenValidator = ConditionalValidator<Branches::Then>;
using IfElseValidator = ConditionalValidator<Branches::Else>;
using IfThenElseValidator = ConditionalValidator<Branches::Both>;

// The general "oneOf" (any value but a one-element array).
[[nodiscard]] CompileResult compile_one_of_many(const CompileContext& context,
                                                const json::Value& value);

// The "anyOf" error over the branch errors, which become owned.
[[nodiscard]] BoxedValidationError any_of_error(const Location& schema_location,
                                                const RefTracker* tracker,
                                                const LazyLocation& instance_location,
                                                const json::Value& instance,
                                                ValidationErrorKind::BranchErrors branches);

[[nodiscard]] CompileResult compile_all_of(const CompileContext& context, const json::Value& parent,
                                           const json::Value& value);
[[nodiscard]] CompileResult compile_any_of(const CompileContext& context, const json::Value& parent,
                                           const json::Value& value);
[[nodiscard]] CompileResult compile_one_of(const CompileContext& context, const json::Value& parent,
                                           const json::Value& value);
[[nodiscard]] CompileResult compile_not(const CompileContext& context, const json::Value& parent,
                                        const json::Value& value);
[[nodiscard]] CompileResult compile_if(const CompileContext& context, const json::Value& parent,
                                       const json::Value& value);

}  // namespace palomint::jsonschema
