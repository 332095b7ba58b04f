/*
 * Tests the uniqueItems keyword's validator. The validator is built only when the keyword's value
 * is true, and every operation (is_valid, validate, iter_errors, trace) must give the same verdict
 * on whether an array repeats an element. Elements compare as JSON values: numbers by value across
 * spellings and exponents far beyond double range, objects regardless of member order, and never
 * across types (1 and true differ). Each case is rerun through items_are_unique after padding with
 * distinct strings, and a separate test checks that values_equal_exactly and hash_value_exactly
 * agree. Values that are not arrays do not apply and pass.
 */
#include "jsonschema/unique_items.h"

#include "jsonschema/compiler.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "support/case_name.h"
#include "support/json_text.h"

namespace palomint::jsonschema {
namespace {

using testing::parse;
using testing::ReadableName;

// Schema location for every validator built here; the keyword appends itself, giving
// "/s/uniqueItems" as the tests expect.
const Location kAt("/s");

// Builds the validator for "uniqueItems": true. A failed or empty build is recorded as a test
// failure without stopping the test, and gives nullptr.
BoxedValidator unique_items_validator() {
  CompileResult built = build_unique_items(kAt, json::Value::boolean(true));
  EXPECT_TRUE(built.has_value() && *built);
  return built && *built ? std::move(*built) : nullptr;
}

// Nested arrays [[...[leaf]...]] of the given depth.
std::string nested(int depth, std::string_view leaf) {
  // For example, nested(2, "1") gives "[[1]]".
  return std::string(depth, '[') + std::string(leaf) + std::string(depth, ']');
}

// `unique` is the expected verdict for `instance`.
struct Case {
  std::string instance;  // an array
  bool unique;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.instance;
}

class UniqueCases : public ::testing::TestWithParam<Case> {};

// Every operation gives the same answer, and the pairwise and hashed tests agree: the same
// elements are also checked behind enough distinct fillers to take the hashed path.
TEST_P(UniqueCases, OperationsAndBothStrategiesAgree) {
  const Case& c = GetParam();
  json::Value instance = parse(c.instance);
  BoxedValidator validator = unique_items_validator();
  ValidationContext context;
  EXPECT_EQ(validator->is_valid(instance, context), c.unique);
  EXPECT_EQ(validator->validate(instance, LazyLocation(), nullptr, context) == nullptr, c.unique);
  // A non-unique array gives exactly one error, not one per repeated pair: "[1, 10e-1, 0.1e1]" has
  // three equal elements and still expects size 1.
  EXPECT_EQ(
      collect_errors(*validator->iter_errors(instance, LazyLocation(), nullptr, context)).size(),
      c.unique ? 0u : 1u);
  // trace must report exactly one event, at the keyword's location, whose outcome is trace_outcome
  // of the verdict.
  std::vector<TraceOutcome> outcomes;
  auto record = [&](const TraceEvent& event) {
    EXPECT_EQ(event.keyword_location, "/s/uniqueItems");
    outcomes.push_back(event.outcome);
  };
  EXPECT_EQ(validator->trace(instance, LazyLocation(), TraceCallback(record), context), c.unique);
  EXPECT_EQ(outcomes, std::vector<TraceOutcome>{trace_outcome(c.unique)});

  // The fillers "#0", "#1", … cannot equal any case's elements, since no case holds a string
  // starting with "#", so padding to 20 leaves the expected verdict unchanged.
  std::vector<json::Value> padded(instance.items().begin(), instance.items().end());
  for (int i = 0; padded.size() < 20; ++i)
    padded.push_back(json::Value::string("#" + std::to_string(i)));
  EXPECT_EQ(items_are_unique(padded), c.unique) << "hashed: " << c.instance;
}

// The number cases test exact values: "[0, 1e-1000001]" stays unique although the tiny value is
// far below double range, while "[1e400, 10e399]" repeats even though both overflow a double.
INSTANTIATE_TEST_SUITE_P(
    Arrays, UniqueCases,
    ::testing::Values(
        Case{"[]", true}, Case{"[1]", true}, Case{R"(["a", "b"])", true}, Case{"[1, 1.0]", false},
        Case{"[1, 10e-1, 0.1e1]", false}, Case{"[-0, 0]", false}, Case{"[0, 1e-1000001]", true},
        Case{"[[0], [1e-1000001]]", true}, Case{R"([{"a": [0]}, {"a": [0.0]}])", false},
        Case{"[1e400, 10e399]", false}, Case{"[1e400, 1e401]", true},
        Case{"[123456789012345678901, 123456789012345678901.0]", false},
        Case{"[1e-9223372036854775809, 0.1e-9223372036854775808]", false},
        Case{R"([{"a": 1, "b": 2}, {"b": 2, "a": 1}])", false},
        Case{R"([{"a": 1}, {"a": 1, "b": 2}])", true}, Case{R"([{"a": 1}, {"b": 1}])", true},
        Case{"[1, true]", true}, Case{"[0, false]", true}, Case{"[null, false]", true},
        Case{"[[1, 2], [2, 1]]", true}, Case{R"(["a", "a "])", true}, Case{"[null, null]", false},
        Case{"[[], {}]", true}, Case{"[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]", true},
        Case{"[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 1.0]", false},
        Case{"[2.0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]", true},
        Case{"[2.0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 2]", false},
        // Deeper than the comparison's inline stack.
        Case{"[" + nested(60, "1") + ", " + nested(60, "1.0") + "]", false},
        Case{"[" + nested(60, "1") + ", " + nested(60, "2") + "]", true}),
    ReadableName{});

// Every value other than the boolean true, including false and the string "true", compiles without
// error to no validator.
TEST(UniqueItems, CompilesOnlyForTrue) {
  for (std::string_view value : {"false", R"("true")", "1", "null", "[]", "{}"}) {
    CompileResult built = build_unique_items(kAt, parse(value));
    ASSERT_TRUE(built.has_value()) << value;
    EXPECT_EQ(*built, nullptr) << value;
  }
  EXPECT_EQ(unique_items_validator()->location(), "/s/uniqueItems");
}

// An object, even one with repeated member values, is not an array, so trace reports a single
// NotApplicable event and still returns true.
TEST(UniqueItems, OtherTypesAreNotApplicable) {
  BoxedValidator validator = unique_items_validator();
  for (std::string_view text : {R"("abc")", "1", "null", R"({"a": 1, "b": 1})"}) {
    json::Value instance = parse(text);
    ValidationContext context;
    std::vector<TraceOutcome> outcomes;
    auto record = [&](const TraceEvent& event) { outcomes.push_back(event.outcome); };
    EXPECT_TRUE(validator->is_valid(instance, context)) << text;
    EXPECT_TRUE(validator->trace(instance, LazyLocation(), TraceCallback(record), context));
    EXPECT_EQ(outcomes, std::vector<TraceOutcome>{TraceOutcome::NotApplicable}) << text;
  }
}

TEST(UniqueItems, ErrorNamesTheArray) {
  BoxedValidator validator = unique_items_validator();
  json::Value instance = parse("[1, 1.0]");
  ValidationContext context;
  LazyLocation root;
  // The pushed "list" segment becomes the error's instance location "/list"; the message prints
  // the array compactly as "[1,1.0]".
  BoxedValidationError error = validator->validate(instance, root.push("list"), nullptr, context);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message(), "[1,1.0] has non-unique elements");
  EXPECT_EQ(error->instance_location, "/list");
  EXPECT_EQ(error->schema_location, "/s/uniqueItems");
}

// Values that compare equal must hash alike, or the hashed test misses repeats.
TEST(UniqueItems, EqualValuesHashAlike) {
  struct Pair {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  // Equality is checked in both argument orders. Hashes are compared only for equal pairs, because
  // unequal values may still share a hash.
  for (const Pair& p : std::vector<Pair>{
           {"1", "1.0", true},
           {"100", "1e2", true},
           {"0.5", "5e-1", true},
           {"-0", "0.0e7", true},
           {"1e400", "0.1e401", true},
           {"1e-9223372036854775809", "0.1e-9223372036854775808", true},
           {"1e100000000000000000000000000000000000000",
            "10e99999999999999999999999999999999999999", true},
           {R"({"b": [1, {"c": 2.0}], "a": null})", R"({"a": null, "b": [1.0, {"c": 2}]})", true},
           {"1", "10", false},
           {"0", "1e-1000001", false},
           {"[1]", "1", false},
           {R"({"a": 1})", R"({"b": 1})", false},
           {R"("1")", "1", false},
       }) {
    json::Value a = parse(p.a);
    json::Value b = parse(p.b);
    EXPECT_EQ(values_equal_exactly(a, b), p.equal) << p.a << " " << p.b;
    EXPECT_EQ(values_equal_exactly(b, a), p.equal) << p.b << " " << p.a;
    if (p.equal) {
      EXPECT_EQ(hash_value_exactly(a), hash_value_exactly(b)) << p.a << " " << p.b;
    }
  }
}

}  // namespace
}  // namespace palomint::jsonschema
