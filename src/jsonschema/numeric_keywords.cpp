/*
 * Compiles and checks the numeric keywords (minimum, maximum, their exclusive forms, the draft 4
 * forms that take a boolean flag, and multipleOf) on the number's source text instead of a
 * floating-point value. DecimalNumber::read splits a text into sign, integer digits, fraction
 * digits and exponent, and notes where the first and last nonzero digits are. power_difference
 * subtracts the decimal powers of two such digits, in 128 bits or with GMP for very long
 * exponents, and bounds the result. compare_decimals orders two numbers, and the
 * compare_number_text overloads try 64-bit readings before falling back to it. MultipleOfValidator
 * factors the divisor once, at construction, so each check is one divisibility test plus a
 * comparison of powers of two and five.
 */
#include "jsonschema/numeric_keywords.h"

#include "jsonschema/options.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <memory>
#include <string>

namespace palomint::jsonschema {
namespace {

using Kind = ValidationErrorKind;

// 10^36 < 2^127: exponents of at most this many digits are added up in 128 bits.
constexpr std::size_t kSmallExponentDigits = 36;

bool is_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}

// Returns the first index at or after `from` that does not hold an ASCII digit, or `from` itself
// when there is none.
std::size_t digits_end(std::string_view text, std::size_t from) noexcept {
  while (from < text.size() && is_digit(text[from])) ++from;
  return from;
}

// Bounds a power difference to plus or minus kPowerClamp, the same bound that power_difference
// saturates to for big exponents, so both paths give results in one range.
__int128 clamp_power(__int128 value) noexcept {
  return std::clamp(value, -kPowerClamp, kPowerClamp);
}

// The power is the signed exponent plus the digit's offset; for example, exponent "12", negative,
// with offset 2 gives -10. Callers pass exponents of at most 36 digits, so the sum cannot overflow
// 128 bits. An empty exponent counts as 0.
__int128 small_power(const DecimalPower& power) noexcept {
  __int128 exponent = 0;
  for (char c : power.exponent) exponent = exponent * 10 + (c - '0');
  return (power.exponent_negative ? -exponent : exponent) + power.offset;
}

// Does the same as small_power with GMP. An empty exponent is never parsed and leaves the value at
// zero.
mpz_class big_power(const DecimalPower& power) {
  mpz_class value;
  if (!power.exponent.empty()) {
    mpz_set_str(value.get_mpz_t(), std::string(power.exponent).c_str(), 10);
    if (power.exponent_negative) mpz_neg(value.get_mpz_t(), value.get_mpz_t());
  }
  return value + mpz_class(static_cast<long>(power.offset));
}

// Negates in unsigned arithmetic, so INT64_MIN gives 2^63 with no signed overflow.
std::uint64_t magnitude(std::int64_t value) noexcept {
  return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

// The significant digits of a number of at most 19 of them.
std::uint64_t significant_u64(const DecimalNumber& number) noexcept {
  // Callers keep this to 19 digits, so the value stays below 10^19 and fits in 64 bits; the digits
  // 1, 2, 5 give 125.
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < number.significant_size(); ++i) {
    value = value * 10 + static_cast<std::uint64_t>(number.significant_digit(i) - '0');
  }
  return value;
}

mpz_class significant_mpz(const DecimalNumber& number) {
  std::string digits(number.significant_size(), '0');
  for (std::size_t i = 0; i < digits.size(); ++i) digits[i] = number.significant_digit(i);
  mpz_class value;
  mpz_set_str(value.get_mpz_t(), digits.c_str(), 10);
  return value;
}

// The limit text comes from to_chars, so it always reads; the result is empty only when `text` is
// not a number.
std::optional<std::strong_ordering> compare_with_integer_text(std::string_view text,
                                                              std::string_view limit_text) {
  auto number = DecimalNumber::read(text);
  if (!number) return std::nullopt;
  return compare_decimals(*number, *DecimalNumber::read(limit_text));
}

// A short decimal without exponent against an integer, on its integer part: x = s +- f with
// 0 <= f < 1 orders like s, a tie broken by whether f is nonzero. None for other texts.
std::optional<std::strong_ordering> compare_short_decimal(std::string_view text,
                                                          __int128 limit) noexcept {
  bool negative = !text.empty() && text[0] == '-';
  std::size_t point = text.find('.');
  std::size_t start = negative ? 1 : 0;
  // Turns away texts with no point, with no digit before the point, or with more than 18 integer
  // digits; the last rule keeps the integer part far inside 128 bits.
  if (point == std::string_view::npos || point == start || point - start > 18) return std::nullopt;
  __int128 integer = 0;
  for (std::size_t i = start; i < point; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    integer = integer * 10 + (text[i] - '0');
  }
  bool fraction = false;
  std::size_t i = point + 1;
  for (; i < text.size() && is_digit(text[i]); ++i) fraction = fraction || text[i] != '0';
  if (i != text.size() || i == point + 1) return std::nullopt;  // an exponent, or no digits
  if (negative) integer = -integer;
  std::strong_ordering order = integer <=> limit;
  // For example, "-3.5" against -3 gives an integer part of -3, which ties; the fraction is
  // nonzero and the sign negative, so the result is less. "3.00" against 3 ties with a zero
  // fraction, so it is equal.
  if (order != 0 || !fraction) return order;
  return negative ? std::strong_ordering::less : std::strong_ordering::greater;
}

template <typename Integer>
std::optional<std::strong_ordering> compare_with_integer(std::string_view text, Integer limit) {
  // Texts that the short path turns away, such as "1e3" against 1000, are compared in full after
  // the limit is printed as decimal text.
  if (auto order = compare_short_decimal(text, limit)) return order;
  char buffer[24];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, limit);
  (void)error;  // 24 bytes hold every 64-bit integer
  return compare_with_integer_text(text, std::string_view(buffer, end - buffer));
}

}  // namespace

