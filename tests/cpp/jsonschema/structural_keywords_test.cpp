// The structural keywords: applicators, conditionals, array items, contains, pattern and
// name keywords, and the dependencies family, through compiled schemas.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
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
using testing::draft_name;
using testing::expect_same_verdict;
using testing::expect_schema_error;
using testing::expect_trace;
using testing::gather_annotations;
using testing::parse;
using testing::ReadableName;
using testing::SchemaErrorCase;
using testing::TraceCase;
using testing::unchecked;
using testing::VerdictCase;

constexpr Draft k4 = Draft::Draft4;
constexpr Draft k7 = Draft::Draft7;
constexpr Draft k2019 = Draft::Draft201909;
// An unknown meta-schema's draft compiles as 2020-12.
constexpr Draft kUnknown = Draft::Unknown;
constexpr Draft k2020 = Draft::Draft202012;

// ---- verdicts: every operation gives the same answer

class StructuralVerdicts : public ::testing::TestWithParam<VerdictCase> {};

// Each row holds a schema, an instance, the verdict every operation must return and, in some rows,
// the draft to compile under.
TEST_P(StructuralVerdicts, AgreeAcrossOperations) {
  expect_same_verdict(GetParam());
}

// An empty allOf passes while empty anyOf and oneOf fail. Against 5, {"type": "string"} fails and
// {"minLength": 1} ignores the number, so exactly one oneOf branch holds; "a" satisfies both and
// fails. "then" alone, or "then" under an "if" of false, is never applied, and Draft 6 ignores
// if/then altogether.
INSTANTIATE_TEST_SUITE_P(
    Applicators, StructuralVerdicts,
    ::testing::Values(
        VerdictCase{R"({"allOf": []})", "1", true}, VerdictCase{R"({"anyOf": []})", "1", false},
        VerdictCase{R"({"oneOf": []})", "1", false},
        VerdictCase{R"({"oneOf": [true, true]})", "1", false},
        VerdictCase{R"({"oneOf": [{"type": "string"}, {"minLength": 1}]})", "5", true},
        VerdictCase{R"({"oneOf": [{"type": "string"}, {"minLength": 1}]})", R"("a")", false},
        VerdictCase{R"({"oneOf": [{"type": "string"}]})", "5", false},
        VerdictCase{R"({"anyOf": [{"type": "string"}, {"minimum": 3}]})", "1", false},
        VerdictCase{R"({"anyOf": [{"type": "string"}, {"minimum": 3}]})", "4", true},
        VerdictCase{R"({"allOf": [{"minimum": 3}, {"maximum": 5}]})", "6", false},
        VerdictCase{R"({"allOf": [{"minimum": 3}]})", "3", true},
        VerdictCase{R"({"not": {"type": "string"}})", R"("a")", false},
        VerdictCase{R"({"not": {"type": "string"}})", "1", true},
        VerdictCase{R"({"not": false})", "null", true},
        // An element's own "$schema" picks its draft: draft 4 rejects 1.0 as an integer.
        VerdictCase{R"({"allOf": [{"$schema": "http://json-schema.org/draft-04/schema#",
                                   "type": "integer"}]})",
                    "1.0", false},
        VerdictCase{R"({"allOf": [{"type": "integer"}]})", "1.0", true},
        VerdictCase{R"({"if": {"type": "string"}, "then": {"minLength": 2}})", "5", true},
        VerdictCase{R"({"if": {"type": "string"}, "then": {"minLength": 2}})", R"("a")", false},
        VerdictCase{R"({"if": {"const": 1}, "else": {"type": "string"}})", "2", false},
        VerdictCase{R"({"if": {"const": 1}, "else": {"type": "string"}})", "1", true},
        VerdictCase{R"({"if": true, "then": true, "else": false})", "1", true},
        VerdictCase{R"({"then": false})", "1", true},
        VerdictCase{R"({"if": false, "then": false})", "1", true},
        VerdictCase{R"({"if": {"const": 1}, "then": false})", "1", false, k7},
        VerdictCase{R"({"if": {"const": 1}, "then": false})", "1", true, Draft::Draft6}),
    ReadableName{});

