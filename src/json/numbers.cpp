/*
 * Reads JSON number texts in several ways: a strict lexical scan, 64-bit integer and finite-double
 * readings, and exact GMP readings as big integers or fractions that refuse results past the
 * header's limits. Number equality reads the left text with the exact forms first, then reads the
 * right text with forms ordered by the kind of reading the left text got. Only equal readings
 * count as equal. json_equal walks two documents with an explicit stack of frames and uses
 * compare_shallow for each pair of nodes. Hashing feeds each number's finite double, so texts that
 * read as equal values feed equal words. shortest_double_text rewrites the scientific output of
 * std::to_chars into plain or exponent notation.
 */
#include "json/numbers.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>
#include <system_error>
#include <type_traits>
#include <variant>
#include <vector>

namespace palomint::json {
namespace {

// mpz_cmp_ui, mpz_cmp_si, mpq_set_ui, mpq_set_si and mpz_ui_pow_ui take unsigned long or long, so
// 64-bit words reach them without truncation only when those types are 64 bits wide.
static_assert(sizeof(unsigned long) == 8 && sizeof(long) == 8,
              "the GMP _ui/_si calls below take 64-bit words");

// Wide enough that exponent - fraction_digits never overflows.
using Wide = __int128;

// These are 2^63 and 2^64, exactly representable as doubles. A double d with -2^63 <= d < 2^64
// covers both 64-bit integer ranges and fits in Wide.
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

bool all_zeros(std::string_view text) {
  return text.find_first_not_of('0') == std::string_view::npos;
}

// The lexical pieces of [sign] digit+ ('.' digit+)? ([eE] [+-]? digit+)?.
struct DecimalScan {
  bool negative = false;
  std::string_view integer;
  std::string_view fraction;
  bool exponent_negative = false;
  std::string_view exponent;  // digits only; empty when the text has no exponent
};

// Nothing is copied, so every view in the result points into text and is valid only while text is.
// A '.' or an 'e' must be followed by a digit, and a digit must come first, so "1.", ".5" and "1e"
// are refused.
std::optional<DecimalScan> scan_decimal(std::string_view text, bool allow_plus) {
  DecimalScan scan;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || (allow_plus && text[i] == '+'))) {
    scan.negative = text[i] == '-';
    ++i;
  }
  auto digits_from = [&](std::size_t start) {
    std::size_t end = start;
    while (end < text.size() && is_digit(text[end])) ++end;
    return end;
  };
  std::size_t end = digits_from(i);
  if (end == i) return std::nullopt;
  scan.integer = text.substr(i, end - i);
  i = end;
  if (i < text.size() && text[i] == '.') {
    end = digits_from(i + 1);
    if (end == i + 1) return std::nullopt;
    scan.fraction = text.substr(i + 1, end - i - 1);
    i = end;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      scan.exponent_negative = text[i] == '-';
      ++i;
    }
    end = digits_from(i);
    if (end == i) return std::nullopt;
    scan.exponent = text.substr(i, end - i);
    i = end;
  }
  // Any character left over, such as a space, refuses the whole text.
  if (i != text.size()) return std::nullopt;
  return scan;
}

// Signs are refused here, because '+' and '-' are not digits. Leading zeros are allowed: a
// 25-digit text "000...01" takes the checked loop and gives 1.
std::optional<std::uint64_t> digits_to_u64(std::string_view digits) noexcept {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  // Nineteen digits stay below 10^19 < 2^64: no overflow checks needed.
  if (digits.size() <= 19) {
    for (char c : digits) {
      if (!is_digit(c)) return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
  }
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    // A 20-digit text at or above 2^64, for example "18446744073709551616", overflows on its last
    // step and gives none.
    if (__builtin_mul_overflow(value, 10u, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value)) {
      return std::nullopt;
    }
  }
  return value;
}

