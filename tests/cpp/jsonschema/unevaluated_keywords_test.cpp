// "unevaluatedProperties" and "unevaluatedItems": what the siblings evaluate, through
// in-place branches and references (cycles included), and what the keywords report.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "jsonschema/compiler.h"
#include "support/case_name.h"
#include "support/compiled_schema.h"
#include "support/json_text.h"
#include "support/keyword_cases.h"

namespace palomint::jsonschema {
namespace {

using referencing::Draft;
using testing::CompiledSchema;
using testing::expect_same_verdict;
using testing::expect_schema_error;
using testing::expect_trace;
using testing::parse;
using testing::ReadableName;
using testing::SchemaErrorCase;
using testing::TraceCase;
using testing::unchecked;
using testing::VerdictCase;

// ---- verdicts, the same from every operation

class UnevaluatedVerdicts : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(UnevaluatedVerdicts, AgreeAcrossOperations) {
  expect_same_verdict(GetParam(), {});
}

// A reference cycle through an in-place branch: each schema collects the other.
constexpr std::string_view kMutual = R"({"$ref": "#/$defs/A", "unevaluatedProperties": false,
  "$defs": {"A": {"properties": {"a": {}}, "allOf": [{"$ref": "#/$defs/B"}]},
            "B": {"properties": {"b": {}}, "allOf": [{"$ref": "#/$defs/A"}]}}})";

// A tree whose nodes refer back to the root in place and below.
constexpr std::string_view kTree = R"({"properties": {"v": {}, "kids": {"items": {"$ref": "#"}}},
  "allOf": [{"$ref": "#"}], "unevaluatedProperties": false})";

// Each "contains" belongs to its own schema: the referenced one evaluates the numbers.
constexpr std::string_view kContainsThroughRef = R"({"contains": {"type": "string"},
  "$ref": "#/$defs/T", "unevaluatedItems": false,
  "$defs": {"T": {"contains": {"type": "number"}}}})";

// A tree of OpenAPI 3.1's usual shape: each node closed to unknown members, its children
// referring back to the definition that holds them.
constexpr std::string_view kRecursiveTree =
    R"({"$ref": "#/$defs/tree", "unevaluatedProperties": false,
  "$defs": {"tree": {
  "allOf": [{"properties": {"v": {}, "kids": {"items": {"$ref": "#/$defs/tree",
                                                        "unevaluatedProperties": false}}}}]}}})";

// The branch's "$ref" resolves against the branch's own "$id".
constexpr std::string_view kBranchWithId = R"({"$id": "http://example.com/root.json",
  "$defs": {"t": {"$id": "http://example.com/other/t.json", "properties": {"a": {}}}},
  "allOf": [{"$id": "http://example.com/other/", "$ref": "t.json"}],
  "unevaluatedProperties": false})";

