/*
 * Compiles "const" and "enum" into validators chosen by the kind and count of the accepted values,
 * and decides equality for them. build_const picks one ConstValidator per JSON kind; build_enum
 * picks a single-option, string-list, string-set or mixed-kind validator. values_equal is the
 * shared comparison, and kind_type feeds the mixed-kind validator's fast rejection by kind.
 * compile_const and compile_enum are the compiler's entry points and ignore the parent schema
 * object.
 */
#include "jsonschema/value_keywords.h"

#include "jsonschema/options.h"

#include <memory>

#include "jsonschema/numeric_keywords.h"

namespace palomint::jsonschema {

BoxedValidationError enum_error(Location schema_location, EvaluationPath evaluation_path,
                                Location instance_location, const json::Value& instance,
                                const json::Value& options) {
  return std::make_unique<ValidationError>(
      std::move(evaluation_path), ValidationErrorKind::Enum{options},
      ErrorInstance::borrowed(instance), std::move(instance_location), std::move(schema_location));
}

// Only a pair of numbers compares by decimal value. Every other pair, including a number against a
// string, is left to json_equal.
bool values_equal(const json::Value& a, const json::Value& b) {
  if (!a.is_number() || !b.is_number()) return json::json_equal(a, b);
  auto left = DecimalNumber::read(a.number_text());
  // A number whose text fails to read as a DecimalNumber equals nothing, not even an identical
  // text.
  auto right = DecimalNumber::read(b.number_text());
  return left && right && compare_decimals(*left, *right) == 0;
}

JsonType kind_type(const json::Value& value) noexcept {
  switch (value.kind()) {
    case json::Kind::Null:
      return JsonType::Null;
    case json::Kind::Boolean:
      return JsonType::Boolean;
    case json::Kind::Number:
      return JsonType::Number;
    case json::Kind::String:
      return JsonType::String;
    case json::Kind::Array:
      return JsonType::Array;
    case json::Kind::Object:
      return JsonType::Object;
  }
  // Reached only for a kind outside the six cases above.
  return JsonType::None;
}

EnumValidator::EnumValidator(Location location, json::Value options) noexcept
    : EnumKeywordValidator(std::move(location), std::move(options)) {
  // Repeated kinds collapse in the set. For options [1, 2.5, "a"] the set holds Number and String,
  // so an instance of any other kind is rejected at once.
  for (const json::Value& option : this->options().items()) kinds_.insert(kind_type(option));
}

bool EnumValidator::holds(const json::Value& instance) const {
  // Every number maps to Number, so the instance 3 passes this test for the option 3.0 and is then
  // settled by values_equal.
  if (!kinds_.contains(kind_type(instance))) return false;
  for (const json::Value& option : options().items()) {
    if (values_equal(instance, option)) return true;
  }
  return false;
}

CompileResult build_const(const Location& at, const json::Value& value) {
  Location location = at.join("const");
  switch (value.kind()) {
    case json::Kind::Null:
      return std::make_unique<ConstNullValidator>(std::move(location), value);
    case json::Kind::Boolean:
      return std::make_unique<ConstBooleanValidator>(std::move(location), value);
    case json::Kind::Number:
      return std::make_unique<ConstNumberValidator>(std::move(location), value);
    case json::Kind::String:
      return std::make_unique<ConstStringValidator>(std::move(location), value);
    case json::Kind::Array:
      return std::make_unique<ConstArrayValidator>(std::move(location), value);
    case json::Kind::Object:
      // Objects, and any kind not listed, fall through to the object validator below.
      break;
  }
  return std::make_unique<ConstObjectValidator>(std::move(location), value);
}

CompileResult build_enum(const Location& at, const json::Value& value) {
  Location location = at.join("enum");
  if (!value.is_array()) {
    return std::unexpected(
        keyword_value_error(ValidationErrorKind::Type{JsonType(JsonType::Array)}, value, location));
  }
  std::span<const json::Value> options = value.items();
  // Taken before the string test, so one option of any kind gets the single-option validator.
  if (options.size() == 1) return std::make_unique<EnumSingleValidator>(std::move(location), value);
  bool all_strings = std::all_of(options.begin(), options.end(),
                                 [](const json::Value& option) { return option.is_string(); });
  if (!all_strings) return std::make_unique<EnumValidator>(std::move(location), value);
  // Up to kEnumListLimit (10) strings are searched linearly and 11 or more by hash. An empty array
  // yields an empty list, which no instance matches.
  if (options.size() <= kEnumListLimit) {
    std::vector<std::string> texts;
    texts.reserve(options.size());
    for (const json::Value& option : options) texts.emplace_back(option.as_string());
    return std::make_unique<EnumStringListValidator>(std::move(location), value, std::move(texts));
  }
  FlatHashSet<std::string> texts;
  texts.reserve(options.size());
  for (const json::Value& option : options) texts.emplace(option.as_string());
  return std::make_unique<EnumStringSetValidator>(std::move(location), value, std::move(texts));
}

CompileResult compile_const(const CompileContext& context, const json::Value&,
                            const json::Value& value) {
  return build_const(context.location, value);
}

CompileResult compile_enum(const CompileContext& context, const json::Value&,
                           const json::Value& value) {
  return build_enum(context.location, value);
}

}  // namespace palomint::jsonschema