// Exponent digits saturated far beyond any text length, for magnitude estimates only.
Wide saturated_exponent(const DecimalScan& scan) {
  // The value is capped at 2^80, so value * 10 stays below 2^84 and never overflows the 128-bit
  // Wide. No real exponent is this long, so the cap never changes a comparison.
  constexpr Wide kCap = Wide{1} << 80;
  Wide value = 0;
  for (char c : scan.exponent) {
    value = std::min(kCap, value * 10 + (c - '0'));
  }
  return scan.exponent_negative ? -value : value;
}

// Trailing '0' digits of integer ++ fraction, without joining them.
std::size_t trailing_zeros(std::string_view integer, std::string_view fraction) {
  // If the fraction holds a nonzero digit, only its own trailing zeros count. Otherwise all
  // fraction digits count, plus the integer's trailing zeros. Example: integer "1200" and fraction
  // "00" give 2 + 2 = 4. An empty fraction counts only the integer's zeros.
  std::size_t last = fraction.find_last_not_of('0');
  if (last != std::string_view::npos) return fraction.size() - last - 1;
  last = integer.find_last_not_of('0');
  std::size_t in_integer =
      last == std::string_view::npos ? integer.size() : integer.size() - last - 1;
  return fraction.size() + in_integer;
}

mpz_class power_of_ten(std::uint64_t n) {
  mpz_class result;
  mpz_ui_pow_ui(result.get_mpz_t(), 10, n);
  return result;
}

// Digits already checked to be ASCII digits; zero carries no sign.
mpz_class big_from_digits(std::string_view digits, bool negative) {
  // Leading zeros are stripped before mpz_set_str. An all-zero or empty text returns the default
  // zero without calling it, so "-000" gives 0.
  std::size_t first = digits.find_first_not_of('0');
  mpz_class result;
  if (first == std::string_view::npos) return result;
  std::string text(digits.substr(first));
  mpz_set_str(result.get_mpz_t(), text.c_str(), 10);
  if (negative) mpz_neg(result.get_mpz_t(), result.get_mpz_t());
  return result;
}

// A whole integer text with an optional sign ("-+1" refused).
std::optional<mpz_class> read_big_integer(std::string_view text) {
  // Only one sign is removed, so "-+1" fails all_digits. An empty text or a bare sign also fails.
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (!all_digits(text)) return std::nullopt;
  return big_from_digits(text, negative);
}

// digits / 10^n as a canonical fraction; n within MAX_FRACTION_SHIFT.
mpq_class fraction_of(std::string_view digits, bool negative, std::uint64_t n) {
  // The numerator and the denominator 10^n are set directly, so the result is not in lowest terms
  // until canonicalize runs. Other mpq operations expect canonical values. Example: "125" with n =
  // 3 gives 125/1000, reduced to 1/8.
  mpq_class result;
  mpz_class numerator = big_from_digits(digits, negative);
  mpq_set_num(result.get_mpq_t(), numerator.get_mpz_t());
  mpz_ui_pow_ui(mpq_denref(result.get_mpq_t()), 10, n);
  result.canonicalize();
  return result;
}

// The decimal reader for texts with a '.' and no exponent.
std::optional<mpq_class> read_decimal_fraction(std::string_view text) {
  // Example: "-1.50" joins the digits into "150" with n = 2, which gives -150/100 and then -3/2.
  // The size check keeps n within the 10^n the header allows.
  auto scan = scan_decimal(text, true);
  if (!scan || scan->fraction.empty() || !scan->exponent.empty()) return std::nullopt;
  if (scan->fraction.size() > MAX_FRACTION_SHIFT) return std::nullopt;
  std::string digits;
  digits.reserve(scan->integer.size() + scan->fraction.size());
  digits.append(scan->integer).append(scan->fraction);
  return fraction_of(digits, scan->negative, scan->fraction.size());
}