INSTANTIATE_TEST_SUITE_P(
    Arrays, StructuralVerdicts,
    ::testing::Values(
        // "additionalItems" has nothing to check beside an "items" that is no array.
        VerdictCase{R"({"items": false, "additionalItems": true})", R"("a")", true, k7},
        VerdictCase{R"({"items": false, "additionalItems": true})", "[]", true, k7},
        VerdictCase{R"({"items": false, "additionalItems": true})", "[1]", false, k7},
        VerdictCase{R"({"items": {}, "additionalItems": false})", "[1, 2]", true, k7},
        VerdictCase{R"({"items": [{}], "additionalItems": false})", "[1, 2]", false, k7},
        VerdictCase{R"({"items": [{}], "additionalItems": false})", "[1]", true, k7},
        VerdictCase{R"({"items": [{}], "additionalItems": {"type": "string"}})", R"([1, "a"])",
                    true, k2019},
        VerdictCase{R"({"items": [{}], "additionalItems": {"type": "string"}})", "[1, 2]", false,
                    k2019},
        // Only drafts that know "prefixItems" shift "items" past it.
        VerdictCase{R"({"prefixItems": [{}], "items": {"type": "string"}})", R"([1, "a"])", false,
                    k4},
        VerdictCase{R"({"prefixItems": [{}], "items": {"type": "string"}})", R"([1, "a"])", false,
                    k2019},
        VerdictCase{R"({"prefixItems": [{}], "items": {"type": "string"}})", R"([1, "a"])", true},
        VerdictCase{R"({"prefixItems": [{"type": "string"}, {"type": "number"}]})",
                    R"(["a", "b", 3])", false},
        VerdictCase{R"({"prefixItems": [{"type": "string"}]})", R"(["a", 1])", true},
        VerdictCase{R"({"items": {"type": "integer"}})", "[1, 1.0]", true, k7},
        VerdictCase{R"({"items": {"type": "integer"}})", "[1, 1.0]", false, k4},
        VerdictCase{R"({"items": {"type": "number"}})", "[3, 2.5]", true},
        VerdictCase{R"({"items": {"type": "boolean"}})", "[true, 0]", false},
        VerdictCase{R"({"items": {"type": "string"}})", R"("x")", true},
        VerdictCase{R"({"items": false})", "[]", true},
        VerdictCase{R"({"items": true})", "[1]", true},
        VerdictCase{R"({"contains": {"type": "string"}, "minContains": 2})", R"(["a", 1])", true,
                    k7},
        VerdictCase{R"({"contains": {"type": "string"}, "minContains": 2})", R"(["a", 1])", false},
        VerdictCase{R"({"contains": {"type": "string"}, "minContains": 2})", R"(["a", "b", 1])",
                    true},
        VerdictCase{R"({"contains": {}, "minContains": 0})", "[]", true},
        VerdictCase{R"({"contains": {}, "maxContains": 1})", "[]", false},
        VerdictCase{R"({"contains": {}, "maxContains": 1})", "[1]", true},
        VerdictCase{R"({"contains": {}, "maxContains": 1})", "[1, 2]", false},
        VerdictCase{R"({"contains": {}, "minContains": 3, "maxContains": 2})", "[1, 2]", false},
        VerdictCase{R"({"contains": {}, "minContains": -1.0})", "[]", true},
        VerdictCase{R"({"contains": {}, "maxContains": 1e30})", "[1, 2]", true},
        VerdictCase{R"({"contains": {"type": "string"}})", "[1]", false, kUnknown},
        VerdictCase{R"({"contains": {"type": "string"}})", R"([1, "a"])", true, kUnknown},
        VerdictCase{R"({"contains": {}, "maxContains": 1})", "[1, 2]", false, kUnknown},
        VerdictCase{R"({"contains": false})", "[1]", false},
        VerdictCase{R"({"contains": false})", "{}", true}),
    ReadableName{});

// The array form of "dependencies" requires every listed name once its key is present, and a key
// holding "~" and "/" is matched as the plain member name. Draft 7 ignores "dependentRequired" and
// Draft 4 ignores "propertyNames". Patterns match anywhere in a name, so "a+b" matches "xaab", and
// a name matching two patterns must satisfy both. The row with "propertyNames": 5 expects that
// value to leave the object valid.
INSTANTIATE_TEST_SUITE_P(
    Objects, StructuralVerdicts,
    ::testing::Values(
        VerdictCase{R"({"dependencies": {"a": ["b", "c"]}})", R"({"a": 1, "b": 1})", false, k4},
        VerdictCase{R"({"dependencies": {"a": ["b", "c"]}})", R"({"b": 1})", true, k4},
        VerdictCase{R"({"dependencies": {"a": {"minProperties": 2}}})", R"({"a": 1})", false, k7},
        VerdictCase{R"({"dependencies": {"a": []}})", R"({"a": 1})", true, k7},
        VerdictCase{R"({"dependencies": {"a~/b": false}})", R"({"a~/b": 1})", false, k7},
        VerdictCase{R"({"dependencies": {"a": false}})", R"([1])", true, k7},
        VerdictCase{R"({"dependentRequired": {"a": ["b"]}})", R"({"a": 1})", false},
        VerdictCase{R"({"dependentRequired": {"a": ["b"]}})", R"({"a": 1})", true, k7},
        VerdictCase{R"({"dependentSchemas": {"a": false}})", R"({"a": 1})", false},
        VerdictCase{R"({"dependentSchemas": {"a": false}})", R"({"b": 1})", true},
        VerdictCase{R"({"propertyNames": false})", "{}", true},
        VerdictCase{R"({"propertyNames": false})", R"({"a": 1})", false},
        VerdictCase{R"({"propertyNames": false})", R"("x")", true},
        VerdictCase{R"({"propertyNames": {"maxLength": 3}})", R"({"abcd": 1, "xy": 2})", false},
        VerdictCase{R"({"propertyNames": {"maxLength": 3}})", R"({"xy": 2})", true},
        VerdictCase{R"({"propertyNames": {"maxLength": 3}})", R"({"abcd": 1})", true, k4},
        VerdictCase{R"({"propertyNames": 5})", R"({"abcd": 1})", true},
        VerdictCase{R"({"patternProperties": {"^x": false}})", R"({"xa": 1})", false},
        VerdictCase{R"({"patternProperties": {"^x": false}})", R"({"a": 1})", true},
        VerdictCase{R"({"patternProperties": {"a+b": {"type": "string"}}})", R"({"xaab": 1})",
                    false},
        VerdictCase{R"({"patternProperties": {"a+b": {"type": "string"}}})", R"({"ba": 1})", true},
        VerdictCase{R"({"patternProperties": {"a": {"type": "integer"}, "b": {"minimum": 2}}})",
                    R"({"ab": 1})", false},
        VerdictCase{R"({"patternProperties": {}})", R"({"a": 1})", true},
        // Without a builder for "additionalProperties", the patterns check the members.
        VerdictCase{R"({"patternProperties": {"^x": false}, "additionalProperties": true})",
                    R"({"xa": 1})", false}),
    ReadableName{});