// Gives the exponent of a minus that of b. For example, a digit at 10^3 against one at 10^-2 gives
// 5, which callers use to compare magnitudes and shifts.
__int128 power_difference(const DecimalPower& a, const DecimalPower& b) {
  if (a.exponent.size() <= kSmallExponentDigits && b.exponent.size() <= kSmallExponentDigits) {
    return clamp_power(small_power(a) - small_power(b));
  }
  // Exponents of more than 36 digits: rare enough to afford big integers.
  mpz_class difference = big_power(a) - big_power(b);
  // Differences wider than 62 bits saturate to the clamp; narrower ones fit in a long for
  // mpz_get_si.
  if (mpz_sizeinbase(difference.get_mpz_t(), 2) > 62) {
    return sgn(difference) > 0 ? kPowerClamp : -kPowerClamp;
  }
  return mpz_get_si(difference.get_mpz_t());
}

// `index` counts positions across the integer digits followed by the fraction digits. For
// "-120.05e+03" the integer part is "120", the fraction is "05", the first nonzero digit is at 0,
// the last is at 4, and the exponent is "3". A number whose digits are all zero never sets first_
// or last_.
std::optional<DecimalNumber> DecimalNumber::read(std::string_view text) noexcept {
  DecimalNumber number;
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') {
    number.negative_ = true;
    ++i;
  }
  // One pass over the digits, noting the first and last nonzero ones.
  std::size_t index = 0;  // into integer ++ fraction
  auto digits = [&](std::size_t from) {
    std::size_t at = from;
    for (; at < text.size() && is_digit(text[at]); ++at, ++index) {
      if (text[at] == '0') continue;
      if (number.first_ == kNoDigit) number.first_ = index;
      number.last_ = index;
    }
    return at;
  };
  std::size_t end = digits(i);
  // There must be at least one integer digit, and at least one digit after a point or an exponent
  // sign, so "-", "1." and "1e" are all rejected.
  if (end == i) return std::nullopt;
  number.integer_ = text.substr(i, end - i);
  i = end;
  if (i < text.size() && text[i] == '.') {
    end = digits(i + 1);
    if (end == i + 1) return std::nullopt;
    number.fraction_ = text.substr(i + 1, end - i - 1);
    i = end;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      number.exponent_negative_ = text[i] == '-';
      ++i;
    }
    end = digits_end(text, i);
    if (end == i) return std::nullopt;
    while (i < end && text[i] == '0') ++i;
    number.exponent_ = text.substr(i, end - i);
    i = end;
  }
  // Any trailing character, such as whitespace, rejects the whole text.
  if (i != text.size()) return std::nullopt;
  return number;
}

