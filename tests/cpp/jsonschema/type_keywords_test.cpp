#include "jsonschema/type_keywords.h"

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

CompileResult build(bool draft4, const json::Value& value) {
  return draft4 ? build_type_draft4(Location("/s"), value) : build_type(Location("/s"), value);
}

struct Case {
  std::string_view type;  // the keyword's value
  std::string_view instance;
  bool valid;
  bool draft4 = false;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.type << " " << c.instance << (c.valid ? " valid" : " invalid")
      << (c.draft4 ? " draft4" : "");
}

class TypeCases : public ::testing::TestWithParam<Case> {};

// Every operation agrees, and type never reports "not applicable".
TEST_P(TypeCases, AllOperationsAgree) {
  const Case& c = GetParam();
  json::Value type = parse(c.type);
  json::Value instance = parse(c.instance);
  CompileResult built = build(c.draft4, type);
  ASSERT_TRUE(built.has_value());
  const Validate& validator = **built;
  ValidationContext context;
  EXPECT_EQ(validator.is_valid(instance, context), c.valid);
  BoxedValidationError error = validator.validate(instance, LazyLocation(), nullptr, context);
  EXPECT_EQ(error == nullptr, c.valid);
  EXPECT_EQ(
      collect_errors(*validator.iter_errors(instance, LazyLocation(), nullptr, context)).size(),
      c.valid ? 0u : 1u);
  EXPECT_EQ(validator.evaluate(instance, LazyLocation(), nullptr, context).is_valid(), c.valid);
  std::vector<TraceOutcome> outcomes;
  auto record = [&](const TraceEvent& event) {
    EXPECT_EQ(event.keyword_location, "/s/type");
    outcomes.push_back(event.outcome);
  };
  EXPECT_EQ(validator.trace(instance, LazyLocation(), TraceCallback(record), context), c.valid);
  EXPECT_EQ(outcomes, std::vector<TraceOutcome>{trace_outcome(c.valid)});
}

INSTANTIATE_TEST_SUITE_P(
    Types, TypeCases,
    ::testing::Values(
        Case{R"("null")", "null", true}, Case{R"("null")", "false", false},
        Case{R"("boolean")", "false", true}, Case{R"("boolean")", "0", false},
        Case{R"("number")", "1e400", true}, Case{R"("number")", R"("1")", false},
        Case{R"("string")", R"("")", true}, Case{R"("string")", "1", false},
        Case{R"("array")", "[]", true}, Case{R"("array")", "{}", false},
        Case{R"("object")", "{}", true}, Case{R"("object")", "[]", false},
        Case{R"("integer")", "-0", true}, Case{R"("integer")", "1.0", true},
        Case{R"("integer")", "1e3", true}, Case{R"("integer")", "10e-1", true},
        Case{R"("integer")", "2.50e1", true}, Case{R"("integer")", "0.0", true},
        Case{R"("integer")", "18446744073709551616", true},
        Case{R"("integer")", "-9223372036854775809", true}, Case{R"("integer")", "1e1000001", true},
        Case{R"("integer")", "1.5", false}, Case{R"("integer")", "1e-3", false},
        Case{R"("integer")", R"("1")", false},
        // Its nearest double is 0, but the digits say it is no integer.
        Case{R"("integer")", "1e-1000001", false},
        Case{R"("integer")", "1.0000000000000000000001", false},
        Case{R"(["integer"])", "2.0", true}, Case{R"(["integer"])", "2.5", false},
        Case{R"("integer")", "1.0", false, true}, Case{R"("integer")", "1e3", true, true},
        Case{R"("integer")", "10e-1", true, true}, Case{R"("integer")", "1e-3", false, true},
        Case{R"("integer")", "-5", true, true}, Case{R"(["integer", "number"])", "1.5", true},
        Case{R"(["integer", "string"])", "1.5", false},
        Case{R"(["integer", "string"])", "2.0", true},
        Case{R"(["integer", "string"])", "1e-1000001", false},
        Case{R"(["integer", "string"])", "2.0", false, true},
        Case{R"(["integer", "string"])", R"("x")", true, true},
        Case{R"(["null", "object"])", "null", true}, Case{R"(["null", "object"])", "true", false},
        Case{R"(["string", "string"])", R"("a")", true}, Case{"[]", "null", false},
        Case{"[]", "1", false}),
    ReadableName{});

