// The "type" keyword, the integer rules behind it, and the common frame of every keyword
// validator that has no subschemas.
#pragma once

#include <expected>
#include <memory>
#include <string_view>
#include <utility>

#include "json/value.h"
#include "jsonschema/compiler.h"
#include "jsonschema/error.h"
#include "jsonschema/location.h"
#include "jsonschema/node.h"
#include "jsonschema/options.h"
#include "jsonschema/output.h"
#include "jsonschema/types.h"

namespace palomint::jsonschema {

// A schema error about a keyword's value: the value borrowed as instance, the empty instance
// location, and the keyword location as schema location and evaluation path.
BoxedValidationError keyword_value_error(ValidationErrorKind kind, const json::Value& value,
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
  BoxedValidationError validate(const json::Value& instance, const LazyLocation& instance_location,
                                const RefTracker* tracker, ValidationContext&) const override {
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

// Whether a JSON number text denotes an integer, read exactly from its digits: 1.0, 1e3 and
// 10e-1 are integers, 1.5 and 1e-1000001 are not. False for a text that is no JSON number.
bool number_text_is_integer_for_type(std::string_view text);
// Draft 4: as above, but a text written with a '.' is never an integer (1.0 is not).
bool number_text_is_integer_draft4(std::string_view text);

template <bool Draft4>
bool number_is_integer(std::string_view text) {
  if constexpr (Draft4) {
    return number_text_is_integer_draft4(text);
  } else {
    return number_text_is_integer_for_type(text);
  }
}

// "type" naming one JSON type. Draft4 changes only the integer rule.
template <JsonType::Code Type, bool Draft4 = false>
class SingleTypeValidator final : public LeafKeywordValidator<SingleTypeValidator<Type, Draft4>> {
 public:
  using LeafKeywordValidator<SingleTypeValidator>::LeafKeywordValidator;

  bool holds(const json::Value& instance) const {
    switch (Type) {
      case JsonType::Null:
        return instance.is_null();
      case JsonType::Boolean:
        return instance.is_bool();
      case JsonType::Integer:
        return instance.is_number() && number_is_integer<Draft4>(instance.number_text());
      case JsonType::Number:
        return instance.is_number();
      case JsonType::String:
        return instance.is_string();
      case JsonType::Array:
        return instance.is_array();
      case JsonType::Object:
        return instance.is_object();
      case JsonType::None:
        break;
    }
    return false;
  }
  ValidationErrorKind error_kind(const json::Value&) const {
    return ValidationErrorKind::Type{JsonType(Type)};
  }
};

using NullTypeValidator = SingleTypeValidator<JsonType::Null>;
using BooleanTypeValidator = SingleTypeValidator<JsonType::Boolean>;
using IntegerTypeValidator = SingleTypeValidator<JsonType::Integer>;
using IntegerTypeDraft4Validator = SingleTypeValidator<JsonType::Integer, true>;
using NumberTypeValidator = SingleTypeValidator<JsonType::Number>;
using StringTypeValidator = SingleTypeValidator<JsonType::String>;
using ArrayTypeValidator = SingleTypeValidator<JsonType::Array>;
using ObjectTypeValidator = SingleTypeValidator<JsonType::Object>;

// Whether the set admits the instance's JSON type; a number counts as an integer when the
// set holds integer and the integer rule of the draft accepts it.
template <bool Draft4>
bool type_set_admits(JsonTypeSet types, const json::Value& instance) {
  switch (instance.kind()) {
    case json::Kind::Null:
      return types.contains(JsonType::Null);
    case json::Kind::Boolean:
      return types.contains(JsonType::Boolean);
    case json::Kind::Number:
      return types.contains(JsonType::Number) ||
             (types.contains(JsonType::Integer) &&
              number_is_integer<Draft4>(instance.number_text()));
    case json::Kind::String:
      return types.contains(JsonType::String);
    case json::Kind::Array:
      return types.contains(JsonType::Array);
    case json::Kind::Object:
      return types.contains(JsonType::Object);
  }
  return false;
}

// "type" naming several JSON types (or none: then nothing is valid).
template <bool Draft4>
class TypeSetValidator final : public LeafKeywordValidator<TypeSetValidator<Draft4>> {
 public:
  TypeSetValidator(Location location, JsonTypeSet types) noexcept
      : LeafKeywordValidator<TypeSetValidator>(std::move(location)), types_(types) {}

  bool holds(const json::Value& instance) const {
    return type_set_admits<Draft4>(types_, instance);
  }
  ValidationErrorKind error_kind(const json::Value&) const {
    return ValidationErrorKind::Type{types_};
  }
  EvaluationResult evaluate(const json::Value& instance, const LazyLocation& instance_location,
                            const RefTracker* tracker, ValidationContext& context) const override;
  JsonTypeSet types() const noexcept { return types_; }

 private:
  JsonTypeSet types_;
};

using MultipleTypesValidator = TypeSetValidator<false>;
using MultipleTypesDraft4Validator = TypeSetValidator<true>;

// The validator of one type name, or the "Unexpected type" schema error with `value` (the
// JSON value that held the name) as instance.
CompileResult build_single_type_validator(std::string_view name, const Location& keyword_location,
                                          const json::Value& value);
CompileResult build_single_type_validator_draft4(std::string_view name,
                                                 const Location& keyword_location,
                                                 const json::Value& value);
BoxedValidationError unexpected_type_error(const Location& keyword_location,
                                           const json::Value& value);
// An unknown name inside an array of names: an Enum error listing the seven names.
BoxedValidationError type_name_enum_error(const Location& keyword_location,
                                          const json::Value& element);

// "type" at the schema object located at `at`; the draft 4 form differs in its integer rule.
CompileResult build_type(const Location& at, const json::Value& value);
CompileResult build_type_draft4(const Location& at, const json::Value& value);

CompileResult compile_type(const CompileContext& context, const json::Value& parent,
                           const json::Value& value);
CompileResult compile_type_draft4(const CompileContext& context, const json::Value& parent,
                                  const json::Value& value);

}  // namespace palomint::jsonschema