// Digit index i has offset integer length minus 1 minus i. In "120.05e3" the 5 at index 4 has
// offset 3-1-4 = -2, which the exponent 3 lifts to 10^1.
DecimalPower DecimalNumber::power_at(std::size_t digit) const noexcept {
  return DecimalPower{exponent_, exponent_negative_,
                      static_cast<__int128>(integer_.size()) - 1 - static_cast<__int128>(digit)};
}

DecimalPower DecimalNumber::leading_power() const noexcept {
  // A zero number has no nonzero digit, so it gets the empty power, which is 0.
  return is_zero() ? DecimalPower{} : power_at(first_);
}

DecimalPower DecimalNumber::lowest_power() const noexcept {
  return is_zero() ? DecimalPower{} : power_at(last_);
}

bool DecimalNumber::is_integer() const {
  // A number is an integer when its lowest nonzero digit sits at power 0 or above. "1.50e1" has
  // its 5 at 10^0, so it is 15, an integer.
  return is_zero() || power_difference(lowest_power(), DecimalPower{}) >= 0;
}

std::optional<std::uint64_t> DecimalNumber::to_u64() const {
  if (is_zero()) return 0;
  if (negative_ || !is_integer()) return std::nullopt;
  // A leading digit above 10^19 exceeds 2^64, so such a number is rejected before any arithmetic.
  if (power_difference(leading_power(), DecimalPower{}) > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < significant_size(); ++i) {
    if (__builtin_mul_overflow(value, 10u, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(significant_digit(i) - '0'),
                               &value)) {
      return std::nullopt;
    }
  }
  // Appends the trailing zeros that the significant digits leave out; "1.2e3" reads 12 and then
  // multiplies by 10 twice to give 1200. Every step checks for overflow.
  for (__int128 zeros = power_difference(lowest_power(), DecimalPower{}); zeros > 0; --zeros) {
    if (__builtin_mul_overflow(value, 10u, &value)) return std::nullopt;
  }
  return value;
}

std::strong_ordering compare_decimals(const DecimalNumber& a, const DecimalNumber& b) {
  auto sign = [](const DecimalNumber& n) { return n.is_zero() ? 0 : (n.negative() ? -1 : 1); };
  int sign_a = sign(a);
  int sign_b = sign(b);
  // Signs decide first. Zero has sign 0 whatever its minus, so "-0" equals "0".
  if (sign_a != sign_b || sign_a == 0) return sign_a <=> sign_b;
  std::strong_ordering magnitude = std::strong_ordering::equal;
  // With equal signs, a higher leading power means a larger magnitude; equal leading powers fall
  // back to comparing digit by digit. For 2.5 against 2.45 both lead at 10^0, and 5 beats 4, so
  // the result is greater.
  __int128 powers = power_difference(a.leading_power(), b.leading_power());
  if (powers != 0) {
    magnitude = powers <=> 0;
  } else {
    std::size_t common = std::min(a.significant_size(), b.significant_size());
    for (std::size_t i = 0; i < common && magnitude == 0; ++i) {
      magnitude = a.significant_digit(i) <=> b.significant_digit(i);
    }
    // The last significant digit is nonzero, so more digits mean a larger magnitude.
    if (magnitude == 0) magnitude = a.significant_size() <=> b.significant_size();
  }
  // For negatives the magnitude order is reversed.
  return sign_a > 0 ? magnitude : 0 <=> magnitude;
}

