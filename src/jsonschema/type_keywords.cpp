/*
 * Compiles the "type" keyword into validators and defines the integer tests behind it. A bare
 * name, or an array holding one name, becomes one single-type validator. A longer array becomes a
 * type-set validator. Any other value, a non-string element or an unknown name is a schema error
 * placed at the "type" keyword. The Draft4 flag is passed down from the public entry points and
 * changes only how a number text is judged to be an integer.
 */
#include "jsonschema/type_keywords.h"

#include "json/never_destroyed.h"
#include "jsonschema/options.h"

#include <fmt/format.h>

#include <vector>

#include "jsonschema/numeric_keywords.h"

namespace palomint::jsonschema {
namespace {

using Kind = ValidationErrorKind;

// Any text that is not exactly one of the seven names ("Integer", "int", "") maps to None and
// yields the "Unexpected type" error with `value` as its instance. Only the integer validator
// takes the Draft4 flag, since the other types do not depend on the draft.
template <bool Draft4>
[[nodiscard]] CompileResult build_single(std::string_view name, const Location& keyword_location,
                                         const json::Value& value) {
  switch (JsonType::from_name(name)) {
    case JsonType::Null:
      return std::make_unique<NullTypeValidator>(keyword_location);
    case JsonType::Boolean:
      return std::make_unique<BooleanTypeValidator>(keyword_location);
    case JsonType::Integer:
      return std::make_unique<SingleTypeValidator<JsonType::Integer, Draft4>>(keyword_location);
    case JsonType::Number:
      return std::make_unique<NumberTypeValidator>(keyword_location);
    case JsonType::String:
      return std::make_unique<StringTypeValidator>(keyword_location);
    case JsonType::Array:
      return std::make_unique<ArrayTypeValidator>(keyword_location);
    case JsonType::Object:
      return std::make_unique<ObjectTypeValidator>(keyword_location);
    case JsonType::None:
      break;
  }
  return std::unexpected(unexpected_type_error(keyword_location, value));
}

template <bool Draft4>
[[nodiscard]] CompileResult build_type_keyword(const Location& at, const json::Value& value) {
  // Joined once up front, so every validator and every error built below points at the keyword
  // rather than at the schema object.
  Location location = at.join("type");
  if (value.is_string()) return build_single<Draft4>(value.as_string(), location, value);
  if (!value.is_array()) {
    return std::unexpected(keyword_value_error(
        Kind::Type{JsonTypeSet{JsonType::String, JsonType::Array}}, value, location));
  }
  std::span<const json::Value> names = value.items();
  auto not_a_string = [&](const json::Value& element) {
    return std::unexpected(
        keyword_value_error(Kind::Type{JsonType(JsonType::String)}, element, location));
  };
  // A one-element array is treated like a bare name, so an unknown name here gives "Unexpected
  // type" while in a longer array it gives the Enum error: ["foo"] versus ["foo", "null"].
  if (names.size() == 1) {
    if (!names[0].is_string()) return not_a_string(names[0]);
    return build_single<Draft4>(names[0].as_string(), location, names[0]);
  }
  // An empty array skips the loop and builds a set that admits nothing. A repeated name is
  // harmless because insertion ORs the same bit again.
  JsonTypeSet types;
  for (const json::Value& element : names) {
    if (!element.is_string()) return not_a_string(element);
    JsonType type = JsonType::from_name(element.as_string());
    // Elements are checked in order and the first bad one decides the error, so in [1, "foo"] the
    // non-string 1 is reported, not the unknown name.
    if (type == JsonType::None) return std::unexpected(type_name_enum_error(location, element));
    types.insert(type);
  }
  return std::make_unique<TypeSetValidator<Draft4>>(std::move(location), types);
}

}  // namespace

// A schema error, not an instance failure: the instance location is empty, and both the evaluation
// path and the keyword location are the keyword's own location.
[[nodiscard]] BoxedValidationError keyword_value_error(ValidationErrorKind kind,
                                                       const json::Value& value,
                                                       const Location& keyword_location) {
  return std::make_unique<ValidationError>(EvaluationPath::explicit_path(keyword_location),
                                           std::move(kind), ErrorInstance::borrowed(value),
                                           empty_location(), keyword_location);
}

// Texts that read_i64 accepts count as integers without the exact decimal parse. The rest go
// through DecimalNumber, and a text it cannot read is not an integer.
bool number_text_is_integer_for_type(std::string_view text) {
  if (json::read_i64(text)) return true;
  auto number = DecimalNumber::read(text);
  return number && number->is_integer();
}

// Same two steps, but a text written with a point is rejected even when its value is whole: "1.0"
// fails here while "1e3" can still pass.
bool number_text_is_integer_draft4(std::string_view text) {
  if (json::read_i64(text)) return true;
  auto number = DecimalNumber::read(text);
  return number && !number->written_with_point() && number->is_integer();
}

template <bool Draft4>
EvaluationResult TypeSetValidator<Draft4>::evaluate(const json::Value& instance,
                                                    const LazyLocation& instance_location,
                                                    const RefTracker* tracker,
                                                    ValidationContext& context) const {
  // Draft 4 takes the generic leaf evaluation. The other drafts build the result here with one
  // "type" description whose set text runs from the lowest bit up: {String, Integer} prints as
  // "(integer, string)".
  if constexpr (Draft4) {
    return evaluate_leaf(*this, instance, instance_location, tracker, context);
  } else {
    if (holds(instance)) return EvaluationResult::valid();
    std::vector<ErrorDescription> errors;
    errors.push_back(ErrorDescription{
        "type", fmt::format("{} is not of types {}", json::to_json(instance), types_)});
    return EvaluationResult::invalid(std::move(errors));
  }
}

// Both forms are instantiated here because evaluate is defined only in this file.
template class TypeSetValidator<false>;
template class TypeSetValidator<true>;

CompileResult build_single_type_validator(std::string_view name, const Location& keyword_location,
                                          const json::Value& value) {
  return build_single<false>(name, keyword_location, value);
}

CompileResult build_single_type_validator_draft4(std::string_view name,
                                                 const Location& keyword_location,
                                                 const json::Value& value) {
  return build_single<true>(name, keyword_location, value);
}

BoxedValidationError unexpected_type_error(const Location& keyword_location,
                                           const json::Value& value) {
  return keyword_value_error(Kind::Custom{std::string(), "Unexpected type"}, value,
                             keyword_location);
}

BoxedValidationError type_name_enum_error(const Location& keyword_location,
                                          const json::Value& element) {
  // Built on the first call and kept for the life of the process. It is the list of allowed values
  // carried by the Enum error.
  static const NeverDestroyed<json::Value> names([] {
    std::vector<json::Value> items;
    for (std::string_view name :
         {"array", "boolean", "integer", "null", "number", "object", "string"}) {
      items.push_back(json::Value::string(name));
    }
    return json::Value::array(std::move(items));
  }());
  return keyword_value_error(Kind::Enum{*names}, element, keyword_location);
}

CompileResult build_type(const Location& at, const json::Value& value) {
  return build_type_keyword<false>(at, value);
}

CompileResult build_type_draft4(const Location& at, const json::Value& value) {
  return build_type_keyword<true>(at, value);
}

// The parent schema object is not needed: "type" depends only on its own value.
CompileResult compile_type(const CompileContext& context, const json::Value&,
                           const json::Value& value) {
  return build_type(context.location, value);
}

CompileResult compile_type_draft4(const CompileContext& context, const json::Value&,
                                  const json::Value& value) {
  return build_type_draft4(context.location, value);
}

}  // namespace palomint::jsonschema
