/*
 * Tests the readings of decimal number text from json/numbers.h, and the JSON equality and hashing
 * built on them. The first tests run tables of texts through several functions: the 64-bit and
 * double readings, the split into parts, the exact big-integer and fraction readings, the
 * comparison against a limit, and the equality and wholeness checks. Each case sets SCOPED_TRACE
 * to its text, so a failure names the input. The last three tests check json_equal on whole values
 * and that every pair it calls equal gets the same hash_json_value. The hash set test relies on
 * that to merge equal numbers that are written differently.
 */
#include "json/numbers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"

namespace palomint::json {
namespace {

using std::nullopt;

// Edges of the 64-bit ranges, used as expected readings and as limits in the tables below.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

// Builds the decimal text of 10^zeros; for example, zeros = 3 gives "1000". The tables use it for
// expected big values and for inputs far too long to write out, such as a million zeros.
std::string one_then_zeros(std::size_t zeros) {
  std::string text(zeros + 1, '0');
  text[0] = '1';
  return text;
}

// Expected readings of one text; nullopt means that reading rejects the text.
struct WordCase {
  std::string text;
  std::optional<std::uint64_t> as_u64;
  std::optional<std::int64_t> as_i64;
  std::optional<double> as_double;  // compared bit for bit, so -0.0 counts
};

TEST(NumberReadings, SixtyFourBitAndDouble) {
  const double kMinSubnormal = std::numeric_limits<double>::denorm_min();
  const double kMaxDouble = std::numeric_limits<double>::max();
  // Each row gives the u64, i64 and double readings. u64 max does not fit i64 and rounds up to the
  // double 2^64, and 9223372036854775807 likewise rounds up to 2^63. In the tie rows,
  // 9007199254740993 is 2^53 + 1, halfway between 2^53 and 2^53 + 2, and it goes to 2^53 because
  // that double's last mantissa bit is even. A leading plus and leading zeros are taken by all
  // three readings, while "1." and ".5" fail in all three.
  const std::vector<WordCase> cases = {
      {"0", 0, 0, 0.0},
      {"+7", 7, 7, 7.0},
      {"-7", nullopt, -7, -7.0},
      {"-0", nullopt, 0, -0.0},
      {"00000000000000000000001", 1, 1, 1.0},
      {"18446744073709551615", kU64Max, nullopt, 18446744073709551616.0},
      {"18446744073709551616", nullopt, nullopt, 18446744073709551616.0},
      {"99999999999999999999", nullopt, nullopt, 1e20},
      {"9223372036854775807", 9223372036854775807u, kI64Max, 9223372036854775808.0},
      {"-9223372036854775808", nullopt, kI64Min, -9223372036854775808.0},
      {"9223372036854775808", 9223372036854775808u, nullopt, 9223372036854775808.0},
      {"-9223372036854775809", nullopt, nullopt, -9223372036854775808.0},
      // Ties round to even.
      {"9007199254740993", 9007199254740993u, 9007199254740993, 9007199254740992.0},
      {"9007199254740995", 9007199254740995u, 9007199254740995, 9007199254740996.0},
      {"1.5", nullopt, nullopt, 1.5},
      {"+1.5", nullopt, nullopt, 1.5},
      {"-1.25E+2", nullopt, nullopt, -125.0},
      // Underflow gives a subnormal or a signed zero; overflow gives none.
      {"4e-324", nullopt, nullopt, kMinSubnormal},
      {"2.4703282292062328e-324", nullopt, nullopt, kMinSubnormal},
      {"2.4703282292062327e-324", nullopt, nullopt, 0.0},
      {"1e-400", nullopt, nullopt, 0.0},
      {"-1e-400", nullopt, nullopt, -0.0},
      {"10000e-330", nullopt, nullopt, 0.0},
      {"0.000001e-320", nullopt, nullopt, 0.0},
      {"1e-99999999999999999999", nullopt, nullopt, 0.0},
      {"0e99999999999999999999", nullopt, nullopt, 0.0},
      {"1.7976931348623158e308", nullopt, nullopt, kMaxDouble},
      {"1.7976931348623159e308", nullopt, nullopt, nullopt},
      {"0.00001e313", nullopt, nullopt, 1e308},
      {"0.01e311", nullopt, nullopt, nullopt},
      {"100000e305", nullopt, nullopt, nullopt},
      {"-1e400", nullopt, nullopt, nullopt},
      {"1e99999999999999999999", nullopt, nullopt, nullopt},
      // Not decimal numbers.
      {"", nullopt, nullopt, nullopt},
      {"+", nullopt, nullopt, nullopt},
      {"-", nullopt, nullopt, nullopt},
      {"++1", nullopt, nullopt, nullopt},
      {"+-1", nullopt, nullopt, nullopt},
      {"-+1", nullopt, nullopt, nullopt},
      {" 1", nullopt, nullopt, nullopt},
      {"1 ", nullopt, nullopt, nullopt},
      {"inf", nullopt, nullopt, nullopt},
      {"-Infinity", nullopt, nullopt, nullopt},
      {"nan", nullopt, nullopt, nullopt},
      {"0x10", nullopt, nullopt, nullopt},
      {"1.", nullopt, nullopt, nullopt},
      {".5", nullopt, nullopt, nullopt},
      {"1e", nullopt, nullopt, nullopt},
      {"1e+", nullopt, nullopt, nullopt},
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_u64(c.text), c.as_u64);
    EXPECT_EQ(read_i64(c.text), c.as_i64);
    // The double is checked apart from the integers because it must match bit for bit, not by ==.
    std::optional<double> d = read_finite_double(c.text);
    // Stops the test before *d or *c.as_double is dereferenced when only one side holds a value.
    ASSERT_EQ(d.has_value(), c.as_double.has_value());
    if (d) {
      // Comparing bit patterns keeps -0.0 apart from 0.0, which == would treat as equal.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*d), std::bit_cast<std::uint64_t>(*c.as_double));
    }
  }
}

// Expected split of one text; nullopt means parse_decimal_parts rejects it.
struct PartsCase {
  std::string text;
  std::optional<DecimalParts> parts;
};

TEST(NumberReadings, DecimalParts) {
  // The split keeps the digits exactly as written, leading and trailing zeros included:
  // "-0012.340e-5" gives digits "0012340", three fraction digits, exponent -5 and the sign as a
  // flag. The exponent's magnitude may reach kI64Max on either side, but -9223372036854775808 is
  // refused even though it is the int64 minimum. Unlike read_u64, this reading takes no leading
  // plus.
  const std::vector<PartsCase> cases = {
      {"-0012.340e-5", DecimalParts{"0012340", 3, -5, true}},
      {"7", DecimalParts{"7", 0, 0, false}},
      {"1E+3", DecimalParts{"1", 0, 3, false}},
      {"1e9223372036854775807", DecimalParts{"1", 0, kI64Max, false}},
      {"1e-9223372036854775807", DecimalParts{"1", 0, -kI64Max, false}},
      {"1e9223372036854775808", nullopt},
      {"1e-9223372036854775808", nullopt},
      {"+1", nullopt},
      {"-", nullopt},
      {"", nullopt},
      {"1.", nullopt},
      {"1.e5", nullopt},
      {"1e", nullopt},
      {"1e-", nullopt},
      {"1e5x", nullopt},
      {"1x", nullopt},
  };
  for (const PartsCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto parts = parse_decimal_parts(c.text);
    ASSERT_EQ(parts.has_value(), c.parts.has_value());
    // A rejected text has no fields to compare.
    if (!parts) continue;
    EXPECT_EQ(parts->digits, c.parts->digits);
    EXPECT_EQ(parts->fraction_digits, c.parts->fraction_digits);
    EXPECT_EQ(parts->exponent, c.parts->exponent);
    EXPECT_EQ(parts->negative, c.parts->negative);
  }
}

// Expected exact reading, written in its get_str form; nullopt means the reading declines the
// text.
struct ExactCase {
  std::string text;
  std::optional<std::string> value;  // decimal integer, or "num/den" for fractions
};

TEST(NumberReadings, BigInteger) {
  // Whole values come back as exact integers whatever their form: "1.50e1" is 150 shifted down one
  // place, giving 15. 9007199254740992 is 2^53 and exact as a double, so like 42 it expects no big
  // integer. 9007199254740993 is one more, has no exact double, and does expect one. Shifting up
  // is allowed to a million places: 1e1000000 gives a 1 followed by a million zeros.
  const std::vector<ExactCase> cases = {
      {"1.0", "1"},
      {"1.50e1", "15"},
      {"1e20", one_then_zeros(20)},
      {"100e-2", "1"},
      {"-0.0", "0"},
      {"-00e5", "0"},
      {"+123456789012345678901", "123456789012345678901"},
      {"-123456789012345678901", "-123456789012345678901"},
      {"9007199254740993", "9007199254740993"},
      {"-9007199254740993", "-9007199254740993"},
      {"1e1000000", one_then_zeros(1000000)},
      // Left to the 64-bit readings.
      {"42", nullopt},
      {"9007199254740992", nullopt},
      {"-9007199254740992", nullopt},
      // Not integers.
      {"2.5", nullopt},
      {"100e-3", nullopt},
      // All zeros escape the exponent floor; other digits do not.
      {"0e-2000000", "0"},
      {"0.00e-9223372036854775807", "0"},
      {"1e-1000001", nullopt},
      {"1000000e-1000001", nullopt},
      {"1.25e-9223372036854775807", nullopt},
      // Shifts beyond the append limit.
      {"1e1000001", nullopt},
      {"0e1000001", nullopt},
      {"1.5e9223372036854775807", nullopt},
      {"-+123456789012345678901", nullopt},
      {"12345678901234567890 ", nullopt},
      {"1.5.0", nullopt},
  };
  for (const ExactCase& c : cases) {
    // Traces only the first 40 characters, since some inputs run to a million digits.
    SCOPED_TRACE(c.text.substr(0, 40));
    auto big = parse_number_text_as_big_int(c.text);
    ASSERT_EQ(big.has_value(), c.value.has_value());
    if (big) {
      EXPECT_EQ(big->get_str(), *c.value);
    }
  }
}

TEST(NumberReadings, Fraction) {
  // A fraction comes back reduced, as "num/den", or as a bare integer when the denominator is 1;
  // for example, "15e-1" is 15/10, reduced to 3/2. In this table the written form decides whether
  // the reading applies. Texts with more fraction digits than their exponent, such as 1.0, 10e-1
  // and 0e-5, read as fractions even when whole. 1.5e1 has one fraction digit and exponent 1, so
  // it expects none. 1e-1000000 sits just inside the floor.
  const std::vector<ExactCase> cases = {
      {"1.5", "3/2"},
      {"-0.50", "-1/2"},
      {"+1.5", "3/2"},
      {"1.0", "1"},
      {"10e-1", "1"},
      {"15e-1", "3/2"},
      {"1e-1000000", "1/" + one_then_zeros(1000000)},
      {"0e-5", "0"},
      // Integer forms are left to the other readings.
      {"1", nullopt},
      {"123456789012345678901", nullopt},
      {"1e5", nullopt},
      {"1.5e1", nullopt},
      {"", nullopt},
      // Below the exponent floor, whatever the shift.
      {"1e-1000001", nullopt},
      {"1.25e-9223372036854775807", nullopt},
      {"1.5x", nullopt},
      {"1.5e", nullopt},
      {"1.", nullopt},
  };
  for (const ExactCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto fraction = parse_number_text_as_fraction(c.text);
    ASSERT_EQ(fraction.has_value(), c.value.has_value());
    if (fraction) {
      EXPECT_EQ(fraction->get_str(), *c.value);
    }
  }
}

// One comparison: whether the value of text is greater than limit.
struct GreaterCase {
  std::string text;
  std::uint64_t limit;
  bool greater;
};

TEST(NumberReadings, GreaterThanU64) {
  const std::string huge = one_then_zeros(400);
  // Fractions compare exactly: 2.5 > 2 is true, but 2.0 > 2 is false. Every negative text here, -0
  // included, expects false. 9007199254740993e0 would round to the double 2^53, equal to its
  // limit, yet the expected answer is true because 2^53 + 1 > 2^53. Likewise 1e19 exceeds
  // 9999999999999999999 by exactly one.
  const std::vector<GreaterCase> cases = {
      {"3", 2, true},
      {"2", 2, false},
      {"-1", 0, false},
      {"-0", 0, false},
      {"+5", 4, true},
      {"2.5", 2, true},
      {"2.0", 2, false},
      {"0.5", 0, true},
      // A double rounded to the limit: the text's exact value decides.
      {"1e-400", 0, true},
      {"1e-1000001", 0, true},
      {"0.0e5", 0, false},
      {"-1e-400", 0, false},
      {"1.00000000000000000001", 1, true},
      {"0.99999999999999999999", 1, false},
      {"9007199254740993e0", 9007199254740992u, true},
      {"9007199254740992.0", 9007199254740992u, false},
      {"1e19", 9999999999999999999u, true},
      {"18446744073709551615", kU64Max, false},
      {"18446744073709551616", kU64Max, true},
      {"18446744073709551615.5", kU64Max, true},
      {"-9223372036854775809", 0, false},
      {"1e300", kU64Max, true},
      {"-1e300", 0, false},
      // No finite double: the sign decides, or the exact fraction when there is one.
      {"1e400", kU64Max, true},
      {"-1e400", 0, false},
      {huge + ".5", kU64Max, true},
      {"-" + huge + ".5", 0, false},
  };
  for (const GreaterCase& c : cases) {
    // The input is cut to 40 characters in the trace, since huge has 401 digits.
    SCOPED_TRACE(c.text.substr(0, 40) + " > " + std::to_string(c.limit));
    EXPECT_EQ(number_text_greater_than_u64(c.text, c.limit), c.greater);
  }
}

// Two texts and whether their values should compare equal.
struct EqualCase {
  std::string left;
  std::string right;
  bool equal;
};

TEST(NumberReadings, Equality) {
  const std::string huge = one_then_zeros(400);
  // Equality goes by value, not spelling: 1e2 and 100.0 are the same hundred, and -0 equals 0.
  // 9007199254740993 and 9007199254740992 share the double 2^53 yet are expected to differ, so
  // sharing a rounded double is not enough for equality. 1e400 has no finite double but still
  // equals a 1 followed by 400 zeros. 1e-1000001 and 2e-1000001 both underflow to 0.0, so they
  // equal each other and 0.
  const std::vector<EqualCase> cases = {
      {"1", "1.0", true},
      {"1e2", "100", true},
      {"1e2", "100.0", true},
      {"0", "-0", true},
      {"0.0", "-0.0", true},
      {"1.5", "1.50", true},
      {"1.5", "15e-1", true},
      {"0.1", "0.10", true},
      {"0.1", "0.2", false},
      {"-1", "1", false},
      {"-1", "18446744073709551615", false},
      {"18446744073709551615", "18446744073709551615.0", true},
      {"-9223372036854775808", "-9223372036854775808.0", true},
      {"9223372036854775808", "9223372036854775808e0", true},
      {"9007199254740993", "9007199254740993.0", true},
      {"9007199254740993", "9.007199254740993e15", true},
      {"9007199254740993", "9007199254740992", false},
      {"18446744073709551616", "1.8446744073709551616e19", true},
      {"1e400", huge, true},
      {"1e400", "1e401", false},
      // Beyond the exact limits numbers compare through their doubles.
      {"1e-1000001", "0", true},
      {"-1e-1000001", "0.0", true},
      {"1e-1000001", "2e-1000001", true},
      {"1e-1000001", "1", false},
      // Reads in no form: equal to nothing, itself included.
      {"1e1000001", "1e1000001", false},
      {"1e1000001", "1", false},
      {"1e1000001", "1e1000002", false},
  };
  for (const EqualCase& c : cases) {
    SCOPED_TRACE(c.left.substr(0, 40) + " == " + c.right.substr(0, 40));
    // Each pair is checked in both orders, so the comparison must be symmetric.
    EXPECT_EQ(number_text_equal(c.left, c.right), c.equal);
    EXPECT_EQ(number_text_equal(c.right, c.left), c.equal);
  }
}

TEST(NumberReadings, IsInteger) {
  // Wholeness follows the exact value where one can be read: 1.5e1 is 15 and 100e-2 is 1.
  // 1.0000000000000000001 is not whole, though its nearest double is 1.0. Past the limits the
  // double decides. 1.5e-1000001 underflows to 0.0, which is whole. 1e1000001 has no finite
  // double, so it counts as not whole.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"1", true},
      {"+1", true},
      {"-0", true},
      {"123456789012345678901234567890", true},
      {"1.0", true},
      {"-1e2", true},
      {"1.5e1", true},
      {"100e-2", true},
      {"1e1000000", true},
      {"0e-2000000", true},
      {"+1.0", true},
      {"1.5", false},
      {"15e-2", false},
      {"+1.5", false},
      {"1e-5", false},
      // Exact even where the nearest double is whole.
      {"1.0000000000000000001", false},
      {"9007199254740993.5", false},
      // Beyond the exact limits the nearest double decides.
      {"1.5e-1000001", true},
      {"1e1000001", false},
      {"2.5e9223372036854775808", false},
  };
  for (const auto& [text, integer] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(number_text_is_integer(text), integer);
  }
}