std::optional<std::strong_ordering> compare_number_text(std::string_view text,
                                                        std::uint64_t limit) {
  if (auto value = json::read_u64(text)) return *value <=> limit;
  // Past the unsigned reading, a signed one is negative or "-0".
  if (auto value = json::read_i64(text))
    return *value < 0 ? std::strong_ordering::less : 0 <=> limit;
  return compare_with_integer(text, limit);
}

// A text that reads as unsigned but not as signed is above INT64_MAX, so it is greater than any
// signed limit.
std::optional<std::strong_ordering> compare_number_text(std::string_view text, std::int64_t limit) {
  if (auto value = json::read_i64(text)) return *value <=> limit;
  if (json::read_u64(text)) return std::strong_ordering::greater;
  return compare_with_integer(text, limit);
}

std::optional<std::strong_ordering> compare_number_text(std::string_view text,
                                                        const DecimalNumber& limit) {
  // The result is empty when the text does not parse as a decimal.
  auto number = DecimalNumber::read(text);
  if (!number) return std::nullopt;
  return compare_decimals(*number, limit);
}

MultipleOfValidator::MultipleOfValidator(Location location, json::Value divisor)
    : LeafKeywordValidator<MultipleOfValidator>(std::move(location)),
      divisor_value_(std::move(divisor)) {
  // machine_divisor_ is set only for divisors that read as 64-bit integers, and holds their
  // magnitude because the sign cannot change divisibility. It stays 0 otherwise, which turns the
  // fast path off.
  std::string_view text = divisor_value_.number_text();
  divisor_ = DecimalNumber::read(text).value_or(DecimalNumber());
  if (auto value = json::read_u64(text)) {
    machine_divisor_ = *value;
  } else if (auto value = json::read_i64(text)) {
    machine_divisor_ = magnitude(*value);
  }
  // The factoring below stores the divisor's significant digits as 2^twos_ * 5^fives_ * odd part.
  // For 0.75 the digits are 75, so twos_ is 0, fives_ is 2 and the odd part is 3.
  if (divisor_.is_zero()) return;
  if (divisor_.significant_size() <= 19) {
    std::uint64_t odd = significant_u64(divisor_);
    twos_ = static_cast<std::uint64_t>(std::countr_zero(odd));
    odd >>= twos_;
    for (; odd % 5 == 0; odd /= 5) ++fives_;
    small_odd_part_ = odd;
    return;
  }
  // Uses GMP for divisors of more than 19 significant digits. The odd part is kept as an unsigned
  // long when it fits and as a big integer otherwise.
  mpz_class odd = significant_mpz(divisor_);
  twos_ = mpz_scan1(odd.get_mpz_t(), 0);
  mpz_tdiv_q_2exp(odd.get_mpz_t(), odd.get_mpz_t(), twos_);
  mpz_class five(5);
  fives_ = mpz_remove(odd.get_mpz_t(), odd.get_mpz_t(), five.get_mpz_t());
  if (mpz_fits_ulong_p(odd.get_mpz_t())) {
    small_odd_part_ = mpz_get_ui(odd.get_mpz_t());
  } else {
    big_odd_part_ = std::move(odd);
  }
}

bool MultipleOfValidator::holds(const json::Value& instance) const {
  return !instance.is_number() || is_multiple(instance.number_text());
}

