// The length and size limits: maxLength, minLength, maxItems, minItems, maxProperties and
// minProperties, with the non-negative integer rule that reads their limits.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>

#include "json/value.h"
#include "jsonschema/error.h"
#include "jsonschema/location.h"
#include "jsonschema/type_keywords.h"
#include "referencing/draft.h"

namespace palomint::jsonschema {

// Characters of a string are Unicode scalar values: the bytes that are not UTF-8
// continuation bytes.
std::size_t count_characters(std::string_view text) noexcept;

// Counted picks what is measured and Bound which way the limit points. Both are template
// arguments, so each of the six validators is its own type, and the switches on them are fixed per
// instantiation.
enum class Counted : std::uint8_t { Characters, Items, Properties };
enum class Bound : std::uint8_t { Max, Min };

// Checks one size keyword against a fixed limit. Values of other JSON types always pass, and the
// limit is inclusive, so maxItems 2 accepts two items and minLength 0 accepts every string.
template <Counted C, Bound B>
class SizeLimitValidator final : public LeafKeywordValidator<SizeLimitValidator<C, B>> {
 public:
  SizeLimitValidator(Location location, std::uint64_t limit) noexcept
      : LeafKeywordValidator<SizeLimitValidator>(std::move(location)), limit_(limit) {}

  // Characters apply to strings and Items to arrays; Properties falls out of the switch to the
  // object test.
  bool applies_to_type(const json::Value& instance) const noexcept override {
    switch (C) {
      case Counted::Characters:
        return instance.is_string();
      case Counted::Items:
        return instance.is_array();
      case Counted::Properties:
        break;
    }
    return instance.is_object();
  }
  // Counts code points for strings through count_characters, and uses size() for arrays and
  // objects. Example: maxLength 3 with "héllo" counts 5 and fails; minProperties 1 with {} counts
  // 0 and fails.
  bool holds(const json::Value& instance) const noexcept {
    if (!applies_to_type(instance)) return true;
    std::uint64_t count =
        C == Counted::Characters ? count_characters(instance.as_string()) : instance.size();
    return B == Bound::Max ? count <= limit_ : count >= limit_;
  }
  // The error kind carries the limit and matches the keyword. The instance argument is not used.
  ValidationErrorKind error_kind(const json::Value&) const {
    using Kind = ValidationErrorKind;
    switch (C) {
      case Counted::Characters:
        if (B == Bound::Max) return Kind::MaxLength{limit_};
        return Kind::MinLength{limit_};
      case Counted::Items:
        if (B == Bound::Max) return Kind::MaxItems{limit_};
        return Kind::MinItems{limit_};
      case Counted::Properties:
        break;
    }
    if (B == Bound::Max) return Kind::MaxProperties{limit_};
    return Kind::MinProperties{limit_};
  }
  // The limit as read_non_negative_limit produced it, already saturated into 0 .. 2^64-1.
  std::uint64_t limit() const noexcept { return limit_; }

 private:
  std::uint64_t limit_;
};

using MaxLengthValidator = SizeLimitValidator<Counted::Characters, Bound::Max>;
using MinLengthValidator = SizeLimitValidator<Counted::Characters, Bound::Min>;
using MaxItemsValidator = SizeLimitValidator<Counted::Items, Bound::Max>;
using MinItemsValidator = SizeLimitValidator<Counted::Items, Bound::Min>;
using MaxPropertiesValidator = SizeLimitValidator<Counted::Properties, Bound::Max>;
using MinPropertiesValidator = SizeLimitValidator<Counted::Properties, Bound::Min>;

// The schema error of a value that is no non-negative integer limit: Minimum (limit 0) for a
// negative integer, else Type (expected integer).
[[nodiscard]] BoxedValidationError limit_value_error(const json::Value& value,
                                                     const Location& keyword_location);

// A count limit: an unsigned 64-bit integer; outside draft 4 also any other integer-valued
// number, saturated into 0 .. 2^64-1 (2.0, 1e3, -1.0, 1e400).
[[nodiscard]] std::expected<std::uint64_t, BoxedValidationError> read_non_negative_limit(
    const json::Value& value, const Location& keyword_location, referencing::Draft draft);

// The six keywords at the schema object located at `at`.
[[nodiscard]] CompileResult build_max_length(const Location& at, const json::Value& value,
                                             referencing::Draft draft);
[[nodiscard]] CompileResult build_min_length(const Location& at, const json::Value& value,
                                             referencing::Draft draft);
[[nodiscard]] CompileResult build_max_items(const Location& at, const json::Value& value,
                                            referencing::Draft draft);
[[nodiscard]] CompileResult build_min_items(const Location& at, const json::Value& value,
                                            referencing::Draft draft);
[[nodiscard]] CompileResult build_max_properties(const Location& at, const json::Value& value,
                                                 referencing::Draft draft);
[[nodiscard]] CompileResult build_min_properties(const Location& at, const json::Value& value,
                                                 referencing::Draft draft);

// The compile_* forms take the parent schema object but do not use it; the location and draft come
// from the context.
[[nodiscard]] CompileResult compile_max_length(const CompileContext& context,
                                               const json::Value& parent, const json::Value& value);
[[nodiscard]] CompileResult compile_min_length(const CompileContext& context,
                                               const json::Value& parent, const json::Value& value);
[[nodiscard]] CompileResult compile_max_items(const CompileContext& context,
                                              const json::Value& parent, const json::Value& value);
[[nodiscard]] CompileResult compile_min_items(const CompileContext& context,
                                              const json::Value& parent, const json::Value& value);
[[nodiscard]] CompileResult compile_max_properties(const CompileContext& context,
                                                   const json::Value& parent,
                                                   const json::Value& value);
[[nodiscard]] CompileResult compile_min_properties(const CompileContext& context,
                                                   const json::Value& parent,
                                                   const json::Value& value);

}  // namespace palomint::jsonschema
