// The "type" keyword and the integer rules behind it.
#pragma once

#include <expected>
#include <memory>
#include <string_view>
#include <utility>

#include "json/value.h"
#include "jsonschema/error.h"
#include "jsonschema/keyword.h"
#include "jsonschema/location.h"
#include "jsonschema/output.h"
#include "jsonschema/types.h"

namespace palomint::jsonschema {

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
// set holds integer and `is_integer` accepts its text.
template <typename IsInteger>
bool type_set_admits_with(JsonTypeSet types, const json::Value& instance, IsInteger is_integer) {
  switch (instance.kind()) {
    case json::Kind::Null:
      return types.contains(JsonType::Null);
    case json::Kind::Boolean:
      return types.contains(JsonType::Boolean);
    case json::Kind::Number:
      return types.contains(JsonType::Number) ||
             (types.contains(JsonType::Integer) && is_integer(instance.number_text()));
    case json::Kind::String:
      return types.contains(JsonType::String);
    case json::Kind::Array:
      return types.contains(JsonType::Array);
    case json::Kind::Object:
      return types.contains(JsonType::Object);
  }
  return false;
}

// The same under the integer rule of the draft.
template <bool Draft4>
bool type_set_admits(JsonTypeSet types, const json::Value& instance) {
  return type_set_admits_with(
      types, instance, [](std::string_view text) { return number_is_integer<Draft4>(text); });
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
[[nodiscard]] CompileResult build_single_type_validator(std::string_view name,
                                                        const Location& keyword_location,
                                                        const json::Value& value);
[[nodiscard]] CompileResult build_single_type_validator_draft4(std::string_view name,
                                                               const Location& keyword_location,
                                                               const json::Value& value);
[[nodiscard]] BoxedValidationError unexpected_type_error(const Location& keyword_location,
                                                         const json::Value& value);
// An unknown name inside an array of names: an Enum error listing the seven names.
[[nodiscard]] BoxedValidationError type_name_enum_error(const Location& keyword_location,
                                                        const json::Value& element);

// "type" at the schema object located at `at`; the draft 4 form differs in its integer rule.
[[nodiscard]] CompileResult build_type(const Location& at, const json::Value& value);
[[nodiscard]] CompileResult build_type_draft4(const Location& at, const json::Value& value);

[[nodiscard]] CompileResult compile_type(const CompileContext& context, const json::Value& parent,
                                         const json::Value& value);
[[nodiscard]] CompileResult compile_type_draft4(const CompileContext& context,
                                                const json::Value& parent,
                                                const json::Value& value);

}  // namespace palomint::jsonschema
