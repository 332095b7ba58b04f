/*
 * Builds the six size-limit validators. Each compile_* adapter ignores the parent schema object
 * and passes the context's location and draft to a build_* function, which fixes what is counted
 * and which bound applies. build_size_limit then reads the keyword's value through
 * read_non_negative_limit. On success it wraps the limit in a SizeLimitValidator located at the
 * keyword; a bad value becomes the returned schema error instead. count_characters is the string
 * measure that SizeLimitValidator uses for maxLength and minLength.
 */
#include "jsonschema/size_keywords.h"

#include "json/never_destroyed.h"
#include "jsonschema/options.h"

#include <limits>
#include <memory>

#include "json/numbers.h"
#include "jsonschema/numeric_keywords.h"

namespace palomint::jsonschema {
namespace {

using Kind = ValidationErrorKind;

template <Counted C, Bound B>
[[nodiscard]] CompileResult build_size_limit(const Location& at, std::string_view keyword,
                                             const json::Value& value, referencing::Draft draft) {
  // The keyword location is both the validator's location and the place where a bad limit is
  // reported.
  Location location = at.join(keyword);
  auto limit = read_non_negative_limit(value, location, draft);
  if (!limit) return std::unexpected(std::move(limit.error()));
  return std::make_unique<SizeLimitValidator<C, B>>(std::move(location), *limit);
}

}  // namespace

std::size_t count_characters(std::string_view text) noexcept {
  std::size_t count = 0;
  // Counts every byte that is not a continuation byte 10xxxxxx, one per encoded code point. "é" is
  // C3 A9, and only C3 counts, giving 1.
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

BoxedValidationError limit_value_error(const json::Value& value, const Location& keyword_location) {
  // A number that read_i64 accepts, such as -3, gets a Minimum error against zero. Any other
  // value, strings and fractions included, gets a Type error expecting an integer. The zero is a
  // function-local static built on first use.
  if (value.is_number() && json::read_i64(value.number_text())) {
    static const NeverDestroyed<json::Value> zero(json::Value::unsigned_integer(0));
    return keyword_value_error(Kind::Minimum{*zero}, value, keyword_location);
  }
  return keyword_value_error(Kind::Type{JsonType(JsonType::Integer)}, value, keyword_location);
}

std::expected<std::uint64_t, BoxedValidationError> read_non_negative_limit(
    const json::Value& value, const Location& keyword_location, referencing::Draft draft) {
  if (value.is_number()) {
    std::string_view text = value.number_text();
    // A text that read_u64 accepts is taken as is.
    if (auto limit = json::read_u64(text)) return *limit;
    // A text that read_i64 accepts after read_u64 has refused it, such as -3, goes straight to the
    // error. Draft 4 also stops here, so 2.0 or 1e3 are rejected there.
    if (!json::read_i64(text) && draft != referencing::Draft::Draft4) {
      // Decided on the digits: 1e400 is a (huge) integer, 1e-1000001 is not one.
      auto number = DecimalNumber::read(text);
      if (number && number->is_integer()) {
        // Negative integer values such as -1.0 clamp to 0. When to_u64 gives nothing, as for
        // 1e400, the limit saturates at 2^64-1.
        if (number->negative()) return 0;
        return number->to_u64().value_or(std::numeric_limits<std::uint64_t>::max());
      }
    }
  }
  return std::unexpected(limit_value_error(value, keyword_location));
}

CompileResult build_max_length(const Location& at, const json::Value& value,
                               referencing::Draft draft) {
  return build_size_limit<Counted::Characters, Bound::Max>(at, "maxLength", value, draft);
}

CompileResult build_min_length(const Location& at, const json::Value& value,
                               referencing::Draft draft) {
  return build_size_limit<Counted::Characters, Bound::Min>(at, "minLength", value, draft);
}

CompileResult build_max_items(const Location& at, const json::Value& value,
                              referencing::Draft draft) {
  return build_size_limit<Counted::Items, Bound::Max>(at, "maxItems", value, draft);
}

CompileResult build_min_items(const Location& at, const json::Value& value,
                              referencing::Draft draft) {
  return build_size_limit<Counted::Items, Bound::Min>(at, "minItems", value, draft);
}

CompileResult build_max_properties(const Location& at, const json::Value& value,
                                   referencing::Draft draft) {
  return build_size_limit<Counted::Properties, Bound::Max>(at, "maxProperties", value, draft);
}

CompileResult build_min_properties(const Location& at, const json::Value& value,
                                   referencing::Draft draft) {
  return build_size_limit<Counted::Properties, Bound::Min>(at, "minProperties", value, draft);
}

CompileResult compile_max_length(const CompileContext& context, const json::Value&,
                                 const json::Value& value) {
  return build_max_length(context.location, value, context.draft);
}

CompileResult compile_min_length(const CompileContext& context, const json::Value&,
                                 const json::Value& value) {
  return build_min_length(context.location, value, context.draft);
}

CompileResult compile_max_items(const CompileContext& context, const json::Value&,
                                const json::Value& value) {
  return build_max_items(context.location, value, context.draft);
}

CompileResult compile_min_items(const CompileContext& context, const json::Value&,
                                const json::Value& value) {
  return build_min_items(context.location, value, context.draft);
}

CompileResult compile_max_properties(const CompileContext& context, const json::Value&,
                                     const json::Value& value) {
  return build_max_properties(context.location, value, context.draft);
}

CompileResult compile_min_properties(const CompileContext& context, const json::Value&,
                                     const json::Value& value) {
  return build_min_properties(context.location, value, context.draft);
}

}  // namespace palomint::jsonschema