// The exponent as a signed 64-bit value (0 when absent); none when it does not fit.
std::optional<std::int64_t> exponent_of(const DecimalScan& scan) noexcept {
  if (scan.exponent.empty()) return 0;
  auto magnitude = digits_to_u64(scan.exponent);
  // The magnitude must be at most INT64_MAX, so negating it cannot overflow. An exponent of
  // -9223372036854775808 is therefore refused.
  if (!magnitude || *magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  auto value = static_cast<std::int64_t>(*magnitude);
  return scan.exponent_negative ? -value : value;
}

// This is the power of ten that scales digits. Example: "1.25e1" has 2 fraction digits and
// exponent 1, so the shift is -1 and the value is 125 * 10^-1.
Wide shift_of(const DecimalParts& parts) {
  return Wide{parts.exponent} - Wide{parts.fraction_digits};
}

using Reading =
    std::variant<std::monostate, mpz_class, mpq_class, std::uint64_t, std::int64_t, double>;

enum class Form { Big, Fraction, Unsigned, Signed, Double };

// Each case returns the first reading that accepts the text. A form that refuses yields monostate,
// which read_first treats as "try the next form".
Reading read_as(std::string_view text, Form form) {
  switch (form) {
    case Form::Big:
      if (auto v = parse_number_text_as_big_int(text)) return std::move(*v);
      break;
    case Form::Fraction:
      if (auto v = parse_number_text_as_fraction(text)) return std::move(*v);
      break;
    case Form::Unsigned:
      if (auto v = read_u64(text)) return *v;
      break;
    case Form::Signed:
      if (auto v = read_i64(text)) return *v;
      break;
    case Form::Double:
      if (auto v = read_finite_double(text)) return *v;
      break;
  }
  return std::monostate{};
}

Reading read_first(std::string_view text, std::span<const Form> order) {
  for (Form form : order) {
    Reading reading = read_as(text, form);
    if (!std::holds_alternative<std::monostate>(reading)) return reading;
  }
  return std::monostate{};
}

// The left text tries the exact forms first. parse_number_text_as_big_int refuses integers of
// magnitude up to 2^53, and parse_number_text_as_fraction refuses any text read_i64 accepts, so
// such texts fall through to the 64-bit readings. Each right-hand order starts with the kind the
// left reading got.
constexpr Form kLeftOrder[] = {Form::Big, Form::Fraction, Form::Unsigned, Form::Signed,
                               Form::Double};
constexpr Form kAfterBig[] = {Form::Big, Form::Unsigned, Form::Signed, Form::Fraction,
                              Form::Double};
constexpr Form kAfterFraction[] = {Form::Fraction, Form::Big, Form::Unsigned, Form::Signed,
                                   Form::Double};
constexpr Form kAfterWord[] = {Form::Unsigned, Form::Signed, Form::Big, Form::Fraction,
                               Form::Double};

// A monostate reading would give zero, but readings_equal filters monostate out before calling
// this.
mpq_class to_fraction(const Reading& reading) {
  return std::visit(
      [](const auto& v) -> mpq_class {
        using T = std::decay_t<decltype(v)>;
        mpq_class q;
        if constexpr (std::is_same_v<T, mpz_class>) {
          mpq_set_z(q.get_mpq_t(), v.get_mpz_t());
        } else if constexpr (std::is_same_v<T, mpq_class>) {
          q = v;
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          mpq_set_ui(q.get_mpq_t(), v, 1);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          mpq_set_si(q.get_mpq_t(), v, 1);
        } else if constexpr (std::is_same_v<T, double>) {
          mpq_set_d(q.get_mpq_t(), v);  // exact; readings are always finite
        }
        return q;
      },
      reading);
}

// Exact comparison of a big integer with a 64-bit or double reading.
bool big_equals(const mpz_class& big, const Reading& other) {
  // mpz_cmp_d compares exactly, with no rounding of the big integer to a double. The callers never
  // pass a fraction, because readings_equal handles those first.
  if (auto* z = std::get_if<mpz_class>(&other))
    return mpz_cmp(big.get_mpz_t(), z->get_mpz_t()) == 0;
  if (auto* u = std::get_if<std::uint64_t>(&other)) return mpz_cmp_ui(big.get_mpz_t(), *u) == 0;
  if (auto* i = std::get_if<std::int64_t>(&other)) return mpz_cmp_si(big.get_mpz_t(), *i) == 0;
  if (auto* d = std::get_if<double>(&other)) return mpz_cmp_d(big.get_mpz_t(), *d) == 0;
  return false;
}

// A 64-bit reading as a wide integer; none for a double.
std::optional<Wide> wide_of(const Reading& reading) {
  if (auto* u = std::get_if<std::uint64_t>(&reading)) return Wide(*u);
  if (auto* i = std::get_if<std::int64_t>(&reading)) return Wide(*i);
  return std::nullopt;
}

// The range test comes before the cast, because converting a double outside Wide's range is
// undefined. d == trunc(d) then rejects fractional values. Example: 2^53 equals the word 2^53,
// while 0.5 equals no word.
bool double_equals_word(double d, Wide word) {
  return d >= -kTwoTo63 && d < kTwoTo64 && d == std::trunc(d) && static_cast<Wide>(d) == word;
}

// Equality of two 64-bit or double readings, without arbitrary precision.
bool word_equals(const Reading& a, const Reading& b) {
  std::optional<Wide> left = wide_of(a);
  std::optional<Wide> right = wide_of(b);
  if (left && right) return *left == *right;
  if (left) return double_equals_word(std::get<double>(b), *left);
  if (right) return double_equals_word(std::get<double>(a), *right);
  return std::get<double>(a) == std::get<double>(b);
}

bool readings_equal(const Reading& a, const Reading& b) {
  if (std::holds_alternative<std::monostate>(a) || std::holds_alternative<std::monostate>(b)) {
    return false;
  }
  // A fraction on either side forces an exact rational comparison. In that comparison, integer and
  // double readings are converted without loss.
  if (std::holds_alternative<mpq_class>(a) || std::holds_alternative<mpq_class>(b)) {
    return to_fraction(a) == to_fraction(b);
  }
  if (auto* z = std::get_if<mpz_class>(&a)) return big_equals(*z, b);
  if (auto* z = std::get_if<mpz_class>(&b)) return big_equals(*z, a);
  return word_equals(a, b);
}

// A pair of arrays or objects being compared element by element.
struct EqualFrame {
  // Only one pair of spans is filled, because compare_shallow descends into non-empty containers
  // only. A non-empty left_items therefore marks an array frame. next is the index of the next
  // pair to compare.
  std::span<const Value> left_items, right_items;
  std::span<const Member> left_members, right_members;
  std::size_t next = 0;
};

enum class Step { Unequal, Equal, Descend };

// Scalars are decided here. Containers of equal size are decided here only when empty, and
// otherwise fill frame and ask the caller to descend.
Step compare_shallow(const Value& left, const Value& right, EqualFrame& frame) {
  Kind kind = left.kind();
  if (kind != right.kind()) return Step::Unequal;
  switch (kind) {
    case Kind::Null:
      return Step::Equal;
    case Kind::Boolean:
      return left.as_bool() == right.as_bool() ? Step::Equal : Step::Unequal;
    case Kind::Number:
      return number_text_equal(left.number_text(), right.number_text()) ? Step::Equal
                                                                        : Step::Unequal;
    case Kind::String:
      return left.as_string() == right.as_string() ? Step::Equal : Step::Unequal;
    case Kind::Array:
      if (left.size() != right.size()) return Step::Unequal;
      if (left.empty()) return Step::Equal;
      frame = EqualFrame{left.items(), right.items(), {}, {}, 0};
      return Step::Descend;
    case Kind::Object:
      if (left.size() != right.size()) return Step::Unequal;
      if (left.empty()) return Step::Equal;
      frame = EqualFrame{{}, {}, left.members(), right.members(), 0};
      return Step::Descend;
  }
  return Step::Unequal;
}

}  // namespace