// ---- trace sequences

class StructuralTraces : public ::testing::TestWithParam<TraceCase> {};

// Each expected string is "<instance location> <keyword location> <outcome>", where these rows use
// 0 for valid, 1 for invalid and 2 for not applicable; the last entry, with both locations empty,
// is the root schema's own result.
TEST_P(StructuralTraces, ReportEveryKeywordReached) {
  expect_trace(GetParam());
}

// A false subschema reports itself and is then reported again at the same location by its
// applicator, which is why "/anyOf/0 1" and "/not 1" appear twice while {} or true appears once.
// When "if" fails and no "else" exists, nothing beyond "/if" is traced and the root stays valid; a
// passing "if" with no "then" is traced the same way.
INSTANTIATE_TEST_SUITE_P(
    Applicators, StructuralTraces,
    ::testing::Values(
        TraceCase{R"({"allOf": [{"type": "integer"}, {"minimum": 10}]})",
                  "5",
                  {" /allOf/0/type 0", " /allOf/0 0", " /allOf/1/minimum 1", " /allOf/1 1",
                   " /allOf 1", "  1"}},
        TraceCase{R"({"anyOf": [false, true]})",
                  "5",
                  {" /anyOf/0 1", " /anyOf/0 1", " /anyOf/1 0", " /anyOf 0", "  0"}},
        TraceCase{
            R"({"oneOf": [true, true]})", "5", {" /oneOf/0 0", " /oneOf/1 0", " /oneOf 1", "  1"}},
        TraceCase{R"({"oneOf": [{"type": "string"}, {"minLength": 1}]})",
                  "5",
                  {" /oneOf/0/type 1", " /oneOf/0 1", " /oneOf/1/minLength 2", " /oneOf/1 0",
                   " /oneOf 0", "  0"}},
        TraceCase{R"({"not": false})", "5", {" /not 1", " /not 1", " /not 0", "  0"}},
        TraceCase{R"({"not": {}})", "5", {" /not 0", " /not 1", "  1"}},
        TraceCase{R"({"allOf": []})", "5", {" /allOf 0", "  0"}},
        TraceCase{R"({"anyOf": []})", "5", {" /anyOf 1", "  1"}},
        TraceCase{R"({"oneOf": []})", "5", {" /oneOf 1", "  1"}},
        // One subschema: "allOf" reports at it, "anyOf" and "oneOf" at the keyword; the
        // subschema's own keywords are traced in every case.
        TraceCase{
            R"({"allOf": [{"type": "string"}]})", "5", {" /allOf/0/type 1", " /allOf/0 1", "  1"}},
        TraceCase{R"({"anyOf": [{"type": "string"}]})",
                  R"("a")",
                  {" /anyOf/0/type 0", " /anyOf 0", "  0"}},
        TraceCase{
            R"({"oneOf": [{"type": "string"}]})", "5", {" /oneOf/0/type 1", " /oneOf 1", "  1"}},
        TraceCase{R"({"allOf": [true], "anyOf": [true], "oneOf": [true], "not": true})",
                  "5",
                  {" /allOf/0 0", " /anyOf 0", " /oneOf 0", " /not 0", " /not 1", "  1"}},
        TraceCase{R"({"if": {"type": "string"}, "then": {"minLength": 2}})",
                  "5",
                  {" /if/type 1", " /if 1", "  0"}},
        TraceCase{R"({"if": {"type": "string"}, "then": {"minLength": 2}})",
                  R"("a")",
                  {" /if/type 0", " /if 0", " /then/minLength 1", " /then 1", "  1"}},
        TraceCase{R"({"if": {"type": "string"}, "else": {"minimum": 10}})",
                  R"("a")",
                  {" /if/type 0", " /if 0", "  0"}},
        TraceCase{R"({"if": {"type": "string"}, "else": {"minimum": 10}})",
                  "3",
                  {" /if/type 1", " /if 1", " /else/minimum 1", " /else 1", "  1"}},
        TraceCase{
            R"({"if": true, "then": true, "else": false})", "1", {" /if 0", " /then 0", "  0"}},
        TraceCase{R"({"if": false, "then": true, "else": {}})",
                  "1",
                  {" /if 1", " /if 1", " /else 0", "  0"}}),
    ReadableName{});

