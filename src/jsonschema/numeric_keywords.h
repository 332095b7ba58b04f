// The numeric keywords: the limits maximum, minimum, exclusiveMaximum and exclusiveMinimum
// (with the draft 4 strict forms) and multipleOf, all decided exactly on the decimal texts.
//
// Limits that are 64-bit integers compare machine integers with instances that read as
// 64-bit integers; everything else compares decimal digits, so 1e400, 1e-1000001 and
// 0.30000000000000001 get exact answers without arbitrary-precision arithmetic.
#pragma once

#include <gmpxx.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "json/numbers.h"
#include "json/value.h"
#include "jsonschema/error.h"
#include "jsonschema/keyword.h"
#include "jsonschema/location.h"
#include "jsonschema/type_keywords.h"

namespace palomint::jsonschema {

// A power of ten: (negative ? -exponent : exponent) + offset. The exponent digits may be
// arbitrarily long; the offset is bounded by the length of the text it came from.
struct DecimalPower {
  std::string_view exponent;  // decimal digits without leading zeros
  bool exponent_negative = false;
  __int128 offset = 0;
};

// Far beyond any power difference that a text in memory can make matter.
inline constexpr __int128 kPowerClamp = __int128{1} << 100;

// a - b, clamped to [-kPowerClamp, kPowerClamp].
__int128 power_difference(const DecimalPower& a, const DecimalPower& b);

// A view of a JSON number text as sign, significant digits and powers of ten. Reading it
// scans the text once and allocates nothing; the text must outlive the view.
class DecimalNumber {
 public:
  // '-'? digit+ ('.' digit+)? ([eE] [+-]? digit+)?, exponent of any length; none otherwise.
  static std::optional<DecimalNumber> read(std::string_view text) noexcept;

  bool is_zero() const noexcept { return first_ == kNoDigit; }
  // False for zero, however it was written.
  bool negative() const noexcept { return negative_ && !is_zero(); }
  bool written_with_point() const noexcept { return !fraction_.empty(); }
  // Digits from the first to the last nonzero one; none for zero.
  std::size_t significant_size() const noexcept { return is_zero() ? 0 : last_ - first_ + 1; }
  char significant_digit(std::size_t i) const noexcept {
    std::size_t at = first_ + i;
    return at < integer_.size() ? integer_[at] : fraction_[at - integer_.size()];
  }
  // The powers of ten of the first and of the last nonzero digit (of zero: 0).
  DecimalPower leading_power() const noexcept;
  DecimalPower lowest_power() const noexcept;
  bool is_integer() const;
  // The value when it is a non-negative integer below 2^64.
  std::optional<std::uint64_t> to_u64() const;

 private:
  static constexpr std::size_t kNoDigit = static_cast<std::size_t>(-1);
  DecimalPower power_at(std::size_t digit) const noexcept;

  std::string_view integer_;
  std::string_view fraction_;
  std::string_view exponent_;
  bool negative_ = false;
  bool exponent_negative_ = false;
  std::size_t first_ = kNoDigit;  // index into integer_ ++ fraction_
  std::size_t last_ = kNoDigit;
};

std::strong_ordering compare_decimals(const DecimalNumber& a, const DecimalNumber& b);

// The order of the number written `text` against a limit; none for a text that is no JSON
// number. Instances that read as 64-bit integers never leave machine arithmetic.
std::optional<std::strong_ordering> compare_number_text(std::string_view text, std::uint64_t limit);
std::optional<std::strong_ordering> compare_number_text(std::string_view text, std::int64_t limit);
std::optional<std::strong_ordering> compare_number_text(std::string_view text,
                                                        const DecimalNumber& limit);

// instance REL limit.
enum class Relation : std::uint8_t { AtLeast, AtMost, Greater, Less };

template <Relation R>
constexpr bool relation_holds(std::strong_ordering order) noexcept {
  switch (R) {
    case Relation::AtLeast:
      return order >= 0;
    case Relation::AtMost:
      return order <= 0;
    case Relation::Greater:
      return order > 0;
    case Relation::Less:
      return order < 0;
  }
  return false;
}

// The number REL the limit; a text that is no JSON number satisfies no limit.
template <Relation R, typename Limit>
bool number_text_satisfies(std::string_view text, const Limit& limit) {
  std::optional<std::strong_ordering> order = compare_number_text(text, limit);
  return order && relation_holds<R>(*order);
}

// A limit keyword: the relation fixes the keyword, the limit type its representation
// (std::uint64_t, std::int64_t, or a DecimalNumber for every other limit). The limit value
// is kept as the schema wrote it for the error; a DecimalNumber limit views its text.
template <Relation R, typename Limit>
class NumericLimitValidator : public LeafKeywordValidator<NumericLimitValidator<R, Limit>> {
 public:
  NumericLimitValidator(Location location, json::Value limit_value, Limit limit) noexcept
      : LeafKeywordValidator<NumericLimitValidator>(std::move(location)),
        limit_value_(std::move(limit_value)),
        limit_(limit) {}

