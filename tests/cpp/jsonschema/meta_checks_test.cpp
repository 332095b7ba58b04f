/*
 * Tests each draft's meta-schema check in three modes: a boolean is_valid, a first-error check,
 * and an iter_errors pass that collects every error into a MetaErrorList. The modes must agree.
 * Errors are rendered as "schema_location@instance_location", with anyOf branch lists nested in
 * braces, so tables of schema text and expected strings pin exact paths and order. Further tests
 * run each 2019-09 and 2020-12 vocabulary check on its own and require the per-thread scope stacks
 * to be empty after every check, even one that throws. Others cover the regex verdict ring, error
 * kinds and messages, and deep, large, cyclic and shared inputs.
 */
#include "jsonschema/meta/checks.h"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "json/numbers.h"
#include "support/json_text.h"

namespace palomint::jsonschema {
namespace {

using referencing::Draft;
using testing::parse;
using Kind = ValidationErrorKind;

// Declared ahead because render and render_list call each other for nested anyOf contexts.
std::string render(const ValidationError& error);

// Joins rendered errors with ", "; an empty list renders as the empty string.
std::string render_list(const MetaErrorList& errors) {
  std::string out;
  for (const BoxedValidationError& error : errors) {
    if (!out.empty()) out += ", ";
    out += render(*error);
  }
  return out;
}

// "path@location", an `anyOf` followed by its branch lists: "{first | second}".
std::string render(const ValidationError& error) {
  std::string out = std::string(error.schema_location.as_str()) + "@" +
                    std::string(error.instance_location.as_str());
  if (const auto* any_of = error.kind.get_if<Kind::AnyOf>()) {
    out += "{";
    for (std::size_t i = 0; i < any_of->context.size(); ++i) {
      if (i > 0) out += " | ";
      out += render_list(any_of->context[i]);
    }
    out += "}";
  }
  return out;
}

// The three modes' results for one schema.
struct Modes {
  bool is_valid;
  BoxedValidationError first;
  MetaErrorList all;
};

// Each draft's root check in the three modes, the first-error one through the entry.
struct RootChecks {
  // The is_valid and all entries are the root-level checks, while first is the draft's
  // check_meta_schema entry point.
  bool (*is_valid)(const json::Value&);
  BoxedValidationError (*first)(const json::Value&);
  void (*all)(const json::Value&, const LazyLocation&, MetaErrorList&);
};

// Draft7 and any draft not named, Draft::Unknown included, fall to the draft 7 functions.
RootChecks root_checks(Draft draft) {
  switch (draft) {
    case Draft::Draft4:
      return {meta_draft4_root_is_valid, check_meta_schema_draft4, meta_draft4_root_iter_errors};
    case Draft::Draft6:
      return {meta_draft6_root_is_valid, check_meta_schema_draft6, meta_draft6_root_iter_errors};
    case Draft::Draft201909:
      return {meta_draft201909_root_is_valid, check_meta_schema_draft201909,
              meta_draft201909_root_iter_errors};
    case Draft::Draft202012:
      return {meta_draft202012_root_is_valid, check_meta_schema_draft202012,
              meta_draft202012_root_iter_errors};
    default:
      return {meta_draft7_root_is_valid, check_meta_schema_draft7, meta_draft7_root_iter_errors};
  }
}

// All three modes run on the same value; errors are appended under an empty root LazyLocation.
Modes run(Draft draft, const json::Value& schema) {
  const RootChecks checks = root_checks(draft);
  Modes modes;
  modes.is_valid = checks.is_valid(schema);
  modes.first = checks.first(schema);
  checks.all(schema, LazyLocation(), modes.all);
  return modes;
}

// Used only to print a case's draft when it fails.
std::string draft_name(Draft draft) {
  switch (draft) {
    case Draft::Draft4:
      return "draft4";
    case Draft::Draft6:
      return "draft6";
    case Draft::Draft201909:
      return "draft2019-09";
    case Draft::Draft202012:
      return "draft2020-12";
    default:
      return "draft7";
  }
}

// The first error of a check, rendered; empty when the schema passes.
struct FirstCase {
  Draft draft;
  std::string_view schema;
  std::string_view first;
};

// Prints draft and schema text to identify a failing case.
void PrintTo(const FirstCase& c, std::ostream* os) {
  *os << draft_name(c.draft) << " " << c.schema;
}

class FirstErrorCases : public ::testing::TestWithParam<FirstCase> {};

// The three modes agree: no error exactly when the boolean mode passes, and the first
// collected error is the first-error mode's.
TEST_P(FirstErrorCases, AllModesAgree) {
  const FirstCase& c = GetParam();
  const json::Value schema = parse(c.schema);
  const Modes modes = run(c.draft, schema);
  // A null first error renders as "", so an empty expectation means the schema passes.
  EXPECT_EQ(modes.first ? render(*modes.first) : "", c.first);
  EXPECT_EQ(modes.is_valid, c.first.empty());
  // ASSERT stops the test before front() could be called on an empty list.
  ASSERT_EQ(modes.all.empty(), c.first.empty());
  if (!modes.all.empty()) {
    EXPECT_EQ(render(*modes.all.front()), c.first);
  }
}

// Short draft aliases keep the table rows narrow.
constexpr Draft k4 = Draft::Draft4;
constexpr Draft k6 = Draft::Draft6;
constexpr Draft k7 = Draft::Draft7;

// Draft 4 takes no boolean schemas, so true fails "/type" at the root. exclusiveMaximum without
// maximum fails through "/dependencies" whatever its value. positiveInteger rejects 1.0 by type
// but accepts 1e3 and -0, and required needs at least one name. A "(" key in patternProperties
// passes here. The properties case reports "a" before "b", showing that members are visited in
// name order, not document order.
INSTANTIATE_TEST_SUITE_P(
    Draft4, FirstErrorCases,
    ::testing::Values(
        FirstCase{k4, "5", "/type@"}, FirstCase{k4, R"("x")", "/type@"},
        FirstCase{k4, "[]", "/type@"}, FirstCase{k4, "null", "/type@"},
        FirstCase{k4, "true", "/type@"}, FirstCase{k4, "{}", ""},
        FirstCase{k4, R"({"exclusiveMaximum": false})", "/dependencies/exclusiveMaximum@"},
        FirstCase{k4, R"({"exclusiveMinimum": true, "minimum": 0})", ""},
        FirstCase{k4, R"({"exclusiveMinimum": true, "type": 5})",
                  "/dependencies/exclusiveMinimum@"},
        FirstCase{k4, R"({"type": "foo", "maxLength": -1})",
                  "/definitions/positiveInteger/minimum@/maxLength"},
        FirstCase{k4, R"({"maxLength": 1.0})", "/definitions/positiveInteger/type@/maxLength"},
        FirstCase{k4, R"({"maxLength": 1e3, "minItems": 0, "minLength": -0})", ""},
        FirstCase{k4, R"({"multipleOf": 0})",
                  "/properties/multipleOf/exclusiveMinimum@/multipleOf"},
        FirstCase{k4, R"({"multipleOf": 0.5})", ""},
        FirstCase{k4, R"({"required": []})", "/definitions/stringArray/minItems@/required"},
        FirstCase{k4, R"({"required": ["a", "a"]})",
                  "/definitions/stringArray/uniqueItems@/required"},
        FirstCase{k4, R"({"required": ["a", 1]})",
                  "/definitions/stringArray/items/type@/required/1"},
        FirstCase{k4, R"({"enum": [], "default": {"x": 1}})", ""},
        FirstCase{k4, R"({"enum": [1, 1]})", ""},
        FirstCase{k4, R"({"enum": {}})", "/properties/enum/type@/enum"},
        FirstCase{k4, R"({"type": "any"})",
                  "/properties/type/anyOf@/type{/definitions/simpleTypes/enum@/type | "
                  "/properties/type/anyOf/1/type@/type}"},
        FirstCase{k4, R"({"type": ["string", "foo"]})",
                  "/properties/type/anyOf@/type{/definitions/simpleTypes/enum@/type | "
                  "/definitions/simpleTypes/enum@/type/1}"},
        // Swagger 2.0 "file" is no draft 4 type: the model sets it aside before the check.
        FirstCase{k4, R"({"type": "file"})",
                  "/properties/type/anyOf@/type{/definitions/simpleTypes/enum@/type | "
                  "/properties/type/anyOf/1/type@/type}"},
        FirstCase{k4, R"({"items": []})",
                  "/properties/items/anyOf@/items{/type@/items | "
                  "/definitions/schemaArray/minItems@/items}"},
        FirstCase{k4, R"({"allOf": []})", "/definitions/schemaArray/minItems@/allOf"},
        FirstCase{k4, R"({"dependencies": {"a": []}})",
                  "/properties/dependencies/additionalProperties/anyOf@/dependencies/a{"
                  "/type@/dependencies/a | /definitions/stringArray/minItems@/dependencies/a}"},
        FirstCase{k4, R"({"dependencies": {"a": ["b"], "b": {}}})", ""},
        FirstCase{k4, R"({"pattern": "("})", "/properties/pattern/format@/pattern"},
        FirstCase{k4, R"({"properties": {"b": {"maxLength": -1}, "a": {"minLength": -2}}})",
                  "/definitions/positiveInteger/minimum@/properties/a/minLength"},
        FirstCase{k4, R"({"$ref": 5, "nullable": "x", "default": 1})", ""},
        FirstCase{k4, R"({"additionalItems": 5})",
                  "/properties/additionalItems/anyOf@/additionalItems{"
                  "/properties/additionalItems/anyOf/0/type@/additionalItems | "
                  "/type@/additionalItems}"},
        FirstCase{k4, R"({"additionalProperties": false, "additionalItems": {}})", ""},
        FirstCase{k4, R"({"definitions": {"a": true}})", "/type@/definitions/a"},
        FirstCase{k4, R"({"patternProperties": {"(": {}}})", ""},
        FirstCase{k4, R"({"not": {"minimum": "x"}})", "/properties/minimum/type@/not/minimum"},
        FirstCase{k4, R"({"id": 5})", "/properties/id/type@/id"},
        FirstCase{k4, R"({"$schema": 5})", "/properties/$schema/type@/$schema"},
        FirstCase{k4, R"({"uniqueItems": 1})", "/properties/uniqueItems/type@/uniqueItems"}));

// Draft 6 accepts booleans as schemas and integers with a zero fraction, such as 1.0. Keyword
// names are compared by byte: "maxLength" comes before "maximum", and "additionalItems" before
// "properties", which fixes the first error. A "(" key in patternProperties now fails the
// propertyNames format. A $ref with a space or a non-ASCII letter fails the format check, unknown
// format names pass, and if, readOnly and id are ignored.
INSTANTIATE_TEST_SUITE_P(
    Draft6, FirstErrorCases,
    ::testing::Values(
        FirstCase{k6, "true", ""}, FirstCase{k6, "false", ""}, FirstCase{k6, "{}", ""},
        FirstCase{k6, "5", "/type@"}, FirstCase{k6, "null", "/type@"},
        FirstCase{k6, R"("x")", "/type@"}, FirstCase{k6, "[]", "/type@"},
        FirstCase{k6, R"({"foo": 5, "bar": {"type": 7}})", ""},
        FirstCase{k6, R"({"minLength": -1})", "/definitions/nonNegativeInteger/minimum@/minLength"},
        FirstCase{k6, R"({"minLength": 1.0})", ""},
        FirstCase{k6, R"({"minLength": 1.5})", "/definitions/nonNegativeInteger/type@/minLength"},
        FirstCase{k6, R"({"maximum": "x", "maxLength": -1})",
                  "/definitions/nonNegativeInteger/minimum@/maxLength"},
        FirstCase{k6, R"({"additionalItems": 5, "properties": {"a": 5}})",
                  "/type@/additionalItems"},
        FirstCase{k6, R"({"required": ["a", "a", 1]})",
                  "/definitions/stringArray/uniqueItems@/required"},
        FirstCase{k6, R"({"required": ["a", 1]})",
                  "/definitions/stringArray/items/type@/required/1"},
        FirstCase{k6, R"({"allOf": []})", "/definitions/schemaArray/minItems@/allOf"},
        FirstCase{k6, R"({"allOf": [true, 5]})", "/type@/allOf/1"},
        FirstCase{k6, R"({"oneOf": {}})", "/definitions/schemaArray/type@/oneOf"},
        FirstCase{k6, R"({"type": "foo"})",
                  "/properties/type/anyOf@/type{/definitions/simpleTypes/enum@/type | "
                  "/properties/type/anyOf/1/type@/type}"},
        FirstCase{k6, R"({"type": []})",
                  "/properties/type/anyOf@/type{/definitions/simpleTypes/enum@/type | "
                  "/properties/type/anyOf/1/minItems@/type}"},
        FirstCase{k6, R"({"type": ["string", "string"]})",
                  "/properties/type/anyOf@/type{/definitions/simpleTypes/enum@/type | "
                  "/properties/type/anyOf/1/uniqueItems@/type}"},
        FirstCase{k6, R"({"type": ["string", "null"]})", ""},
        FirstCase{k6, R"({"items": []})",
                  "/properties/items/anyOf@/items{/type@/items | "
                  "/definitions/schemaArray/minItems@/items}"},
        FirstCase{k6, R"({"items": 5})",
                  "/properties/items/anyOf@/items{/type@/items | "
                  "/definitions/schemaArray/type@/items}"},
        FirstCase{k6, R"({"items": [{}], "additionalItems": true})", ""},
        FirstCase{k6, R"({"items": true})", ""},
        FirstCase{k6, R"({"dependencies": {"a": ["b", "b"]}})",
                  "/properties/dependencies/additionalProperties/anyOf@/dependencies/a{"
                  "/type@/dependencies/a | /definitions/stringArray/uniqueItems@/dependencies/a}"},
        FirstCase{k6, R"({"dependencies": {"a": [], "b": {"type": "string"}}})", ""},
        FirstCase{k6, R"({"patternProperties": {"(": 5}})",
                  "/properties/patternProperties/propertyNames/format@/patternProperties"},
        FirstCase{k6, R"({"patternProperties": {"^a": 5}})", "/type@/patternProperties/^a"},
        FirstCase{k6, R"({"patternProperties": {"a": 5, "b(": {}}})",
                  "/properties/patternProperties/propertyNames/format@/patternProperties"},
        FirstCase{k6, R"({"exclusiveMinimum": true})",
                  "/properties/exclusiveMinimum/type@/exclusiveMinimum"},
        FirstCase{k6, R"({"id": 5, "if": 5, "readOnly": "x"})", ""},
        FirstCase{k6, R"({"multipleOf": 0})",
                  "/properties/multipleOf/exclusiveMinimum@/multipleOf"},
        FirstCase{k6, R"({"multipleOf": -2})",
                  "/properties/multipleOf/exclusiveMinimum@/multipleOf"},
        FirstCase{k6, R"({"multipleOf": 0.5})", ""},
        FirstCase{k6, R"({"$schema": "coverage.json"})", "/properties/$schema/format@/$schema"},
        FirstCase{k6, R"({"$schema": "http://json-schema.org/draft-06/schema#"})", ""},
        FirstCase{k6, R"({"$ref": "#/definitions/a", "$id": "coverage.json"})", ""},
        FirstCase{k6, R"({"$ref": "a b"})", "/properties/$ref/format@/$ref"},
        FirstCase{k6, R"({"$ref": "caf\u00e9"})", "/properties/$ref/format@/$ref"},
        FirstCase{k6, R"({"$id": 5})", "/properties/$id/type@/$id"},
        FirstCase{k6, R"({"enum": [], "examples": [1, "a"], "const": null, "default": {"x": 1}})",
                  ""},
        FirstCase{k6, R"({"enum": 5})", "/properties/enum/type@/enum"},
        FirstCase{k6, R"({"properties": {"a": {"minimum": "x"}}})",
                  "/properties/minimum/type@/properties/a/minimum"},
        FirstCase{k6, R"({"not": {"items": []}})",
                  "/properties/items/anyOf@/not/items{/type@/not/items | "
                  "/definitions/schemaArray/minItems@/not/items}"},
        FirstCase{k6, R"({"definitions": {"x": 5}})", "/type@/definitions/x"},
        FirstCase{k6, R"({"definitions": {"a/b~": 5}})", "/type@/definitions/a~1b~0"},
        FirstCase{k6, R"({"$ref": "#", "minimum": "x"})", "/properties/minimum/type@/minimum"},
        FirstCase{k6, R"({"format": "no-such-format"})", ""},
        FirstCase{k6, R"({"format": 5})", "/properties/format/type@/format"},
        FirstCase{k6, R"({"contains": 5})", "/type@/contains"},
        FirstCase{k6, R"({"propertyNames": {"maxLength": "1"}})",
                  "/definitions/nonNegativeInteger/type@/propertyNames/maxLength"}));

// Draft 7 checks if, then and else as schemas and, unlike draft 4, accepts an empty required.
// "$ref" sorts before "type", so a bad $ref is the first error. A bad type inside items shows one
// anyOf nested inside the first branch of another.
INSTANTIATE_TEST_SUITE_P(
    Draft7, FirstErrorCases,
    ::testing::Values(
        FirstCase{k7, "true", ""}, FirstCase{k7, "{}", ""}, FirstCase{k7, "5", "/type@"},
        FirstCase{k7, R"({"properties": {"a": 5}})", "/type@/properties/a"},
        FirstCase{k7, R"({"properties": {"a/b": 5}})", "/type@/properties/a~1b"},
        FirstCase{k7, R"({"allOf": [{}, 3]})", "/type@/allOf/1"},
        FirstCase{k7, R"({"if": 5})", "/type@/if"}, FirstCase{k7, R"({"then": 5})", "/type@/then"},
        FirstCase{k7, R"({"else": 5})", "/type@/else"},
        FirstCase{k7, R"({"minLength": -1})", "/definitions/nonNegativeInteger/minimum@/minLength"},
        FirstCase{k7, R"({"minLength": 1.5})", "/definitions/nonNegativeInteger/type@/minLength"},
        FirstCase{k7, R"({"minLength": 2.0, "maxLength": 1e2})", ""},
        FirstCase{k7, R"({"multipleOf": 0})",
                  "/properties/multipleOf/exclusiveMinimum@/multipleOf"},
        FirstCase{k7, R"({"multipleOf": "2"})", "/properties/multipleOf/type@/multipleOf"},
        FirstCase{k7, R"({"maxLength": -1, "minimum": "x"})",
                  "/definitions/nonNegativeInteger/minimum@/maxLength"},
        FirstCase{k7, R"({"$ref": 5, "type": 5})", "/properties/$ref/type@/$ref"},
        FirstCase{k7, R"({"type": "integer"})", ""},
        FirstCase{k7, R"({"items": {"type": 5}})",
                  "/properties/items/anyOf@/items{/properties/type/anyOf@/items/type{"
                  "/definitions/simpleTypes/enum@/items/type | "
                  "/properties/type/anyOf/1/type@/items/type} | "
                  "/definitions/schemaArray/type@/items}"},
        FirstCase{k7, R"({"items": [true, {}]})", ""},
        FirstCase{k7, R"({"not": {"type": 5}})",
                  "/properties/type/anyOf@/not/type{/definitions/simpleTypes/enum@/not/type | "
                  "/properties/type/anyOf/1/type@/not/type}"},
        FirstCase{k7, R"({"oneOf": {}})", "/definitions/schemaArray/type@/oneOf"},
        FirstCase{k7, R"({"required": []})", ""},
        FirstCase{k7, R"({"required": ["a", 1, "a"]})",
                  "/definitions/stringArray/uniqueItems@/required"},
        FirstCase{k7, R"({"dependencies": {"a": [], "b": ["c"], "d": {}}})", ""},
        FirstCase{k7, R"({"dependencies": {"a": 5}})",
                  "/properties/dependencies/additionalProperties/anyOf@/dependencies/a{"
                  "/type@/dependencies/a | /definitions/stringArray/type@/dependencies/a}"},
        FirstCase{k7, R"({"dependencies": []})", "/properties/dependencies/type@/dependencies"},
        FirstCase{k7, R"({"$schema": "coverage.json"})", "/properties/$schema/format@/$schema"},
        FirstCase{k7, R"({"$id": "coverage.json", "$ref": "#"})", ""},
        FirstCase{k7, R"({"pattern": "(?=a)("})", "/properties/pattern/format@/pattern"},
        FirstCase{k7, R"({"patternProperties": {"a": 5, "b(": {}}})",
                  "/properties/patternProperties/propertyNames/format@/patternProperties"},
        FirstCase{k7, R"({"default": 5, "const": {}, "examples": [1], "enum": [], "nullable": 5})",
                  ""},
        FirstCase{k7, R"({"enum": 5})", "/properties/enum/type@/enum"},
        FirstCase{k7, R"({"$comment": 5})", "/properties/$comment/type@/$comment"},
        FirstCase{k7, R"({"contentEncoding": 5})",
                  "/properties/contentEncoding/type@/contentEncoding"},
        FirstCase{k7, R"({"contentMediaType": 5})",
                  "/properties/contentMediaType/type@/contentMediaType"},
        FirstCase{k7, R"({"readOnly": "x"})", "/properties/readOnly/type@/readOnly"},
        FirstCase{k7, R"({"writeOnly": 1})", "/properties/writeOnly/type@/writeOnly"}));

// Every violation, in order.
struct AllCase {
  Draft draft;
  std::string_view schema;
  std::string_view errors;
};

void PrintTo(const AllCase& c, std::ostream* os) {
  *os << draft_name(c.draft) << " " << c.schema;
}

class AllErrorsCases : public ::testing::TestWithParam<AllCase> {};

// The collected errors are rendered into one string, so a difference in order fails just as a
// missing error does.
TEST_P(AllErrorsCases, CollectsEveryViolationInOrder) {
  const AllCase& c = GetParam();
  const json::Value schema = parse(c.schema);
  const Modes modes = run(c.draft, schema);
  EXPECT_EQ(render_list(modes.all), c.errors);
}

// A negative fraction gives two errors, type then minimum. "a" in definitions is reported before
// "b", and minLength before title. In draft 4, both dependency errors come before the properties
// errors for the same two keywords. Draft 6 ignores if and readOnly, which draft 7 checks. Within
// draft 4 items, a failing element adds its own error to the first anyOf branch after the branch's
// type error.
INSTANTIATE_TEST_SUITE_P(
    AllDrafts, AllErrorsCases,
    ::testing::Values(
        AllCase{k7, "5", "/type@"}, AllCase{k7, R"({"nullable": 5, "foo": {"type": 7}})", ""},
        AllCase{k6, R"({"minLength": -1.5})",
                "/definitions/nonNegativeInteger/type@/minLength, "
                "/definitions/nonNegativeInteger/minimum@/minLength"},
        AllCase{k4, R"({"minLength": -1.5})",
                "/definitions/positiveInteger/type@/minLength, "
                "/definitions/positiveInteger/minimum@/minLength"},
        AllCase{k7, R"({"minLength": "3"})", "/definitions/nonNegativeInteger/type@/minLength"},
        AllCase{
            k7, R"({"title": 5, "minLength": -1})",
            "/definitions/nonNegativeInteger/minimum@/minLength, /properties/title/type@/title"},
        AllCase{k7, R"({"maxProperties": -1, "maximum": "x"})",
                "/definitions/nonNegativeInteger/minimum@/maxProperties, "
                "/properties/maximum/type@/maximum"},
        AllCase{k7, R"({"required": ["a", "a", 1]})",
                "/definitions/stringArray/uniqueItems@/required, "
                "/definitions/stringArray/items/type@/required/2"},
        AllCase{k4, R"({"required": ["a", "a", 1]})",
                "/definitions/stringArray/uniqueItems@/required, "
                "/definitions/stringArray/items/type@/required/2"},
        AllCase{k6, R"({"allOf": [5, true, {"type": 3}]})",
                "/type@/allOf/0, /properties/type/anyOf@/allOf/2/type{"
                "/definitions/simpleTypes/enum@/allOf/2/type | "
                "/properties/type/anyOf/1/type@/allOf/2/type}"},
        AllCase{k7, R"({"type": ["string", "foo", "string"]})",
                "/properties/type/anyOf@/type{/definitions/simpleTypes/enum@/type | "
                "/properties/type/anyOf/1/uniqueItems@/type, "
                "/definitions/simpleTypes/enum@/type/1}"},
        AllCase{k7, R"({"items": []})",
                "/properties/items/anyOf@/items{/type@/items | "
                "/definitions/schemaArray/minItems@/items}"},
        AllCase{k7, R"({"dependencies": {"a": ["b", "b"], "c": {"type": 5}, "d": true, "e": []}})",
                "/properties/dependencies/additionalProperties/anyOf@/dependencies/a{"
                "/type@/dependencies/a | /definitions/stringArray/uniqueItems@/dependencies/a}, "
                "/properties/dependencies/additionalProperties/anyOf@/dependencies/c{"
                "/properties/type/anyOf@/dependencies/c/type{"
                "/definitions/simpleTypes/enum@/dependencies/c/type | "
                "/properties/type/anyOf/1/type@/dependencies/c/type} | "
                "/definitions/stringArray/type@/dependencies/c}"},
        AllCase{k6, R"({"patternProperties": {"(": 5, "^a": {"minimum": "x"}}})",
                "/properties/patternProperties/propertyNames/format@/patternProperties, "
                "/type@/patternProperties/(, "
                "/properties/minimum/type@/patternProperties/^a/minimum"},
        AllCase{k7, R"({"definitions": {"b": 5, "a": 7}})",
                "/type@/definitions/a, /type@/definitions/b"},
        AllCase{k6, R"({"$id": 5, "$ref": "a b"})",
                "/properties/$id/type@/$id, /properties/$ref/format@/$ref"},
        AllCase{k7, R"({"multipleOf": "2"})", "/properties/multipleOf/type@/multipleOf"},
        AllCase{k7, R"({"$ref": "#", "minimum": "x"})", "/properties/minimum/type@/minimum"},
        AllCase{k7, R"({"if": 5, "readOnly": "x"})",
                "/type@/if, /properties/readOnly/type@/readOnly"},
        AllCase{k6, R"({"if": 5, "readOnly": "x"})", ""},
        AllCase{k4, R"({"exclusiveMaximum": 1, "exclusiveMinimum": 1})",
                "/dependencies/exclusiveMaximum@, /dependencies/exclusiveMinimum@, "
                "/properties/exclusiveMaximum/type@/exclusiveMaximum, "
                "/properties/exclusiveMinimum/type@/exclusiveMinimum"},
        AllCase{k4, R"({"items": [5, {}, {"type": "x"}]})",
                "/properties/items/anyOf@/items{/type@/items | /type@/items/0, "
                "/properties/type/anyOf@/items/2/type{/definitions/simpleTypes/enum@/items/2/type"
                " | /properties/type/anyOf/1/type@/items/2/type}}"}));

// The later drafts' aliases are declared here, ahead of the tables that use them.
constexpr Draft k2019 = Draft::Draft201909;
constexpr Draft k2020 = Draft::Draft202012;

// A positive "multipleOf" below the least double is still above 0, and a negative one above
// the greatest negative double still below it.
INSTANTIATE_TEST_SUITE_P(
    TinyMultipleOf, FirstErrorCases,
    ::testing::Values(FirstCase{k4, R"({"multipleOf": 1e-400})", ""},
                      FirstCase{k6, R"({"multipleOf": 1e-400})", ""},
                      FirstCase{k7, R"({"multipleOf": 1e-400})", ""},
                      FirstCase{k2019, R"({"multipleOf": 1e-400})", ""},
                      FirstCase{k2020, R"({"multipleOf": 1e-400})", ""},
                      FirstCase{k2020, R"({"multipleOf": 25e-1000001})", ""},
                      FirstCase{k2020, R"({"multipleOf": -1e-400})",
                                "/properties/multipleOf/exclusiveMinimum@/multipleOf"},
                      FirstCase{k2019, R"({"multipleOf": 0.0e-400})",
                                "/properties/multipleOf/exclusiveMinimum@/multipleOf"}));

// 2020-12 still checks the old definitions and dependencies, but after the vocabularies, so
// {"type": 5, "definitions": 1} reports type first. Names match exactly: "Definitions",
// "definitions " and "Items" are ignored. Non-URI $schema and $ref texts and unknown formats pass,
// but $id may hold "#" only at its end and anchors must not start with a digit or be empty. items
// must be a single schema, and minimum/maximum show name order again, maximum first.
INSTANTIATE_TEST_SUITE_P(
    Draft202012, FirstErrorCases,
    ::testing::Values(
        FirstCase{k2020, "true", ""}, FirstCase{k2020, "false", ""}, FirstCase{k2020, "{}", ""},
        FirstCase{k2020, "5", "/type@"}, FirstCase{k2020, "null", "/type@"},
        FirstCase{k2020, "[]", "/type@"},
        FirstCase{k2020, R"({"definitions": 5})", "/properties/definitions/type@/definitions"},
        FirstCase{k2020, R"({"definitions": {"a": {"type": 5}}})",
                  "/properties/type/anyOf@/definitions/a/type{"
                  "/$defs/simpleTypes/enum@/definitions/a/type | "
                  "/properties/type/anyOf/1/type@/definitions/a/type}"},
        FirstCase{k2020, R"({"dependencies": {"a": ["b"], "c": {}}})", ""},
        FirstCase{k2020, R"({"$recursiveAnchor": true})",
                  "/$defs/anchorString/type@/$recursiveAnchor"},
        FirstCase{k2020, R"({"$recursiveAnchor": "1a"})",
                  "/$defs/anchorString/pattern@/$recursiveAnchor"},
        FirstCase{k2020, R"({"$recursiveAnchor": "_a.b-c_"})", ""},
        FirstCase{k2020, R"({"$recursiveRef": 1})",
                  "/$defs/uriReferenceString/type@/$recursiveRef"},
        FirstCase{k2020, R"({"$recursiveRef": "#"})", ""},
        FirstCase{k2020, R"({"dependencies": 1, "definitions": 1})",
                  "/properties/definitions/type@/definitions"},
        FirstCase{k2020, R"({"Definitions": 1, "definitions ": 1})", ""},
        FirstCase{k2020, R"({"type": 5, "definitions": 1})",
                  "/properties/type/anyOf@/type{/$defs/simpleTypes/enum@/type | "
                  "/properties/type/anyOf/1/type@/type}"},
        // core
        FirstCase{k2020, R"({"$id": "a/b#", "$anchor": "_x-1.y", "$schema": "not a uri"})", ""},
        FirstCase{k2020, R"({"$id": "a#b"})", "/properties/$id/pattern@/$id"},
        FirstCase{k2020, R"({"$id": 5})", "/$defs/uriReferenceString/type@/$id"},
        FirstCase{k2020, R"({"$anchor": "1a"})", "/$defs/anchorString/pattern@/$anchor"},
        FirstCase{k2020, R"({"$anchor": ""})", "/$defs/anchorString/pattern@/$anchor"},
        FirstCase{k2020, R"({"$dynamicAnchor": 5})", "/$defs/anchorString/type@/$dynamicAnchor"},
        FirstCase{k2020, R"({"$ref": "no uri at all", "$dynamicRef": "#meta"})", ""},
        FirstCase{k2020, R"({"$ref": 1, "$anchor": 2})", "/$defs/anchorString/type@/$anchor"},
        FirstCase{k2020, R"({"$schema": 1})", "/$defs/uriString/type@/$schema"},
        FirstCase{k2020, R"({"$comment": 1})", "/properties/$comment/type@/$comment"},
        FirstCase{k2020, R"({"$vocabulary": []})", "/properties/$vocabulary/type@/$vocabulary"},
        FirstCase{k2020, R"({"$defs": []})", "/properties/$defs/type@/$defs"},
        FirstCase{k2020, R"({"$defs": {"a": {"type": 5}}})",
                  "/properties/type/anyOf@/$defs/a/type{/$defs/simpleTypes/enum@/$defs/a/type"
                  " | /properties/type/anyOf/1/type@/$defs/a/type}"},
        // applicator
        FirstCase{k2020, R"({"allOf": []})", "/$defs/schemaArray/minItems@/allOf"},
        FirstCase{k2020, R"({"oneOf": {}})", "/$defs/schemaArray/type@/oneOf"},
        FirstCase{k2020, R"({"prefixItems": 3})", "/$defs/schemaArray/type@/prefixItems"},
        FirstCase{k2020, R"({"anyOf": [true, {}, false]})", ""},
        FirstCase{k2020, R"({"properties": []})", "/properties/properties/type@/properties"},
        FirstCase{k2020, R"({"dependentSchemas": 1})",
                  "/properties/dependentSchemas/type@/dependentSchemas"},
        FirstCase{k2020, R"({"patternProperties": "x"})",
                  "/properties/patternProperties/type@/patternProperties"},
        FirstCase{k2020, R"({"patternProperties": {"(": {}}})", ""},
        FirstCase{k2020, R"({"properties": {"a": 1}})", "/type@/properties/a"},
        FirstCase{k2020, R"({"items": [true]})", "/type@/items"},
        FirstCase{k2020, R"({"prefixItems": [true, 5]})", "/type@/prefixItems/1"},
        FirstCase{k2020, R"({"not": 1, "additionalProperties": 2})", "/type@/additionalProperties"},
        FirstCase{k2020, R"({"Items": 5, "NOT": 5})", ""},
        // unevaluated
        FirstCase{k2020, R"({"unevaluatedItems": 1, "unevaluatedProperties": 2})",
                  "/type@/unevaluatedItems"},
        FirstCase{k2020, R"({"unevaluatedItems": {"type": 5}})",
                  "/properties/type/anyOf@/unevaluatedItems/type{"
                  "/$defs/simpleTypes/enum@/unevaluatedItems/type | "
                  "/properties/type/anyOf/1/type@/unevaluatedItems/type}"},
        // validation
        FirstCase{k2020, R"({"maxLength": 2.0, "minItems": 1e3, "minContains": 0})", ""},
        FirstCase{k2020, R"({"maxLength": 2.5})", "/$defs/nonNegativeInteger/type@/maxLength"},
        FirstCase{k2020, R"({"maxLength": -1})", "/$defs/nonNegativeInteger/minimum@/maxLength"},
        FirstCase{k2020, R"({"minLength": "3"})", "/$defs/nonNegativeInteger/type@/minLength"},
        FirstCase{k2020, R"({"minContains": -1.5})", "/$defs/nonNegativeInteger/type@/minContains"},
        FirstCase{k2020, R"({"multipleOf": -2})",
                  "/properties/multipleOf/exclusiveMinimum@/multipleOf"},
        FirstCase{k2020, R"({"multipleOf": "2"})", "/properties/multipleOf/type@/multipleOf"},
        FirstCase{k2020, R"({"required": [], "enum": [], "const": {}, "pattern": "("})", ""},
        FirstCase{k2020, R"({"required": ["a", 1]})", "/$defs/stringArray/items/type@/required/1"},
        FirstCase{k2020, R"({"required": [1, 1]})", "/$defs/stringArray/uniqueItems@/required"},
        FirstCase{k2020, R"({"required": "a"})", "/$defs/stringArray/type@/required"},
        FirstCase{k2020, R"({"dependentRequired": {"b": "x", "a": 1}})",
                  "/$defs/stringArray/type@/dependentRequired/a"},
        FirstCase{k2020, R"({"dependentRequired": []})",
                  "/properties/dependentRequired/type@/dependentRequired"},
        FirstCase{k2020, R"({"type": ["null", "string"]})", ""},
        FirstCase{k2020, R"({"type": "String"})",
                  "/properties/type/anyOf@/type{/$defs/simpleTypes/enum@/type | "
                  "/properties/type/anyOf/1/type@/type}"},
        FirstCase{k2020, R"({"type": []})",
                  "/properties/type/anyOf@/type{/$defs/simpleTypes/enum@/type | "
                  "/properties/type/anyOf/1/minItems@/type}"},
        FirstCase{k2020, R"({"type": ["string", "string"]})",
                  "/properties/type/anyOf@/type{/$defs/simpleTypes/enum@/type | "
                  "/properties/type/anyOf/1/uniqueItems@/type}"},
        FirstCase{k2020, R"({"type": ["string", "text"]})",
                  "/properties/type/anyOf@/type{/$defs/simpleTypes/enum@/type | "
                  "/$defs/simpleTypes/enum@/type/1}"},
        FirstCase{k2020, R"({"enum": {}})", "/properties/enum/type@/enum"},
        FirstCase{k2020, R"({"uniqueItems": "x"})", "/properties/uniqueItems/type@/uniqueItems"},
        FirstCase{k2020, R"({"exclusiveMinimum": true})",
                  "/properties/exclusiveMinimum/type@/exclusiveMinimum"},
        FirstCase{k2020, R"({"minimum": "a", "maximum": "b"})",
                  "/properties/maximum/type@/maximum"},
        // meta-data, format-annotation, content
        FirstCase{k2020, R"({"title": 1, "deprecated": "x"})",
                  "/properties/deprecated/type@/deprecated"},
        FirstCase{k2020, R"({"examples": {}})", "/properties/examples/type@/examples"},
        FirstCase{k2020, R"({"examples": [1, "a"], "default": {"type": 5}, "format": "nope"})", ""},
        FirstCase{k2020, R"({"readOnly": 0})", "/properties/readOnly/type@/readOnly"},
        FirstCase{k2020, R"({"format": 5})", "/properties/format/type@/format"},
        FirstCase{k2020, R"({"contentEncoding": 1, "contentMediaType": 2})",
                  "/properties/contentEncoding/type@/contentEncoding"},
        FirstCase{k2020, R"({"contentSchema": true, "x": {"contentSchema": {}}})", ""},
        FirstCase{k2020, R"({"contentSchema": {"title": 5}})",
                  "/properties/title/type@/contentSchema/title"},
        FirstCase{k2020, R"({"contentSchema": {"contentSchema": {"format": 1}}})",
                  "/properties/format/type@/contentSchema/contentSchema/format"}));

// 2019-09 differs from 2020-12: "a:b-1._" is a valid anchor but "_a" is not, and $recursiveAnchor
// must be a boolean. A trailing newline after an otherwise valid anchor fails the pattern. In an
// array given as items, the first anyOf branch checks the array as a schema, giving one "/type"
// error per vocabulary plus the root, seven in all.
INSTANTIATE_TEST_SUITE_P(
    Draft201909, FirstErrorCases,
    ::testing::Values(
        FirstCase{k2019, "true", ""}, FirstCase{k2019, "{}", ""}, FirstCase{k2019, "5", "/type@"},
        FirstCase{k2019, R"("x")", "/type@"},
        FirstCase{k2019, R"({"definitions": {"a": 5}})", "/type@/definitions/a"},
        FirstCase{k2019, R"({"dependencies": 5})", "/properties/dependencies/type@/dependencies"},
        FirstCase{k2019, R"({"dependencies": {"a": ["b"], "c": {}}})", ""},
        // core
        FirstCase{k2019, R"({"$id": "", "$anchor": "a:b-1._", "$recursiveAnchor": false})", ""},
        FirstCase{k2019, R"({"$id": "a#b#"})", "/properties/$id/pattern@/$id"},
        FirstCase{k2019, R"({"$anchor": "_a"})", "/properties/$anchor/pattern@/$anchor"},
        FirstCase{k2019, "{\"$anchor\": \"a\\n\"}", "/properties/$anchor/pattern@/$anchor"},
        FirstCase{k2019, R"({"$anchor": 5})", "/properties/$anchor/type@/$anchor"},
        FirstCase{k2019, R"({"$recursiveAnchor": "true"})",
                  "/properties/$recursiveAnchor/type@/$recursiveAnchor"},
        FirstCase{k2019, R"({"$recursiveRef": 1})",
                  "/properties/$recursiveRef/type@/$recursiveRef"},
        FirstCase{k2019, R"({"$ref": 5, "$id": 5})", "/properties/$id/type@/$id"},
        FirstCase{k2019, R"({"$schema": "no uri"})", ""},
        FirstCase{k2019, R"({"$defs": {"a": 5}})", "/type@/$defs/a"},
        FirstCase{k2019, R"({"$vocabulary": {"x": 1, "y": true}})",
                  "/properties/$vocabulary/additionalProperties/type@/$vocabulary/x"},
        // applicator
        FirstCase{k2019, R"({"items": true, "additionalItems": false})", ""},
        FirstCase{k2019, R"({"items": [{}, true]})", ""},
        FirstCase{k2019, R"({"items": []})",
                  "/properties/items/anyOf@/items{/type@/items, /type@/items, /type@/items, "
                  "/type@/items, /type@/items, /type@/items, /type@/items | "
                  "/$defs/schemaArray/minItems@/items}"},
        FirstCase{k2019, R"({"not": 1, "additionalItems": 2})", "/type@/additionalItems"},
        FirstCase{k2019, R"({"anyOf": {}})", "/$defs/schemaArray/type@/anyOf"},
        FirstCase{k2019, R"({"unevaluatedProperties": {"minimum": "x"}})",
                  "/properties/minimum/type@/unevaluatedProperties/minimum"},
        FirstCase{k2019, R"({"patternProperties": {"(": {}}})", ""},
        // validation, meta-data, format, content
        FirstCase{k2019, R"({"minContains": -1})",
                  "/$defs/nonNegativeInteger/minimum@/minContains"},
        FirstCase{k2019, R"({"writeOnly": "x"})", "/properties/writeOnly/type@/writeOnly"},
        FirstCase{k2019, R"({"format": []})", "/properties/format/type@/format"},
        FirstCase{k2019, R"({"contentSchema": {"description": 5}})",
                  "/properties/description/type@/contentSchema/description"}));

// A non-object root fails once per vocabulary plus once for the root: eight times in 2020-12
// (seven vocabularies) and seven in 2019-09 (six). Only non-boolean $vocabulary values fail, in
// name order. required [1, 1] gives uniqueItems first and then an items error at each index. The
// branch of a dependency value repeats that per-vocabulary count, eight type errors.
INSTANTIATE_TEST_SUITE_P(
    Drafts201909And202012, AllErrorsCases,
    ::testing::Values(
        AllCase{k2020, "5", "/type@, /type@, /type@, /type@, /type@, /type@, /type@, /type@"},
        AllCase{k2019, "null", "/type@, /type@, /type@, /type@, /type@, /type@, /type@"},
        AllCase{k2020, R"({"dependencies": 1, "definitions": 1})",
                "/properties/definitions/type@/definitions, "
                "/properties/dependencies/type@/dependencies"},
        AllCase{k2020, R"({"dependencies": {"a": ["b", "b"]}})",
                "/properties/dependencies/additionalProperties/anyOf@/dependencies/a{"
                "/type@/dependencies/a, /type@/dependencies/a, /type@/dependencies/a, "
                "/type@/dependencies/a, /type@/dependencies/a, /type@/dependencies/a, "
                "/type@/dependencies/a, /type@/dependencies/a | "
                "/$defs/stringArray/uniqueItems@/dependencies/a}"},
        AllCase{k2020, R"({"type": 5, "definitions": 1})",
                "/properties/type/anyOf@/type{/$defs/simpleTypes/enum@/type | "
                "/properties/type/anyOf/1/type@/type}, "
                "/properties/definitions/type@/definitions"},
        AllCase{k2020, R"({"$vocabulary": {"a": 1, "b": true, "c": "x"}})",
                "/properties/$vocabulary/additionalProperties/type@/$vocabulary/a, "
                "/properties/$vocabulary/additionalProperties/type@/$vocabulary/c"},
        AllCase{k2019, R"({"$vocabulary": {"x": 1, "y": true, "z": "no"}})",
                "/properties/$vocabulary/additionalProperties/type@/$vocabulary/x, "
                "/properties/$vocabulary/additionalProperties/type@/$vocabulary/z"},
        AllCase{k2020, R"({"$ref": 1, "$anchor": 2})",
                "/$defs/anchorString/type@/$anchor, /$defs/uriReferenceString/type@/$ref"},
        AllCase{k2019, R"({"$ref": 5, "$id": 5})",
                "/properties/$id/type@/$id, /properties/$ref/type@/$ref"},
        AllCase{k2020, R"({"properties": {"a": {"title": 1}, "b": true, "c": {"format": 2}}})",
                "/properties/title/type@/properties/a/title, "
                "/properties/format/type@/properties/c/format"},
        AllCase{k2019, R"({"not": {"title": 1}, "additionalItems": {"format": 2}})",
                "/properties/format/type@/additionalItems/format, "
                "/properties/title/type@/not/title"},
        AllCase{k2020, R"({"unevaluatedItems": {"title": 1}, "unevaluatedProperties": false})",
                "/properties/title/type@/unevaluatedItems/title"},
        AllCase{k2020, R"({"minContains": -1.5, "multipleOf": 0, "required": [1, 1]})",
                "/$defs/nonNegativeInteger/type@/minContains, "
                "/$defs/nonNegativeInteger/minimum@/minContains, "
                "/properties/multipleOf/exclusiveMinimum@/multipleOf, "
                "/$defs/stringArray/uniqueItems@/required, "
                "/$defs/stringArray/items/type@/required/0, "
                "/$defs/stringArray/items/type@/required/1"},
        AllCase{k2019, R"({"dependentRequired": {"b": "x", "a": 1}})",
                "/$defs/stringArray/type@/dependentRequired/a, "
                "/$defs/stringArray/type@/dependentRequired/b"},
        AllCase{k2020, R"({"minimum": "a", "maximum": "b"})",
                "/properties/maximum/type@/maximum, /properties/minimum/type@/minimum"},
        AllCase{k2020, R"({"title": 1, "deprecated": "x"})",
                "/properties/deprecated/type@/deprecated, /properties/title/type@/title"},
        AllCase{k2019, R"({"contentEncoding": 1, "contentMediaType": 2})",
                "/properties/contentEncoding/type@/contentEncoding, "
                "/properties/contentMediaType/type@/contentMediaType"},
        // Vocabulary order first, then names: core, applicator, validation, meta-data.
        AllCase{k2020, R"({"title": 1, "type": 1, "not": 1, "$comment": 1})",
                "/properties/$comment/type@/$comment, /type@/not, /type@/not, /type@/not, "
                "/type@/not, /type@/not, /type@/not, /type@/not, /type@/not, "
                "/properties/type/anyOf@/type{/$defs/simpleTypes/enum@/type | "
                "/properties/type/anyOf/1/type@/type}, /properties/title/type@/title"}));

// One vocabulary check on its own, in the three modes.
struct VocabularyCase {
  std::string_view name;
  bool (*is_valid)(const json::Value&);
  BoxedValidationError (*validate)(const json::Value&, const LazyLocation&);
  void (*iter_errors)(const json::Value&, const LazyLocation&, MetaErrorList&);
};

void PrintTo(const VocabularyCase& c, std::ostream* os) {
  *os << c.name;
}

class VocabularyChecks : public ::testing::TestWithParam<VocabularyCase> {};

// #prefix turns the prefix into the test name, and ## pastes the three suffixes, so each
// vocabulary needs functions named prefix_is_valid, prefix_validate and prefix_iter_errors.
#define PALOMINT_VOCABULARY_CASE(prefix)                                \
  VocabularyCase {                                                      \
#prefix, prefix##_is_valid, prefix##_validate, prefix##_iter_errors \
  }

// Each vocabulary accepts booleans, empty objects and names it does not know, and gives
// exactly one "/type" error for any other value.
TEST_P(VocabularyChecks, SchemaValueTest) {
  const VocabularyCase& c = GetParam();
  for (std::string_view text :
       {"true", "false", "{}", R"({"x-ext": 1, "Title": 2, "Properties": 3})"}) {
    const json::Value value = parse(text);
    EXPECT_TRUE(c.is_valid(value)) << text;
    EXPECT_EQ(c.validate(value, LazyLocation()), nullptr) << text;
    MetaErrorList all;
    c.iter_errors(value, LazyLocation(), all);
    EXPECT_TRUE(all.empty()) << text;
  }
  for (std::string_view text : {"5", R"("x")", "null", "[]"}) {
    const json::Value value = parse(text);
    EXPECT_FALSE(c.is_valid(value)) << text;
    BoxedValidationError first = c.validate(value, LazyLocation());
    ASSERT_TRUE(first) << text;
    EXPECT_EQ(render(*first), "/type@");
    // The first error points at the very value passed in, compared by address, rather than at a
    // copy.
    EXPECT_EQ(&first->instance.get(), &value);
    MetaErrorList all;
    c.iter_errors(value, LazyLocation(), all);
    EXPECT_EQ(render_list(all), "/type@") << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Vocabularies, VocabularyChecks,
    ::testing::Values(PALOMINT_VOCABULARY_CASE(meta_draft201909_core),
                      PALOMINT_VOCABULARY_CASE(meta_draft201909_applicator),
                      PALOMINT_VOCABULARY_CASE(meta_draft201909_validation),
                      PALOMINT_VOCABULARY_CASE(meta_draft201909_meta_data),
                      PALOMINT_VOCABULARY_CASE(meta_draft201909_format),
                      PALOMINT_VOCABULARY_CASE(meta_draft201909_content),
                      PALOMINT_VOCABULARY_CASE(meta_draft202012_core),
                      PALOMINT_VOCABULARY_CASE(meta_draft202012_applicator),
                      PALOMINT_VOCABULARY_CASE(meta_draft202012_unevaluated),
                      PALOMINT_VOCABULARY_CASE(meta_draft202012_validation),
                      PALOMINT_VOCABULARY_CASE(meta_draft202012_meta_data),
                      PALOMINT_VOCABULARY_CASE(meta_draft202012_format_annotation),
                      PALOMINT_VOCABULARY_CASE(meta_draft202012_content)),
    [](const auto& info) { return std::string(info.param.name); });

#undef PALOMINT_VOCABULARY_CASE

// Run on its own, a vocabulary is the outermost anchored resource: the nested schemas it
// meets are checked by it, not by the whole meta-schema.
TEST(VocabularyChecksAlone, NestedSchemasMeetTheOutermostResource) {
  // title is outside the content vocabulary, so its bad value goes unreported here. The nested
  // contentSchema is checked by the content vocabulary itself, which finds the bad
  // contentEncoding. The full root check still fails on the same value.
  const json::Value content = parse(R"({"contentSchema": {"title": 5, "contentEncoding": 1}})");
  BoxedValidationError error = meta_draft202012_content_validate(content, LazyLocation());
  ASSERT_TRUE(error);
  EXPECT_EQ(render(*error), "/properties/contentEncoding/type@/contentSchema/contentEncoding");
  EXPECT_FALSE(meta_draft202012_root_is_valid(content));
  MetaErrorList all;
  // Likewise, the applicator vocabulary alone skips the bad title inside not, yet still finds the
  // empty allOf there.
  meta_draft201909_applicator_iter_errors(parse(R"({"not": {"title": 5, "allOf": []}})"),
                                          LazyLocation(), all);
  EXPECT_EQ(render_list(all), "/$defs/schemaArray/minItems@/not/allOf");
}

// Every scope entry and guard pair is gone after a check, whatever its outcome.
TEST(MetaScopes, BalancedAfterEveryCheck) {
  // Samples the seven per-thread stacks: dynamic and recursive scope entries for each of the three
  // modes, plus guard pairs.
  auto depths = [] {
    return std::array<std::size_t, 7>{
        MetaScopeStack<DynamicScopeEntry<MetaIsValid>>::of_thread()->size(),
        MetaScopeStack<DynamicScopeEntry<MetaFirstError>>::of_thread()->size(),
        MetaScopeStack<DynamicScopeEntry<MetaAllErrors>>::of_thread()->size(),
        MetaScopeStack<RecursiveScopeEntry<MetaIsValid>>::of_thread()->size(),
        MetaScopeStack<RecursiveScopeEntry<MetaFirstError>>::of_thread()->size(),
        MetaScopeStack<RecursiveScopeEntry<MetaAllErrors>>::of_thread()->size(),
        MetaScopeStack<MetaGuardPair>::of_thread()->size()};
  };
  // Value-initialised, so every expected depth is zero.
  const std::array<std::size_t, 7> empty{};
  for (std::string_view text :
       {R"({"properties": {"a": {"items": [{"type": "x"}]}}, "dependencies": {"b": [1]}})",
        R"({"$defs": {"a": {"contentSchema": {"minLength": -1}}}})", "5", "{}"}) {
    const json::Value schema = parse(text);
    (void)check_meta_schema_draft202012(schema);
    (void)check_meta_schema_draft201909(schema);
    MetaErrorList all;
    meta_draft202012_root_iter_errors(schema, LazyLocation(), all);
    meta_draft201909_applicator_iter_errors(schema, LazyLocation(), all);
    (void)meta_draft201909_root_is_valid(schema);
    EXPECT_EQ(depths(), empty) << text;
  }
}

// An internal fault deep inside a check (here: the guard changed while a caller reads it)
// abandons the check with an exception, and still leaves no entry behind.
TEST(MetaScopes, BalancedWhenAnInternalFaultUnwinds) {
  const json::Value schema = parse(R"({"properties": {"a": {"items": {"not": {}}}}})");
  const json::Value marker = parse("{}");
  auto* guard = MetaScopeStack<MetaGuardPair>::of_thread();
  auto* is_valid = MetaScopeStack<DynamicScopeEntry<MetaIsValid>>::of_thread();
  {
    // The held guard uses a null check function and a marker value. Running the check inside
    // for_each over the guard stack makes it act on the very stack being read. After the
    // exception, only the held guard remains and no is_valid entry is left. Once held leaves scope
    // the stack is empty, and the same schema then checks clean.
    const MetaRecursionGuard held(MetaCheckFunction<MetaIsValid>(nullptr), marker);
    bool thrown = false;
    guard->for_each([&](const MetaGuardPair&) {
      try {
        (void)check_meta_schema_draft202012(schema);
      } catch (const std::exception&) {
        thrown = true;
      }
    });
    EXPECT_TRUE(thrown);
    EXPECT_EQ(guard->size(), 1u);
    EXPECT_EQ(is_valid->size(), 0u);
  }
  EXPECT_EQ(guard->size(), 0u);
  EXPECT_EQ(check_meta_schema_draft202012(schema), nullptr);
}

// Unknown and later drafts take the 2020-12 check.
TEST(MetaSchemaChecks, UnknownDraftsTakeTheLatestCheck) {
  // meta_schema_check_for returns function pointers, compared here by address.
  EXPECT_EQ(meta_schema_check_for(Draft::Unknown), check_meta_schema_draft202012);
  EXPECT_EQ(meta_schema_check_for(Draft::Draft202012), check_meta_schema_draft202012);
  EXPECT_EQ(meta_schema_check_for(Draft::Draft201909), check_meta_schema_draft201909);
  // "a:b" is a valid 2019-09 anchor, but Draft::Unknown takes the 2020-12 check, whose anchor
  // pattern it fails, as the message quotes.
  const json::Value schema = parse(R"({"$anchor": "a:b"})");
  EXPECT_EQ(check_schema_against_meta_schema(schema, Draft::Draft201909), nullptr);
  BoxedValidationError error = check_schema_against_meta_schema(schema, Draft::Unknown);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), R"("a:b" does not match "^[A-Za-z_][-A-Za-z0-9._]*$")");
}

// What the errors carry besides their paths.
TEST(MetaErrors, KindsAndMessages) {
  // For draft 4, the missing maximum is reported first. That error points at the schema value
  // itself and builds its evaluation path from the schema location.
  const json::Value schema = parse(R"({"exclusiveMaximum": true, "patternProperties": {"(": {}}})");
  BoxedValidationError dependency = check_meta_schema_draft4(schema);
  ASSERT_TRUE(dependency);
  EXPECT_EQ(dependency->message(), R"("maximum" is a required property)");
  EXPECT_EQ(&dependency->instance.get(), &schema);
  EXPECT_EQ(dependency->evaluation_path.form(), EvaluationPath::Form::FromSchemaLocation);

  // The name error owns its instance: it outlives the schema it came from.
  BoxedValidationError name =
      check_meta_schema_draft7(parse(R"({"patternProperties": {"(": {}}})"));
  ASSERT_TRUE(name);
  // The schema here is a temporary, so an error that only borrowed its instance could not be read
  // after this statement.
  EXPECT_FALSE(name->instance.is_borrowed());
  EXPECT_EQ(name->message(), R"("(" is not a "regex")");

  // The message prints the offending number and the minimum.
  const json::Value negative = parse(R"({"minItems": -1})");
  BoxedValidationError minimum = check_meta_schema_draft6(negative);
  ASSERT_TRUE(minimum);
  EXPECT_EQ(minimum->message(), "-1 is less than the minimum of 0");

  const json::Value foo = parse(R"({"type": "foo"})");
  BoxedValidationError type = check_meta_schema_draft6(foo);
  ASSERT_TRUE(type);
  EXPECT_EQ(type->message(),
            R"("foo" is not valid under any of the schemas listed in the 'anyOf' keyword)");
  // The type anyOf keeps two branch lists, and the first branch's first error is an Enum whose
  // options equal the draft 6 simple type names.
  const auto& context = type->kind.get_if<Kind::AnyOf>()->context;
  ASSERT_EQ(context.size(), 2u);
  const auto* options = context[0].front()->kind.get_if<Kind::Enum>();
  ASSERT_NE(options, nullptr);
  EXPECT_TRUE(json::json_equal(options->options, meta_draft6_simple_types()));

  const json::Value x = parse(R"("x#y")");
  // The error helpers fix their schema locations: the pattern one takes it as an argument, and the
  // multipleOf one always uses "/properties/multipleOf/exclusiveMinimum".
  BoxedValidationError pattern =
      meta_pattern_error("/properties/$id/pattern", Location("/$id"), x, "^[^#]*#?$");
  EXPECT_EQ(pattern->message(), R"("x#y" does not match "^[^#]*#?$")");
  EXPECT_EQ(meta_multiple_of_minimum_error(Location(), x, meta_zero())->schema_location,
            "/properties/multipleOf/exclusiveMinimum");
}

TEST(MetaErrors, WithoutLocationIsEmptyEverywhere) {
  // An error made without a location has a null instance and empty instance, schema and full
  // evaluation paths.
  BoxedValidationError error = ValidationError::without_location(Kind::FalseSchema{});
  EXPECT_TRUE(error->instance.get().is_null());
  EXPECT_EQ(error->instance_location, "");
  EXPECT_EQ(error->schema_location, "");
  EXPECT_EQ(error->full_evaluation_path(), "");
}

// The error handed to a validator build outlives the schema it was found in.
TEST(MetaErrors, BuildEntryOwnsItsError) {
  BoxedValidationError error;
  {
    const json::Value schema = parse(R"({"properties": {"a": {"items": [], "type": "x"}}})");
    // Unlike the draft 4 root check, which refuses true at "/type", this entry returns no error
    // for it.
    EXPECT_EQ(check_schema_against_meta_schema(parse("true"), Draft::Draft4), nullptr);
    EXPECT_EQ(check_schema_against_meta_schema(parse("{}"), Draft::Draft4), nullptr);
    // The same schema also fails under the Unknown draft, which takes the 2020-12 check.
    EXPECT_NE(check_schema_against_meta_schema(schema, Draft::Unknown), nullptr);
    error = check_schema_against_meta_schema(schema, Draft::Draft7);
  }
  ASSERT_TRUE(error);
  EXPECT_EQ(render(*error),
            "/properties/items/anyOf@/properties/a/items{/type@/properties/a/items | "
            "/definitions/schemaArray/minItems@/properties/a/items}");
  // The top error and the errors inside its branches own their instances, so they stay readable
  // after the schema has left scope.
  EXPECT_FALSE(error->instance.is_borrowed());
  const auto& branches = error->kind.get_if<Kind::AnyOf>()->context;
  EXPECT_FALSE(branches[1].front()->instance.is_borrowed());
  EXPECT_EQ(branches[1].front()->message(), "[] has less than 1 item");
}

struct NameCase {
  std::string_view value;
  bool simple;
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.value;
}

class SimpleTypeNames : public ::testing::TestWithParam<NameCase> {};

// Only exact, case-sensitive names in a string count; numbers and arrays are never simple type
// names.
TEST_P(SimpleTypeNames, ExactNamesOnly) {
  EXPECT_EQ(is_simple_type_name(parse(GetParam().value)), GetParam().simple);
}

INSTANTIATE_TEST_SUITE_P(Names, SimpleTypeNames,
                         ::testing::Values(NameCase{R"("integer")", true},
                                           NameCase{R"("null")", true},
                                           NameCase{R"("Integer")", false},
                                           NameCase{R"("int")", false}, NameCase{"5", false},
                                           NameCase{R"(["string"])", false}));

struct RegexCase {
  std::string_view pattern;
  bool valid;
};

void PrintTo(const RegexCase& c, std::ostream* os) {
  *os << c.pattern;
}

class RegexVerdicts : public ::testing::TestWithParam<RegexCase> {};

// The second call must come from the memoised verdict and equal the first.
TEST_P(RegexVerdicts, TranslatedAndCompiledWhereNeeded) {
  EXPECT_EQ(meta_regex_is_valid(GetParam().pattern), GetParam().valid);
  // The memoised verdict is the fresh one.
  EXPECT_EQ(meta_regex_is_valid(GetParam().pattern), GetParam().valid);
}

// A quantifier with its minimum above its maximum is refused. Look-ahead, fixed look-behind,
// backreferences and named groups pass. Inside a character class, the look-behind syntax is only a
// set of characters.
INSTANTIATE_TEST_SUITE_P(
    Patterns, RegexVerdicts,
    ::testing::Values(RegexCase{"^[a-z]+$", true}, RegexCase{"\\d{3}", true}, RegexCase{"(", false},
                      RegexCase{"a{2,1}", false}, RegexCase{"(?=a)(", false},
                      RegexCase{"(?=a)b", true}, RegexCase{"(?<=a)b", true},
                      RegexCase{"(?<!a)b", true}, RegexCase{"(a)\\1", true},
                      RegexCase{"(?<n>a)\\k<n>", true},
                      // ECMA-262 takes a look-behind of any length; the engine does not.
                      RegexCase{"(?<=a+)b", false}, RegexCase{"[(?<=a+)]", true}));

// The first pattern is judged, sixteen others follow, and then the first is asked again. By then
// its entry has been replaced, so the verdict is computed anew and must still be false.
TEST(RegexVerdictRing, SeventeenthPatternReplacesTheFirst) {
  const bool first = meta_regex_is_valid("^first(");
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(meta_regex_is_valid("^p" + std::to_string(i)));
  EXPECT_EQ(meta_regex_is_valid("^first("), first);
  EXPECT_FALSE(first);
}

// A bare payload that lets the stack tests push entries of their own type.
struct ScopeEntry {
  int routine;
};

// Each level pushes one entry held by its MetaScopePush. At depth 3 the stack holds four entries,
// for depths 0 to 3, and each return pops its own.
int push_and_leave_early(int depth) {
  const MetaScopePush<ScopeEntry> push(ScopeEntry{depth});
  if (depth == 3) return static_cast<int>(MetaScopeStack<ScopeEntry>::of_thread()->size());
  return push_and_leave_early(depth + 1);
}

TEST(MetaScopeStacks, EntriesLeaveWithTheirScope) {
  MetaScopeStack<ScopeEntry>* stack = MetaScopeStack<ScopeEntry>::of_thread();
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(push_and_leave_early(0), 4);
  EXPECT_EQ(stack->size(), 0u);
  {
    const MetaScopePush<ScopeEntry> outer(ScopeEntry{7});
    const MetaScopePush<ScopeEntry> inner(ScopeEntry{8});
    std::vector<int> seen;
    // for_each visits the oldest entry first, so 7 comes before 8.
    stack->for_each([&](const ScopeEntry& entry) { seen.push_back(entry.routine); });
    EXPECT_EQ(seen, (std::vector<int>{7, 8}));
  }
  EXPECT_EQ(stack->size(), 0u);
}

// {"not": {"not": ... {"type": 5}}} nested `depth` times, built without the reader's limit.
json::Value nested_not(int depth, json::Value leaf) {
  // Each pass wraps the current value as the only member of a new object, so the leaf ends up
  // depth levels down.
  json::Value value = std::move(leaf);
  for (int i = 0; i < depth; ++i) {
    std::vector<json::Member> members;
    members.push_back(json::Member{json::Value::string("not"), std::move(value)});
    value = json::Value::object(std::move(members));
  }
  return value;
}

json::Value nested_items(int depth) {
  // The leaf has a bad type, so every level's items anyOf has a failing branch to collect.
  json::Value value = parse(R"({"type": 5})");
  for (int i = 0; i < depth; ++i) {
    std::vector<json::Member> members;
    members.push_back(json::Member{json::Value::string("items"), std::move(value)});
    value = json::Value::object(std::move(members));
  }
  return value;
}

TEST(HostileSchemas, DeepNestingEndsInAnError) {
  // 500 levels pass every draft's check.
  const json::Value fine = nested_not(500, parse("{}"));
  EXPECT_EQ(check_meta_schema_draft4(fine), nullptr);
  EXPECT_TRUE(meta_draft7_root_is_valid(fine));

  const json::Value deep = nested_not(100000, parse("{}"));
  EXPECT_EQ(check_meta_schema_draft202012(fine), nullptr);
  EXPECT_TRUE(meta_draft201909_root_is_valid(fine));
  for (auto check : {check_meta_schema_draft4, check_meta_schema_draft6, check_meta_schema_draft7,
                     check_meta_schema_draft201909, check_meta_schema_draft202012}) {
    // At 100000 levels, every first-error check returns the nesting message. The boolean checks
    // return false, and the collecting checks record exactly one error.
    BoxedValidationError error = check(deep);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "Schema nesting exceeds 512 levels");
  }
  EXPECT_FALSE(meta_draft6_root_is_valid(deep));
  MetaErrorList all;
  meta_draft7_root_iter_errors(deep, LazyLocation(), all);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_FALSE(meta_draft202012_root_is_valid(deep));
  all.clear();
  meta_draft201909_root_iter_errors(deep, LazyLocation(), all);
  ASSERT_EQ(all.size(), 1u);
}

// Every level's `anyOf` collects its branches again: the work grows with the square of the
// depth, which the nesting bound keeps small.
TEST(HostileSchemas, DeepAnyOfChainsStayBounded) {
  for (int depth : {200, 2000}) {
    const json::Value schema = nested_items(depth);
    // The first error is the outermost items anyOf at the root, at the same schema location in
    // draft 7 and 2019-09.
    BoxedValidationError error = check_meta_schema_draft7(schema);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->schema_location, "/properties/items/anyOf");
    error = check_meta_schema_draft201909(schema);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->schema_location, "/properties/items/anyOf");
  }
}

TEST(HostileSchemas, HugeArraysAndCyclicReferenceTexts) {
  std::string items = R"({"allOf": [)";
  for (int i = 0; i < 100000; ++i) items += i == 0 ? "{}" : ",{}";
  items += "]}";
  // 100000 empty schemas in allOf pass both draft 4 and 2020-12.
  EXPECT_EQ(check_meta_schema_draft4(parse(items)), nullptr);
  EXPECT_EQ(check_meta_schema_draft202012(parse(items)), nullptr);

  std::string bad = R"({"items": [)";
  for (int i = 0; i < 20000; ++i) bad += i == 0 ? "5" : ",5";
  bad += "]}";
  const json::Value bad_items = parse(bad);
  BoxedValidationError error = check_meta_schema_draft6(bad_items);
  ASSERT_TRUE(error);
  // The second anyOf branch, the schema-array one, keeps one error per element: 20000.
  EXPECT_EQ(error->kind.get_if<Kind::AnyOf>()->context[1].size(), 20000u);

  // References are text here, never followed.
  const json::Value cyclic =
      parse(R"({"$ref": "#/definitions/a", "definitions": {"a": {"$ref": "#/definitions/a"}}})");
  // The cyclic $ref texts are only checked as strings, so the check ends and passes.
  EXPECT_EQ(check_meta_schema_draft7(cyclic), nullptr);
  const json::Value dynamic = parse(
      R"({"$dynamicRef": "#meta", "$defs": {"a": {"$ref": "#/$defs/a", "$dynamicAnchor": "meta"}}})");
  EXPECT_EQ(check_meta_schema_draft202012(dynamic), nullptr);

  std::string prefix = R"({"prefixItems": [)";
  for (int i = 0; i < 20000; ++i) prefix += i == 0 ? "5" : ",5";
  prefix += "]}";
  MetaErrorList all;
  meta_draft202012_root_iter_errors(parse(prefix), LazyLocation(), all);
  // Each number in prefixItems fails once for the root and once for each of the seven 2020-12
  // vocabularies, so 20000 elements give 8 × 20000 errors.
  EXPECT_EQ(all.size(), 8u * 20000u);
}

// A subtree shared by two places of a document is checked at each, at its own location.
TEST(HostileSchemas, SharedSubtreesAreCheckedAtEachPlace) {
  const json::Value bad = parse(R"({"minimum": "x"})");
  std::vector<json::Member> members;
  // The same bad value is placed under "a" and under "b". An error is reported at each place, "a"
  // first.
  members.push_back(json::Member{json::Value::string("a"), bad});
  members.push_back(json::Member{json::Value::string("b"), bad});
  std::vector<json::Member> outer;
  outer.push_back(
      json::Member{json::Value::string("properties"), json::Value::object(std::move(members))});
  const json::Value schema = json::Value::object(std::move(outer));
  MetaErrorList all;
  meta_draft202012_root_iter_errors(schema, LazyLocation(), all);
  EXPECT_EQ(render_list(all),
            "/properties/minimum/type@/properties/a/minimum, "
            "/properties/minimum/type@/properties/b/minimum");
}

}  // namespace
}  // namespace palomint::jsonschema