// Builds a number Value from text. A rejected text records a failure naming it and yields a
// default Value, so the test goes on running.
Value num(std::string_view text) {
  std::optional<Value> value = Value::number(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : Value();
}
Value str(std::string_view text) {
  return Value::string(text);
}
Value arr(std::vector<Value> items) {
  return Value::array(std::move(items));
}
// Builds an object with string keys, moving each value in; the order of the stored members is left
// to Value::object.
Value obj(std::vector<std::pair<std::string_view, Value>> members) {
  std::vector<Member> built;
  for (auto& [name, value] : members) built.push_back(Member{str(name), std::move(value)});
  return Value::object(std::move(built));
}

// Two values and whether json_equal should hold for them; name labels the case in the trace.
struct ValueCase {
  std::string name;
  Value left;
  Value right;
  bool equal;
};

TEST(JsonEquality, DeepEqualityAgreesWithHash) {
  // The text is valid number syntax but reads in no numeric form, so the number inside equals
  // nothing.
  const Value unreadable = arr({num("1e1000001")});
  // Equality goes by kind and content. true is not 1, and null is not false. Strings compare every
  // byte, an embedded NUL included, and arrays compare by order and length. Objects compare by
  // names and values, whatever their member order. Numbers compare by value, so -0.0 equals 0 and
  // 10e-1 equals 1.
  const std::vector<ValueCase> cases = {
      {"nulls", Value::null(), Value::null(), true},
      {"same booleans", Value::boolean(true), Value::boolean(true), true},
      {"different booleans", Value::boolean(true), Value::boolean(false), false},
      {"true is not 1", Value::boolean(true), num("1"), false},
      {"number is not its digits", num("1"), str("1"), false},
      {"strings by bytes", str(std::string_view("a\0b", 3)), str(std::string_view("a\0b", 3)),
       true},
      {"string prefix", str("a"), str("ab"), false},
      {"null is not false", Value::null(), Value::boolean(false), false},
      {"arrays by value", arr({num("1"), num("2")}), arr({num("1.0"), num("2e0")}), true},
      {"array order matters", arr({num("1"), num("2")}), arr({num("2"), num("1")}), false},
      {"array length matters", arr({num("1")}), arr({num("1"), num("1")}), false},
      {"empty array is not empty object", arr({}), obj({}), false},
      {"member order is irrelevant", obj({{"a", num("1")}, {"b", arr({num("0")})}}),
       obj({{"b", arr({num("-0.0")})}, {"a", num("10e-1")}}), true},
      {"member names matter", obj({{"a", num("1")}}), obj({{"b", num("1")}}), false},
      {"member count matters", obj({{"a", num("1")}}), obj({{"a", num("1")}, {"b", num("1")}}),
       false},
      {"nested difference", arr({obj({{"a", arr({num("1"), str("x")})}})}),
       arr({obj({{"a", arr({num("1"), str("y")})}})}), false},
      {"nested equality", arr({obj({{"a", arr({num("1e2"), str("x")})}})}),
       arr({obj({{"a", arr({num("100"), str("x")})}})}), true},
      // Sharing a node is no shortcut: the number inside reads in no form.
      {"shared unreadable number", unreadable, unreadable, false},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_equal(c.left, c.right), c.equal);
    EXPECT_EQ(json_equal(c.right, c.left), c.equal);
    // Only equal pairs are held to matching hashes; unequal pairs may collide, apart from the one
    // pair checked after the loop.
    if (c.equal) {
      EXPECT_EQ(hash_json_value(c.left), hash_json_value(c.right));
    }
  }
  // Different feeds (nothing, and the word 0) should give different hashes.
  EXPECT_NE(hash_json_value(arr({})), hash_json_value(obj({})));
}