// Against a non-array, "items" and its subschema's keyword are both reported as not applicable and
// the root stays valid. Element events carry the element's index as instance location, e.g. "/1
// /items/type 1". With "prefixItems" present the "items" event comes first. The count limits
// report after "contains": one string found where two are needed gives "/contains 0" then
// "/minContains 1".
INSTANTIATE_TEST_SUITE_P(
    Arrays, StructuralTraces,
    ::testing::Values(
        TraceCase{R"({"items": {"type": "integer"}})",
                  R"([1, "a", 2.5])",
                  {"/0 /items/type 0", "/1 /items/type 1", "/2 /items/type 1", " /items 1", "  1"}},
        TraceCase{
            R"({"items": {"type": "integer"}})", R"("x")", {" /items 2", " /items/type 2", "  0"}},
        TraceCase{R"({"items": {"type": "string"}})", "[]", {" /items 0", "  0"}},
        TraceCase{R"({"items": [{"type": "string"}, true]})",
                  R"(["a", 1, 2])",
                  {"/0 /items/0/type 0", " /items/0 0", " /items/1 0", " /items 0", "  0"},
                  k2019},
        TraceCase{R"({"items": []})", "[1]", {" /items 0", "  0"}, k7},
        TraceCase{R"({"items": false})", "[1]", {"/0 /items 1", " /items 1", "  1"}},
        TraceCase{R"({"items": {"minimum": 2}})",
                  "[1, 3]",
                  {"/0 /items/minimum 1", "/1 /items/minimum 0", " /items 1", "  1"}},
        TraceCase{R"({"prefixItems": [{"type": "string"}, {"type": "number"}]})",
                  R"(["a", "b", 3])",
                  {"/0 /prefixItems/0/type 0", " /prefixItems/0 0", "/1 /prefixItems/1/type 1",
                   " /prefixItems/1 1", " /prefixItems 1", "  1"}},
        TraceCase{
            R"({"prefixItems": [{}, {}], "items": {"type": "string"}})",
            "[1, 2]",
            {" /items 0", " /prefixItems/0 0", " /prefixItems/1 0", " /prefixItems 0", "  0"}},
        TraceCase{R"({"items": [{}], "additionalItems": false})",
                  "[1, 2]",
                  {" /items/0 0", " /items 0", " /additionalItems 1", "  1"},
                  k7},
        TraceCase{R"({"items": [{}], "additionalItems": {"type": "string"}})",
                  R"([0, "a", 6])",
                  {" /items/0 0", " /items 0", "/1 /additionalItems/type 0",
                   "/2 /additionalItems/type 1", " /additionalItems 1", "  1"},
                  k7},
        TraceCase{
            R"({"items": false, "additionalItems": true})", R"("a")", {" /items 2", "  0"}, k7},
        TraceCase{R"({"contains": {"type": "string"}})",
                  R"([1, "a"])",
                  {"/0 /contains/type 1", "/1 /contains/type 0", " /contains 0", "  0"}},
        TraceCase{R"({"contains": {"type": "string"}, "minContains": 2})",
                  R"(["a", 1])",
                  {"/0 /contains/type 0", "/1 /contains/type 1", " /contains 0", " /minContains 1",
                   "  1"}},
        TraceCase{R"({"contains": {}, "minContains": 0})",
                  "[]",
                  {" /contains 1", " /minContains 0", "  0"}},
        TraceCase{R"({"contains": {}, "maxContains": 1})",
                  "[1, 2]",
                  {" /contains 0", " /maxContains 1", "  1"}},
        TraceCase{R"({"contains": {"const": 1}, "minContains": 1, "maxContains": 1})",
                  R"("x")",
                  {" /contains 2", " /minContains 2", " /maxContains 2", "  0"}}),
    ReadableName{});

