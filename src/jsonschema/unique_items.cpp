/*
 * Decides whether the items of an array are all distinct under JSON equality, where numbers
 * compare by value and objects by member names and values. Small arrays are tested pair by pair
 * with integers read once up front, and larger ones through a hash set whose hash and equality
 * come from `hash_value_exactly` and `values_equal_exactly`, so any two values those call equal
 * must hash alike. The "uniqueItems" keyword compiles to a validator only when its value is true.
 */
#include "jsonschema/unique_items.h"

#include "json/hash_tables.h"
#include "jsonschema/options.h"

#include <absl/container/inlined_vector.h>
#include <absl/hash/hash.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "json/numbers.h"
#include "jsonschema/numeric_keywords.h"

namespace palomint::jsonschema {
namespace {

// Up to this many values the pairwise test is cheaper than hashing and needs no memory.
constexpr std::size_t kPairwiseLimit = 15;

// If either text cannot be read as a 64-bit integer, both are read as decimals and compared by
// value, and text that fails that read counts as unequal.
bool numbers_equal(std::string_view a, std::string_view b) {
  // Most numbers are plain integers, which have one spelling each ("-0" aside).
  auto small_a = json::read_i64(a);
  auto small_b = json::read_i64(b);
  if (small_a && small_b) return *small_a == *small_b;
  auto left = DecimalNumber::read(a);
  auto right = DecimalNumber::read(b);
  return left && right && compare_decimals(*left, *right) == 0;
}

// Descend means two non-empty containers of the same kind and size whose children still decide
// equality.
enum class Step : std::uint8_t { Equal, Unequal, Descend };

// Containers of different sizes are unequal without looking inside, and empty containers or the
// same node are equal without descending.
Step compare_shallow(const json::Value& a, const json::Value& b) {
  if (a.kind() != b.kind()) return Step::Unequal;
  switch (a.kind()) {
    case json::Kind::Null:
      return Step::Equal;
    case json::Kind::Boolean:
      return a.as_bool() == b.as_bool() ? Step::Equal : Step::Unequal;
    case json::Kind::Number:
      return numbers_equal(a.number_text(), b.number_text()) ? Step::Equal : Step::Unequal;
    case json::Kind::String:
      return a.as_string() == b.as_string() ? Step::Equal : Step::Unequal;
    case json::Kind::Array:
    case json::Kind::Object:
      if (a.size() != b.size()) return Step::Unequal;
      return a.empty() || a.same_node(b) ? Step::Equal : Step::Descend;
  }
  return Step::Unequal;
}

// A pair of containers being compared, and the next child to compare.
struct Frame {
  const json::Value* a;
  const json::Value* b;
  std::size_t next;
};

// Subtrees deeper than this feed nothing more into the hash; equal values still hash alike.
constexpr int kHashDepthLimit = 256;

// Text that cannot be read adds nothing past the kind tag. Every zero feeds one byte, so all
// spellings of zero hash alike. Other numbers feed the sign, the power split into low and high 64
// bits, the digit count and at most the first 24 digits. Numbers that differ only after the 24th
// digit collide, and equality then tells them apart.
template <typename H>
H hash_number(H state, std::string_view text) {
  auto number = DecimalNumber::read(text);
  if (!number) return state;
  if (number->is_zero()) return H::combine(std::move(state), std::uint8_t{0});
  // Equal values have the same sign, leading power and significant digits, however written.
  const __int128 power = power_difference(number->leading_power(), DecimalPower{});
  const std::size_t size = number->significant_size();
  char digits[24];
  const std::size_t fed = std::min(size, sizeof digits);
  for (std::size_t i = 0; i < fed; ++i) digits[i] = number->significant_digit(i);
  return H::combine(std::move(state), number->negative(), static_cast<std::int64_t>(power),
                    static_cast<std::int64_t>(power >> 64), size, absl::string_view(digits, fed));
}

// The kind tag comes first so that values of different kinds feed different sequences, and
// containers feed their size before their children.
template <typename H>
H hash_into(H state, const json::Value& value, int depth) {
  state = H::combine(std::move(state), static_cast<std::uint8_t>(value.kind()));
  switch (value.kind()) {
    case json::Kind::Null:
      return state;
    case json::Kind::Boolean:
      return H::combine(std::move(state), value.as_bool());
    case json::Kind::Number:
      return hash_number(std::move(state), value.number_text());
    case json::Kind::String: {
      std::string_view text = value.as_string();
      return H::combine(std::move(state), absl::string_view(text.data(), text.size()));
    }
    case json::Kind::Array:
      state = H::combine(std::move(state), value.size());
      if (depth < kHashDepthLimit) {
        for (const json::Value& item : value.items()) {
          state = hash_into(std::move(state), item, depth + 1);
        }
      }
      return state;
    case json::Kind::Object:
      // Members are kept in name order, so equal objects feed the same sequence.
      state = H::combine(std::move(state), value.size());
      if (depth < kHashDepthLimit) {
        for (const json::Member& member : value.members()) {
          std::string_view name = member.name();
          state = H::combine(std::move(state), absl::string_view(name.data(), name.size()));
          state = hash_into(std::move(state), member.value, depth + 1);
        }
      }
      return state;
  }
  return state;
}

struct ExactHash {
  const json::Value* value;
  template <typename H>
  friend H AbslHashValue(H state, const ExactHash& hashed) {
    return hash_into(std::move(state), *hashed.value, 0);
  }
};

struct ItemHash {
  std::size_t operator()(const json::Value* value) const { return hash_value_exactly(*value); }
};
struct ItemEq {
  bool operator()(const json::Value* a, const json::Value* b) const {
    return values_equal_exactly(*a, *b);
  }
};

}  // namespace

// Walks both trees depth-first with an explicit stack instead of recursion, comparing children in
// lock-step. Object members are paired by position and must have the same names. For [1,[2]]
// against [1,[3]], 1 matches 1, [2] and [3] push a frame, then 2 against 3 returns false.
bool values_equal_exactly(const json::Value& a, const json::Value& b) {
  Step step = compare_shallow(a, b);
  if (step != Step::Descend) return step == Step::Equal;
  absl::InlinedVector<Frame, 32> stack;
  stack.push_back(Frame{&a, &b, 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.a->size()) {
      stack.pop_back();
      continue;
    }
    // `next` advances before any push, because `push_back` may move the frames and leave `top`
    // dangling.
    const std::size_t i = top.next++;
    const json::Value* left;
    const json::Value* right;
    if (top.a->is_array()) {
      left = &top.a->items()[i];
      right = &top.b->items()[i];
    } else {
      const json::Member& l = top.a->members()[i];
      const json::Member& r = top.b->members()[i];
      if (l.name() != r.name()) return false;
      left = &l.value;
      right = &r.value;
    }
    step = compare_shallow(*left, *right);
    if (step == Step::Unequal) return false;
    if (step == Step::Descend) stack.push_back(Frame{left, right, 0});
  }
  return true;
}

std::size_t hash_value_exactly(const json::Value& value) {
  return absl::HashOf(ExactHash{&value});
}

// Empty and one-item arrays are unique. Each pair is tested at most once, and the first equal pair
// returns false.
bool items_are_unique(std::span<const json::Value> items) {
  const std::size_t n = items.size();
  if (n <= kPairwiseLimit) {
    // Integers are read once rather than once per pair.
    std::array<std::optional<std::int64_t>, kPairwiseLimit> integers;
    for (std::size_t i = 0; i < n; ++i) {
      if (items[i].is_number()) integers[i] = json::read_i64(items[i].number_text());
    }
    for (std::size_t i = 0; i + 1 < n; ++i) {
      for (std::size_t j = i + 1; j < n; ++j) {
        // The cached integers are used only when both items read as integers. Otherwise the full
        // comparison handles every other kind and decimal spelling.
        const bool equal = integers[i] && integers[j] ? *integers[i] == *integers[j]
                                                      : values_equal_exactly(items[i], items[j]);
        if (equal) return false;
      }
    }
    return true;
  }
  // The set holds pointers into `items`, and an insert that finds an equal item marks the first
  // duplicate.
  FlatHashSet<const json::Value*, ItemHash, ItemEq> seen;
  seen.reserve(n);
  for (const json::Value& item : items) {
    if (!seen.insert(&item).second) return false;
  }
  return true;
}

CompileResult build_unique_items(const Location& at, const json::Value& value) {
  // A false or non-boolean value compiles to no validator, so nothing is checked.
  if (!value.is_bool() || !value.as_bool()) return nullptr;
  return std::make_unique<UniqueItemsValidator>(at.join("uniqueItems"));
}

CompileResult compile_unique_items(const CompileContext& context, const json::Value&,
                                   const json::Value& value) {
  return build_unique_items(context.location, value);
}

}  // namespace palomint::jsonschema
