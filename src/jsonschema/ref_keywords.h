// "$ref", "$dynamicRef" and "$recursiveRef": validators that hand the instance to the
// referenced schema, with recursive schemas compiled to a finite graph.
#pragma once

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/value.h"
#include "jsonschema/error.h"
#include "jsonschema/keyword.h"
#include "jsonschema/location.h"
#include "jsonschema/node.h"
#include "jsonschema/options.h"

namespace palomint::jsonschema {

[[nodiscard]] CompileResult compile_ref(const CompileContext& context, const json::Value& parent,
                                        const json::Value& value);
[[nodiscard]] CompileResult compile_dynamic_ref(const CompileContext& context,
                                                const json::Value& parent,
                                                const json::Value& value);
[[nodiscard]] CompileResult compile_recursive_ref(const CompileContext& context,
                                                  const json::Value& parent,
                                                  const json::Value& value);

// No validator for a reference to its own location; otherwise one following the target.
[[nodiscard]] CompileResult resolve_reference(const CompileContext& context,
                                              std::string_view reference, std::string_view keyword);

// Whether a target compiled under one dynamic scope with these reads compiles alike under the
// other: every read finds the same base in both.
[[nodiscard]] bool targets_resolve_alike(const CompileContext& context, const TargetKey& key,
                                         const SharedScopeReads& reads,
                                         const referencing::DynamicScope& compiled,
                                         const referencing::DynamicScope& entered);

// Checks, as a target under way ends with what it read, the scopes that took it or reached it
// as another scope had.
void settle_pending_checks(const CompileContext& context, const PendingReads& ended);

// The type error of a reference keyword whose value is not a string, at the keyword.
[[nodiscard]] BoxedValidationError reference_not_string_error(const Location& location,
                                                              std::string_view keyword,
                                                              const json::Value& value);

// A reference's target with a context of its own: its location, base URI, dynamic scope,
// draft and vocabularies, as the compiler compiles it. "$recursiveRef" resolves through the
// dynamic scope.
struct ReferenceTarget {
  const json::Value* contents;
  CompileContext context;
};
[[nodiscard]] std::expected<ReferenceTarget, BoxedValidationError> reference_target(
    const CompileContext& context, std::string_view reference, bool recursive);

// The pointer a resolved reference URI's fragment names, percent-decoded; empty for no
// fragment or an anchor.
Location target_location_of(std::string_view fragment);

// A reference keyword over its target: a node it holds itself, or a boxed node or pending
// target shared with other references.
template <typename Target>
requires(std::is_same_v<Target, SchemaNode> ||
         std::is_same_v<Target, BoxedValidator>) class ReferenceKeywordValidator final
    : public CompositeKeywordValidator<ReferenceKeywordValidator<Target>, Target> {
 public:
  ReferenceKeywordValidator(Target target, Location relative_location, Location keyword_location,
                            Location target_location) noexcept
      : ReferenceKeywordValidator::CompositeKeywordValidator(std::move(target),
                                                             std::move(keyword_location)),
        relative_location_(std::move(relative_location)),
        target_location_(std::move(target_location)) {
    if constexpr (std::is_same_v<Target, SchemaNode>) {
      identity_ = &this->children().inner();
    } else if (const auto* pending = dynamic_cast<const PendingTarget*>(this->children().get())) {
      pending_ = pending->children().get();
    } else if (const auto* node = dynamic_cast<const SchemaNode*>(this->children().get())) {
      identity_ = &node->inner();
    } else {
      identity_ = this->children().get();
    }
  }

  const Location* schema_location_override() const noexcept override { return &target_location_; }

  const Validate& target() const noexcept {
    if constexpr (std::is_same_v<Target, SchemaNode>) {
      return this->children();
    } else {
      return *this->children();
    }
  }
  const Location& relative_location() const noexcept { return relative_location_; }
  const Location& target_location() const noexcept { return target_location_; }

 private:
  friend class KeywordValidator<ReferenceKeywordValidator>;

  PALOMINT_KEYWORD_OPERATIONS;

  // Runs follow(target, visit) unless the walk is at the target already with this instance
  // (reentered()) or too deep (too_deep(the bound that cut)).
  template <typename Follow, typename Reentered, typename TooDeep>
  auto enter(const json::Value& instance, ValidationContext& context, Follow&& follow,
             Reentered&& reentered, TooDeep&& too_deep) const {
    std::optional<SchemaNode> held;  // a pending target's node, for the call
    const Validate* target = &this->target();
    const void* identity = identity_;
    if (pending_ != nullptr) {
      held.emplace(pending_->target());
      target = &*held;
      identity = &held->inner();
    }
    const TargetVisit visit(identity, instance, context);
    switch (visit.entry()) {
      case TargetEntry::Reentered:
        return reentered();
      case TargetEntry::TooDeep:
        return too_deep(visit.cut());
      case TargetEntry::Follow:
        break;
    }
    return follow(*target, visit);
  }

  Location relative_location_;
  Location target_location_;
  // What the reference guard knows the target by: its node's inner part. A pending target's
  // node is looked up through its cell on each use.
  const void* identity_ = nullptr;
  const PendingCell* pending_ = nullptr;
};

extern template class ReferenceKeywordValidator<SchemaNode>;
extern template class ReferenceKeywordValidator<BoxedValidator>;

}  // namespace palomint::jsonschema