// A dependency whose key is absent, and an empty "patternProperties", give a single not-applicable
// event at the keyword. With one pattern the keyword's result is reported at the pattern's
// location, so "/patternProperties/^a" appears twice; with two patterns a separate
// "/patternProperties" event follows. "propertyNames" reports once per name at its subschema's
// keyword, and a false "propertyNames" is valid on an empty object.
INSTANTIATE_TEST_SUITE_P(
    Objects, StructuralTraces,
    ::testing::Values(
        TraceCase{R"({"dependencies": {"a": ["b"]}})",
                  R"({"a": 1})",
                  {" /dependencies/a/0 1", " /dependencies/a 1", " /dependencies 1", "  1"},
                  k7},
        TraceCase{
            R"({"dependencies": {"a": ["b"]}})", R"({"b": 1})", {" /dependencies 2", "  0"}, k7},
        TraceCase{
            R"({"dependencies": {"a": {"minProperties": 2}}})",
            R"({"a": 1})",
            {" /dependencies/a/minProperties 1", " /dependencies/a 1", " /dependencies 1", "  1"},
            k7},
        TraceCase{R"({"dependencies": {"a": false}})",
                  R"({"a": 1})",
                  {" /dependencies/a 1", " /dependencies/a 1", " /dependencies 1", "  1"},
                  k7},
        TraceCase{R"({"dependencies": {"a": []}})",
                  R"({"a": 1})",
                  {" /dependencies/a 0", " /dependencies 0", "  0"},
                  k7},
        TraceCase{R"({"dependencies": {"a": true}})", "{}", {" /dependencies 2", "  0"}, k7},
        TraceCase{R"({"dependentSchemas": {"a": true}})",
                  R"({"a": 1})",
                  {" /dependentSchemas/a 0", " /dependentSchemas 0", "  0"}},
        TraceCase{R"({"dependentRequired": {"a": ["b"]}})",
                  R"({"a": 1})",
                  {" /dependentRequired/a/0 1", " /dependentRequired/a 1", " /dependentRequired 1",
                   "  1"}},
        TraceCase{R"({"patternProperties": {"^a": {"type": "integer"}}})",
                  R"({"ab": 1, "b": 2})",
                  {"/ab /patternProperties/^a/type 0", " /patternProperties/^a 0",
                   " /patternProperties/^a 0", "  0"}},
        TraceCase{
            R"({"patternProperties": {"a": {"type": "integer"}, "b": true}})",
            R"({"ab": "x", "b": 1})",
            {"/ab /patternProperties/a/type 1", " /patternProperties/a 1",
             " /patternProperties/b 0", " /patternProperties/b 0", " /patternProperties 1", "  1"}},
        TraceCase{R"({"patternProperties": {"^(a|b)+$": {"type": "integer"}}})",
                  R"({"ab": 1})",
                  {"/ab /patternProperties/^(a|b)+$/type 0", " /patternProperties/^(a|b)+$ 0",
                   " /patternProperties/^(a|b)+$ 0", "  0"}},
        TraceCase{R"({"patternProperties": {}})", R"({"a": 1})", {" /patternProperties 2", "  0"}},
        TraceCase{R"({"patternProperties": {"^x": {}}})", "1", {" /patternProperties/^x 2", "  0"}},
        TraceCase{R"({"propertyNames": {"maxLength": 1}})",
                  R"({"ab": 1, "b": 2})",
                  {" /propertyNames/maxLength 1", " /propertyNames/maxLength 0",
                   " /propertyNames 1", "  1"}},
        TraceCase{R"({"propertyNames": {"maxLength": 1}})", "{}", {" /propertyNames 2", "  0"}},
        TraceCase{R"({"propertyNames": false})", "{}", {" /propertyNames 0", "  0"}},
        TraceCase{R"({"propertyNames": false})", R"({"a": 1})", {" /propertyNames 1", "  1"}}),
    ReadableName{});

// ---- errors: where each one is reported

struct ErrorsCase {
  std::string schema;
  std::string instance;
  // "<instance location> <schema location> <keyword>" per error of iter_errors.
  std::vector<std::string> errors;
  // Rows that name no draft compile under 2020-12.
  Draft draft = k2020;
};

// Failure output leads with the draft, since the same schema text can mean different things per
// draft.
void PrintTo(const ErrorsCase& c, std::ostream* os) {
  *os << draft_name(c.draft) << " " << c.schema << " against " << c.instance;
}

class StructuralErrors : public ::testing::TestWithParam<ErrorsCase> {};

// Formats every error from errors() in order, then requires validate to return an error exactly
// when that list is non-empty.
TEST_P(StructuralErrors, SitWhereTheyAreRaised) {
  const ErrorsCase& c = GetParam();
  CompiledSchema compiled(c.schema, c.draft, unchecked());
  json::Value instance = parse(c.instance);
  std::vector<std::string> found;
  for (const BoxedValidationError& error : compiled.validator().errors(instance)) {
    found.push_back(fmt::format("{} {} {}", error->instance_location, error->schema_location,
                                error->keyword()));
  }
  EXPECT_EQ(found, c.errors);
  BoxedValidationError first = compiled.validator().validate(instance);
  ASSERT_EQ(first == nullptr, c.errors.empty());
}