TEST(TypeKeyword, ErrorDataNamesOneTypeOrTheSet) {
  json::Value instance = parse("1.5");
  struct Expected {
    std::string_view type;
    std::string_view message;
    std::string_view evaluation;  // the evaluation output's message
  };
  for (const Expected& e : std::vector<Expected>{
           {R"("integer")", R"(1.5 is not of type "integer")", R"(1.5 is not of type "integer")"},
           {R"(["integer"])", R"(1.5 is not of type "integer")", R"(1.5 is not of type "integer")"},
           {R"(["string", "string"])", R"(1.5 is not of types "string")",
            "1.5 is not of types (string)"},
           {R"(["array", "integer", "string"])",
            R"(1.5 is not of types "integer", "string", "array")",
            "1.5 is not of types (integer, string, array)"},
           {"[]", "1.5 is not of types ", "1.5 is not of types ()"}}) {
    json::Value type = parse(e.type);
    CompileResult built = build_type(Location("/s"), type);
    ASSERT_TRUE(built.has_value());
    ValidationContext context;
    LazyLocation root;
    LazyLocation at = root.push(std::uint64_t{3});
    BoxedValidationError error = (*built)->validate(instance, at, nullptr, context);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message(), e.message);
    EXPECT_EQ(error->schema_location, "/s/type");
    EXPECT_EQ(error->instance_location, "/3");
    EvaluationResult result = (*built)->evaluate(instance, at, nullptr, context);
    ASSERT_EQ(result.errors().size(), 1u);
    EXPECT_EQ(result.errors()[0].keyword, "type");
    EXPECT_EQ(result.errors()[0].message, e.evaluation);
  }
}

TEST(TypeKeyword, ErrorsUnderAReferenceCarryItsPath) {
  json::Value type = parse(R"("string")");
  CompileResult built = build_type(Location("/$defs/s"), type);
  ASSERT_TRUE(built.has_value());
  Location ref("/$ref");
  Location target("/$defs/s");
  RefTracker tracker(ref, target, nullptr);
  ValidationContext context;
  json::Value instance = parse("1");  // the error borrows it
  BoxedValidationError error = (*built)->validate(instance, LazyLocation(), &tracker, context);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->full_evaluation_path(), "/$ref/type");
  EXPECT_EQ(error->schema_location, "/$defs/s/type");
}

TEST(TypeKeyword, Draft4SetsReportTheUsualMessage) {
  json::Value type = parse(R"(["integer", "string"])");
  CompileResult built = build_type_draft4(Location(), type);
  ASSERT_TRUE(built.has_value());
  ValidationContext context;
  EvaluationResult result = (*built)->evaluate(parse("1.0"), LazyLocation(), nullptr, context);
  ASSERT_EQ(result.errors().size(), 1u);
  EXPECT_EQ(result.errors()[0].message, R"(1.0 is not of types "integer", "string")");
}

TEST(TypeKeyword, BadValuesAreSchemaErrors) {
  struct Expected {
    std::string_view type;
    std::string_view message;
    std::string_view instance;
  };
  for (const Expected& e : std::vector<Expected>{
           {R"("Integer")", "Unexpected type", R"("Integer")"},
           {R"(" string")", "Unexpected type", R"(" string")"},
           {R"(["foo"])", "Unexpected type", R"("foo")"},
           {R"([5])", R"(5 is not of type "string")", "5"},
           {R"(["foo", "string"])",
            R"("foo" is not one of "array", "boolean" or 5 other candidates)", R"("foo")"},
           {R"(["string", 5, "bar"])", R"(5 is not of type "string")", "5"},
           {"5", R"(5 is not of types "string", "array")", "5"},
           {"{}", R"({} is not of types "string", "array")", "{}"},
           {"null", R"(null is not of types "string", "array")", "null"}}) {
    json::Value type = parse(e.type);
    for (bool draft4 : {false, true}) {
      CompileResult built = build(draft4, type);
      ASSERT_FALSE(built.has_value()) << e.type;
      const ValidationError& error = *built.error();
      EXPECT_EQ(error.message(), e.message);
      EXPECT_EQ(json::to_json(error.instance.get()), e.instance);
      EXPECT_TRUE(error.instance_location.empty());
      EXPECT_EQ(error.schema_location, "/s/type");
      EXPECT_EQ(error.full_evaluation_path(), "/s/type");
    }
  }
}

TEST(IntegerRules, Draft4RefusesAPointButNotAnExponent) {
  struct Rule {
    std::string_view text;
    bool for_type;
    bool draft4;
  };
  for (const Rule& r :
       std::vector<Rule>{{"0", true, true},
                         {"-0", true, true},
                         {"18446744073709551615", true, true},
                         {"-9223372036854775808", true, true},
                         {"1.0", true, false},
                         {"1.5e3", true, false},
                         {"15e-1", false, false},
                         {"150e-1", true, true},
                         {"0e-99999999999999999999999999999999999999", true, true},
                         {"5e-99999999999999999999999999999999999999", false, false},
                         {"5e99999999999999999999999999999999999999", true, true},
                         {"1x", false, false}}) {
    EXPECT_EQ(number_text_is_integer_for_type(r.text), r.for_type) << r.text;
    EXPECT_EQ(number_text_is_integer_draft4(r.text), r.draft4) << r.text;
  }
}

}  // namespace
}  // namespace palomint::jsonschema