bool MultipleOfValidator::is_multiple(std::string_view text) const {
  // Nothing is a multiple of zero, and zero must never reach a division.
  if (divisor_.is_zero()) return false;
  // An integer divisor against an integer instance needs only one machine remainder. A fractional
  // instance fails both readings and goes on to the decimal path.
  if (machine_divisor_ != 0) {
    if (auto value = json::read_u64(text)) return *value % machine_divisor_ == 0;
    if (auto value = json::read_i64(text)) return magnitude(*value) % machine_divisor_ == 0;
  }
  auto number = DecimalNumber::read(text);
  if (!number) return false;
  // Zero is a multiple of every nonzero divisor.
  if (number->is_zero()) return true;
  // With x = X * 10^i and d = 2^a * 5^b * m * 10^j, m prime to 10, x / d is an integer
  // exactly when m divides X, v2(X) + i - j >= a and v5(X) + i - j >= b.
  std::uint64_t twos = 0;
  std::uint64_t fives = 0;
  if (number->significant_size() <= 19) {
    std::uint64_t digits = significant_u64(*number);
    if (big_odd_part_ || digits % small_odd_part_ != 0) return false;
    twos = static_cast<std::uint64_t>(std::countr_zero(digits));
    for (digits >>= twos; digits % 5 == 0; digits /= 5) ++fives;
  } else {
    mpz_class digits = significant_mpz(*number);
    bool divides = big_odd_part_
                       ? mpz_divisible_p(digits.get_mpz_t(), big_odd_part_->get_mpz_t()) != 0
                       : mpz_divisible_ui_p(digits.get_mpz_t(), small_odd_part_) != 0;
    if (!divides) return false;
    twos = mpz_scan1(digits.get_mpz_t(), 0);
    mpz_class five(5);
    fives = mpz_remove(digits.get_mpz_t(), digits.get_mpz_t(), five.get_mpz_t());
  }
  // `shift` is i - j in the formula above. For 1.5 against 0.75 the digits 15 are divisible by 3,
  // with twos 0 and fives 1, and shift is -1 - (-2) = 1. Then 0+1 >= 0 and 1+1 >= 2 both hold, so
  // the result is true.
  __int128 shift = power_difference(number->lowest_power(), divisor_.lowest_power());
  return __int128{twos} + shift >= __int128{twos_} && __int128{fives} + shift >= __int128{fives_};
}

namespace {

[[nodiscard]] BoxedValidationError not_a_number_error(const json::Value& value,
                                                      const Location& location) {
  return keyword_value_error(Kind::Type{JsonType(JsonType::Number)}, value, location);
}

// Calls make(limit) with the limit typed in its representation: unsigned, signed, decimal.
template <typename Make>
std::optional<CompileResult> with_typed_limit(const json::Value& value, Make&& make) {
  // The unsigned reading is tried first: "5" becomes a uint64_t, "-5" an int64_t, and "5.0" or
  // "1e400" a DecimalNumber. The result is empty only when the text does not read even as a
  // decimal.
  std::string_view text = value.number_text();
  if (auto limit = json::read_u64(text)) return make(*limit);
  if (auto limit = json::read_i64(text)) return make(*limit);
  if (auto limit = DecimalNumber::read(text)) return make(*limit);
  return std::nullopt;
}

template <Relation R>
[[nodiscard]] CompileResult build_limit(const Location& at, std::string_view keyword,
                                        const json::Value& value) {
  Location location = at.join(keyword);
  if (value.is_number()) {
    auto built = with_typed_limit(value, [&]<typename Limit>(Limit limit) -> CompileResult {
      return std::make_unique<NumericLimitValidator<R, Limit>>(location, value, limit);
    });
    if (built) return std::move(*built);
  }
  // A limit that is not a number, or whose text does not read, becomes a type error at the
  // keyword's location.
  return std::unexpected(not_a_number_error(value, location));
}

template <Relation Strict, Relation Inclusive>
[[nodiscard]] CompileResult build_limit_draft4(const Location& at, const json::Value& parent,
                                               const json::Value& value, std::string_view keyword,
                                               std::string_view flag) {
  const json::Value* strict = parent.find(flag);
  // Only a boolean true in the sibling flag makes the limit strict; a flag that is missing, not a
  // boolean or false gives the inclusive validator.
  if (strict == nullptr || !strict->is_bool() || !strict->as_bool()) {
    return build_limit<Inclusive>(at, keyword, value);
  }
  if (value.is_number()) {
    auto built = with_typed_limit(value, [&]<typename Limit>(Limit limit) -> CompileResult {
      // The strict validator keeps two locations, one for the flag and one for the limit keyword.
      return std::make_unique<StrictLimitDraft4Validator<Strict, Limit>>(
          at.join(flag), at.join(keyword), value, limit);
    });
    if (built) return std::move(*built);
  }
  // This error sits at the schema object rather than at the keyword.
  return std::unexpected(std::make_unique<ValidationError>(
      EvaluationPath::explicit_path(Location()), Kind::Type{JsonType(JsonType::Number)},
      ErrorInstance::borrowed(value), at, Location()));
}

}  // namespace

