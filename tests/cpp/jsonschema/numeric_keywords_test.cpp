/*
 * Tests the numeric keyword validators (minimum, maximum, their exclusive forms, multipleOf, and
 * the draft-4 forms that read a boolean sibling). Each test compiles a validator from a parsed
 * JSON limit and checks its verdicts on instances written as JSON number text. The cases stress
 * exact decimal comparison: integers past the 64-bit ranges, magnitudes past the double range,
 * exponents with dozens of digits, and texts whose nearest double differs from the written value.
 * expect_verdict runs every verdict through is_valid, validate, iter_errors and trace, so all four
 * paths must agree. Other tests check which validator class a limit compiles to, error text and
 * locations, non-number instances and limits, and DecimalNumber::read syntax.
 */
#include "jsonschema/numeric_keywords.h"

#include "jsonschema/compiler.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "support/case_name.h"
#include "support/json_text.h"

namespace palomint::jsonschema {
namespace {

using K = ValidationErrorKind;

using testing::parse;
using testing::ReadableName;

// One trace callback event, reduced to its keyword location and outcome; the defaulted == lets
// whole event vectors be compared in EXPECT_EQ.
struct Event {
  std::string location;
  TraceOutcome outcome;
  bool operator==(const Event&) const = default;
};

// Runs trace with a callback that appends each event in the order the validator reports them,
// writes the verdict through valid, and returns the collected events.
std::vector<Event> trace_events(const Validate& validator, const json::Value& instance,
                                bool& valid) {
  std::vector<Event> events;
  auto record = [&](const TraceEvent& event) {
    // The location text is copied into a std::string, so each stored Event owns its text and does
    // not depend on the event object passed to the callback.
    events.push_back({std::string(event.keyword_location.as_str()), event.outcome});
  };
  ValidationContext context;
  // A fresh ValidationContext is used for each trace, so no state carries over from an earlier
  // call.
  valid = validator.trace(instance, LazyLocation(), TraceCallback(record), context);
  return events;
}

// Every operation must give the same verdict as is_valid.
void expect_verdict(const Validate& validator, const json::Value& instance, bool expected) {
  // One context is shared by the three checks that follow; any verdict that depends on earlier
  // calls through it would show up as a disagreement.
  ValidationContext context;
  EXPECT_EQ(validator.is_valid(instance, context), expected);
  // validate returns a null error on success, so comparing the result with nullptr gives the
  // verdict.
  EXPECT_EQ(validator.validate(instance, LazyLocation(), nullptr, context) == nullptr, expected);
  // A single numeric keyword reports at most one error, so a failing instance must yield exactly
  // one error and a passing one none.
  EXPECT_EQ(
      collect_errors(*validator.iter_errors(instance, LazyLocation(), nullptr, context)).size(),
      expected ? 0u : 1u);
  // traced starts as the opposite of the expected verdict, so the check below fails if trace never
  // writes its verdict.
  bool traced = !expected;
  trace_events(validator, instance, traced);
  EXPECT_EQ(traced, expected);
}

// Maps a keyword name to its builder, all at the root Location; any name not matched, typos
// included, falls through to multipleOf.
CompileResult build(std::string_view keyword, const json::Value& value) {
  if (keyword == "minimum") return build_minimum(Location(), value);
  if (keyword == "maximum") return build_maximum(Location(), value);
  if (keyword == "exclusiveMinimum") return build_exclusive_minimum(Location(), value);
  if (keyword == "exclusiveMaximum") return build_exclusive_maximum(Location(), value);
  return build_multiple_of(Location(), value);
}

// One parameterised case. The keyword's value and the instance are JSON texts, parsed only when
// the test runs.
struct Case {
  std::string_view keyword;
  std::string_view value;  // the keyword's value
  std::string_view instance;
  bool valid;
};

// googletest calls this to print a failing parameter, so the keyword, limit, instance and expected
// verdict appear in the failure output.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.keyword << " " << c.value << " " << c.instance << (c.valid ? " valid" : " invalid");
}

class NumericKeywordCases : public ::testing::TestWithParam<Case> {};

// Compiling must succeed and yield a non-null validator before its verdict on the instance is
// checked against c.valid.
TEST_P(NumericKeywordCases, DecidesExactly) {
  const Case& c = GetParam();
  json::Value value = parse(c.value);
  CompileResult built = build(c.keyword, value);
  ASSERT_TRUE(built.has_value());
  ASSERT_NE(*built, nullptr);
  expect_verdict(**built, parse(c.instance), c.valid);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, NumericKeywordCases,
    ::testing::Values(
        Case{"maximum", "10", "9.999", true}, Case{"maximum", "10", "10.0", true},
        Case{"maximum", "10", "100e-1", true}, Case{"maximum", "10", "10.5", false},
        Case{"maximum", "10", "11", false}, Case{"maximum", "10", "-20", true},
        Case{"maximum", "-1", "-1.5", true}, Case{"maximum", "-1", "-0.5", false},
        Case{"maximum", "1.0", "1", true}, Case{"maximum", "1.0", "1e0", true},
        Case{"maximum", "1.0", "1.5", false}, Case{"exclusiveMaximum", "1.0", "1", false},
        Case{"exclusiveMaximum", "1.0", "0.5", true},
        // Exactly below 1, although its nearest double is 1.
        Case{"exclusiveMaximum", "1.0", "0.99999999999999999", true},
        Case{"minimum", "0", "-0.0", true}, Case{"maximum", "-0", "-0.0", true},
        Case{"exclusiveMinimum", "0.0", "-0.0", false},
        Case{"exclusiveMaximum", "-0.0", "-0", false},
        Case{"maximum", "18446744073709551615", "18446744073709551615", true},
        Case{"maximum", "18446744073709551615", "18446744073709551615.0", true},
        Case{"maximum", "18446744073709551615", "18446744073709551616", false},
        Case{"minimum", "-9223372036854775809", "-9223372036854775809", true},
        Case{"minimum", "-9223372036854775809", "-9223372036854775810", false},
        Case{"minimum", "-9223372036854775808", "-9223372036854775808", true},
        Case{"minimum", "-5", "18446744073709551615", true},
        Case{"maximum", "-5", "-9223372036854775808", true},
        Case{"minimum", "9007199254740993", "9007199254740993.0", true},
        Case{"minimum", "9007199254740993", "9007199254740992", false},
        Case{"maximum", "1e400", "1e400", true}, Case{"maximum", "1e400", "1e401", false},
        Case{"maximum", "1e400", "1.5e400", false}, Case{"maximum", "1e400", "123.5", true},
        Case{"exclusiveMaximum", "1e400", "1e400", false}, Case{"minimum", "1.5", "1.5", true},
        Case{"minimum", "1.5", "15e-1", true}, Case{"minimum", "1.5", "2", true},
        Case{"minimum", "1.5", "1.4999999999999999", false},
        Case{"maximum", "0.3", "0.30000000000000001", false}, Case{"maximum", "0.1", "0.1", true},
        // Beyond the double range, instances keep their exact order.
        Case{"maximum", "1.5", "1e400", false}, Case{"maximum", "1.5", "-1e400", true},
        Case{"minimum", "1.5", "1e400", true}, Case{"minimum", "1.5", "-1e400", false},
        Case{"minimum", "-5", "-1e400", false}, Case{"maximum", "-5", "-1e400", true},
        Case{"maximum", "-5", "1e400", false}, Case{"maximum", "1e1000001", "1e400", true},
        Case{"maximum", "1e1000001", "1e1000002", false},
        Case{"minimum", "-1e1000001", "-1e400", true},
        Case{"exclusiveMinimum", "1e-1000001", "0", false},
        Case{"exclusiveMinimum", "1e-1000001", "1e-400", true},
        Case{"exclusiveMinimum", "1e-1000001", "1e-1000002", false},
        Case{"exclusiveMinimum", "1e-1000001", "10e-1000002", false},
        Case{"maximum", "1e99999999999999999999999999999999999999999",
             "1e99999999999999999999999999999999999999998", true},
        Case{"maximum", "1e99999999999999999999999999999999999999999",
             "1e100000000000000000000000000000000000000000", false},
        Case{"maximum", "1e99999999999999999999999999999999999999999", "123", true},
        Case{"minimum", "1e-99999999999999999999999999999999999999999", "0", false},
        Case{"minimum", "1e-99999999999999999999999999999999999999999", "1e-400", true}),
    ReadableName{});

// multipleOf cases. 0.3 is exactly 3 × 0.1 as a decimal, while 0.30000000000000004 is not.
// 36893488147419103230 is 2 × 18446744073709551615, and 24691357802469135780246 is 2 ×
// 12345678901234567890123. 1e400 is divisible by 2 but not by 3, because its digit sum is 1. A
// negative divisor such as -3 accepts both 9 and -9. A zero divisor, in any spelling, rejects
// every instance, 0 included.
INSTANTIATE_TEST_SUITE_P(
    MultipleOf, NumericKeywordCases,
    ::testing::Values(
        Case{"multipleOf", "0.1", "0.3", true}, Case{"multipleOf", "0.1", "1e-1", true},
        Case{"multipleOf", "0.1", "-0.7", true},
        Case{"multipleOf", "0.1", "0.30000000000000004", false},
        Case{"multipleOf", "0.1", "0.35", false}, Case{"multipleOf", "0.01", "19.99", true},
        Case{"multipleOf", "0.01", "19.995", false}, Case{"multipleOf", "5", "10", true},
        Case{"multipleOf", "5", "10.0", true}, Case{"multipleOf", "5", "1e3", true},
        Case{"multipleOf", "5", "-15", true}, Case{"multipleOf", "5", "0", true},
        Case{"multipleOf", "5", "12", false}, Case{"multipleOf", "5", "10.5", false},
        Case{"multipleOf", "5", "100000000000000000000", true},
        Case{"multipleOf", "5", "100000000000000000001", false},
        Case{"multipleOf", "2", "1e400", true}, Case{"multipleOf", "3", "1e400", false},
        Case{"multipleOf", "3", "123456789012345678901234567890", true},
        Case{"multipleOf", "11", "123456789012345678901234567890", false},
        Case{"multipleOf", "2.0", "4", true}, Case{"multipleOf", "2.0", "4.0", true},
        Case{"multipleOf", "2.0", "4.5", false},
        Case{"multipleOf", "9007199254740993", "18014398509481986", true},
        Case{"multipleOf", "9007199254740993", "18014398509481985", false},
        Case{"multipleOf", "18446744073709551615", "36893488147419103230", true},
        Case{"multipleOf", "18446744073709551615", "1", false}, Case{"multipleOf", "-3", "9", true},
        Case{"multipleOf", "-3", "-9", true}, Case{"multipleOf", "-3", "10", false},
        Case{"multipleOf", "1.5", "4.5", true}, Case{"multipleOf", "1.5", "3e0", true},
        Case{"multipleOf", "1.5", "0.75", false}, Case{"multipleOf", "2.5e-3", "0.0075", true},
        Case{"multipleOf", "2.5e-3", "0.001", false},
        Case{"multipleOf", "12345678901234567890123", "24691357802469135780246", true},
        Case{"multipleOf", "12345678901234567890123", "24691357802469135780247", false},
        Case{"multipleOf", "12345678901234567890123", "5", false},
        Case{"multipleOf", "0.5", "-1e400", true},
        Case{"multipleOf", "1e1000001", "2e1000001", true},
        Case{"multipleOf", "1e1000001", "5", false}, Case{"multipleOf", "1e-1000001", "1", true},
        Case{"multipleOf", "2", "1e99999999999999999999999999999999999999999", true},
        Case{"multipleOf", "3", "1e99999999999999999999999999999999999999999", false},
        Case{"multipleOf", "0.5", "1e-99999999999999999999999999999999999999999", false},
        Case{"multipleOf", "1e-1000001", "1e-1000002", false},
        // Nothing is a multiple of zero, however the zero is written.
        Case{"multipleOf", "0", "0", false}, Case{"multipleOf", "0", "5", false},
        Case{"multipleOf", "0.0", "1.5", false}, Case{"multipleOf", "0e5", "0", false},
        Case{"multipleOf", "-0", "7", false}),
    ReadableName{});

// The limit's text picks the validator class. Non-negative integers up to the uint64 maximum give
// the unsigned form, and negative integers down to the int64 minimum, -0 included, give the signed
// form. Larger integers, anything with a fraction such as 1.0, and exponent forms give the decimal
// form. Only maximum is checked here.
TEST(NumericKeywords, LimitsTypeToTheirRepresentation) {
  auto is_unsigned = [](const Validate& v) {
    return dynamic_cast<const MaximumUnsignedValidator*>(&v) != nullptr;
  };
  auto is_signed = [](const Validate& v) {
    return dynamic_cast<const MaximumSignedValidator*>(&v) != nullptr;
  };
  auto is_decimal = [](const Validate& v) {
    return dynamic_cast<const MaximumDecimalValidator*>(&v) != nullptr;
  };
  struct Typing {
    std::string_view limit;
    // A plain function pointer, which the captureless lambdas above convert to.
    bool (*check)(const Validate&);
  };
  for (const Typing& t : std::vector<Typing>{{"0", is_unsigned},
                                             {"18446744073709551615", is_unsigned},
                                             {"-0", is_signed},
                                             {"-9223372036854775808", is_signed},
                                             {"18446744073709551616", is_decimal},
                                             {"1.0", is_decimal},
                                             {"1e1000001", is_decimal}}) {
    json::Value value = parse(t.limit);
    CompileResult built = build_maximum(Location(), value);
    ASSERT_TRUE(built.has_value()) << t.limit;
    EXPECT_TRUE(t.check(**built)) << t.limit;
  }
}

// Each message reprints the limit as written, 1.50 and not 1.5. The schema location is the
// builder's Location with the keyword appended, and the instance location comes from the
// LazyLocation passed to validate.
TEST(NumericKeywords, ErrorCarriesTheLimitAsWrittenAtTheKeyword) {
  struct Expected {
    std::string_view keyword;
    std::string_view message;
  };
  json::Value limit = parse("1.50");
  json::Value instance = parse("-2");
  for (const Expected& e : std::vector<Expected>{
           {"minimum", "-2 is less than the minimum of 1.50"},
           {"exclusiveMinimum", "-2 is less than or equal to the minimum of 1.50"},
           {"multipleOf", "-2 is not a multiple of 1.50"}}) {
    // An immediately invoked lambda picks the builder, so built can be initialised once instead of
    // being assigned in each branch.
    CompileResult built = [&] {
      if (e.keyword == "minimum") return build_minimum(Location("/s"), limit);
      if (e.keyword == "exclusiveMinimum") return build_exclusive_minimum(Location("/s"), limit);
      return build_multiple_of(Location("/s"), limit);
    }();
    ASSERT_TRUE(built.has_value());
    ValidationContext context;
    LazyLocation root;
    // Pushing n onto the root gives the instance location /n that the error must report.
    LazyLocation at = root.push("n");
    BoxedValidationError error = (*built)->validate(instance, at, nullptr, context);
    ASSERT_NE(error, nullptr) << e.keyword;
    EXPECT_EQ(error->keyword(), e.keyword);
    EXPECT_EQ(error->message(), e.message);
    EXPECT_EQ(error->schema_location, "/s/" + std::string(e.keyword));
    EXPECT_EQ(error->instance_location, "/n");
    // The validator's own location must equal the schema location its errors carry.
    EXPECT_EQ((*built)->location(), error->schema_location);
  }
}

// Strings, null, booleans, arrays and objects pass every numeric validator. trace reports one
// NotApplicable event at the validator's location, and applies_to_type is false. For the number
// 100.5, the traced outcome must instead match is_valid: minimum 3 passes, while exclusiveMaximum
// 3 and multipleOf 3 fail.
TEST(NumericKeywords, NonNumbersAreOutOfScope) {
  json::Value limit = parse("3");
  std::vector<CompileResult> all;
  all.push_back(build_minimum(Location(), limit));
  all.push_back(build_exclusive_maximum(Location(), limit));
  all.push_back(build_multiple_of(Location(), limit));
  for (CompileResult& built : all) {
    ASSERT_TRUE(built.has_value());
    for (std::string_view text : {R"("10")", "null", "true", "[1]", R"({"a":1})"}) {
      json::Value instance = parse(text);
      expect_verdict(**built, instance, true);
      bool valid = false;
      std::vector<Event> events = trace_events(**built, instance, valid);
      EXPECT_EQ(events, (std::vector<Event>{{std::string((*built)->location().as_str()),
                                             TraceOutcome::NotApplicable}}));
      EXPECT_FALSE((*built)->applies_to_type(instance));
    }
    json::Value number = parse("100.5");
    ValidationContext context;
    bool valid = false;
    EXPECT_EQ(trace_events(**built, number, valid).at(0).outcome,
              trace_outcome((*built)->is_valid(number, context)));
  }
}

// A non-number limit makes compiling fail with a Type error that expects Number. The error points
// at the limit node itself, checked with same_node, has an empty instance location, and puts the
// keyword under the root schema location.
TEST(NumericKeywords, NonNumberValuesAreSchemaErrors) {
  for (std::string_view text : {R"("5")", "true", "null", "[5]", R"({"a":5})"}) {
    json::Value value = parse(text);
    for (std::string_view keyword : {"minimum", "exclusiveMaximum", "multipleOf"}) {
      CompileResult built = build(keyword, value);
      ASSERT_FALSE(built.has_value()) << keyword << " " << text;
      const ValidationError& error = *built.error();
      const auto* type = error.kind.get_if<K::Type>();
      ASSERT_NE(type, nullptr);
      EXPECT_EQ(std::get<JsonType>(type->expected), JsonType::Number);
      EXPECT_TRUE(error.instance.get().same_node(value));
      EXPECT_TRUE(error.instance_location.empty());
      EXPECT_EQ(error.schema_location, "/" + std::string(keyword));
      EXPECT_EQ(error.full_evaluation_path(), "/" + std::string(keyword));
    }
  }
}

// A draft-4 case: the whole schema object, and which of its keywords to compile.
struct Draft4Case {
  std::string_view schema;
  std::string_view keyword;
  std::string_view instance;
  bool valid;
};

void PrintTo(const Draft4Case& c, std::ostream* os) {
  *os << c.schema << " " << c.instance << (c.valid ? " valid" : " invalid");
}

class StrictLimitDraft4Cases : public ::testing::TestWithParam<Draft4Case> {};

TEST_P(StrictLimitDraft4Cases, DecidesExactly) {
  const Draft4Case& c = GetParam();
  json::Value schema = parse(c.schema);
  // The builder receives both the whole schema, so it can read the boolean sibling, and the limit
  // value found inside it.
  const json::Value& value = *schema.find(c.keyword);
  CompileResult built = c.keyword == "maximum" ? build_maximum_draft4(Location(), schema, value)
                                               : build_minimum_draft4(Location(), schema, value);
  ASSERT_TRUE(built.has_value());
  expect_verdict(**built, parse(c.instance), c.valid);
}

// Only a literal true sibling makes the limit exclusive. The string "true", the number 1, false
// and an absent sibling all leave it inclusive, so 10 passes maximum 10. 0.10000000000000001 has
// the same nearest double as 0.1 but lies above 0.1 exactly, so it passes the exclusive minimum
// 0.1.
INSTANTIATE_TEST_SUITE_P(
    Draft4, StrictLimitDraft4Cases,
    ::testing::Values(
        Draft4Case{R"({"maximum": 10, "exclusiveMaximum": true})", "maximum", "9", true},
        Draft4Case{R"({"maximum": 10, "exclusiveMaximum": true})", "maximum", "9.999", true},
        Draft4Case{R"({"maximum": 10, "exclusiveMaximum": true})", "maximum", "10", false},
        Draft4Case{R"({"maximum": 10, "exclusiveMaximum": true})", "maximum", "10.0", false},
        Draft4Case{R"({"maximum": 10, "exclusiveMaximum": true})", "maximum", "11", false},
        Draft4Case{R"({"maximum": 10, "exclusiveMaximum": false})", "maximum", "10", true},
        Draft4Case{R"({"maximum": 10, "exclusiveMaximum": "true"})", "maximum", "10", true},
        Draft4Case{R"({"maximum": 10, "exclusiveMaximum": 1})", "maximum", "10", true},
        Draft4Case{R"({"maximum": 10})", "maximum", "10", true},
        Draft4Case{R"({"minimum": -1.5, "exclusiveMinimum": true})", "minimum", "-1", true},
        Draft4Case{R"({"minimum": -1.5, "exclusiveMinimum": true})", "minimum", "-1.5", false},
        Draft4Case{R"({"minimum": -1.5, "exclusiveMinimum": true})", "minimum", "-2", false},
        Draft4Case{R"({"minimum": 0.5, "exclusiveMinimum": true})", "minimum", "1e400", true},
        Draft4Case{R"({"minimum": 0.5, "exclusiveMinimum": true})", "minimum", "-1e400", false},
        Draft4Case{R"({"maximum": 18446744073709551615, "exclusiveMaximum": true})", "maximum",
                   "18446744073709551614", true},
        Draft4Case{R"({"maximum": 18446744073709551615, "exclusiveMaximum": true})", "maximum",
                   "18446744073709551615", false},
        Draft4Case{R"({"maximum": 1e400, "exclusiveMaximum": true})", "maximum", "1e308", true},
        Draft4Case{R"({"maximum": 1e400, "exclusiveMaximum": true})", "maximum", "1e400", false},
        Draft4Case{R"({"minimum": 1e400, "exclusiveMinimum": true})", "minimum", "1e308", false},
        Draft4Case{R"({"minimum": 1e400, "exclusiveMinimum": true})", "minimum", "1e401", true},
        Draft4Case{R"({"minimum": 0.1, "exclusiveMinimum": true})", "minimum",
                   "0.10000000000000001", true}),
    ReadableName{});

// With exclusiveMaximum true, the validator and its error sit at the sibling's location,
// /s/exclusiveMaximum, and the error kind is ExclusiveMaximum carrying the limit text 10. trace
// reports two events with the same outcome, first for exclusiveMaximum and then for maximum, and
// the verdict is true unless that outcome is Invalid.
TEST(StrictLimitDraft4, AnswersForBothKeywords) {
  json::Value schema = parse(R"({"maximum": 10, "exclusiveMaximum": true})");
  CompileResult built = build_maximum_draft4(Location("/s"), schema, *schema.find("maximum"));
  ASSERT_TRUE(built.has_value());
  const Validate& validator = **built;
  EXPECT_EQ(validator.location(), "/s/exclusiveMaximum");

  ValidationContext context;
  json::Value instance = parse("10");  // the error borrows it
  BoxedValidationError error = validator.validate(instance, LazyLocation(), nullptr, context);
  ASSERT_NE(error, nullptr);
  const auto* kind = error->kind.get_if<K::ExclusiveMaximum>();
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->limit.number_text(), "10");
  EXPECT_EQ(error->schema_location, "/s/exclusiveMaximum");