TEST(JsonHash, EqualNumbersHashAlikeEverywhere) {
  // Texts in one group share a value, and texts in different groups do not. The zero group
  // includes ±1e-1000001, whose doubles underflow to zero. The last group is 10^400 in three
  // spellings.
  const std::vector<std::vector<std::string>> groups = {
      {"1", "1.0", "1e0", "10e-1", "0.1e1", "100E-2", "1.000"},
      {"0", "-0", "0.0", "-0.0", "0e5", "-0e-5", "0e-2000000", "0e2000000", "1e-1000001",
       "-1e-1000001"},
      {"18446744073709551616", "1.8446744073709551616e19", "18446744073709551616.0"},
      {"9007199254740993", "9007199254740993.0", "9.007199254740993e15"},
      {"1e400", one_then_zeros(400), one_then_zeros(400) + ".0"},
  };
  // Each number alone, as an array item and as a member value.
  auto forms = [](const std::string& text) {
    return std::vector<Value>{num(text), arr({num(text)}), obj({{"k", num(text)}})};
  };
  // Every text is paired with every text of every group, itself included, in each of the three
  // forms. Equality must hold exactly when the groups match, and the hashes must agree whenever it
  // holds.
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (const std::string& a : groups[g]) {
      for (std::size_t h = 0; h < groups.size(); ++h) {
        for (const std::string& b : groups[h]) {
          SCOPED_TRACE(a.substr(0, 30) + " vs " + b.substr(0, 30));
          std::vector<Value> left = forms(a);
          std::vector<Value> right = forms(b);
          for (std::size_t f = 0; f < left.size(); ++f) {
            EXPECT_EQ(json_equal(left[f], right[f]), g == h);
            if (g == h) {
              EXPECT_EQ(hash_json_value(left[f]), hash_json_value(right[f]));
            }
          }
        }
      }
    }
  }
}

