/*
 * Checks the triviality tests for JSON Schemas. accepts_everything and rejects_everything decide
 * whether a schema surely accepts or surely rejects every instance, optionally under a draft code.
 * accepts_everything_through_refs and target_accepts_everything follow local "$ref"s, storing
 * answers in a ReferenceAnswers built from the document root. A parameterized suite builds
 * components that refer to each other and checks that the stored answers never depend on the order
 * of questions. Smaller tests cover keyword_cannot_fail, others_cannot_fail, annotation keys,
 * regex patterns and join_pointer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "json/reader.h"
#include "openapi/schema/triviality.h"
#include "support/json_text.h"

namespace palomint::openapi {
namespace {

using testing::parse;

struct SchemaCase {
  std::string_view schema;
  bool expected;
};

TEST(Triviality, AcceptsEverything) {
  // Annotations and "x-" keys are ignored, and "not": false, an empty "allOf" and an "anyOf" with
  // an accepting branch all accept. "oneOf" [{}, {}] fails because both branches match. A union
  // counts only when each of the seven type names has its own branch: six branches without
  // "integer", or all names in one type array, do not. Without references, a non-empty
  // "properties", a "$ref", "format" and the key "" all count as constraints.
  const SchemaCase cases[] = {
      {"true", true},
      {"{}", true},
      {R"({"description": "d", "x-internal": 1})", true},
      {R"({"not": false})", true},
      {R"({"allOf": []})", true},
      {R"({"anyOf": [{}, {"type": "string"}]})", true},
      {R"({"oneOf": [{}, false]})", true},
      {R"({"nullable": true})", true},
      {R"({"x-nullable": true, "title": "t"})", true},
      {R"({"properties": {}})", true},
      {R"({"items": {}})", true},
      {R"({"additionalProperties": true})", true},
      {R"({"allOf": [{"not": {"not": {}}}]})", true},
      {R"({"anyOf": [{"type": "null"}, {"type": "boolean"}, {"type": "integer"},
                     {"type": "number"}, {"type": "string"}, {"type": "array"},
                     {"type": "object", "properties": {}}]})",
       true},
      {R"({"anyOf": [{"type": "null"}, {"type": "boolean"}, {"type": "number"},
                     {"type": "string"}, {"type": "array"}, {"type": "object"}]})",
       false},
      {R"({"anyOf": [{"type": ["null", "boolean", "integer", "number", "string", "array",
                              "object"]}]})",
       false},
      {"false", false},
      {"[]", false},
      {"1", false},
      {R"({"not": false, "type": "string"})", false},
      {R"({"oneOf": [{}, {}]})", false},
      {R"({"oneOf": []})", false},
      {R"({"nullable": true, "type": "string"})", false},
      {R"({"nullable": false})", false},
      {R"({"nullable": false, "x-nullable": true})", false},
      {R"({"properties": {"a": {}}})", false},
      {R"({"items": [{}]})", false},
      {R"({"additionalProperties": false})", false},
      {R"({"$ref": "#/components/schemas/Any"})", false},
      {R"({"format": "date"})", false},
      {R"({"": {}})", false},
  };
  for (const SchemaCase& c : cases) {
    EXPECT_EQ(accepts_everything(parse(c.schema)), c.expected) << c.schema;
  }
}

TEST(Triviality, RejectsEverything) {
  // Cases that must reject: "enum" values none of which fit the type, 1.5 under "integer", and an
  // empty type list. 1.0 and 1e2 count as integers. An unknown type name, or "enum"/"const"
  // without a type, leaves the answer false.
  const SchemaCase cases[] = {
      {"false", true},
      {R"({"not": {}})", true},
      {R"({"not": {}, "description": "d"})", true},
      {R"({"not": true})", true},
      {R"({"enum": []})", true},
      {R"({"enum": [1, 2], "type": "string"})", true},
      {R"({"enum": [1.5], "type": "integer"})", true},
      {R"({"enum": [1], "type": []})", true},
      {R"({"enum": [null, "a"], "type": ["integer", "boolean"]})", true},
      {R"({"const": "a", "type": "integer"})", true},
      {R"({"enum": [1], "const": 1, "type": "string"})", true},
      {"true", false},
      {"{}", false},
      {"null", false},
      {R"({"not": {}, "type": "string"})", false},
      {R"({"enum": [1], "type": "number"})", false},
      {R"({"enum": [1.0], "type": "integer"})", false},
      {R"({"enum": [1e2], "type": "integer"})", false},
      {R"({"enum": [1], "type": "int"})", false},
      {R"({"enum": [1], "type": ["string", "int"]})", false},
      {R"({"enum": [1]})", false},
      {R"({"const": 1})", false},
      {R"({"const": 1, "type": "number"})", false},
      {R"({"const": 1, "type": 5})", false},
  };
  for (const SchemaCase& c : cases) {
    EXPECT_EQ(rejects_everything(parse(c.schema)), c.expected) << c.schema;
  }
}

TEST(Triviality, AcceptsEverythingThroughRefs) {
  json::Value root = parse(R"({
    "components": {"schemas": {
      "Any": {"description": "anything"},
      "My Any": {},
      "Str": {"type": "string"},
      "ToAny": {"$ref": "#/components/schemas/Any"},
      "Self": {"$ref": "#/components/schemas/Self"},
      "A": {"$ref": "#/components/schemas/B"},
      "B": {"$ref": "#/components/schemas/A"},
      "Wrap": {"properties": {"x": {"$ref": "#/components/schemas/Wrap"}}}
    }}})");
  // With references, every schema under "properties" or a tuple "items" is checked, so {"a": {}}
  // and [] now accept, while a non-schema "items" does not. The fragment is percent-decoded
  // ("My%20Any"), and an undecodable "%FF", a missing target or an external document gives false.
  // Cycles such as Self, A↔B and Wrap's self-reference through a property also give false, as does
  // a "type" beside the "$ref".
  const SchemaCase cases[] = {
      {R"({"properties": {"a": {}}})", true},
      {R"({"items": [{}]})", true},
      {R"({"items": []})", true},
      {R"({"items": 5})", false},
      {R"({"$ref": "#/components/schemas/Any"})", true},
      {R"({"$ref": "##/components/schemas/Any", "x-note": 1, "title": "t"})", true},
      {R"({"$ref": "#/components/schemas/My%20Any"})", true},
      {R"({"$ref": "#/components/schemas/ToAny"})", true},
      {R"({"anyOf": [{"$ref": "#/components/schemas/Str"}, {"$ref": "#/components/schemas/Any"}]})",
       true},
      {R"({"properties": {"p": {"$ref": "#/components/schemas/Any"}}})", true},
      {R"({"$ref": "#/components/schemas/Str"})", false},
      {R"({"$ref": "#/components/schemas/Self"})", false},
      {R"({"$ref": "#/components/schemas/A"})", false},
      {R"({"$ref": "#/components/schemas/Wrap"})", false},
      {R"({"$ref": "#/components/schemas/Missing"})", false},
      {R"({"$ref": "#/components/schemas/%FF"})", false},
      {R"({"$ref": "other.json#/Any"})", false},
      {R"({"$ref": "#/components/schemas/Any", "type": "string"})", false},
      {R"({"$ref": 5})", false},
  };
  // One ReferenceAnswers serves every case, so answers stored while checking one schema are reused
  // by later ones.
  ReferenceAnswers answers(root);
  for (const SchemaCase& c : cases) {
    EXPECT_EQ(accepts_everything_through_refs(parse(c.schema), answers), c.expected) << c.schema;
  }
}

// Components that refer to each other, and the names of those that accept everything through
// references; every other component does not.
struct ReferenceShape {
  std::string_view name;
  std::vector<std::pair<std::string, std::string>> schemas;  // name, JSON text
  // Every component whose name is not listed here is expected to give false.
  std::vector<std::string> accepting;
};

// gtest prints parameters with this overload, so failure messages show the shape's name rather
// than raw bytes.
void PrintTo(const ReferenceShape& shape, std::ostream* os) {
  *os << shape.name;
}

std::string reference(const std::string& name) {
  // Builds a "$ref" to a component by pasting the name unescaped, so callers pass names needing no
  // JSON or pointer escaping.
  return R"({"$ref": "#/components/schemas/)" + name + R"("})";
}

// References to B0..B{count - 1}, joined by commas.
std::string block_references(int count) {
  std::string out;
  // The comma goes before every reference but the first; count 0 gives an empty string.
  for (int k = 0; k < count; ++k) out += (k == 0 ? "" : ", ") + reference("B" + std::to_string(k));
  return out;
}

// B0..B{count - 1}, each with `children` for the schema of its children.
std::vector<std::pair<std::string, std::string>> blocks(int count, const std::string& children) {
  std::vector<std::pair<std::string, std::string>> out;
  for (int k = 0; k < count; ++k) {
    // Every block gets the same text as the schema of its "children" property.
    out.emplace_back("B" + std::to_string(k), R"({"properties": {"children": )" + children + "}}");
  }
  return out;
}

// H0 -> H1 -> ... -> H{hops - 1} -> `last` through a property each.
std::vector<std::pair<std::string, std::string>> hops(int count, const std::string& last) {
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 0; i < count; ++i) {
    // Each hop points to the next, and the last points to the given name; hops(2, "End") gives H0
    // → H1 → End.
    const std::string next = i + 1 < count ? "H" + std::to_string(i + 1) : last;
    out.emplace_back("H" + std::to_string(i), R"({"properties": {"a": )" + reference(next) + "}}");
  }
  return out;
}

// Builds names for the half-open range [from, to), so names("H", 3, 130) yields H3 to H129.
std::vector<std::string> names(std::string_view prefix, int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back(std::string(prefix) + std::to_string(i));
  return out;
}

// The fold appends each later container to the by-value copy of the first, keeping the argument
// order.
template <typename Part, typename... Parts>
Part joined(Part first, const Parts&... rest) {
  (first.insert(first.end(), rest.begin(), rest.end()), ...);
  return first;
}

// Past its "not", T's second "oneOf" element rejects everything by its empty "enum", but
// only where the depth bound leaves its "not" no room: T accepts everything four to one
// levels above the bound, and nowhere else.
const std::pair<std::string, std::string> kBoundT{
    "T", R"({"oneOf": [true, {"not": {"items": {"items": {"items": {}}}}, "enum": []}]})"};

class ReferenceShapes : public ::testing::TestWithParam<ReferenceShape> {};

// Each component is asked in turn with one set of answers, forwards and then backwards with
// another: what one question leaves remembered never changes the answer to another.
TEST_P(ReferenceShapes, EachComponentAnswersAsItsChainOfReferencesSays) {
  // Joins the shape's components into one document whose "components" → "schemas" object holds
  // them in listing order.
  const ReferenceShape& shape = GetParam();
  std::string text = R"({"components": {"schemas": {)";
  for (const auto& [name, schema] : shape.schemas) {
    // The text still ends in "{" only before the first member, which is the one case that needs no
    // leading comma.
    text += (text.back() == '{' ? "\"" : ", \"") + name + "\": " + schema;
  }
  const json::Value root = parse(text + "}}}");
  const json::Value& schemas = *root.find("components")->find("schemas");
  auto expected = [&](std::string_view name) {
    return std::find(shape.accepting.begin(), shape.accepting.end(), name) != shape.accepting.end();
  };
  // Each round gets a new ReferenceAnswers, so forwards and backwards begin with nothing stored.
  ReferenceAnswers forwards(root, 5);
  for (const json::Member& member : schemas.members()) {
    EXPECT_EQ(accepts_everything_through_refs(member.value, forwards), expected(member.name()))
        << member.name();
  }
  ReferenceAnswers backwards(root, 5);
  for (auto member = schemas.members().rbegin(); member != schemas.members().rend(); ++member) {
    EXPECT_EQ(accepts_everything_through_refs(member->value, backwards), expected(member->name()))
        << member->name() << " backwards";
  }
  // Asked as targets, each answer is remembered with the others: asked again, backwards, every
  // component is answered from what the first round left.
  ReferenceAnswers as_targets(root, 5);
  for (const json::Member& member : schemas.members()) {
    EXPECT_EQ(target_accepts_everything(member.value, as_targets), expected(member.name()))
        << member.name() << " as a target";
  }
  // This second pass reuses as_targets, so every answer here may come from what the forwards pass
  // stored and must still match.
  for (auto member = schemas.members().rbegin(); member != schemas.members().rend(); ++member) {
    EXPECT_EQ(target_accepts_everything(member->value, as_targets), expected(member->name()))
        << member->name() << " as a target again";
  }
}

// In ChainPastTheDepthBound, End lies 260, 256 and 254 levels below H0, H1 and H2, which the
// comment below puts at or past the bound. Those three are ordinary, and from H3, at 252 levels,
// every hop accepts. The ring shapes accept only when one member offers a branch that accepts
// without going round the ring again.
INSTANTIATE_TEST_SUITE_P(
    Triviality, ReferenceShapes,
    ::testing::Values(
        // Every block type's children are a union of every block type.
        ReferenceShape{
            "MutualAnyOf", blocks(9, R"({"items": {"anyOf": [)" + block_references(9) + "]}}"), {}},
        ReferenceShape{"MutualAnyOfWithALeaf",
                       joined(blocks(9, R"({"items": {"anyOf": [)" + block_references(9) + ", " +
                                            reference("Leaf") + "]}}"),
                              std::vector<std::pair<std::string, std::string>>{
                                  {"Leaf", R"({"description": "leaf"})"}}),
                       joined(names("B", 0, 9), std::vector<std::string>{"Leaf"})},
        ReferenceShape{
            "MutualOneOf", blocks(9, R"({"items": {"oneOf": [)" + block_references(9) + "]}}"), {}},
        ReferenceShape{"MutualAllOf", blocks(9, R"({"allOf": [)" + block_references(9) + "]}"), {}},
        ReferenceShape{
            "MutualTypedObjects",
            blocks(9, R"({"type": "array", "items": {"oneOf": [)" + block_references(9) + "]}}"),
            {}},
        // The union of every block type is a component of its own, asked once directly and
        // once through each block.
        ReferenceShape{"NamedUnion",
                       joined(blocks(9, reference("Block")),
                              std::vector<std::pair<std::string, std::string>>{
                                  {"Block", R"({"oneOf": [)" + block_references(9) + "]}"}}),
                       {}},
        ReferenceShape{"NamedUnionWithALeaf",
                       joined(blocks(9, R"({"items": )" + reference("Block") + "}"),
                              std::vector<std::pair<std::string, std::string>>{
                                  {"Block", R"({"anyOf": [)" + block_references(9) + ", " +
                                                reference("Leaf") + "]}"},
                                  {"Leaf", "{}"}}),
                       joined(names("B", 0, 9), std::vector<std::string>{"Block", "Leaf"})},
        // Each block's one child is the next block, or nothing.
        ReferenceShape{"RingWithoutWayOut",
                       {{"B0", R"({"oneOf": [{"not": {}}, )" + reference("B1") + "]}"},
                        {"B1", R"({"additionalProperties": )" + reference("B2") + "}"},
                        {"B2", R"({"items": [)" + reference("B0") + "]}"}},
                       {}},
        ReferenceShape{"RingWithWayOut",
                       {{"B0", R"({"oneOf": [{"not": {}}, )" + reference("B1") + "]}"},
                        {"B1", R"({"additionalProperties": )" + reference("B2") + "}"},
                        {"B2", R"({"anyOf": [)" + reference("B0") + R"(, {}]})"}},
                       {"B0", "B1", "B2"}},
        // The depth bound: End lies 2 * (130 - i) levels below Hi, and counts from 254 on.
        ReferenceShape{"ChainPastTheDepthBound",
                       joined(hops(130, "End"),
                              std::vector<std::pair<std::string, std::string>>{{"End", "{}"}}),
                       joined(names("H", 3, 130), std::vector<std::string>{"End"})},
        // H0 meets T 253 levels down, where T accepts everything; H1 meets it two levels higher.
        ReferenceShape{
            "AcceptingOnlyNearTheBound",
            joined(hops(126, "T"), std::vector<std::pair<std::string, std::string>>{kBoundT}),
            {"H0"}},
        // P reaches T at every odd depth through itself, but T's own references leave it once.
        ReferenceShape{
            "CycleReachingAcceptanceOnlyNearTheBound",
            {kBoundT, {"P", R"({"anyOf": [)" + reference("P") + ", " + reference("T") + "]}"}},
            {}}),
    [](const ::testing::TestParamInfo<ReferenceShape>& info) {
      // gtest builds test names from this string, so each shape's name must consist of letters,
      // digits or underscores, as each one here does.
      return std::string(info.param.name);
    });

// With a draft code, what the draft does not read is an annotation: draft 4 (code 0) has no
// "const", "contains" or "propertyNames", and up to draft 7 (code 2) "$ref" hides every sibling.
TEST(Triviality, KeywordsTheDraftDoesNotReadAreAnnotations) {
  struct Case {
    std::string_view schema;
    std::uint8_t draft;
    bool accepts, rejects;
  };
  // Under code 0, "const" and "contains" are not read, so {"not": {"const": 1, "contains": false}}
  // becomes "not" {} and rejects everything. Under 0 and 2, a "$ref" hides its siblings, so
  // "enum": [] beside it rejects nothing, while code 4 reads them and rejects.
  const Case cases[] = {
      {R"({"type": "string", "const": 1})", 0, false, false},
      {R"({"type": "string", "const": 1})", 4, false, true},
      {R"({"not": {"type": "string", "const": 1}})", 0, false, false},
      {R"({"not": {"type": "string", "const": 1}})", 4, true, false},
      {R"({"not": {"const": 1, "contains": false}})", 0, false, true},
      {R"({"oneOf": [{"propertyNames": false}, {"not": {}}]})", 0, true, false},
      {R"({"oneOf": [{"propertyNames": false}, {"not": {}}]})", 4, false, false},
      {R"({"anyOf": [{"type": "null"}, {"type": "boolean"}, {"type": "integer"},
                     {"type": "number"}, {"type": "string"}, {"type": "array"},
                     {"type": "object", "propertyNames": false}]})",
       0, true, false},
      {R"({"$ref": "#/a", "enum": []})", 0, false, false},
      {R"({"$ref": "#/a", "enum": []})", 4, false, true},
      {R"({"$ref": "#/a", "const": 1, "type": "string"})", 2, false, false},
      {R"({"$ref": "#/a", "const": 1, "type": "string"})", 4, false, true},
  };
  for (const Case& c : cases) {
    const json::Value schema = parse(c.schema);
    EXPECT_EQ(accepts_everything(schema, c.draft), c.accepts) << int{c.draft} << " " << c.schema;
    EXPECT_EQ(rejects_everything(schema, c.draft), c.rejects) << int{c.draft} << " " << c.schema;
  }
}

// Without a depth limit, a chain of "items" ending in {} would accept everything and "not" over it
// would reject everything. Both must come back false, so nesting past the limit is treated as an
// ordinary schema.
TEST(Triviality, DeepNestingCountsAsOrdinary) {
  // Built in memory: deeper than any reader allows.
  json::Value deep = json::Value::object({});
  for (int i = 0; i < 5000; ++i) {
    deep = json::Value::object({{json::Value::string("items"), deep}});
  }
  EXPECT_FALSE(accepts_everything(deep));
  EXPECT_FALSE(rejects_everything(json::Value::object({{json::Value::string("not"), deep}})));
}

TEST(Triviality, KeywordCannotFail) {
  struct Case {
    std::string_view name, value;
    bool expected;
  };
  // keyword_cannot_fail judges one keyword by its value: a "not" of false and empty or accept-all
  // subschemas cannot fail, while a tuple "items", a non-empty "properties", a non-object
  // "properties", "type" and "minimum" can.
  const Case cases[] = {
      {"not", "false", true},
      {"not", "{}", false},
      {"items", "{}", true},
      {"items", "[{}]", false},
      {"additionalItems", "true", true},
      {"unevaluatedItems", "{}", true},
      {"unevaluatedProperties", "{\"type\": \"string\"}", false},
      {"properties", "{}", true},
      {"patternProperties", "{}", true},
      {"properties", "{\"a\": {}}", false},
      {"properties", "[]", false},
      {"type", "\"string\"", false},
      {"minimum", "0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keyword_cannot_fail(c.name, parse(c.value)), c.expected) << c.name << c.value;
  }
  json::Value schema =
      parse(R"({"not": false, "description": "d", "items": {}, "type": "string"})");
  // Apart from "type", only "not": false, an annotation and "items" {} remain, and none of them
  // can fail. Leaving out "not" instead keeps "type": "string", which can.
  EXPECT_TRUE(others_cannot_fail(schema, "type"));
  EXPECT_FALSE(others_cannot_fail(schema, "not"));
}

TEST(Triviality, AnnotationKeys) {
  // Only a lowercase "x-" prefix and an exact list of names count; matching is case-sensitive, and
  // "$ref", "nullable" and "format" are never annotations.
  for (std::string_view name :
       {"x-", "x-foo", "$id", "title", "$defs", "example", "default", "$schema", "$anchor",
        "$comment", "examples", "readOnly", "writeOnly", "deprecated", "description", "definitions",
        "$vocabulary"}) {
    EXPECT_TRUE(is_annotation_key(name)) << name;
  }
  for (std::string_view name : {"x", "X-foo", "$ref", "nullable", "format", "", "Title"}) {
    EXPECT_FALSE(is_annotation_key(name)) << name;
  }
}

TEST(Triviality, Patterns) {
  struct Case {
    std::string_view pattern;
    bool matches_everything;
    bool never_matches;
  };
  // A pattern searches anywhere, so "a*" or "^" matches every string. "a^" and "$a" need text
  // before the start or after the end, so they never match. "(a^)*" may repeat zero times and so
  // matches everything. Both functions answer false when unsure: "^a*", "^.*$", "[]" and the
  // invalid "(" get false from both.
  const Case cases[] = {
      {".*", true, false},
      {"", true, false},
      {"a*", true, false},
      {"^", true, false},
      {"$", true, false},
      {"a*^", true, false},
      {"$a*", true, false},
      {"^(.|\\n)*$", true, false},
      {"^[\\s\\S]*$", true, false},
      {"^(?:|[\\s\\S])+$", true, false},
      {"^[^]*$", true, false},
      {"^[\\s\\S]*[\\s\\S]*$", true, false},
      {"^(?:a|[^a])*$", true, false},
      // Look-around assertions can fail on some string: "\b" fails on "" and on " ".
      {"\\b", false, false},
      {"\\B", false, false},
      {"(?=a)", false, false},
      {"(?!a)", false, false},
      {"$^", false, false},
      {"^(?:\\b|[\\s\\S])+$", false, false},
      {"^(?:\\b[\\s\\S])*$", false, false},
      {"a", false, false},
      {"^a*", false, false},
      {"a*$", false, false},
      {"^$", false, false},
      {"^.*$", false, false},
      {"^[\\s\\S]{0,5}$", false, false},
      {"(", false, false},
      {"a^", false, true},
      {"$a", false, true},
      {"(a^|b^)", false, true},
      {"(a^)+", false, true},
      {"x(a^)", false, true},
      {"^a", false, false},
      {"a$", false, false},
      {"(a^)*", true, false},
      {"[]", false, false},
      {"\\b^", false, false},
      {"(a^|b)", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pattern_matches_everything(c.pattern), c.matches_everything) << c.pattern;
    EXPECT_EQ(pattern_never_matches(c.pattern), c.never_matches) << c.pattern;
  }
  // A class holding a shorthand and its complement covers every character, as does "[^\\/]*",
  // which can always match the empty string somewhere.
  for (std::string_view fixed : {"[^\\/]*", "^[\\w\\W]*$", "^[\\W\\w]*$", "^[\\S\\s]*$",
                                 "^[\\d\\D]*$", "^[\\D\\d]*$", "^[\\w\\W\\s\\S]*$"}) {
    EXPECT_TRUE(pattern_matches_everything(fixed)) << fixed;
  }
}

TEST(Triviality, JoinPointer) {
  struct Case {
    std::string_view location, segment, expected;
  };
  // The segment is escaped as in JSON Pointer, "~" as "~0" and "/" as "~1", and an empty segment
  // still adds a "/".
  for (const Case& c : {Case{"", "a", "/a"},
                        {"/properties", "a/b", "/properties/a~1b"},
                        {"/x", "~", "/x/~0"},
                        {"", "", "/"}}) {
    EXPECT_EQ(join_pointer(c.location, c.segment), c.expected);
  }
}

}  // namespace
}  // namespace palomint::openapi