  struct Traced {
    std::string_view instance;
    TraceOutcome outcome;
  };
  for (const Traced& t : std::vector<Traced>{{"9", TraceOutcome::Valid},
                                             {"10", TraceOutcome::Invalid},
                                             {R"("ten")", TraceOutcome::NotApplicable}}) {
    bool valid = false;
    std::vector<Event> events = trace_events(validator, parse(t.instance), valid);
    EXPECT_EQ(events,
              (std::vector<Event>{{"/s/exclusiveMaximum", t.outcome}, {"/s/maximum", t.outcome}}))
        << t.instance;
    EXPECT_EQ(valid, t.outcome != TraceOutcome::Invalid);
  }
}

// When the sibling is true and the limit is a string, the schema error is placed at the schema
// object. Its instance is the limit string, its instance location is /s, and its schema location
// is empty.
TEST(StrictLimitDraft4, NonNumberLimitIsASchemaErrorAtTheObject) {
  json::Value schema = parse(R"({"maximum": "10", "exclusiveMaximum": true})");
  CompileResult built = build_maximum_draft4(Location("/s"), schema, *schema.find("maximum"));
  ASSERT_FALSE(built.has_value());
  const ValidationError& error = *built.error();
  ASSERT_NE(error.kind.get_if<K::Type>(), nullptr);
  EXPECT_EQ(error.instance.get().as_string(), "10");
  EXPECT_EQ(error.instance_location, "/s");
  EXPECT_TRUE(error.schema_location.empty());

  // Without the sibling, the same bad limit is reported under /s/maximum, as the plain builders
  // report theirs.
  json::Value inclusive = parse(R"({"maximum": "10"})");
  built = build_maximum_draft4(Location("/s"), inclusive, *inclusive.find("maximum"));
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error()->schema_location, "/s/maximum");
}

// Each text breaks JSON number syntax: empty, a bare sign, a leading plus, a trailing or leading
// dot, an exponent with no digits, trailing junk, two dots, or a leading space. None may be read
// as a DecimalNumber.
TEST(DecimalNumber, ReadsOnlyJsonNumberTexts) {
  for (std::string_view text : {"", "-", "+1", "1.", ".5", "1e", "1e+", "01x", "1.5.2", " 1"}) {
    EXPECT_FALSE(DecimalNumber::read(text).has_value()) << text;
  }
  json::Value limit = parse("5");
  CompileResult built = build_maximum(Location(), limit);
  ValidationContext context;
  // A number node built without syntax checks satisfies no limit.
  EXPECT_FALSE((*built)->is_valid(json::Value::number_unchecked("1x"), context));
}

}  // namespace
}  // namespace palomint::jsonschema