// Unlike the scan used by read_finite_double, this one refuses a leading '+'. Example: "-0.50e3"
// gives digits "050", fraction_digits 2, exponent 3 and negative set.
std::optional<DecimalParts> parse_decimal_parts(std::string_view text) {
  auto scan = scan_decimal(text, false);
  if (!scan) return std::nullopt;
  DecimalParts parts;
  parts.negative = scan->negative;
  parts.digits.reserve(scan->integer.size() + scan->fraction.size());
  parts.digits.append(scan->integer).append(scan->fraction);
  parts.fraction_digits = scan->fraction.size();
  auto exponent = exponent_of(*scan);
  if (!exponent) return std::nullopt;
  parts.exponent = *exponent;
  return parts;
}

// "-0" and "-1" are refused, because digits_to_u64 sees the '-' as a non-digit.
std::optional<std::uint64_t> read_u64(std::string_view text) noexcept {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  return digits_to_u64(text);
}

std::optional<std::int64_t> read_i64(std::string_view text) noexcept {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  auto magnitude = digits_to_u64(text);
  if (!magnitude) return std::nullopt;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (!negative) {
    if (*magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(*magnitude);
  }
  // A magnitude of 2^63 is allowed only when the sign is negative. 0 - 2^63 wraps to 2^63 in
  // unsigned arithmetic, and converting that gives INT64_MIN.
  if (*magnitude > kMax + 1) return std::nullopt;
  // Two's-complement negation, defined for 2^63 too.
  return static_cast<std::int64_t>(0 - *magnitude);
}

// The scan runs first, so from_chars only ever sees the decimal grammar. Forms such as "inf",
// "nan" or hex are refused before it runs. A successful scan also means text is non-empty, so
// text[0] is in bounds.
std::optional<double> read_finite_double(std::string_view text) noexcept {
  auto scan = scan_decimal(text, true);
  if (!scan) return std::nullopt;
  // std::from_chars takes no '+'.
  if (text[0] == '+') text.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc() && end == text.data() + text.size()) {
    if (std::isfinite(value)) return value;
    return std::nullopt;
  }
  if (error != std::errc::result_out_of_range) return std::nullopt;
  // libstdc++ reports both a result rounded to zero and one rounded to infinity as out
  // of range; the position of the leading nonzero digit tells which.
  std::size_t leading = scan->integer.find_first_not_of('0');
  // magnitude is the decimal position of the leading nonzero digit. For "123" it is 2 (10^2), and
  // for "0.003" it is -3.
  Wide magnitude;
  if (leading != std::string_view::npos) {
    magnitude = Wide(scan->integer.size() - leading - 1);
  } else {
    std::size_t in_fraction = scan->fraction.find_first_not_of('0');
    if (in_fraction == std::string_view::npos) return scan->negative ? -0.0 : 0.0;
    magnitude = -Wide(in_fraction + 1);
  }
  // If that position plus the exponent is at least 0, the value is at least 1, so the range error
  // was an overflow and gives none. Example: "1e400" gives 0 + 400 and is refused, while "1e-400"
  // gives -400 and reads as 0.0.
  if (magnitude + saturated_exponent(*scan) >= 0) return std::nullopt;
  return scan->negative ? -0.0 : 0.0;
}