// "allOf" surfaces its subschemas' own errors at their nested locations, while "anyOf", "oneOf"
// and "not" report one error at the keyword itself. With a single limit, the "contains" error sits
// at "/contains", and either way its keyword stays "contains". Array-form dependencies report as
// "required" at the dependency, a false subschema as "falseSchema", and "propertyNames" under its
// own name at the inner keyword that failed.
INSTANTIATE_TEST_SUITE_P(
    Keywords, StructuralErrors,
    ::testing::Values(
        ErrorsCase{R"({"allOf": [{"minimum": 3}, {"maximum": 0}]})",
                   "1",
                   {" /allOf/0/minimum minimum", " /allOf/1/maximum maximum"}},
        ErrorsCase{R"({"anyOf": []})", "1", {" /anyOf anyOf"}},
        ErrorsCase{R"({"anyOf": [{"type": "string"}]})", "1", {" /anyOf anyOf"}},
        ErrorsCase{R"({"oneOf": [true, true]})", "1", {" /oneOf oneOf"}},
        ErrorsCase{R"({"oneOf": [{"type": "string"}]})", "1", {" /oneOf oneOf"}},
        ErrorsCase{R"({"not": {}})", "1", {" /not not"}},
        ErrorsCase{R"({"if": {"type": "string"}, "then": {"minLength": 2}})",
                   R"("a")",
                   {" /then/minLength minLength"}},
        ErrorsCase{R"({"items": {"type": "integer"}})",
                   R"([1, "a", 2.5])",
                   {"/1 /items/type type", "/2 /items/type type"}},
        ErrorsCase{R"({"items": [{}], "additionalItems": false})",
                   "[1, 2]",
                   {" /additionalItems additionalItems"},
                   k7},
        ErrorsCase{R"({"items": [{}], "additionalItems": {"type": "string"}})",
                   "[0, 5, 6]",
                   {"/1 /additionalItems/type type", "/2 /additionalItems/type type"},
                   k7},
        ErrorsCase{R"({"contains": {}, "maxContains": 1})", "[1, 2]", {" /contains contains"}},
        ErrorsCase{R"({"contains": {}, "minContains": 2})", "[1]", {" /contains contains"}},
        // With both limits, the error sits at the limit that failed.
        ErrorsCase{R"({"contains": {}, "minContains": 3, "maxContains": 2})",
                   "[1]",
                   {" /minContains contains"}},
        ErrorsCase{R"({"contains": {}, "minContains": 3, "maxContains": 2})",
                   "[1, 2, 3]",
                   {" /maxContains contains"}},
        ErrorsCase{R"({"dependencies": {"a": ["b", "c"]}})",
                   R"({"a": 1, "b": 1})",
                   {" /dependencies/a required"},
                   k7},
        ErrorsCase{R"({"dependentSchemas": {"a": false, "b": {"required": ["c"]}}})",
                   R"({"a": 1, "b": 2})",
                   {" /dependentSchemas/a falseSchema", " /dependentSchemas/b/required required"}},
        ErrorsCase{R"({"propertyNames": {"maxLength": 3}})",
                   R"({"abcd": 1, "xy": 2})",
                   {" /propertyNames/maxLength propertyNames"}},
        ErrorsCase{R"({"propertyNames": false})", R"({"a": 1})", {" /propertyNames falseSchema"}},
        ErrorsCase{R"({"patternProperties": {"a": {"minimum": 5}, "b": {"maximum": 0}}})",
                   R"({"ab": 1})",
                   {"/ab /patternProperties/a/minimum minimum",
                    "/ab /patternProperties/b/maximum maximum"}}),
    ReadableName{});

// ---- schema errors

class StructuralSchemaErrors : public ::testing::TestWithParam<SchemaErrorCase> {};

