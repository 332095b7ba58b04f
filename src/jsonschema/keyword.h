// The bases of keyword validators and the types of the compile functions that build them.
// Keyword files include this header, not the compiler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <utility>
#include <vector>

#include "json/value.h"
#include "jsonschema/error.h"
#include "jsonschema/location.h"
#include "jsonschema/output.h"
#include "jsonschema/validate.h"

namespace palomint::jsonschema {

class CompileContext;

enum class KeywordKind : std::uint8_t {
  Ref = 0,
  AdditionalItems = 1,
  AdditionalProperties = 2,
  AllOf = 3,
  AnyOf = 4,
  Dependencies = 5,
  Enum = 6,
  Format = 7,
  Items = 8,
  MaxItems = 9,
  MaxLength = 10,
  MaxProperties = 11,
  MinItems = 12,
  MinLength = 13,
  MinProperties = 14,
  MultipleOf = 15,
  Not = 16,
  OneOf = 17,
  Pattern = 18,
  PatternProperties = 19,
  Properties = 20,
  Required = 21,
  UniqueItems = 22,
  Maximum = 23,
  Minimum = 24,
  Type = 25,
  Const = 26,
  Contains = 27,
  ExclusiveMaximum = 28,
  ExclusiveMinimum = 29,
  PropertyNames = 30,
  ContentMediaType = 31,
  ContentEncoding = 32,
  ContentSchema = 33,
  If = 34,
  RecursiveRef = 35,
  DependentRequired = 36,
  DependentSchemas = 37,
  PrefixItems = 38,
  UnevaluatedItems = 39,
  UnevaluatedProperties = 40,
  DynamicRef = 41,
};
inline constexpr std::size_t kKeywordKindCount = 42;

// What a compile function gives: a validator, no validator (null: the keyword needs none
// here), or the schema error that ends the build.
using CompileResult = std::expected<BoxedValidator, BoxedValidationError>;
// (the node's own context, the schema object holding the keyword, the keyword's value)
using CompileFunction = CompileResult (*)(const CompileContext& context, const json::Value& parent,
                                          const json::Value& value);

// A schema error about a keyword's value: the value borrowed as instance, the empty instance
// location, and the keyword location as schema location and evaluation path.
[[nodiscard]] BoxedValidationError keyword_value_error(ValidationErrorKind kind,
                                                       const json::Value& value,
                                                       const Location& keyword_location);

// The operations of a keyword without subschemas. Derived supplies
//   bool holds(const json::Value&) const                       the decision, allocation-free
//   ValidationErrorKind error_kind(const json::Value&) const   the data of its one error
// and overrides applies_to_type when it constrains only some JSON types.
template <typename Derived>
class LeafKeywordValidator : public Validate {
 public:
  explicit LeafKeywordValidator(Location location) noexcept : location_(std::move(location)) {}

  BoxedErrorIterator iter_errors(const json::Value& instance, const LazyLocation& instance_location,
                                 const RefTracker* tracker,
                                 ValidationContext& context) const override {
    BoxedValidationError error = validate(instance, instance_location, tracker, context);
    if (!error) return std::make_unique<EmptyErrorIterator>();
    return std::make_unique<SingleErrorIterator>(std::move(error));
  }
  bool is_valid(const json::Value& instance, ValidationContext&) const override {
    return derived().holds(instance);
  }
  [[nodiscard]] BoxedValidationError validate(const json::Value& instance,
                                              const LazyLocation& instance_location,
                                              const RefTracker* tracker,
                                              ValidationContext&) const override {
    if (derived().holds(instance)) return nullptr;
    return ValidationError::create(derived().error_kind(instance), instance, instance_location,
                                   location_, tracker);
  }
  EvaluationResult evaluate(const json::Value& instance, const LazyLocation& instance_location,
                            const RefTracker* tracker, ValidationContext& context) const override {
    return evaluate_leaf(*this, instance, instance_location, tracker, context);
  }
  const Location& location() const noexcept override { return location_; }
  bool trace(const json::Value& instance, const LazyLocation& instance_location,
             TraceCallback callback, ValidationContext& context) const override {
    return trace_leaf(*this, instance, instance_location, callback, context);
  }