  bool holds(const json::Value& instance) const {
    return !instance.is_number() || number_text_satisfies<R>(instance.number_text(), limit_);
  }
  ValidationErrorKind error_kind(const json::Value&) const {
    switch (R) {
      case Relation::AtLeast:
        return ValidationErrorKind::Minimum{limit_value_};
      case Relation::AtMost:
        return ValidationErrorKind::Maximum{limit_value_};
      case Relation::Greater:
        return ValidationErrorKind::ExclusiveMinimum{limit_value_};
      case Relation::Less:
        break;
    }
    return ValidationErrorKind::ExclusiveMaximum{limit_value_};
  }
  bool applies_to_type(const json::Value& instance) const noexcept override {
    return instance.is_number();
  }
  const Limit& limit() const noexcept { return limit_; }

 private:
  json::Value limit_value_;  // shares the schema's node, so a DecimalNumber limit stays valid
  Limit limit_;
};

using MinimumUnsignedValidator = NumericLimitValidator<Relation::AtLeast, std::uint64_t>;
using MinimumSignedValidator = NumericLimitValidator<Relation::AtLeast, std::int64_t>;
using MinimumDecimalValidator = NumericLimitValidator<Relation::AtLeast, DecimalNumber>;
using MaximumUnsignedValidator = NumericLimitValidator<Relation::AtMost, std::uint64_t>;
using MaximumSignedValidator = NumericLimitValidator<Relation::AtMost, std::int64_t>;
using MaximumDecimalValidator = NumericLimitValidator<Relation::AtMost, DecimalNumber>;
using ExclusiveMinimumUnsignedValidator = NumericLimitValidator<Relation::Greater, std::uint64_t>;
using ExclusiveMinimumSignedValidator = NumericLimitValidator<Relation::Greater, std::int64_t>;
using ExclusiveMinimumDecimalValidator = NumericLimitValidator<Relation::Greater, DecimalNumber>;
using ExclusiveMaximumUnsignedValidator = NumericLimitValidator<Relation::Less, std::uint64_t>;
using ExclusiveMaximumSignedValidator = NumericLimitValidator<Relation::Less, std::int64_t>;
using ExclusiveMaximumDecimalValidator = NumericLimitValidator<Relation::Less, DecimalNumber>;

// Draft 4 "maximum" or "minimum" made strict by its boolean sibling. It answers for both
// keywords: errors sit at the flag, and trace reports the flag's event then the limit's.
template <Relation R, typename Limit>
class StrictLimitDraft4Validator final : public NumericLimitValidator<R, Limit> {
 public:
  StrictLimitDraft4Validator(Location flag_location, Location limit_location,
                             json::Value limit_value, Limit limit) noexcept
      : NumericLimitValidator<R, Limit>(std::move(flag_location), std::move(limit_value), limit),
        limit_location_(std::move(limit_location)) {}

  bool trace(const json::Value& instance, const LazyLocation& instance_location,
             TraceCallback callback, ValidationContext&) const override {
    bool valid = this->holds(instance);
    TraceOutcome outcome =
        instance.is_number() ? trace_outcome(valid) : TraceOutcome::NotApplicable;
    callback.report(instance_location, this->location(), outcome);
    callback.report(instance_location, limit_location_, outcome);
    return valid;
  }
  const Location& limit_location() const noexcept { return limit_location_; }