std::optional<mpz_class> parse_number_text_as_big_int(std::string_view text) {
  // The i64 magnitude is computed in unsigned arithmetic, so INT64_MIN is negated without
  // overflow.
  if (auto small = read_i64(text)) {
    std::uint64_t magnitude =
        *small < 0 ? 0 - static_cast<std::uint64_t>(*small) : static_cast<std::uint64_t>(*small);
    if (magnitude <= SAFE_INTEGER_LIMIT) return std::nullopt;
  }
  // A text without '.', 'e' or 'E' is read whole, so a leading '+' is accepted on this path only.
  if (text.find_first_of(".eE") == std::string_view::npos) return read_big_integer(text);
  auto parts = parse_decimal_parts(text);
  if (!parts) return std::nullopt;
  std::string_view digits = parts->digits;
  Wide shift = shift_of(*parts);
  // A negative shift removes -shift trailing digits, and those digits must all be zero. Example:
  // "1.00" has digits "100" and shift -2, so it becomes 1. "12.30e0" has one trailing zero against
  // a shift of -2, so it is refused.
  if (shift < 0) {
    if (all_zeros(digits)) return mpz_class();
    if (parts->exponent < EXPONENT_FLOOR) return std::nullopt;
    std::size_t zeros = trailing_zeros(digits, {});
    if (Wide(zeros) < -shift) return std::nullopt;
    digits.remove_suffix(static_cast<std::size_t>(-shift));
    return big_from_digits(digits, parts->negative);
  }
  // A positive shift is capped at MAX_INTEGER_SHIFT. Example: "25e3" has digits "25" and shift 3,
  // which gives 25000. A zero result skips building 10^shift.
  if (shift > Wide(MAX_INTEGER_SHIFT)) return std::nullopt;
  mpz_class result = big_from_digits(digits, parts->negative);
  // Multiplying by 10^shift is appending shift zeros without building the text.
  if (shift > 0 && result != 0) result *= power_of_ten(static_cast<std::uint64_t>(shift));
  return result;
}

