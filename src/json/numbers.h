// Exact readings of JSON number texts, and the equality and hashing of document values
// built on them.
//
// A number keeps its decimal text of any precision. Each reading gives a value or none;
// the 64-bit readings never allocate, and the exact readings refuse rather than build
// values beyond the limits below.
#pragma once

#include <gmpxx.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "absl/hash/hash.h"
#include "json/value.h"

namespace palomint::json {

// Signed 64-bit texts of at most this magnitude (2^53) are left to the 64-bit readings.
inline constexpr std::uint64_t SAFE_INTEGER_LIMIT = 9007199254740992;
// An exponent below this makes the exact readings refuse (an all-zero big integer aside).
inline constexpr std::int64_t EXPONENT_FLOOR = -1000000;
// The most zeros the big-integer reading appends.
inline constexpr std::uint64_t MAX_INTEGER_SHIFT = 1000000;
// The largest n for which the exact-fraction reading builds the denominator 10^n.
inline constexpr std::uint64_t MAX_FRACTION_SHIFT = 4294967295;

// The value is (-1 when negative) * digits * 10^(exponent - fraction_digits).
struct DecimalParts {
  std::string digits;  // integer digits then fraction digits, leading zeros kept
  std::uint64_t fraction_digits = 0;
  std::int64_t exponent = 0;
  bool negative = false;
};

// '-'? digit+ ('.' digit+)? ([eE] [+-]? digit+)?, the exponent within signed 64 bits.
std::optional<DecimalParts> parse_decimal_parts(std::string_view text);

// '+'? digit+ within the unsigned 64-bit range.
std::optional<std::uint64_t> read_u64(std::string_view text) noexcept;
// [+-]? digit+ within the signed 64-bit range.
std::optional<std::int64_t> read_i64(std::string_view text) noexcept;
// The nearest double (ties to even) of [+-]? digit+ ('.' digit+)? ([eE] [+-]? digit+)?;
// an underflow gives zero or a subnormal, an overflow to infinity gives none.
std::optional<double> read_finite_double(std::string_view text) noexcept;

// The shortest digits that read back as the finite `value`: plain notation with at least one
// fraction digit when 1e-5 <= |value| < 1e16 (5.0, 0.001), else "d.ddde+N" / "de-N"
// (1e+16, 1.5e-7); zero is 0.0 (-0.0 when negative).
std::string shortest_double_text(double value);

// Integer values beyond 2^53 in magnitude, or written with a '.' or an exponent.
std::optional<mpz_class> parse_number_text_as_big_int(std::string_view text);
// Texts written with a '.' or a negative shift; plain integer texts give none.
std::optional<mpq_class> parse_number_text_as_fraction(std::string_view text);

// True when the number is strictly greater than `limit`; a text whose double overflows is
// greater than every limit when positive and than none when negative.
bool number_text_greater_than_u64(std::string_view text, std::uint64_t limit);
// True when both texts denote the same value. A left text that reads in no form equals
// nothing, itself included; so does any text whose right-hand readings all refuse.
bool number_text_equal(std::string_view left, std::string_view right);
// True when the number is integer-valued (1.0 and 1e2 count).
bool number_text_is_integer(std::string_view text);

// Deep equality: numbers by value, strings by bytes, arrays in order, objects by members.
bool json_equal(const Value& left, const Value& right);

// The word a number feeds into a hash: its finite double's bits (zero for -0), else its
// unsigned or signed 64-bit reading, else none (nothing is fed).
std::optional<std::uint64_t> number_hash_word(std::string_view text) noexcept;

namespace detail {

// Subtrees deeper than this feed nothing more; equal values still hash alike.
inline constexpr int kHashDepthLimit = 256;

template <typename H>
H hash_json_into(H state, const Value& value, int depth);

struct HashAtDepth {
  const Value& value;
  int depth;
  template <typename H>
  friend H AbslHashValue(H state, const HashAtDepth& at) {
    return hash_json_into(std::move(state), at.value, at.depth);
  }
};

template <typename H>
H hash_json_into(H state, const Value& value, int depth) {
  switch (value.kind()) {
    case Kind::Null:
      return H::combine(std::move(state), std::uint64_t{0xC0000001});
    case Kind::Boolean:
      return H::combine(std::move(state), std::uint64_t{value.as_bool()});
    case Kind::Number:
      if (auto word = number_hash_word(value.number_text())) {
        return H::combine(std::move(state), *word);
      }
      return state;
    case Kind::String:
      return H::combine(std::move(state), value.as_string());
    case Kind::Array:
      if (depth < kHashDepthLimit) {
        for (const Value& item : value.items()) {
          state = hash_json_into(std::move(state), item, depth + 1);
        }
      }
      return state;
    case Kind::Object: {
      // XOR of per-member hashes from fresh hashers, so member order cannot matter.
      std::size_t members = 0;
      if (depth < kHashDepthLimit) {
        for (const Member& member : value.members()) {
          members ^= absl::HashOf(member.name(), HashAtDepth{member.value, depth + 1});
        }
      }
      return H::combine(std::move(state), members);
    }
  }
  return state;
}

}  // namespace detail

// Feeds a value so that values json_equal calls equal hash alike.
template <typename H>
H AbslHashValue(H state, const Value& value) {
  return detail::hash_json_into(std::move(state), value, 0);
}

std::size_t hash_json_value(const Value& value);

// For FlatHashSet<Value, JsonValueHash, JsonValueEq>.
struct JsonValueHash {
  std::size_t operator()(const Value& value) const { return hash_json_value(value); }
};
struct JsonValueEq {
  bool operator()(const Value& left, const Value& right) const { return json_equal(left, right); }
};

}  // namespace palomint::json
