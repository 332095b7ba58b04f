/*
 * Tests the const and enum validators. Each case compiles the keyword at "/s", and is_valid,
 * iter_errors, trace and validate must agree on the verdict; a failing validate must carry the
 * keyword's value unchanged. Equality is by JSON value: 1 equals 1.0 and 1e2 equals 100, 0 equals
 * -0.0, object member order is ignored but array order is not, strings compare without Unicode
 * normalization, and booleans never equal numbers. Further tests check which validator class
 * build_enum picks for a given options list, how messages shorten long lists, and that a non-array
 * enum is a schema error.
 */
#include "jsonschema/value_keywords.h"

#include "jsonschema/compiler.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "json/reader.h"
#include "support/case_name.h"
#include "support/json_text.h"

namespace palomint::jsonschema {
namespace {

using K = ValidationErrorKind;

using testing::parse;
using testing::ReadableName;

// `keyword` selects the builder, `value` is the keyword's value as JSON text, and `valid` is the
// expected verdict for `instance`.
struct Case {
  std::string_view keyword;  // "const" or "enum"
  std::string_view value;
  std::string_view instance;
  bool valid;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.keyword << " " << c.value << " " << c.instance << (c.valid ? " valid" : " invalid");
}

class ValueCases : public ::testing::TestWithParam<Case> {};

TEST_P(ValueCases, AllOperationsAgree) {
  const Case& c = GetParam();
  json::Value value = parse(c.value);
  json::Value instance = parse(c.instance);
  // Any keyword other than "const" builds enum.
  CompileResult built =
      c.keyword == "const" ? build_const(Location("/s"), value) : build_enum(Location("/s"), value);
  ASSERT_TRUE(built.has_value());
  // Every case compiles to a validator; even the empty enum list builds one, as
  // PicksTheVariantByTheOptions shows.
  const Validate& validator = **built;
  ValidationContext context;
  EXPECT_EQ(validator.is_valid(instance, context), c.valid);
  EXPECT_EQ(
      collect_errors(*validator.iter_errors(instance, LazyLocation(), nullptr, context)).size(),
      c.valid ? 0u : 1u);
  std::vector<TraceOutcome> outcomes;
  auto record = [&](const TraceEvent& event) {
    EXPECT_EQ(event.keyword_location, "/s/" + std::string(c.keyword));
    outcomes.push_back(event.outcome);
  };
  // trace must report exactly one event, whose outcome is trace_outcome of the verdict.
  EXPECT_EQ(validator.trace(instance, LazyLocation(), TraceCallback(record), context), c.valid);
  EXPECT_EQ(outcomes, std::vector<TraceOutcome>{trace_outcome(c.valid)});

  BoxedValidationError error = validator.validate(instance, LazyLocation(), nullptr, context);
  // Asserted rather than expected, so a mismatch stops the test before the error's kind is read.
  ASSERT_EQ(error == nullptr, c.valid);
  if (!error) return;
  // The error carries the keyword's value exactly as written.
  const json::Value& data = c.keyword == "const" ? error->kind.get_if<K::Const>()->expected
                                                 : error->kind.get_if<K::Enum>()->options;
  // Compares the serialized text of the carried value with that of the value the keyword was built
  // from, for example the whole list [1, "a"] for an enum error.
  EXPECT_EQ(json::to_json(data), json::to_json(value));
  EXPECT_EQ(error->schema_location, "/s/" + std::string(c.keyword));
}

// "0.1" and "0.10000000000000001" round to the same double yet must differ, so const compares
// exact decimal values; "1e-1000001" and "10e-1000002" are the same number written two ways.
INSTANTIATE_TEST_SUITE_P(
    Const, ValueCases,
    ::testing::Values(
        Case{"const", "null", "null", true}, Case{"const", "null", "false", false},
        Case{"const", "null", "0", false}, Case{"const", "null", R"("")", false},
        Case{"const", "null", "[]", false}, Case{"const", "false", "false", true},
        Case{"const", "false", "true", false}, Case{"const", "false", "0", false},
        Case{"const", "false", "null", false}, Case{"const", "1", "1.0", true},
        Case{"const", "1.0", "1", true}, Case{"const", "1", R"("1")", false},
        Case{"const", "1", "true", false}, Case{"const", "1e2", "100", true},
        Case{"const", "0.1", "0.10000000000000001", false}, Case{"const", "0", "-0.0", true},
        Case{"const", "0", "1e-1000001", false}, Case{"const", "1e-1000001", "1e-1000002", false},
        Case{"const", "1e-1000001", "10e-1000002", true},
        Case{"const", R"("abc")", R"("abc")", true}, Case{"const", R"("abc")", R"("ABC")", false},
        Case{"const", R"("abc")", R"("abc ")", false},
        Case{"const", R"("\u00e9")", R"("e\u0301")", false},
        Case{"const", "[1, 2]", "[1, 2]", true}, Case{"const", "[1, 2]", "[1.0, 2]", true},
        Case{"const", "[1, 2]", "[2, 1]", false}, Case{"const", "[1, 2]", "[1]", false},
        Case{"const", "[1, 2]", "[1, 2, 3]", false}, Case{"const", "[]", "[]", true},
        Case{"const", "[]", "{}", false},
        Case{"const", R"({"a": 1, "b": [true]})", R"({"b": [true], "a": 1})", true},
        Case{"const", R"({"a": 1, "b": [true]})", R"({"a": 1, "b": [true], "c": 0})", false},
        Case{"const", R"({"a": 1, "b": [true]})", R"({"a": 1})", false},
        Case{"const", R"({"a": 1, "b": [true]})", R"({"a": 1, "b": [1]})", false},
        Case{"const", "{}", "{}", true}, Case{"const", "{}", "[]", false}),
    ReadableName{});

// The eleven-string lists exceed ten strings, the largest list PicksTheVariantByTheOptions maps to
// EnumStringListValidator. The list ending in a repeated "a" still matches "a", and [false, 0]
// matches false and 0.0 each only by its own type.
INSTANTIATE_TEST_SUITE_P(
    Enum, ValueCases,
    ::testing::Values(
        Case{"enum", "[]", "null", false}, Case{"enum", "[]", R"("")", false},
        Case{"enum", "[1]", "1.0", true}, Case{"enum", "[1]", R"("1")", false},
        Case{"enum", R"([1, "a"])", "1.0", true}, Case{"enum", R"([1, "a"])", R"("a")", true},
        Case{"enum", R"([1, "a"])", R"("1")", false}, Case{"enum", R"([1, "a"])", "true", false},
        Case{"enum", R"([1, "a"])", "null", false}, Case{"enum", R"(["a"])", R"("a")", true},
        Case{"enum", R"(["a", "b"])", R"("b")", true},
        Case{"enum", R"(["a", "b"])", R"("ab")", false}, Case{"enum", R"(["a", "b"])", "1", false},
        Case{"enum", R"(["a","b","c","d","e","f","g","h","i","j","k"])", R"("k")", true},
        Case{"enum", R"(["a","b","c","d","e","f","g","h","i","j","k"])", R"("l")", false},
        Case{"enum", R"(["a","b","c","d","e","f","g","h","i","j","a"])", R"("a")", true},
        Case{"enum", R"(["a","b","c","d","e","f","g","h","i","j","k"])", "[]", false},
        Case{"enum", R"([{"a": 1, "b": 2}])", R"({"b": 2, "a": 1})", true},
        Case{"enum", R"([{"a": 1}, [1], null])", "[1.0]", true},
        Case{"enum", R"([{"a": 1}, [1], null])", R"({"a": 2})", false},
        Case{"enum", R"([false, 0])", "false", true}, Case{"enum", R"([false, 0])", "0.0", true},
        Case{"enum", R"([false, 0])", "null", false},
        Case{"enum", R"([false, 0])", "1e-1000001", false},
        Case{"enum", "[1e-1000001]", "1e-1000002", false}),
    ReadableName{});

// From the expected classes: an empty list or a list of two to ten strings gets
// EnumStringListValidator, eleven strings get EnumStringSetValidator, a single option of any type
// gets EnumSingleValidator, and mixed types get EnumValidator.
TEST(EnumKeyword, PicksTheVariantByTheOptions) {
  struct Variant {
    std::string_view options;
    const std::type_info& type;
  };
  for (const Variant& v : std::vector<Variant>{
           {"[]", typeid(EnumStringListValidator)},
           {R"(["a"])", typeid(EnumSingleValidator)},
           {"[[1, 2]]", typeid(EnumSingleValidator)},
           {R"(["a", "b"])", typeid(EnumStringListValidator)},
           {R"(["a","b","c","d","e","f","g","h","i","j"])", typeid(EnumStringListValidator)},
           {R"(["a","b","c","d","e","f","g","h","i","j","k"])", typeid(EnumStringSetValidator)},
           {R"(["a", 1])", typeid(EnumValidator)}}) {
    json::Value options = parse(v.options);
    CompileResult built = build_enum(Location(), options);
    ASSERT_TRUE(built.has_value());
    const Validate& validator = **built;
    EXPECT_EQ(typeid(validator), v.type) << v.options;
  }
}

// Two options are joined with "or". Longer lists name the first two and count the rest, duplicates
// included: eleven options give "or 9 other candidates". An empty list leaves nothing after "one
// of ".
TEST(EnumKeyword, MessagesNameTheOptions) {
  struct Expected {
    std::string_view options;
    std::string_view message;
  };
  for (const Expected& e :
       std::vector<Expected>{{"[]", "2 is not one of "},
                             {R"(["a", "b"])", R"(2 is not one of "a" or "b")"},
                             {R"(["a","b","c","d","e","f","g","h","i","j","a"])",
                              R"(2 is not one of "a", "b" or 9 other candidates)"}}) {
    json::Value options = parse(e.options);
    CompileResult built = build_enum(Location(), options);
    ASSERT_TRUE(built.has_value());
    ValidationContext context;
    json::Value instance = parse("2");  // the error borrows it
    BoxedValidationError error = (*built)->validate(instance, LazyLocation(), nullptr, context);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message(), e.message);
  }
}

// A non-array value fails compilation with a Type error expecting an array; the error refers to
// the very node passed in, checked with same_node, at "/s/enum".
TEST(EnumKeyword, NonArrayIsASchemaError) {
  for (std::string_view text : {R"("a")", "1", "null", R"({"a": 1})"}) {
    json::Value value = parse(text);
    CompileResult built = build_enum(Location("/s"), value);
    ASSERT_FALSE(built.has_value()) << text;
    const ValidationError& error = *built.error();
    const auto* type = error.kind.get_if<K::Type>();
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(std::get<JsonType>(type->expected), JsonType::Array);
    EXPECT_TRUE(error.instance.get().same_node(value));
    EXPECT_EQ(error.schema_location, "/s/enum");
  }
}

}  // namespace
}  // namespace palomint::jsonschema
