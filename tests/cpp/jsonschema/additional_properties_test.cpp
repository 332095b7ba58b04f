// "additionalProperties" in its twenty forms: which form a schema object gets, and what each
// reports for "properties", "patternProperties" and "required" besides itself.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "jsonschema/additional_properties.h"
#include "jsonschema/compiler.h"
#include "support/case_name.h"
#include "support/compiled_schema.h"
#include "support/json_text.h"
#include "support/keyword_cases.h"

namespace palomint::jsonschema {
namespace {

using testing::CompiledSchema;
using testing::expect_same_verdict;
using testing::expect_schema_error;
using testing::expect_trace;
using testing::gather_annotations;
using testing::parse;
using testing::ReadableName;
using testing::SchemaErrorCase;
using testing::TraceCase;
using testing::VerdictCase;

// Builds the options shared by the parameterised suites: `automaton` picks the Automaton or the
// Backtracking pattern engine, and `checked` is copied into `validate_schema`. The selection and
// verdict suites keep the default of true, while the trace and schema-error suites pass false for
// both arguments.
ValidationOptions with_engine(bool automaton, bool checked = true) {
  ValidationOptions options;
  options.validate_schema = checked;
  if (automaton) {
    // The engine chosen here decides which variant a schema with "patternProperties" compiles to:
    // the selection cases expect the ...Regex forms with the automaton and the ...Backtracking
    // forms otherwise.
    options.set_pattern_options(PatternOptions{PatternOptions::Automaton{}});
  } else {
    options.set_pattern_options(PatternOptions{PatternOptions::Backtracking{}});
  }
  return options;
}

// {"a0": {}, ..., "a<n-1>": {}}
std::string empty_members(int n) {
  std::string out = "{";
  for (int i = 0; i < n; ++i) out += fmt::format(R"({}"a{}": {{}})", i == 0 ? "" : ", ", i);
  return out + "}";
}

// Finds which of the listed types `validator` is by running one dynamic_cast per type in a fold
// expression. The tuple pointer only carries the type pack and is never dereferenced, so callers
// pass a null pointer cast to the tuple type. `names` must match the pack position for position
// and hold at least as many entries as there are types.
template <typename... Variants>
std::string variant_name(const Validate& validator, std::tuple<Variants...>*,
                         const std::vector<std::string>& names) {
  // `index` is advanced in both branches of the fold, so it always equals the position of the type
  // being tried, and the name taken is the one at that type's position.
  std::size_t index = 0;
  // Stays "other" when no listed type matches, as for the "/properties" and "/required" entries in
  // the selection cases. If several types matched, the last one in the pack would win.
  std::string found = "other";
  ((dynamic_cast<const Variants*>(&validator) != nullptr ? (found = names[index], ++index)
                                                         : ++index),
   ...);
  // For example, a validator whose dynamic type is AdditionalPropertiesFalseValidator matches at
  // position 0 and yields "False".
  return found;
}

using AllVariants =
    std::tuple<AdditionalPropertiesFalseValidator, AdditionalPropertiesSchemaValidator,
               AdditionalPropertiesFalsePropertiesListValidator,
               AdditionalPropertiesFalsePropertiesMapValidator,
               AdditionalPropertiesFalsePropertiesListRequiredValidator,
               AdditionalPropertiesFalsePropertiesMapRequiredValidator,
               AdditionalPropertiesSchemaPropertiesListValidator,
               AdditionalPropertiesSchemaPropertiesMapValidator,
               AdditionalPropertiesFalsePatternsRegexValidator,
               AdditionalPropertiesFalsePatternsBacktrackingValidator,
               AdditionalPropertiesSchemaPatternsRegexValidator,
               AdditionalPropertiesSchemaPatternsBacktrackingValidator,
               AdditionalPropertiesFalsePropertiesListPatternsRegexValidator,
               AdditionalPropertiesFalsePropertiesMapPatternsRegexValidator,
               AdditionalPropertiesFalsePropertiesListPatternsBacktrackingValidator,
               AdditionalPropertiesFalsePropertiesMapPatternsBacktrackingValidator,
               AdditionalPropertiesSchemaPropertiesListPatternsRegexValidator,
               AdditionalPropertiesSchemaPropertiesMapPatternsRegexValidator,
               AdditionalPropertiesSchemaPropertiesListPatternsBacktrackingValidator,
               AdditionalPropertiesSchemaPropertiesMapPatternsBacktrackingValidator>;

// Twenty short names, in the same order as the twenty types of AllVariants. Each is the class name
// without its "AdditionalProperties" prefix and "Validator" suffix, and reordering one list
// without the other would mislabel every later form.
const std::vector<std::string> kVariantNames = {"False",
                                                "Schema",
                                                "FalsePropertiesList",
                                                "FalsePropertiesMap",
                                                "FalsePropertiesListRequired",
                                                "FalsePropertiesMapRequired",
                                                "SchemaPropertiesList",
                                                "SchemaPropertiesMap",
                                                "FalsePatternsRegex",
                                                "FalsePatternsBacktracking",
                                                "SchemaPatternsRegex",
                                                "SchemaPatternsBacktracking",
                                                "FalsePropertiesListPatternsRegex",
                                                "FalsePropertiesMapPatternsRegex",
                                                "FalsePropertiesListPatternsBacktracking",
                                                "FalsePropertiesMapPatternsBacktracking",
                                                "SchemaPropertiesListPatternsRegex",
                                                "SchemaPropertiesMapPatternsRegex",
                                                "SchemaPropertiesListPatternsBacktracking",
                                                "SchemaPropertiesMapPatternsBacktracking"};

// "<keyword location> <form>" per keyword of the root node.
std::vector<std::string> root_keywords(const CompiledSchema& compiled) {
  // Walks the root node's keyword entries in their stored order and formats each one as
  // "<location> <form>", for example "/additionalProperties False". The result is compared as a
  // whole vector, so both the order of the entries and the presence of any extra entry are
  // checked.
  std::vector<std::string> out;
  for (const KeywordNodeEntry& entry : compiled.validator().root().inner().entries()) {
    out.push_back(fmt::format(
        "{} {}", entry.location.as_str(),
        variant_name(*entry.validator, static_cast<AllVariants*>(nullptr), kVariantNames)));
  }
  return out;
}

// ---- which form a schema object gets

struct SelectionCase {
  // Schema JSON text, compiled under Draft 2020-12.
  std::string schema;
  // Selects the pattern engine through with_engine.
  bool automaton;
  // Expected output of root_keywords, in order.
  std::vector<std::string> keywords;
};

// GoogleTest calls this overload to print the parameter, so the engine and the schema text show up
// for a failing case.
void PrintTo(const SelectionCase& c, std::ostream* os) {
  *os << (c.automaton ? "automaton " : "backtracking ") << c.schema;
}

class AdditionalPropertiesSelection : public ::testing::TestWithParam<SelectionCase> {};

// Compiles each case with the requested engine and compares the forms chosen for the root
// keywords.
TEST_P(AdditionalPropertiesSelection, FollowsTheSiblings) {
  const SelectionCase& c = GetParam();
  // The draft is given explicitly because this constructor call also takes the options argument
  // that sets the engine.
  CompiledSchema compiled(c.schema, referencing::Draft::Draft202012, with_engine(c.automaton));
  EXPECT_EQ(root_keywords(compiled), c.keywords);
}

// The two sizes around the list/map boundary: with 14 declared members the cases expect a
// ...PropertiesList form, and with 15 a ...PropertiesMap form.
const std::string kP14 = empty_members(14);
const std::string kP15 = empty_members(15);

// The cases record how siblings steer the choice. With "additionalProperties": true only
// "/properties" remains. A single required name is fused into the false form with "properties"
// ("...Required", with no "/required" entry), whereas an empty required list or two names leave a
// separate "/required other" entry. The schema form, and the forms with patterns, keep "/required"
// separate. An empty "patternProperties" object still selects a Patterns form.
INSTANTIATE_TEST_SUITE_P(
    Siblings, AdditionalPropertiesSelection,
    ::testing::Values(
        SelectionCase{
            R"({"additionalProperties": true, "properties": {}})", false, {"/properties other"}},
        SelectionCase{R"({"additionalProperties": false})", false, {"/additionalProperties False"}},
        SelectionCase{R"({"additionalProperties": {}})", false, {"/additionalProperties Schema"}},
        SelectionCase{R"({"additionalProperties": false, "properties": )" + kP14 + "}",
                      false,
                      {"/additionalProperties FalsePropertiesList"}},
        SelectionCase{R"({"additionalProperties": false, "properties": )" + kP15 + "}",
                      false,
                      {"/additionalProperties FalsePropertiesMap"}},
        SelectionCase{R"({"additionalProperties": false, "required": ["z"], "properties": {}})",
                      false,
                      {"/additionalProperties FalsePropertiesListRequired"}},
        SelectionCase{
            R"({"additionalProperties": false, "required": ["z"], "properties": )" + kP15 + "}",
            false,
            {"/additionalProperties FalsePropertiesMapRequired"}},
        SelectionCase{R"({"additionalProperties": false, "required": [], "properties": {}})",
                      false,
                      {"/required other", "/additionalProperties FalsePropertiesList"}},
        SelectionCase{
            R"({"additionalProperties": false, "required": ["a", "b"], "properties": {}})",
            false,
            {"/required other", "/additionalProperties FalsePropertiesList"}},
        SelectionCase{R"({"additionalProperties": {}, "required": ["z"], "properties": {}})",
                      false,
                      {"/required other", "/additionalProperties SchemaPropertiesList"}},
        SelectionCase{R"({"additionalProperties": {}, "properties": )" + kP15 + "}",
                      false,
                      {"/additionalProperties SchemaPropertiesMap"}},
        SelectionCase{R"({"additionalProperties": false, "patternProperties": {"b": {}}})",
                      true,
                      {"/additionalProperties FalsePatternsRegex"}},
        SelectionCase{R"({"additionalProperties": false, "patternProperties": {"b": {}}})",
                      false,
                      {"/additionalProperties FalsePatternsBacktracking"}},
        SelectionCase{R"({"additionalProperties": {}, "patternProperties": {"^b": {}}})",
                      true,
                      {"/additionalProperties SchemaPatternsRegex"}},
        SelectionCase{R"({"additionalProperties": {}, "patternProperties": {}})",
                      false,
                      {"/additionalProperties SchemaPatternsBacktracking"}},
        SelectionCase{
            R"({"additionalProperties": false, "required": ["a"], )"
            R"("patternProperties": {}, "properties": {}})",
            true,
            {"/required other", "/additionalProperties FalsePropertiesListPatternsRegex"}},
        SelectionCase{R"({"additionalProperties": false, "patternProperties": {}, "properties": )" +
                          kP15 + "}",
                      true,
                      {"/additionalProperties FalsePropertiesMapPatternsRegex"}},
        SelectionCase{R"({"additionalProperties": false, "patternProperties": {}, "properties": )" +
                          kP14 + "}",
                      false,
                      {"/additionalProperties FalsePropertiesListPatternsBacktracking"}},
        SelectionCase{R"({"additionalProperties": false, "patternProperties": {}, "properties": )" +
                          kP15 + "}",
                      false,
                      {"/additionalProperties FalsePropertiesMapPatternsBacktracking"}},
        SelectionCase{R"({"additionalProperties": {}, "patternProperties": {}, "properties": {}})",
                      true,
                      {"/additionalProperties SchemaPropertiesListPatternsRegex"}},
        SelectionCase{
            R"({"additionalProperties": {}, "patternProperties": {}, "properties": )" + kP15 + "}",
            true,
            {"/additionalProperties SchemaPropertiesMapPatternsRegex"}},
        SelectionCase{R"({"additionalProperties": {}, "patternProperties": {}, "properties": {}})",
                      false,
                      {"/additionalProperties SchemaPropertiesListPatternsBacktracking"}},
        SelectionCase{
            R"({"additionalProperties": {}, "patternProperties": {}, "properties": )" + kP15 + "}",
            false,
            {"/additionalProperties SchemaPropertiesMapPatternsBacktracking"}}),
    ReadableName{});

// ---- verdicts, the same from every operation, for both engines and both lookups

class AdditionalPropertiesVerdicts
    : public ::testing::TestWithParam<std::tuple<VerdictCase, bool>> {};

// Runs every VerdictCase twice, with the automaton and with the backtracking engine, because of
// the Combine with Bool below.
TEST_P(AdditionalPropertiesVerdicts, AgreeAcrossOperations) {
  const auto& [c, automaton] = GetParam();
  expect_same_verdict(c, with_engine(automaton));
}

// The declared names a0..a14 (the map lookup) plus "x".
const std::string kMapWithX = R"({"x": {"type": "string"}, )" + kP15.substr(1);

// kMapWithX drops the opening brace of kP15 and puts "x" in front, giving 16 declared members, so
// those cases take the map lookup. The cases show several things: non-objects such as "[1]" pass;
// names are matched case-sensitively, since "A3" is additional; the pattern "b" is unanchored and
// matches "abc"; and the JSON escape "^\\S*$" reaches the engine as ^\S*$, which rejects "a b".
INSTANTIATE_TEST_SUITE_P(
    Forms, AdditionalPropertiesVerdicts,
    ::testing::Combine(
        ::testing::Values(
            VerdictCase{R"({"additionalProperties": false})", "{}", true},
            VerdictCase{R"({"additionalProperties": false})", R"({"a": 1})", false},
            VerdictCase{R"({"additionalProperties": false})", "[1]", true},
            VerdictCase{R"({"additionalProperties": {"type": "string"}})", R"({"a": "x"})", true},
            VerdictCase{R"({"additionalProperties": {"type": "string"}})", R"({"a": 1})", false},
            VerdictCase{
                R"({"additionalProperties": false, "properties": {"a": {"type": "string"}}})",
                R"({"a": "x"})", true},
            VerdictCase{
                R"({"additionalProperties": false, "properties": {"a": {"type": "string"}}})",
                R"({"a": 1})", false},
            VerdictCase{R"({"additionalProperties": false, "properties": {"a": {}}})",
                        R"({"a": 1, "b": 2})", false},
            VerdictCase{R"({"additionalProperties": false, "properties": )" + kMapWithX + "}",
                        R"({"a3": 1, "x": "s"})", true},
            VerdictCase{R"({"additionalProperties": false, "properties": )" + kMapWithX + "}",
                        R"({"a3": 1, "x": 2})", false},
            VerdictCase{R"({"additionalProperties": false, "properties": )" + kMapWithX + "}",
                        R"({"a3": 1, "A3": 2})", false},
            // The fused required name counts only as a declared member.
            VerdictCase{
                R"({"additionalProperties": false, "properties": {"a": {}}, "required": ["a"]})",
                "{}", false},
            VerdictCase{
                R"({"additionalProperties": false, "properties": {"a": {}}, "required": ["a"]})",
                R"({"a": 1})", true},
            VerdictCase{
                R"({"additionalProperties": false, "properties": {"b": {}}, "required": ["a"]})",
                R"({"a": 1})", false},
            VerdictCase{R"({"additionalProperties": false, "properties": )" + kP15 +
                            R"(, "required": ["a1"]})",
                        R"({"a2": 1})", false},
            VerdictCase{
                R"({"additionalProperties": false, "patternProperties": {"^x": {"type": "integer"}}})",
                R"({"xa": 1, "xb": 2})", true},
            VerdictCase{
                R"({"additionalProperties": false, "patternProperties": {"^x": {"type": "integer"}}})",
                R"({"xa": "s"})", false},
            VerdictCase{R"({"additionalProperties": false, "patternProperties": {"b": {}}})",
                        R"({"abc": 1, "c": 2})", false},
            VerdictCase{
                R"({"additionalProperties": {"type": "boolean"}, "patternProperties": {"[0-9]$": {}}})",
                R"({"a1": 1, "z": true})", true},
            VerdictCase{
                R"({"additionalProperties": {"type": "boolean"}, "patternProperties": {"[0-9]$": {}}})",
                R"({"a1": 1, "z": 0})", false},
            // A declared member is never additional, and its patterns apply too.
            VerdictCase{R"({"additionalProperties": false, "properties": {"xa": {}}, )"
                        R"("patternProperties": {"^x": {"type": "integer"}}})",
                        R"({"xa": "s"})", false},
            VerdictCase{R"({"additionalProperties": false, "properties": {"a": {}}, )"
                        R"("patternProperties": {"^x": {}}})",
                        R"({"a": "s", "xy": 1})", true},
            VerdictCase{R"({"additionalProperties": {"type": "boolean"}, "properties": {"a": {}}, )"
                        R"("patternProperties": {"^x": {}}})",
                        R"({"a": "s", "xy": 1, "z": 1})", false},
            VerdictCase{R"({"additionalProperties": {"type": "boolean"}, "properties": )" +
                            kMapWithX + R"(, "patternProperties": {"^a1": {"type": "integer"}}})",
                        R"({"a1": "s"})", false},
            // Literal classes: prefix, exact, alternatives, no white space.
            VerdictCase{R"({"additionalProperties": false, "patternProperties": {"^abc$": {}}})",
                        R"({"abc": 1})", true},
            VerdictCase{R"({"additionalProperties": false, "patternProperties": {"^abc$": {}}})",
                        R"({"abcd": 1})", false},
            VerdictCase{R"({"additionalProperties": false, "patternProperties": {"^(a|b)$": {}}})",
                        R"({"a": 1, "b": 1})", true},
            VerdictCase{R"({"additionalProperties": false, "patternProperties": {"^\\S*$": {}}})",
                        R"({"": 1, "a b": 1})", false}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<VerdictCase, bool>>& info) {
      // The engine suffix tells the two runs of each VerdictCase apart, and the index is passed to
      // case_name along with the text.
      return testing::case_name(::testing::PrintToString(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? " automaton" : " backtracking"),
                                info.index);
    });

// ---- trace events

class AdditionalPropertiesTraces : public ::testing::TestWithParam<TraceCase> {};

// Runs with the backtracking engine and with `checked` false. Each expected line is an instance
// location, a schema location and a number, where an empty location leaves a leading space and the
// final line has both locations empty. Root events come out as "/properties",
// "/patternProperties", "/additionalProperties", then "/required", even when
// "additionalProperties" is written first in the schema.
TEST_P(AdditionalPropertiesTraces, ReportEveryKeywordReached) {
  expect_trace(GetParam(), with_engine(false, false));
}

// In these cases the schema form reports each additional member under
// "/additionalProperties/type", while the false form with both siblings reports no per-member
// event for "z". With required fused into the false form, a separate " /required" event still
// follows. A member checked against a false subschema is listed twice, as "/b /properties/b 1"
// shows.
INSTANTIATE_TEST_SUITE_P(
    Forms, AdditionalPropertiesTraces,
    ::testing::Values(
        TraceCase{R"({"additionalProperties": false})", "5", {" /additionalProperties 2", "  0"}},
        TraceCase{R"({"additionalProperties": false, "properties": {"a": {}}, "required": ["a"]})",
                  "[]",
                  {" /additionalProperties 2", "  0"}},
        TraceCase{R"({"additionalProperties": false})", "{}", {" /additionalProperties 0", "  0"}},
        TraceCase{R"({"additionalProperties": false})",
                  R"({"a": {"b": 1}})",
                  {" /additionalProperties 1", "  1"}},
        TraceCase{R"({"additionalProperties": {}})", "{}", {" /additionalProperties 2", "  0"}},
        TraceCase{R"({"additionalProperties": {"type": "string"}})",
                  R"({"a": 1, "b": "x"})",
                  {"/a /additionalProperties/type 1", "/b /additionalProperties/type 0",
                   " /additionalProperties 1", "  1"}},
        TraceCase{R"({"additionalProperties": {}, "properties": {"a": {}}})",
                  "{}",
                  {" /properties 2", " /additionalProperties 2", "  0"}},
        TraceCase{R"({"additionalProperties": false, "properties": {"a": {}}})",
                  "{}",
                  {" /properties 2", " /additionalProperties 0", "  0"}},
        TraceCase{R"({"additionalProperties": false, "properties": {"a": true, "b": false}})",
                  R"({"a": 1, "b": 2, "c": 3})",
                  {"/a /properties/a 0", "/b /properties/b 1", "/b /properties/b 1",
                   " /properties 1", " /additionalProperties 1", "  1"}},
        TraceCase{R"({"additionalProperties": false, "properties": {"a": {}}, "required": ["a"]})",
                  "{}",
                  {" /properties 2", " /additionalProperties 0", " /required 1", "  1"}},
        TraceCase{R"({"additionalProperties": false, "properties": {"b": {}}, "required": ["a"]})",
                  R"({"a": 1})",
                  {" /properties 2", " /additionalProperties 1", " /required 1", "  1"}},
        // The example of the schema form with both siblings.
        TraceCase{
            R"({"properties": {"a": {"type": "string"}}, )"
            R"("patternProperties": {"^x": {"type": "integer"}}, )"
            R"("additionalProperties": {"type": "boolean"}})",
            R"({"a": "s", "xb": 1, "z": 0})",
            {"/a /properties/a/type 0", "/a /properties/a 0", "/xb /patternProperties/^x/type 0",
             "/xb /patternProperties/^x 0", "/z /additionalProperties/type 1", " /properties 0",
             " /patternProperties 0", " /additionalProperties 1", "  1"}},
        TraceCase{R"({"properties": {"a": {"type": "string"}}, )"
                  R"("patternProperties": {"^x": {"type": "integer"}}, )"
                  R"("additionalProperties": false})",
                  R"({"a": "s", "xb": 1, "z": 0})",
                  {"/a /properties/a/type 0", "/a /properties/a 0",
                   "/xb /patternProperties/^x/type 0", "/xb /patternProperties/^x 0",
                   " /properties 0", " /patternProperties 0", " /additionalProperties 1", "  1"}},
        // A declared name matching a pattern: both apply, in that order.
        TraceCase{
            R"({"properties": {"xa": {}}, "patternProperties": {"^x": true, "a$": true}, )"
            R"("additionalProperties": false})",
            R"({"xa": 1})",
            {"/xa /properties/xa 0", "/xa /patternProperties/^x 0", "/xa /patternProperties/a$ 0",
             " /properties 0", " /patternProperties 0", " /additionalProperties 0", "  0"}},
        TraceCase{R"({"patternProperties": {}, "additionalProperties": false})",
                  "{}",
                  {" /patternProperties 2", " /additionalProperties 0", "  0"}},
        TraceCase{R"({"patternProperties": {"^x": {}}, "additionalProperties": {}})",
                  "{}",
                  {" /patternProperties 2", " /additionalProperties 2", "  0"}},
        TraceCase{R"({"patternProperties": {"^x": false}, "additionalProperties": {}})",
                  R"({"xa": 1})",
                  {"/xa /patternProperties/^x 1", "/xa /patternProperties/^x 1",
                   " /patternProperties 1", " /additionalProperties 2", "  1"}}),
    ReadableName{});

// ---- errors

struct ErrorsCase {
  // Schema JSON text, compiled without extra options.
  std::string schema;
  // Instance JSON text.
  std::string instance;
  // "<instance location> <schema location> <keyword>" per error of iter_errors.
  std::vector<std::string> errors;
  // validate() does not always return the first error of errors(): in the patternProperties case
  // it returns the additionalProperties error, while errors() lists the "/c" type error first.
  std::string first;  // the same for validate
};

void PrintTo(const ErrorsCase& c, std::ostream* os) {
  *os << c.schema << " against " << c.instance;
}

// Joins the instance location, the schema location and the keyword with spaces. A root-level error
// therefore starts with a space, as in " /additionalProperties falseSchema".
std::string describe(const ValidationError& error) {
  return fmt::format("{} {} {}", error.instance_location, error.schema_location, error.keyword());
}

class AdditionalPropertiesErrors : public ::testing::TestWithParam<ErrorsCase> {};

// Collects every error in the order errors() yields it, then requires validate() to return a
// non-null error matching `first`.
TEST_P(AdditionalPropertiesErrors, SitWhereTheyAreRaised) {
  const ErrorsCase& c = GetParam();
  CompiledSchema compiled(c.schema);
  json::Value instance = parse(c.instance);
  std::vector<std::string> found;
  for (const BoxedValidationError& error : compiled.validator().errors(instance)) {
    found.push_back(describe(*error));
  }
  EXPECT_EQ(found, c.errors);
  BoxedValidationError first = compiled.validator().validate(instance);
  // The ASSERT stops the test before `first` is dereferenced when validate() finds nothing.
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(describe(*first), c.first);
}

// The plain false form reports keyword "falseSchema", while the forms with siblings report
// "additionalProperties". Each of these is raised once at the object, not once per extra member.
// In the fused required case, the "required" error comes after the additionalProperties one.
INSTANTIATE_TEST_SUITE_P(
    Forms, AdditionalPropertiesErrors,
    ::testing::Values(
        ErrorsCase{R"({"additionalProperties": false})",
                   R"({"b": 1, "a": "x"})",
                   {" /additionalProperties falseSchema"},
                   " /additionalProperties falseSchema"},
        ErrorsCase{R"({"additionalProperties": false, "properties": {"a": {}}})",
                   R"({"a": 1, "b": 2, "c": 3})",
                   {" /additionalProperties additionalProperties"},
                   " /additionalProperties additionalProperties"},
        ErrorsCase{R"({"additionalProperties": false, "properties": {"a": {}}, "required": ["c"]})",
                   R"({"b": 2})",
                   {" /additionalProperties additionalProperties", " /required required"},
                   " /additionalProperties additionalProperties"},
        ErrorsCase{
            R"({"additionalProperties": false, "patternProperties": {"c": {"type": "string"}}})",
            R"({"b": 1, "c": 2, "d": 3})",
            {"/c /patternProperties/c/type type", " /additionalProperties additionalProperties"},
            " /additionalProperties additionalProperties"},
        ErrorsCase{
            R"({"additionalProperties": {"type": "string"}, "properties": {"a": {"minimum": 5}}})",
            R"({"a": 1, "b": 2})",
            {"/a /properties/a/minimum minimum", "/b /additionalProperties/type type"},
            "/a /properties/a/minimum minimum"}),
    ReadableName{});

// The instance text has "b" first, yet the error's instance is "x", the value of "a", which comes
// first in name order.
TEST(AdditionalPropertiesFalse, NamesTheFirstMemberAsInstance) {
  CompiledSchema compiled(R"({"additionalProperties": false})");
  // The error borrows the instance, so it has to outlive the error.
  json::Value instance = parse(R"({"b": 1, "a": "x"})");
  // The error refers into `instance`, so both stay in this scope until the comparison below.
  BoxedValidationError error = compiled.validator().validate(instance);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(json::to_json(error->instance.get()), R"("x")");
}

// The same object gives two messages: validate() names only 'b', while the first error of errors()
// names both 'b' and 'c'.
TEST(AdditionalPropertiesFalse, ValidateNamesOneMemberAndErrorsAll) {
  CompiledSchema compiled(R"({"additionalProperties": false, "properties": {"a": {}}})");
  json::Value instance = parse(R"({"a": 1, "b": 2, "c": 3})");
  EXPECT_EQ(compiled.validator().validate(instance)->message(),
            "Additional properties are not allowed ('b' was unexpected)");
  EXPECT_EQ(compiled.validator().errors(instance).front()->message(),
            "Additional properties are not allowed ('b', 'c' were unexpected)");
}

// ---- schema errors

class AdditionalPropertiesSchemaErrors : public ::testing::TestWithParam<SchemaErrorCase> {};

// Runs with the backtracking engine and `checked` false, so each expected keyword and location
// comes from the build of the keywords themselves.
TEST_P(AdditionalPropertiesSchemaErrors, EndTheBuild) {
  expect_schema_error(GetParam(), with_engine(false, false));
}

// A wrong type for "additionalProperties" is reported at "/additionalProperties", whatever its
// siblings are. A bad "patternProperties" value or pattern is reported at "/patternProperties", as
// "type" or "format". An error inside the subschema keeps its nested location
// "/additionalProperties/minimum".
INSTANTIATE_TEST_SUITE_P(
    Values, AdditionalPropertiesSchemaErrors,
    ::testing::Values(
        SchemaErrorCase{R"({"additionalProperties": 5})", "type", "/additionalProperties"},
        SchemaErrorCase{R"({"additionalProperties": null, "properties": {}})", "type",
                        "/additionalProperties"},
        SchemaErrorCase{R"({"additionalProperties": [], "patternProperties": {}})", "type",
                        "/additionalProperties"},
        SchemaErrorCase{R"({"additionalProperties": true, "patternProperties": []})", "type",
                        "/patternProperties"},
        SchemaErrorCase{R"({"additionalProperties": true, "patternProperties": {"[": {}}})",
                        "format", "/patternProperties"},
        SchemaErrorCase{R"({"additionalProperties": false, "properties": []})", "", ""},
        SchemaErrorCase{R"({"additionalProperties": {}, "properties": 1})", "", ""},
        SchemaErrorCase{
            R"({"additionalProperties": false, "properties": [], "patternProperties": {}})", "",
            "/properties"},
        SchemaErrorCase{R"({"additionalProperties": {"minimum": "x"}, "properties": {"a": {}}})",
                        "type", "/additionalProperties/minimum"}),
    ReadableName{});

// ---- annotations

struct AnnotationCase {
  // Schema JSON text, compiled without extra options.
  std::string schema;
  // Instance JSON text, parsed for evaluate().
  std::string instance;
  // Compared in full, so an empty list asserts that no annotation is gathered at all.
  std::vector<std::string> annotations;  // every "<schema location> <annotations>"
};

void PrintTo(const AnnotationCase& c, std::ostream* os) {
  *os << c.schema << " against " << c.instance;
}

class AdditionalPropertiesAnnotations : public ::testing::TestWithParam<AnnotationCase> {};

// Evaluates the parsed instance and gathers its annotations into `found`, which is compared with
// the expected list as a whole.
TEST_P(AdditionalPropertiesAnnotations, FollowTheForm) {
  const AnnotationCase& c = GetParam();
  CompiledSchema compiled(c.schema);
  std::vector<std::string> found;
  gather_annotations(compiled.validator().evaluate(parse(c.instance)), found);
  EXPECT_EQ(found, c.annotations);
}

// The schema form annotates "[]" for an empty object and lists additional names in name order, so
// {"b": 1, "a": 2} gives ["a","b"]. A name matched by two patterns appears twice under
// "/patternProperties". When every member is declared, and in the false form, no annotation is
// expected.
INSTANTIATE_TEST_SUITE_P(
    Forms, AdditionalPropertiesAnnotations,
    ::testing::Values(
        AnnotationCase{R"({"additionalProperties": {}})", "{}", {"/additionalProperties []"}},
        AnnotationCase{R"({"additionalProperties": {}})",
                       R"({"b": 1, "a": 2})",
                       {R"(/additionalProperties ["a","b"])"}},
        AnnotationCase{
            R"({"additionalProperties": {}, "properties": {"a": {}}})", R"({"a": 1})", {}},
        AnnotationCase{R"({"additionalProperties": {}, "properties": {"a": {}}})",
                       R"({"a": 1, "b": 2})",
                       {R"(/additionalProperties ["b"])"}},
        AnnotationCase{R"({"additionalProperties": {}, "patternProperties": {"^x": {}}})",
                       R"({"xa": 1})",
                       {R"(/patternProperties ["xa"])"}},
        AnnotationCase{R"({"additionalProperties": {}, "patternProperties": {"^x": {}, "a$": {}}})",
                       R"({"xa": 1, "b": 2})",
                       {R"(/additionalProperties ["b"])", R"(/patternProperties ["xa","xa"])"}},
        AnnotationCase{R"({"additionalProperties": {}, "properties": {}, "patternProperties": {}})",
                       "{}",
                       {"/additionalProperties []"}},
        AnnotationCase{
            R"({"additionalProperties": false, "properties": {"a": {}}})", R"({"a": 1})", {}}),
    ReadableName{});

// ---- a name the regex engine gives up on

TEST(AdditionalPropertiesEngineErrors, MakeTheObjectInvalidOnce) {
  // A backtrack limit of 50 is small enough that the nested quantifiers in "^(a+)+b", run against
  // the long run of a's followed by "c", exceed it in the backtracking engine.
  ValidationOptions options;
  options.set_pattern_options(PatternOptions{
      PatternOptions::Backtracking{.backtrack_limit = 50, .size_limit = {}, .dfa_size_limit = {}}});
  // The name is used both as an instance member and, in the second schema, as a declared property,
  // so that "additionalProperties": false itself finds nothing to reject.
  const std::string name = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaacb";
  // The first element is an explicit std::string, so the braced list deduces as
  // std::initializer_list<std::string>, matching the std::string built by operator+ in the second
  // element.
  for (
      std::string schema :
      {std::string(
           R"({"patternProperties": {"^(a+)+b": {}, "^(a|a)+b": {}}, "additionalProperties": {}})"),
       R"({"patternProperties": {"^(a+)+b": {}}, "properties": {")" + name +
           R"(": {}}, "additionalProperties": false})"}) {
    // Both schemas are compiled with the limited backtracking options, and each is checked through
    // is_valid, errors, validate, evaluate and trace.
    CompiledSchema compiled(schema, referencing::Draft::Draft202012, options);
    // The doubled braces print literal braces, giving {"<name>": 1}.
    json::Value instance = parse(fmt::format(R"({{"{}": 1}})", name));
    const Validator& validator = compiled.validator();
    EXPECT_FALSE(validator.is_valid(instance)) << schema;
    std::vector<BoxedValidationError> errors = validator.errors(instance);
    // Exactly one error is expected even in the first schema, where two patterns are run on the
    // same name.
    ASSERT_EQ(errors.size(), 1u) << schema;
    // The engine failure is attributed to the "/patternProperties" keyword and to the member
    // itself, not to "additionalProperties".
    EXPECT_EQ(errors[0]->schema_location, "/patternProperties");
    EXPECT_EQ(errors[0]->instance_location, "/" + name);
    EXPECT_NE(validator.validate(instance), nullptr);
    EXPECT_FALSE(validator.evaluate(instance).valid);
    // `valid` starts true, so the EXPECT_FALSE below shows that trace() wrote the result through
    // the pointer.
    bool valid = true;
    std::vector<std::string> events = compiled.trace(instance, &valid);
    EXPECT_FALSE(valid);
    EXPECT_NE(std::ranges::find(events, " /patternProperties 1"), events.end()) << schema;
    // An object without members runs no pattern, and the same validator still accepts it.
    EXPECT_TRUE(validator.is_valid(parse("{}"))) << schema;
  }
}

}  // namespace
}  // namespace palomint::jsonschema