// The set hashes and compares through the JSON functions, so values that json_equal calls equal
// take one slot.
TEST(JsonHash, HashSetKeepsOneOfEachValue) {
  absl::flat_hash_set<Value, JsonValueHash, JsonValueEq> set;
  // The eleven values hold three equal pairs: 1 and 1.0, the two one-item arrays, and the two
  // objects. That leaves 11 - 3 = 8. The string "1", true, null, the empty array and the empty
  // object each stay apart.
  for (Value v :
       {num("1"), num("1.0"), str("1"), Value::boolean(true), Value::null(), arr({num("1")}),
        arr({num("1e0")}), obj({{"a", num("1")}}), obj({{"a", num("0.1e1")}}), arr({}), obj({})}) {
    // v is a copy of the initializer-list element, so moving it leaves the list untouched.
    set.insert(std::move(v));
  }
  EXPECT_EQ(set.size(), 8u);
  // Lookups go through the same hash and equality, so 100e-2 finds the stored 1, and an object
  // whose member is 10e-1 finds the stored object with 1.
  EXPECT_TRUE(set.contains(num("100e-2")));
  EXPECT_TRUE(set.contains(obj({{"a", num("10e-1")}})));
  EXPECT_FALSE(set.contains(num("2")));
}

}  // namespace
}  // namespace palomint::json