 private:
  const Derived& derived() const noexcept { return static_cast<const Derived&>(*this); }
  Location location_;
};

// The JSON type of the instances a keyword constrains. Other instances pass it: valid, no
// errors, and traced as not applicable.
enum class Applies : std::uint8_t { AnyType, Objects, Arrays };

template <Applies Scope>
constexpr bool applies_to(const json::Value& instance) noexcept {
  if constexpr (Scope == Applies::Objects) {
    return instance.is_object();
  } else if constexpr (Scope == Applies::Arrays) {
    return instance.is_array();
  } else {
    return true;
  }
}

// The validator interface of a keyword that is no leaf, implemented once: instances outside
// the scope are handled here, the others go to Derived, which supplies
//   bool valid(instance, context) const
//   BoxedValidationError first_error(instance, instance_location, tracker, context) const
//   void gather_errors(instance, instance_location, tracker, context, errors) const
//   EvaluationResult evaluation(instance, instance_location, tracker, context) const
//   bool traced(instance, instance_location, callback, context) const
// Derived hides report_not_applicable when an instance outside the scope reports more than
// the keyword's own event. Errors are gathered during the call, since the tracker and the
// instance location live only for it.
// Declares the five operations above in a Derived class body (private, with
// `friend class KeywordValidator<Derived, Scope>;`), so every keyword states them alike.
#define PALOMINT_KEYWORD_OPERATIONS                                                                \
  bool valid(const ::palomint::json::Value& instance, ValidationContext& context) const;           \
  [[nodiscard]] BoxedValidationError first_error(                                                  \
      const ::palomint::json::Value& instance, const LazyLocation& instance_location,              \
      const RefTracker* tracker, ValidationContext& context) const;                                \
  void gather_errors(const ::palomint::json::Value& instance,                                      \
                     const LazyLocation& instance_location, const RefTracker* tracker,             \
                     ValidationContext& context, std::vector<BoxedValidationError>& errors) const; \
  EvaluationResult evaluation(const ::palomint::json::Value& instance,                             \
                              const LazyLocation& instance_location, const RefTracker* tracker,    \
                              ValidationContext& context) const;                                   \
  bool traced(const ::palomint::json::Value& instance, const LazyLocation& instance_location,      \
              TraceCallback callback, ValidationContext& context) const

template <typename Derived, Applies Scope = Applies::AnyType>
class KeywordValidator : public Validate {
 public:
  explicit KeywordValidator(Location location) noexcept : location_(std::move(location)) {}

  BoxedErrorIterator iter_errors(const json::Value& instance, const LazyLocation& instance_location,
                                 const RefTracker* tracker,
                                 ValidationContext& context) const final {
    std::vector<BoxedValidationError> errors;
    if (applies_to<Scope>(instance)) {
      derived().gather_errors(instance, instance_location, tracker, context, errors);
    }
    if (errors.empty()) return std::make_unique<EmptyErrorIterator>();
    return std::make_unique<ErrorListIterator>(std::move(errors));
  }
  bool is_valid(const json::Value& instance, ValidationContext& context) const final {
    return !applies_to<Scope>(instance) || derived().valid(instance, context);
  }
  [[nodiscard]] BoxedValidationError validate(const json::Value& instance,
                                              const LazyLocation& instance_location,
                                              const RefTracker* tracker,
                                              ValidationContext& context) const final {
    if (!applies_to<Scope>(instance)) return nullptr;
    return derived().first_error(instance, instance_location, tracker, context);
  }
  EvaluationResult evaluate(const json::Value& instance, const LazyLocation& instance_location,
                            const RefTracker* tracker, ValidationContext& context) const final {
    if (!applies_to<Scope>(instance)) return EvaluationResult::valid();
    return derived().evaluation(instance, instance_location, tracker, context);
  }
  // Not noexcept: a pending target learns its location only once its node is compiled.
  const Location& location() const override { return location_; }
  bool applies_to_type(const json::Value& instance) const noexcept final {
    return applies_to<Scope>(instance);
  }
  bool trace(const json::Value& instance, const LazyLocation& instance_location,
             TraceCallback callback, ValidationContext& context) const final {
    if (!applies_to<Scope>(instance)) {
      derived().report_not_applicable(instance_location, callback);
      return true;
    }
    return derived().traced(instance, instance_location, callback, context);
  }

  void report_not_applicable(const LazyLocation& instance_location, TraceCallback callback) const {
    callback.report(instance_location, location_, TraceOutcome::NotApplicable);
  }

 private:
  const Derived& derived() const noexcept { return static_cast<const Derived&>(*this); }
  Location location_;
};

// A keyword over subschemas (or other parts it holds): the keyword frame above with its
// children kept in one place. Children is the keyword's own shape: one node, a list of
// nodes, named entries, a reference target.
template <typename Derived, typename Children, Applies Scope = Applies::AnyType>
class CompositeKeywordValidator : public KeywordValidator<Derived, Scope> {
 public:
  CompositeKeywordValidator(Children children, Location location) noexcept(
      std::is_nothrow_move_constructible_v<Children>)
      : KeywordValidator<Derived, Scope>(std::move(location)), children_(std::move(children)) {}

  const Children& children() const noexcept { return children_; }

 private:
  Children children_;
};

}  // namespace palomint::jsonschema