// A text with no exponent needs a '.', which makes "1.0" read as 1/1. A text with an exponent is
// read only when its shift is negative, so whole values like "25e3" are left to the big-integer
// reading. Example: "15e-1" gives 15/10, reduced to 3/2.
std::optional<mpq_class> parse_number_text_as_fraction(std::string_view text) {
  if (text.empty() || read_i64(text)) return std::nullopt;
  if (text.find_first_of("eE") == std::string_view::npos) {
    if (text.find('.') == std::string_view::npos) return std::nullopt;
    return read_decimal_fraction(text);
  }
  auto parts = parse_decimal_parts(text);
  if (!parts) return std::nullopt;
  Wide shift = shift_of(*parts);
  if (shift >= 0) return std::nullopt;
  if (parts->exponent < EXPONENT_FLOOR) return std::nullopt;
  if (-shift > Wide(MAX_FRACTION_SHIFT)) return std::nullopt;
  return fraction_of(parts->digits, parts->negative, static_cast<std::uint64_t>(-shift));
}

bool number_text_greater_than_u64(std::string_view text, std::uint64_t limit) {
  if (auto v = read_u64(text)) return *v > limit;
  // read_u64 has already refused this text, so read_i64 can accept it only when it starts with
  // '-'. Its value is then at most 0, and the result is false.
  if (auto v = read_i64(text)) return *v > 0 && static_cast<std::uint64_t>(*v) > limit;
  if (auto d = read_finite_double(text)) {
    // Outside [-2^63, 2^64) the double cannot be truncated into a uint64, so the exact big-integer
    // reading decides when it applies.
    if (*d <= -kTwoTo63 || *d >= kTwoTo64) {
      if (auto big = parse_number_text_as_big_int(text)) {
        return sgn(*big) > 0 && mpz_cmp_ui(big->get_mpz_t(), limit) > 0;
      }
    }
    // From here on 0 <= d < 2^64, so the cast of trunc(d) is defined. Example: with limit 10,
    // "10.5" truncates to 10, equal to the limit, and its fraction makes it greater.
    if (*d < 0) return false;
    if (*d >= kTwoTo64) return true;
    double t = std::trunc(*d);
    auto u = static_cast<std::uint64_t>(t);
    if (u != limit) return u > limit;
    // A fraction in the double is in the value too; a whole double may have rounded one away
    // (1e-400 reads as 0, 9007199254740993e0 as 2^53), so the exact readings decide.
    if (*d > t) return true;
    if (auto f = parse_number_text_as_fraction(text))
      return mpq_cmp_ui(f->get_mpq_t(), limit, 1) > 0;
    if (auto big = parse_number_text_as_big_int(text))
      return mpz_cmp_ui(big->get_mpz_t(), limit) > 0;
    // Beyond the exact readings (1e-1000001): a positive value the double took for 0.
    auto parts = parse_decimal_parts(text);
    // This line is reached only when u == limit, and with d == 0 that means limit is 0. Any
    // positive nonzero digits then exceed it.
    return *d == 0 && parts && !parts->negative && !all_zeros(parts->digits);
  }
  // The double has refused here. One case is a long text with a '.' that overflows as a double yet
  // still reads as an exact fraction.
  if (auto f = parse_number_text_as_fraction(text)) {
    return *f > mpq_class(static_cast<double>(limit));
  }
  // Any other text counts as greater unless it starts with '-', including one that no reading
  // accepts.
  return text.empty() || text[0] != '-';
}