// Each row gives the schema, the error kind expected and its location from the schema root. A bad
// value inside a subschema is located at its own path, e.g. "/allOf/1/anyOf"; with both
// "minContains" and "maxContains" malformed the error is at "/minContains". A repeated entry in
// "dependentRequired" fails as "uniqueItems", a pattern that does not compile as "format", and a
// negative limit as "minimum".
TEST_P(StructuralSchemaErrors, EndTheBuild) {
  expect_schema_error(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Values, StructuralSchemaErrors,
    ::testing::Values(
        SchemaErrorCase{R"({"allOf": {}})", "type", "/allOf"},
        SchemaErrorCase{R"({"anyOf": 5})", "type", "/anyOf"},
        SchemaErrorCase{R"({"oneOf": {"type": "string"}})", "type", "/oneOf"},
        SchemaErrorCase{R"({"allOf": [{}, {"anyOf": "x"}]})", "type", "/allOf/1/anyOf"},
        SchemaErrorCase{R"({"not": 5})", "type", "/not"},
        SchemaErrorCase{R"({"if": {}, "else": [1]})", "type", "/else"},
        SchemaErrorCase{R"({"prefixItems": {}})", "type", "/prefixItems"},
        SchemaErrorCase{R"({"items": [{}, 3]})", "type", "/items/1", k7},
        SchemaErrorCase{R"({"items": "x", "additionalItems": {}})", "type", "/additionalItems", k7},
        SchemaErrorCase{R"({"contains": {}, "minContains": -1})", "minimum", "/minContains"},
        SchemaErrorCase{R"({"contains": {}, "maxContains": 2.5})", "type", "/maxContains"},
        SchemaErrorCase{R"({"contains": {}, "maxContains": "2"})", "type", "/maxContains"},
        SchemaErrorCase{R"({"contains": {}, "minContains": "x", "maxContains": -1})", "type",
                        "/minContains"},
        SchemaErrorCase{R"({"contains": 5})", "type", "/contains"},
        SchemaErrorCase{R"({"dependencies": []})", "type", "/dependencies", k7},
        SchemaErrorCase{R"({"dependencies": {"a": 5}})", "type", "/dependencies/a", k7},
        SchemaErrorCase{R"({"dependencies": {"a": [1]}})", "type", "/dependencies/a", k7},
        SchemaErrorCase{R"({"dependentRequired": {"a": "b"}})", "type", "/dependentRequired/a"},
        SchemaErrorCase{R"({"dependentRequired": {"a": [1, 1]}})", "uniqueItems",
                        "/dependentRequired/a"},
        SchemaErrorCase{R"({"dependentRequired": {"a": [1]}})", "type", "/dependentRequired/a"},
        SchemaErrorCase{R"({"dependentSchemas": {"a": 1}})", "type", "/dependentSchemas/a"},
        SchemaErrorCase{R"({"patternProperties": []})", "type", "/patternProperties"},
        SchemaErrorCase{R"({"patternProperties": {"[": {}}})", "format", "/patternProperties/["},
        SchemaErrorCase{R"({"propertyNames": {"minLength": -1}})", "minimum",
                        "/propertyNames/minLength"}),
    ReadableName{});

// ---- evaluation annotations

struct AnnotationCase {
  std::string schema;
  std::string instance;
  std::string expected;  // one "<schema location> <annotations>" among the output's
};

void PrintTo(const AnnotationCase& c, std::ostream* os) {
  *os << c.schema << " against " << c.instance;
}

class StructuralAnnotations : public ::testing::TestWithParam<AnnotationCase> {};

// Every annotation in the evaluation output is gathered as a string, and a row passes if its
// expected string is among them, whatever else is there.
TEST_P(StructuralAnnotations, AreReported) {
  const AnnotationCase& c = GetParam();
  CompiledSchema compiled(c.schema, k2020, unchecked());
  std::vector<std::string> found;
  gather_annotations(compiled.validator().evaluate(parse(c.instance)), found);
  EXPECT_NE(std::ranges::find(found, c.expected), found.end()) << ::testing::PrintToString(found);
}

// "contains" annotates the indexes of matching elements, here 0 and 2. "items" annotates true once
// applied to any element, and false on an empty array or when "prefixItems" already covers every
// element. "prefixItems" annotates true when it covers every element, otherwise a number, 0 in
// these rows. "patternProperties" lists a name once per pattern it matches, and [] when none
// match.
INSTANTIATE_TEST_SUITE_P(
    Keywords, StructuralAnnotations,
    ::testing::Values(
        AnnotationCase{R"({"contains": {"type": "number"}})", R"([1, "a", 2])", "/contains [0,2]"},
        AnnotationCase{R"({"items": {"type": "string"}})", R"(["a"])", "/items true"},
        AnnotationCase{R"({"items": {"type": "string"}})", "[]", "/items false"},
        AnnotationCase{R"({"items": {"minLength": 1}})", R"(["a"])", "/items true"},
        AnnotationCase{R"({"prefixItems": [{}]})", "[1]", "/prefixItems true"},
        AnnotationCase{R"({"prefixItems": [{}]})", "[1, 2]", "/prefixItems 0"},
        AnnotationCase{R"({"prefixItems": []})", "[1]", "/prefixItems 0"},
        AnnotationCase{R"({"prefixItems": [{}, {}], "items": {}})", "[1, 2]", "/items false"},
        AnnotationCase{R"({"patternProperties": {"a": true, "^a": true}})", R"({"ab": 1, "b": 2})",
                       R"(/patternProperties ["ab","ab"])"},
        AnnotationCase{R"({"patternProperties": {"^x": true}})", R"({"a": 1})",
                       "/patternProperties []"}),
    ReadableName{});

// Two passing branches make oneOf fail, and the only message anywhere in the output tree names the
// surplus success.
TEST(OneOfEvaluation, NamesTheSurplus) {
  CompiledSchema compiled(R"({"oneOf": [true, true]})");
  EvaluationNode output = compiled.validator().evaluate(parse("1"));
  ASSERT_FALSE(output.valid);
  std::vector<std::string> messages;
  // Takes itself as a parameter to recurse, since a lambda cannot name itself; messages are
  // gathered depth first, each node's before its children's.
  auto gather = [&](const auto& self, const EvaluationNode& node) -> void {
    for (const ErrorDescription& error : node.errors) messages.push_back(error.message);
    for (const EvaluationNode& child : node.children) self(self, child);
  };
  gather(gather, output);
  EXPECT_EQ(messages, std::vector<std::string>{"more than one subschema succeeded"});
}

// ---- the branch errors an anyOf or oneOf error carries

struct BranchCase {
  std::string schema;
  std::string instance;
  // Per branch, "<schema location> <keyword>" of each of its errors.
  std::vector<std::vector<std::string>> branches;
};

void PrintTo(const BranchCase& c, std::ostream* os) {
  *os << c.schema << " against " << c.instance;
}

class BranchErrors : public ::testing::TestWithParam<BranchCase> {};

// The branch errors' instances are printed only after the parsed document is destroyed, so the
// test relies on each error holding its instance on its own.
TEST_P(BranchErrors, ComeInBranchOrderAndOwnTheirInstances) {
  const BranchCase& c = GetParam();
  CompiledSchema compiled(c.schema, k2020, unchecked());
  BoxedValidationError error;
  {
    // The instance is gone before the branch errors are read.
    json::Value instance = parse(c.instance);
    error = compiled.validator().validate(instance);
  }
  ASSERT_NE(error, nullptr);
  // AnyOf, OneOfNotValid and OneOfMultipleValid are the kinds that carry branch errors; any other
  // kind leaves context null and fails the assertion below.
  const ValidationErrorKind::BranchErrors* context = nullptr;
  if (const auto* any_of = error->kind.get_if<ValidationErrorKind::AnyOf>()) {
    context = &any_of->context;
  } else if (const auto* none = error->kind.get_if<ValidationErrorKind::OneOfNotValid>()) {
    context = &none->context;
  } else if (const auto* several = error->kind.get_if<ValidationErrorKind::OneOfMultipleValid>()) {
    context = &several->context;
  }
  ASSERT_NE(context, nullptr);
  std::vector<std::vector<std::string>> found;
  // One list per branch, in branch order, each entry "<schema location> <keyword> <instance as
  // JSON>".
  for (const auto& branch : *context) {
    auto& listed = found.emplace_back();
    for (const BoxedValidationError& nested : branch) {
      listed.push_back(fmt::format("{} {} {}", nested->schema_location, nested->keyword(),
                                   json::to_json(nested->instance.get())));
    }
  }
  EXPECT_EQ(found, c.branches);
}

// For 1, the second anyOf branch yields only its "type" error, since "maxLength" does not apply to
// a number. An empty anyOf carries no branches at all.
INSTANTIATE_TEST_SUITE_P(
    Applicators, BranchErrors,
    ::testing::Values(
        BranchCase{R"({"anyOf": [{"minimum": 3}, {"type": "string", "maxLength": 0}]})",
                   "1",
                   {{"/anyOf/0/minimum minimum 1"}, {"/anyOf/1/type type 1"}}},
        BranchCase{R"({"anyOf": [{"minimum": 3}]})", "1", {{"/anyOf/0/minimum minimum 1"}}},
        BranchCase{R"({"anyOf": []})", "1", {}},
        BranchCase{R"({"oneOf": [{"minimum": 3}, {"maximum": 0}]})",
                   "1",
                   {{"/oneOf/0/minimum minimum 1"}, {"/oneOf/1/maximum maximum 1"}}},
        BranchCase{R"({"oneOf": [{"maximum": 0}]})", "1", {{"/oneOf/0/maximum maximum 1"}}},
        // Valid branches of a oneOf that matched twice have empty lists.
        BranchCase{R"({"oneOf": [true, {"minimum": 3}, {"type": "integer"}]})",
                   "1",
                   {{}, {"/oneOf/1/minimum minimum 1"}, {}}}),
    ReadableName{});

// ---- a name the regex engine gives up on

TEST(NameMatchingEngineErrors, MakeTheObjectInvalidOnce) {
  // A small backtracking budget, with the other two settings left unset.
  ValidationOptions options;
  options.set_pattern_options(
      PatternOptions{PatternOptions::Backtracking{50, std::nullopt, std::nullopt}});
  // Two patterns that both give up on the name: one error, not one per pattern.
  CompiledSchema compiled(R"({"patternProperties": {"^(a+)+b": {}, "^(a|a)+b": {}}})", k2020,
                          options);
  // Each pattern needs a "b" after the run of "a", so neither can match this name, and the nested
  // repetition makes both search until the budget runs out.
  json::Value instance = parse(R"({"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaacb": 1})");
  const Validator& validator = compiled.validator();
  EXPECT_FALSE(validator.is_valid(instance));
  std::vector<BoxedValidationError> errors = validator.errors(instance);
  // The object gets one error at the keyword, with the offending name as its instance location.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->schema_location, "/patternProperties");
  EXPECT_EQ(errors[0]->instance_location, "/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaacb");
  EXPECT_NE(validator.validate(instance), nullptr);
  EXPECT_FALSE(validator.evaluate(instance).valid);
  bool valid = true;
  // Only the keyword's failure and the root's result are traced, with no per-pattern events.
  EXPECT_EQ(compiled.trace(instance, &valid),
            (std::vector<std::string>{" /patternProperties 1", "  1"}));
  EXPECT_FALSE(valid);
  // A name the engine decides is matched as usual.
  EXPECT_TRUE(validator.is_valid(parse(R"({"ab": 1})")));
}

// ---- nesting

// Deeper than documents read from text can be, so built in place.
json::Value nested(std::string_view keyword, bool in_array, int depth) {
  // Built from the innermost {} outward: each round wraps the schema so far under keyword, inside
  // a one-element array when in_array, so depth 2 with "not" gives {"not": {"not": {}}}.
  json::Value schema = json::Value::object({});
  for (int i = 0; i < depth; ++i) {
    // The previous schema is moved into its wrapper, so each round reuses the tree built so far
    // rather than copying it.
    json::Value inner = in_array ? json::Value::array({std::move(schema)}) : std::move(schema);
    std::vector<json::Member> members;
    members.push_back(json::Member{json::Value::string(keyword), std::move(inner)});
    schema = json::Value::object(std::move(members));
  }
  return schema;
}

// For the array-valued keywords a chain 100 deep must compile and one 600 deep must fail as a
// schema error; the single-schema keywords, "items" among them in its object form, are checked at
// 600 only.
TEST(Nesting, DeepSubschemasEndInASchemaError) {
  for (std::string_view keyword : {"allOf", "anyOf", "oneOf", "prefixItems"}) {
    EXPECT_TRUE(CompiledSchema(nested(keyword, true, 100)).result.has_value()) << keyword;
    EXPECT_FALSE(CompiledSchema(nested(keyword, true, 600)).result.has_value()) << keyword;
  }
  for (std::string_view keyword : {"not", "items", "contains", "propertyNames"}) {
    EXPECT_FALSE(CompiledSchema(nested(keyword, false, 600)).result.has_value()) << keyword;
  }
}

}  // namespace
}  // namespace palomint::jsonschema