INSTANTIATE_TEST_SUITE_P(
    Keywords, UnevaluatedVerdicts,
    ::testing::Values(
        VerdictCase{R"({"unevaluatedProperties": false})", "[1]", true},
        VerdictCase{R"({"unevaluatedProperties": false})", "{}", true},
        VerdictCase{R"({"unevaluatedProperties": false})", R"({"a": 1})", false},
        VerdictCase{R"({"properties": {"a": {}}, "unevaluatedProperties": false})",
                    R"({"a": 1, "b": 2})", false},
        VerdictCase{R"({"additionalProperties": false, "unevaluatedProperties": false})",
                    R"({"a": 1})", false},
        VerdictCase{R"({"additionalProperties": {}, "unevaluatedProperties": false})",
                    R"({"a": 1})", true},
        VerdictCase{R"({"patternProperties": {"^x": {}}, "unevaluatedProperties": false})",
                    R"({"xa": 1})", true},
        VerdictCase{R"({"unevaluatedProperties": {"type": "integer"}})", R"({"a": 1})", true},
        VerdictCase{R"({"anyOf": [{"properties": {"a": {"type": "string"}}}, true],
                        "unevaluatedProperties": false})",
                    R"({"a": 1})", false},
        VerdictCase{R"({"oneOf": [{"properties": {"a": {}}}, {"properties": {"a": {}}}],
                        "unevaluatedProperties": false})",
                    R"({"a": 1})", false},
        VerdictCase{
            R"({"if": {"properties": {"a": {"const": 1}}}, "then": {"properties": {"b": {}}},
                        "else": {"properties": {"c": {}}}, "unevaluatedProperties": false})",
            R"({"a": 1, "b": 2})", true},
        VerdictCase{
            R"({"if": {"properties": {"a": {"const": 1}}}, "then": {"properties": {"b": {}}},
                        "else": {"properties": {"c": {}}}, "unevaluatedProperties": false})",
            R"({"a": 2, "c": 2})", false},
        VerdictCase{R"({"dependentSchemas": {"x": {"properties": {"y": {"type": "string"}}}},
                        "properties": {"x": {}}, "unevaluatedProperties": false})",
                    R"({"x": 1, "y": 2})", false},
        VerdictCase{R"({"allOf": [{"unevaluatedProperties": {"type": "integer"}}],
                        "unevaluatedProperties": false})",
                    R"({"a": 1})", true},
        VerdictCase{std::string(kMutual), R"({"a": 1, "b": 2})", true},
        VerdictCase{std::string(kMutual), R"({"a": 1, "c": 2})", false},
        VerdictCase{std::string(kTree), R"({"v": 1, "kids": [{"v": 2, "kids": []}]})", true},
        VerdictCase{std::string(kTree), R"({"v": 1, "kids": [{"w": 2}]})", false},
        VerdictCase{R"({"$dynamicAnchor": "n", "properties": {"a": {}},
                        "allOf": [{"$dynamicRef": "#n"}], "unevaluatedProperties": false})",
                    R"({"a": 1})", true},
        VerdictCase{std::string(kBranchWithId), R"({"a": 1})", true},
        VerdictCase{std::string(kBranchWithId), R"({"b": 1})", false},
        VerdictCase{R"({"unevaluatedItems": false})", "{}", true},
        VerdictCase{R"({"unevaluatedItems": false})", "[]", true},
        VerdictCase{R"({"unevaluatedItems": false})", "[1]", false},
        VerdictCase{R"({"prefixItems": [{}, {}], "unevaluatedItems": false})", "[1, 2]", true},
        VerdictCase{R"({"prefixItems": [{}, {}], "unevaluatedItems": false})", "[1, 2, 3]", false},
        VerdictCase{R"({"items": {"type": "integer"}, "unevaluatedItems": false})", "[1, 2]", true},
        VerdictCase{R"({"items": [{}], "unevaluatedItems": false})", "[1, 2]", false,
                    Draft::Draft201909},
        VerdictCase{R"({"items": [{}], "additionalItems": false, "unevaluatedItems": false})",
                    "[1]", true, Draft::Draft201909},
        VerdictCase{R"({"contains": {"type": "string"}, "unevaluatedItems": false})",
                    R"(["a", "b"])", true},
        VerdictCase{R"({"contains": {"type": "string"}, "unevaluatedItems": false})", R"(["a", 1])",
                    false},
        VerdictCase{std::string(kContainsThroughRef), R"([1, "a"])", true},
        VerdictCase{std::string(kContainsThroughRef), R"([1, "a", null])", false},
        VerdictCase{R"({"oneOf": [true, {"prefixItems": [{}]}], "unevaluatedItems": false})", "[1]",
                    false},
        VerdictCase{R"({"allOf": [{"prefixItems": [{}]}, {"$ref": "#"}],
                        "unevaluatedItems": false})",
                    "[1]", true}),
    ReadableName{});

// A recursive schema whose keyword stands beside a reference back to an enclosing schema,
// reached again through the branch that holds it.
INSTANTIATE_TEST_SUITE_P(
    RecursiveBesideReference, UnevaluatedVerdicts,
    ::testing::Values(
        VerdictCase{R"({"allOf": [{"properties": {"a": {"$ref": "#",
                        "unevaluatedProperties": false}}}]})",
                    R"({"a": {"a": {}}})", true},
        VerdictCase{R"({"allOf": [{"properties": {"a": {"$ref": "#",
                        "unevaluatedProperties": false}}}]})",
                    R"({"a": {"a": {"b": 1}}})", false},
        VerdictCase{R"({"allOf": [{"properties": {"a": {"$ref": "#",
                        "unevaluatedProperties": false}}}]})",
                    R"({"a": {"b": 1}})", false, Draft::Draft201909},
        VerdictCase{R"({"$recursiveAnchor": true, "allOf": [{"properties": {"a": {
                        "$recursiveRef": "#", "unevaluatedProperties": false}}}]})",
                    R"({"a": {"a": {}}})", true, Draft::Draft201909},
        VerdictCase{R"({"$recursiveAnchor": true, "allOf": [{"properties": {"a": {
                        "$recursiveRef": "#", "unevaluatedProperties": false}}}]})",
                    R"({"a": {"b": 1}})", false, Draft::Draft201909},
        VerdictCase{R"({"$dynamicAnchor": "n", "allOf": [{"properties": {"a": {
                        "$dynamicRef": "#n", "unevaluatedProperties": false}}}]})",
                    R"({"a": {"a": {}}})", true},
        VerdictCase{R"({"$dynamicAnchor": "n", "allOf": [{"properties": {"a": {
                        "$dynamicRef": "#n", "unevaluatedProperties": false}}}]})",
                    R"({"a": {"b": 1}})", false},
        VerdictCase{std::string(kRecursiveTree), R"({"v": 1, "kids": [{"v": 2, "kids": []}]})",
                    true},
        VerdictCase{std::string(kRecursiveTree), R"({"kids": [{"v": 2, "w": 3}]})", false},
        VerdictCase{R"({"allOf": [{"prefixItems": [{"$ref": "#", "unevaluatedItems": false}]}]})",
                    "[[[]]]", true},
        VerdictCase{R"({"allOf": [{"prefixItems": [{"$ref": "#", "unevaluatedItems": false}]}]})",
                    "[[1, 2]]", false}),
    ReadableName{});