bool number_text_equal(std::string_view left, std::string_view right) {
  // Identical texts read alike, so they are equal exactly when they read at all.
  if (left == right) {
    return read_finite_double(left) || parse_number_text_as_big_int(left) ||
           parse_number_text_as_fraction(left);
  }
  // Example: "1" against "1.0". The left text skips Big and Fraction and reads as the Unsigned 1.
  // The right text fails Unsigned and Signed, then reads as the big integer 1, and big_equals
  // compares the two.
  Reading l = read_first(left, kLeftOrder);
  std::span<const Form> order;
  if (std::holds_alternative<std::monostate>(l)) return false;
  if (std::holds_alternative<mpz_class>(l)) {
    order = kAfterBig;
  } else if (std::holds_alternative<mpq_class>(l)) {
    order = kAfterFraction;
  } else {
    order = kAfterWord;
  }
  // A right text that reads in no form of the branch is unequal.
  return readings_equal(l, read_first(right, order));
}

// Any plain digit text counts as an integer, even when too long for every reading. The scan path
// below mirrors the exact readings' acceptance rules without building GMP values.
bool number_text_is_integer(std::string_view text) {
  std::string_view unsigned_text = text;
  if (!unsigned_text.empty() && (unsigned_text[0] == '+' || unsigned_text[0] == '-')) {
    unsigned_text.remove_prefix(1);
  }
  if (all_digits(unsigned_text)) return true;
  // The exact readings decide where they apply; this follows them without allocating.
  if (auto scan = scan_decimal(text, false)) {
    if (auto exponent = exponent_of(*scan)) {
      Wide shift = Wide(*exponent) - Wide(scan->fraction.size());
      if (shift >= 0) {
        // A shift beyond MAX_INTEGER_SHIFT is not answered here and falls to the double test at
        // the end.
        if (shift <= Wide(MAX_INTEGER_SHIFT)) return true;
      } else if (all_zeros(scan->integer) && all_zeros(scan->fraction)) {
        return true;
      } else if (*exponent >= EXPONENT_FLOOR) {
        // Example: "1.50e1" has one trailing zero for a shift of -1, so it is 15 and counts as an
        // integer. "1.25e1" has none, so it does not.
        if (Wide(trailing_zeros(scan->integer, scan->fraction)) >= -shift) return true;
        // Fewer trailing zeros than the shift: the exact fraction is not whole.
        if (-shift <= Wide(MAX_FRACTION_SHIFT)) return false;
      }
    }
  } else if (auto f = parse_number_text_as_fraction(text)) {
    // The scan refuses a leading '+', so texts like "+1.0" are decided here by a denominator of 1.
    return f->get_den() == 1;
  }
  // This is the last resort. A double that is whole, or that rounded to a whole value, counts as
  // an integer. A text with no finite double is not one.
  auto d = read_finite_double(text);
  return d && *d == std::trunc(*d);
}