CompileResult build_minimum(const Location& at, const json::Value& value) {
  return build_limit<Relation::AtLeast>(at, "minimum", value);
}

CompileResult build_maximum(const Location& at, const json::Value& value) {
  return build_limit<Relation::AtMost>(at, "maximum", value);
}

CompileResult build_exclusive_minimum(const Location& at, const json::Value& value) {
  return build_limit<Relation::Greater>(at, "exclusiveMinimum", value);
}

CompileResult build_exclusive_maximum(const Location& at, const json::Value& value) {
  return build_limit<Relation::Less>(at, "exclusiveMaximum", value);
}

CompileResult build_maximum_draft4(const Location& at, const json::Value& parent,
                                   const json::Value& value) {
  return build_limit_draft4<Relation::Less, Relation::AtMost>(at, parent, value, "maximum",
                                                              "exclusiveMaximum");
}

CompileResult build_minimum_draft4(const Location& at, const json::Value& parent,
                                   const json::Value& value) {
  return build_limit_draft4<Relation::Greater, Relation::AtLeast>(at, parent, value, "minimum",
                                                                  "exclusiveMinimum");
}

// Checking that the text reads at compile time lets the validator's constructor rely on its
// DecimalNumber. A zero divisor is accepted here, and is_multiple then fails every number.
CompileResult build_multiple_of(const Location& at, const json::Value& value) {
  Location location = at.join("multipleOf");
  if (!value.is_number() || !DecimalNumber::read(value.number_text())) {
    return std::unexpected(not_a_number_error(value, location));
  }
  return std::make_unique<MultipleOfValidator>(std::move(location), value);
}

// The compile_ adapters share one signature; only the draft 4 forms use the parent object, to find
// their flag.
CompileResult compile_minimum(const CompileContext& context, const json::Value&,
                              const json::Value& value) {
  return build_minimum(context.location, value);
}

CompileResult compile_maximum(const CompileContext& context, const json::Value&,
                              const json::Value& value) {
  return build_maximum(context.location, value);
}

CompileResult compile_exclusive_minimum(const CompileContext& context, const json::Value&,
                                        const json::Value& value) {
  return build_exclusive_minimum(context.location, value);
}

CompileResult compile_exclusive_maximum(const CompileContext& context, const json::Value&,
                                        const json::Value& value) {
  return build_exclusive_maximum(context.location, value);
}

CompileResult compile_maximum_draft4(const CompileContext& context, const json::Value& parent,
                                     const json::Value& value) {
  return build_maximum_draft4(context.location, parent, value);
}

CompileResult compile_minimum_draft4(const CompileContext& context, const json::Value& parent,
                                     const json::Value& value) {
  return build_minimum_draft4(context.location, parent, value);
}

CompileResult compile_multiple_of(const CompileContext& context, const json::Value&,
                                  const json::Value& value) {
  return build_multiple_of(context.location, value);
}

}  // namespace palomint::jsonschema