 private:
  Location limit_location_;
};

using MaximumDraft4UnsignedValidator = StrictLimitDraft4Validator<Relation::Less, std::uint64_t>;
using MaximumDraft4SignedValidator = StrictLimitDraft4Validator<Relation::Less, std::int64_t>;
using MaximumDraft4DecimalValidator = StrictLimitDraft4Validator<Relation::Less, DecimalNumber>;
using MinimumDraft4UnsignedValidator = StrictLimitDraft4Validator<Relation::Greater, std::uint64_t>;
using MinimumDraft4SignedValidator = StrictLimitDraft4Validator<Relation::Greater, std::int64_t>;
using MinimumDraft4DecimalValidator = StrictLimitDraft4Validator<Relation::Greater, DecimalNumber>;

// "multipleOf": the instance divided by the divisor is an integer, decided exactly. A zero
// divisor admits no number at all.
class MultipleOfValidator final : public LeafKeywordValidator<MultipleOfValidator> {
 public:
  // `divisor` must be a number.
  MultipleOfValidator(Location location, json::Value divisor);

  bool holds(const json::Value& instance) const;
  ValidationErrorKind error_kind(const json::Value&) const {
    return ValidationErrorKind::MultipleOf{divisor_value_};
  }
  bool applies_to_type(const json::Value& instance) const noexcept override {
    return instance.is_number();
  }

 private:
  bool is_multiple(std::string_view text) const;

  json::Value divisor_value_;
  DecimalNumber divisor_;  // views divisor_value_'s text
  // A plain integer divisor's magnitude, for the machine remainder; 0 when there is none.
  std::uint64_t machine_divisor_ = 0;
  // The significant digits of the divisor are 2^twos * 5^fives * an odd part prime to 10.
  std::uint64_t twos_ = 0;
  std::uint64_t fives_ = 0;
  std::uint64_t small_odd_part_ = 1;
  std::optional<mpz_class> big_odd_part_;  // when it does not fit 64 bits
};

// The limit keywords at the schema object located at `at`: a Type error (expected number)
// for a value that is not a number, else the validator of the limit's representation.
[[nodiscard]] CompileResult build_minimum(const Location& at, const json::Value& value);
[[nodiscard]] CompileResult build_maximum(const Location& at, const json::Value& value);
[[nodiscard]] CompileResult build_exclusive_minimum(const Location& at, const json::Value& value);
[[nodiscard]] CompileResult build_exclusive_maximum(const Location& at, const json::Value& value);
// Draft 4 "maximum" and "minimum": strict when the schema object `parent` holds the flag
// true, else the inclusive limits above.
[[nodiscard]] CompileResult build_maximum_draft4(const Location& at, const json::Value& parent,
                                                 const json::Value& value);
[[nodiscard]] CompileResult build_minimum_draft4(const Location& at, const json::Value& parent,
                                                 const json::Value& value);
[[nodiscard]] CompileResult build_multiple_of(const Location& at, const json::Value& value);

[[nodiscard]] CompileResult compile_minimum(const CompileContext& context,
                                            const json::Value& parent, const json::Value& value);
[[nodiscard]] CompileResult compile_maximum(const CompileContext& context,
                                            const json::Value& parent, const json::Value& value);
[[nodiscard]] CompileResult compile_exclusive_minimum(const CompileContext& context,
                                                      const json::Value& parent,
                                                      const json::Value& value);
[[nodiscard]] CompileResult compile_exclusive_maximum(const CompileContext& context,
                                                      const json::Value& parent,
                                                      const json::Value& value);
[[nodiscard]] CompileResult compile_maximum_draft4(const CompileContext& context,
                                                   const json::Value& parent,
                                                   const json::Value& value);
[[nodiscard]] CompileResult compile_minimum_draft4(const CompileContext& context,
                                                   const json::Value& parent,
                                                   const json::Value& value);
[[nodiscard]] CompileResult compile_multiple_of(const CompileContext& context,
                                                const json::Value& parent,
                                                const json::Value& value);

}  // namespace palomint::jsonschema