// A boolean "if" selects "then" or "else" like any other.
INSTANTIATE_TEST_SUITE_P(
    BooleanIf, UnevaluatedVerdicts,
    ::testing::Values(
        VerdictCase{R"({"if": false, "else": {"properties": {"c": {}}},
                        "unevaluatedProperties": false})",
                    R"({"c": true})", true},
        VerdictCase{R"({"if": true, "then": {"properties": {"c": {}}},
                        "unevaluatedProperties": false})",
                    R"({"c": true})", true},
        VerdictCase{R"({"if": true, "else": {"properties": {"c": {}}},
                        "unevaluatedProperties": false})",
                    R"({"c": true})", false},
        VerdictCase{R"({"if": false, "else": {"prefixItems": [{}]}, "unevaluatedItems": false})",
                    "[1]", true},
        VerdictCase{R"({"if": true, "then": {"prefixItems": [{}]}, "unevaluatedItems": false})",
                    "[1, 2]", false},
        VerdictCase{R"({"if": false, "then": {"prefixItems": [{}]}, "unevaluatedItems": false})",
                    "[1]", false}),
    ReadableName{});

// ---- trace events

class UnevaluatedTraces : public ::testing::TestWithParam<TraceCase> {};

TEST_P(UnevaluatedTraces, ReportOnlyTheirOwnSubschema) {
  expect_trace(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Keywords, UnevaluatedTraces,
    ::testing::Values(
        TraceCase{R"({"unevaluatedProperties": false})", "1", {" /unevaluatedProperties 2", "  0"}},
        TraceCase{
            R"({"unevaluatedProperties": false})", "{}", {" /unevaluatedProperties 0", "  0"}},
        TraceCase{R"({"properties": {"a": {}}, "unevaluatedProperties": false})",
                  R"({"a": 1, "b": 2})",
                  {" /properties/a 0", " /properties 0", "/b /unevaluatedProperties 1",
                   " /unevaluatedProperties 1", "  1"}},
        TraceCase{R"({"unevaluatedProperties": {"type": "string"}})",
                  R"({"a": 1, "b": "x"})",
                  {"/a /unevaluatedProperties/type 1", "/b /unevaluatedProperties/type 0",
                   " /unevaluatedProperties 1", "  1"}},
        // Siblings consulted to mark members are never traced by the keyword.
        TraceCase{R"({"anyOf": [{"properties": {"a": {}}}], "unevaluatedProperties": false})",
                  R"({"a": 1})",
                  {" /anyOf/0/properties/a 0", " /anyOf/0/properties 0", " /anyOf 0",
                   " /unevaluatedProperties 0", "  0"}},
        TraceCase{R"({"unevaluatedItems": false})", "{}", {" /unevaluatedItems 2", "  0"}},
        TraceCase{R"({"unevaluatedItems": false})", "[]", {" /unevaluatedItems 0", "  0"}},
        TraceCase{
            R"({"unevaluatedItems": false})",
            "[1, 2]",
            {"/0 /unevaluatedItems 1", "/1 /unevaluatedItems 1", " /unevaluatedItems 1", "  1"}},
        TraceCase{R"({"prefixItems": [true], "unevaluatedItems": {"type": "string"}})",
                  R"([1, "a"])",
                  {" /prefixItems/0 0", " /prefixItems 0", "/1 /unevaluatedItems/type 0",
                   " /unevaluatedItems 0", "  0"}}),
    ReadableName{});

// ---- errors and output

TEST(UnevaluatedErrors, NameEveryOffendingMemberOrItem) {
  CompiledSchema properties(R"({"properties": {"a": {}}, "unevaluatedProperties": false})");
  // Errors borrow their instance, so it outlives them.
  json::Value object = parse(R"({"a": 1, "b": 2, "c": 3})");
  BoxedValidationError error = properties.validator().validate(object);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->schema_location, "/unevaluatedProperties");
  EXPECT_EQ(error->instance_location, "");
  EXPECT_EQ(error->message(), "Unevaluated properties are not allowed ('b', 'c' were unexpected)");

  CompiledSchema items(R"({"prefixItems": [{}], "unevaluatedItems": false})");
  json::Value array = parse(R"([1, "x", {"a": 1}])");
  std::vector<BoxedValidationError> errors = items.validator().errors(array);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->message(),
            R"(Unevaluated items are not allowed ('"x"', '{"a":1}' were unexpected))");
}

