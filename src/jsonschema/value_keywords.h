// The keywords that list accepted values: const and enum. Numbers compare by value
// (1.0 equals 1), strings by bytes, objects regardless of the order members were written.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/hash_tables.h"
#include "json/numbers.h"
#include "json/value.h"
#include "jsonschema/error.h"
#include "jsonschema/location.h"
#include "jsonschema/type_keywords.h"
#include "jsonschema/types.h"

namespace palomint::jsonschema {

// Deep equality, numbers by value; two numbers compare exactly on their digits, so 0 and
// 1e-1000001 differ although both have the nearest double 0.
bool values_equal(const json::Value& a, const json::Value& b);

// "const", one class per JSON kind of the constant, so the common cases cost a kind test and
// one comparison. The constant shares the schema's immutable node.
template <json::Kind K>
class ConstValidator final : public LeafKeywordValidator<ConstValidator<K>> {
 public:
  ConstValidator(Location location, json::Value expected) noexcept
      : LeafKeywordValidator<ConstValidator>(std::move(location)), expected_(std::move(expected)) {}

  bool holds(const json::Value& instance) const {
    if (instance.kind() != K) return false;
    switch (K) {
      case json::Kind::Null:
        return true;
      case json::Kind::Boolean:
        return instance.as_bool() == expected_.as_bool();
      case json::Kind::Number:
        return values_equal(instance, expected_);
      case json::Kind::String:
        return instance.as_string() == expected_.as_string();
      case json::Kind::Array:
      case json::Kind::Object:
        break;
    }
    return json::json_equal(instance, expected_);
  }
  ValidationErrorKind error_kind(const json::Value&) const {
    return ValidationErrorKind::Const{expected_};
  }

 private:
  json::Value expected_;
};

using ConstNullValidator = ConstValidator<json::Kind::Null>;
using ConstBooleanValidator = ConstValidator<json::Kind::Boolean>;
using ConstNumberValidator = ConstValidator<json::Kind::Number>;
using ConstStringValidator = ConstValidator<json::Kind::String>;
using ConstArrayValidator = ConstValidator<json::Kind::Array>;
using ConstObjectValidator = ConstValidator<json::Kind::Object>;

// The Enum error, whose data is the whole option array, repeats included.
[[nodiscard]] BoxedValidationError enum_error(Location schema_location,
                                              EvaluationPath evaluation_path,
                                              Location instance_location,
                                              const json::Value& instance,
                                              const json::Value& options);

// The frame shared by the enum variants: the option array for the error.
template <typename Derived>
class EnumKeywordValidator : public LeafKeywordValidator<Derived> {
 public:
  EnumKeywordValidator(Location location, json::Value options) noexcept
      : LeafKeywordValidator<Derived>(std::move(location)), options_(std::move(options)) {}

  ValidationErrorKind error_kind(const json::Value&) const {
    return ValidationErrorKind::Enum{options_};
  }
  const json::Value& options() const noexcept { return options_; }

 private:
  json::Value options_;
};

// "enum" with exactly one option.
class EnumSingleValidator final : public EnumKeywordValidator<EnumSingleValidator> {
 public:
  EnumSingleValidator(Location location, json::Value options) noexcept
      : EnumKeywordValidator(std::move(location), options), option_(options.items()[0]) {}

  bool holds(const json::Value& instance) const { return values_equal(instance, option_); }

 private:
  json::Value option_;
};

inline bool contains_text(const std::vector<std::string>& texts, std::string_view text) noexcept {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}
inline bool contains_text(const FlatHashSet<std::string>& texts, std::string_view text) noexcept {
  // This abseil's string_view is its own type, not std::string_view.
  return texts.contains(absl::string_view(text.data(), text.size()));
}

// "enum" whose options are all strings: a list up to ten options, a hash set from eleven.
template <typename Texts>
class EnumStringsValidator final : public EnumKeywordValidator<EnumStringsValidator<Texts>> {
 public:
  EnumStringsValidator(Location location, json::Value options, Texts texts) noexcept
      : EnumKeywordValidator<EnumStringsValidator>(std::move(location), std::move(options)),
        texts_(std::move(texts)) {}

  bool holds(const json::Value& instance) const noexcept {
    return instance.is_string() && contains_text(texts_, instance.as_string());
  }

 private:
  Texts texts_;
};

using EnumStringListValidator = EnumStringsValidator<std::vector<std::string>>;
using EnumStringSetValidator = EnumStringsValidator<FlatHashSet<std::string>>;

// The most options kept in a list; more go into a hash set.
inline constexpr std::size_t kEnumListLimit = 10;

// "enum" with options of several kinds: instances of a kind no option has are rejected
// without any comparison.
class EnumValidator final : public EnumKeywordValidator<EnumValidator> {
 public:
  EnumValidator(Location location, json::Value options) noexcept;

  bool holds(const json::Value& instance) const;

 private:
  JsonTypeSet kinds_;  // numbers always as Number, never Integer
};

// The JSON type bit of a value's kind (numbers: Number).
JsonType kind_type(const json::Value& value) noexcept;

// "const" and "enum" at the schema object located at `at`.
[[nodiscard]] CompileResult build_const(const Location& at, const json::Value& value);
[[nodiscard]] CompileResult build_enum(const Location& at, const json::Value& value);

[[nodiscard]] CompileResult compile_const(const CompileContext& context, const json::Value& parent,
                                          const json::Value& value);
[[nodiscard]] CompileResult compile_enum(const CompileContext& context, const json::Value& parent,
                                         const json::Value& value);

}  // namespace palomint::jsonschema