// An explicit stack replaces recursion, so deeply nested documents do not grow the call stack.
// Objects are equal only when their names match pair by pair, in the same positions.
bool json_equal(const Value& left, const Value& right) {
  std::vector<EqualFrame> stack;
  EqualFrame frame;
  Step step = compare_shallow(left, right, frame);
  if (step != Step::Descend) return step == Step::Equal;
  stack.push_back(frame);
  while (!stack.empty()) {
    // top is re-fetched each pass, because push_back may reallocate the vector. l and r point into
    // the documents, not the stack, so they stay valid across the push.
    EqualFrame& top = stack.back();
    std::size_t i = top.next++;
    const Value* l;
    const Value* r;
    if (!top.left_items.empty()) {
      if (i == top.left_items.size()) {
        stack.pop_back();
        continue;
      }
      l = &top.left_items[i];
      r = &top.right_items[i];
    } else {
      if (i == top.left_members.size()) {
        stack.pop_back();
        continue;
      }
      if (top.left_members[i].name() != top.right_members[i].name()) return false;
      l = &top.left_members[i].value;
      r = &top.right_members[i].value;
    }
    // A Descend step overwrites frame and pushes a copy. The parent frame keeps its next index and
    // resumes after the child frame is popped.
    step = compare_shallow(*l, *r, frame);
    if (step == Step::Unequal) return false;
    if (step == Step::Descend) stack.push_back(frame);
  }
  return true;
}

// Texts that read as equal numbers have the same nearest double, so hashing the double's bits
// keeps equal values hashing alike. The 64-bit fallbacks apply only when the double refuses.
std::optional<std::uint64_t> number_hash_word(std::string_view text) noexcept {
  if (auto d = read_finite_double(text)) {
    // Negative zero equals zero, so it must hash as zero.
    return *d == 0 ? std::uint64_t{0} : std::bit_cast<std::uint64_t>(*d);
  }
  if (auto u = read_u64(text)) return *u;
  if (auto i = read_i64(text)) return static_cast<std::uint64_t>(*i);
  return std::nullopt;
}

// absl::HashOf picks up the AbslHashValue overload for Value, starting at depth 0.
std::size_t hash_json_value(const Value& value) {
  return absl::HashOf(value);
}

// std::to_chars in scientific format with no precision writes the shortest digits that read back
// to value, as in "1.2345e+02". Those digits are then placed around a decimal point here.
std::string shortest_double_text(double value) {
  char buffer[40];
  auto [stop, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view written(buffer, static_cast<std::size_t>(stop - buffer));
  std::string out;
  if (written.starts_with('-')) {
    out += '-';
    written.remove_prefix(1);
  }
  std::size_t e = written.find('e');
  std::string digits(written.substr(0, e));
  if (digits.size() > 1) digits.erase(1, 1);  // the point after the first digit
  // std::stoi accepts the signed exponent, so "+02" gives 2 and "-07" gives -7.
  int exponent = std::stoi(std::string(written.substr(e + 1)));
  // The zero test comes after the sign is copied, so -0.0 comes out as "-0.0".
  if (value == 0) return out + "0.0";
  // Examples: "1.5e-03" becomes "0.0015". "1.2345e+02" becomes "123.45". "1.5e+03" is padded to
  // "1500.0", and "5e+00" becomes "5.0".
  if (exponent >= -5 && exponent <= 15) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else if (digits.size() > static_cast<std::size_t>(exponent) + 1) {
      out.append(digits, 0, exponent + 1);
      out += '.';
      out.append(digits, exponent + 1);
    } else {
      out += digits;
      out.append(exponent + 1 - digits.size(), '0');
      out += ".0";
    }
    return out;
  }
  // Outside the plain range the mantissa keeps one leading digit and the exponent loses its zero
  // padding, so "1.5e-07" becomes "1.5e-7".
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += exponent < 0 ? "e-" : "e+";
  out += std::to_string(exponent < 0 ? -exponent : exponent);
  return out;
}

}  // namespace palomint::json