TEST(UnevaluatedEvaluation, HasAChildPerUnevaluatedMember) {
  CompiledSchema compiled(
      R"({"properties": {"a": {}}, "unevaluatedProperties": {"type": "integer"}})");
  EvaluationNode output = compiled.validator().evaluate(parse(R"({"a": "s", "b": 1, "c": "x"})"));
  EXPECT_FALSE(output.valid);
  std::vector<std::string> places;
  auto gather = [&](const auto& self, const EvaluationNode& node) -> void {
    if (node.schema_location == "/unevaluatedProperties" &&
        !node.instance_location.as_str().empty()) {
      places.push_back(fmt::format("{} {}", node.instance_location, node.valid));
    }
    for (const EvaluationNode& child : node.children) self(self, child);
  };
  gather(gather, output);
  EXPECT_EQ(places, (std::vector<std::string>{"/b true", "/c false"}));
}

// ---- schema errors and hostile schemas

class UnevaluatedSchemaErrors : public ::testing::TestWithParam<SchemaErrorCase> {};

TEST_P(UnevaluatedSchemaErrors, EndTheBuild) {
  expect_schema_error(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Values, UnevaluatedSchemaErrors,
    ::testing::Values(
        SchemaErrorCase{R"({"unevaluatedProperties": 5})", "type", "/unevaluatedProperties"},
        SchemaErrorCase{R"({"unevaluatedProperties": null})", "type", "/unevaluatedProperties"},
        SchemaErrorCase{R"({"unevaluatedItems": "x"})", "type", "/unevaluatedItems"},
        SchemaErrorCase{R"({"unevaluatedItems": [false]})", "type", "/unevaluatedItems"}),
    ReadableName{});

// A chain of distinct references longer than any schema may nest.
json::Value reference_chain(int length) {
  std::string defs;
  for (int i = 0; i < length; ++i) {
    defs += fmt::format(
        R"({}"d{}": {{"properties": {{"p{}": {{}}}}, "allOf": [{{"$ref": "#/$defs/d{}"}}]}})",
        i == 0 ? "" : ", ", i, i, i + 1);
  }
  defs += fmt::format(R"(, "d{}": {{}})", length);
  return parse(fmt::format(
      R"({{"$ref": "#/$defs/d0", "unevaluatedProperties": false, "$defs": {{{}}}}})", defs));
}

TEST(UnevaluatedHostileSchemas, EndInAResultOrASchemaError) {
  CompiledSchema short_chain(reference_chain(50), Draft::Draft202012, unchecked());
  ASSERT_TRUE(short_chain.result.has_value());
  EXPECT_TRUE(short_chain.validator().is_valid(parse(R"({"p0": 1, "p49": 2})")));
  EXPECT_FALSE(short_chain.validator().is_valid(parse(R"({"q": 1})")));
  CompiledSchema long_chain(reference_chain(700), Draft::Draft202012, unchecked());
  EXPECT_FALSE(long_chain.result.has_value());
}

// Reference cycles must not keep a dropped validator alive.
TEST(UnevaluatedCycles, AreFreedWithTheValidator) {
  for (std::string_view schema : {kMutual, kTree, kRecursiveTree}) {
    std::weak_ptr<const SchemaNodeInner> root;
    for (int i = 0; i < 20; ++i) {
      CompiledSchema compiled(schema, Draft::Draft202012, unchecked());
      root = compiled.validator().root().shared_inner();
      EXPECT_FALSE(compiled.validator().is_valid(parse(R"({"zz": 1})")));
    }
    EXPECT_TRUE(root.expired()) << schema;
  }
}

}  // namespace
}  // namespace palomint::jsonschema
