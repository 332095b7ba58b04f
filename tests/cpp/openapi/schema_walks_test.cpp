/*
 * Checks the schema walkers against small inline JSON schemas: which locations they register as
 * Positive keyword entries, how the rewrites (XML stripping, read-only property removal, removal
 * of nested "$schema") change a parsed value, which JSON types a schema admits, and when a string
 * reading is preferred. Each test parses its input with the shared parse helper, runs one walker,
 * and compares either a sorted rendering of the resulting KeywordMap or serialised JSON. Rewrite
 * tests also use same_node to check that subtrees left alone, or whole values nothing changed in,
 * stay the very node of the input, while a copy taken beforehand still holds what was removed.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "json/reader.h"
#include "openapi/schema/preregistration.h"
#include "openapi/schema/rewrites.h"
#include "openapi/schema/type_inference.h"
#include "referencing/draft.h"
#include "support/json_text.h"

namespace palomint::openapi {
namespace {

using testing::parse;

// Sorted "location kind" lines of the Positive entries.
std::string positives(const KeywordMap& map) {
  std::vector<std::string> lines;
  for (const auto& [key, entry] : map) {
    // Entries of any other satisfiability are skipped, so a walker's non-Positive registrations
    // never show in the expected strings.
    if (entry.satisfiability() != Satisfiability::Positive) continue;
    // The empty key is the root location; writing it as '' keeps the root line visible and sorts
    // it before every "/" pointer, since the quote character precedes "/" in ASCII. S marks a
    // SchemaRoot entry, K every other kind.
    lines.push_back((key.empty() ? std::string("''") : std::string(key)) +
                    (entry.kind == KeywordEntryKind::SchemaRoot ? " S" : " K"));
  }
  // Sorting makes the result independent of the order in which KeywordMap yields its entries.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

TEST(SchemaWalkers, PositiveEntriesForStringValues) {
  struct Case {
    std::string_view schema;
    std::string_view positives;
  };
  // These cases pin that maxLength or pattern drops the S line of the schema holding it while its
  // /type K line stays, that a oneOf branch admitting only integers adds nothing, and that a $ref
  // yields a K line followed by entries under the referenced definition's own location.
  const Case cases[] = {
      {R"({"type":"string"})", "'' S\n/type K\n"},
      {R"({"type":"string","maxLength":3})", "/type K\n"},
      {R"({"type":["string","null"],"description":"d"})", "'' S\n/type K\n"},
      {R"({"anyOf":[{"type":"integer"},{"type":"string","pattern":"^a"}]})",
       "'' S\n/anyOf K\n/anyOf/1/type K\n"},
      {R"({"oneOf":[{"type":"integer"}],"allOf":[{"type":"string"}],"items":{"type":"string"}})",
       "/allOf/0 S\n/allOf/0/type K\n/items S\n/items/type K\n"},
      {R"({"$ref":"#/components/schemas/Name","components":{"schemas":{"Name":{"type":"string"}}}})",
       "/$ref K\n/components/schemas/Name S\n/components/schemas/Name/type K\n"},
      {R"({"$ref":"#/components/schemas/Name","components":{"schemas":{"Name":{"type":"string","maxLength":2}}}})",
       "/components/schemas/Name/type K\n"},
      // A definition that refers to itself is walked once.
      {R"({"$ref":"#/d/F","d":{"F":{"anyOf":[{"type":"string"},{"type":"array","items":{"$ref":"#/d/F"}}]}}})",
       "/$ref K\n/d/F S\n/d/F/anyOf K\n/d/F/anyOf/0 S\n/d/F/anyOf/0/type "
       "K\n/d/F/anyOf/1/items/$ref K\n"},
  };
  for (const Case& c : cases) {
    json::Value schema = parse(c.schema);
    KeywordMap map;
    // The same value is passed twice, and the empty start location gives root entries the empty
    // key that positives renders as ''.
    register_positive_entries(schema, schema, map, "");
    EXPECT_EQ(positives(map), c.positives) << c.schema;
  }
}

TEST(SchemaWalkers, PropertyNamesBinaryAndFormBodies) {
  const json::Value named = parse(R"({"properties":{"a":{"propertyNames":{"type":"string"}}}})");
  KeywordMap names;
  // The draft goes in as the numeric value of the Draft enum.
  collect_schema_keywords(named, static_cast<std::uint8_t>(referencing::Draft::Draft202012), names);
  EXPECT_EQ(positives(names),
            "/properties/a/propertyNames S\n/properties/a/propertyNames/type K\n");
  // Draft 4 has no "propertyNames": no value reaches what it holds.
  KeywordMap draft4;
  collect_schema_keywords(named, static_cast<std::uint8_t>(referencing::Draft::Draft4), draft4);
  EXPECT_EQ(positives(draft4), "");

  // A description does not stop a binary string schema from counting, whereas maxLength does, and
  // "format" without "type" is not enough.
  EXPECT_TRUE(is_binary_string_schema(
      parse(R"({"type":"string","format":"binary","description":"file"})")));
  EXPECT_FALSE(
      is_binary_string_schema(parse(R"({"type":"string","format":"binary","maxLength":1})")));
  EXPECT_FALSE(is_binary_string_schema(parse(R"({"format":"binary"})")));
  KeywordMap binary;
  EXPECT_TRUE(
      register_binary_schema_entries(parse(R"({"type":"string","format":"binary"})"), binary));
  // Registration reports success and lists the root together with both of its keywords.
  EXPECT_EQ(positives(binary), "'' S\n/format K\n/type K\n");

  KeywordMap form;
  // The body is reached through its $ref; only the string property n yields a schema line, the
  // integer property "a/b" yields none, and the object's own type gives a K line without an S line
  // for /c/F.
  register_form_body_entries(
      parse(
          R"({"$ref":"#/c/F","c":{"F":{"type":"object","properties":{"n":{"type":"string"},"a/b":{"type":"integer"}}}}})"),
      form);
  EXPECT_EQ(positives(form), "/c/F/properties/n S\n/c/F/properties/n/type K\n/c/F/type K\n");
}

TEST(SchemaWalkers, RewritesKeepUntouchedSubtreesShared) {
  json::Value doc = parse(
      R"({"xml":{"name":"x"},"properties":{"a":{"xml":{},"type":"string"},"b":{"type":"integer"}},
    "items":{"xml":{}},"prefixItems":[{"xml":{}}],"components":{"schemas":{"S":{"xml":{}}}}})");
  // The rewrite works on a copy, so doc keeps serving as the reference for what was there before.
  json::Value stripped = doc;
  strip_xml_keywords(stripped);
  // The expected text shows "xml" gone from the root, a property, items and a component, while the
  // one inside the prefixItems array stays.
  EXPECT_EQ(
      json::to_json(stripped),
      R"({"components":{"schemas":{"S":{}}},"items":{},"prefixItems":[{"xml":{}}],"properties":{"a":{"type":"string"},"b":{"type":"integer"}}})");
  // Property b held no "xml", so the rewrite leaves it as the very node of the original.
  EXPECT_TRUE(
      stripped.find("properties")->find("b")->same_node(*doc.find("properties")->find("b")));
  EXPECT_NE(doc.find("xml"), nullptr);  // the original is untouched

  json::Value schema = parse(
      R"({"properties":{"id":{"readOnly":true},"name":{},"nested":{"properties":{"x":{"readOnly":true}},"required":["x",1]}},"required":["id","name"]})");
  // Read-only names leave both "properties" and "required", at every depth; a non-string entry
  // such as 1 stays in its "required" list.
  remove_read_only_properties(schema);
  EXPECT_EQ(
      json::to_json(schema),
      R"({"properties":{"name":{},"nested":{"properties":{},"required":[1]}},"required":["name"]})");
  // Only the boolean true marks a property read-only; the string "true" does not, and a schema
  // with nothing to remove stays the same node.
  json::Value unchanged = parse(R"({"properties":{"id":{"readOnly":"true"}},"required":["id"]})");
  json::Value before = unchanged;
  remove_read_only_properties(unchanged);
  EXPECT_TRUE(unchanged.same_node(before));
}

// A memo gives each schema what it gets alone, whether a shared value sits where a schema
// or where the copied components go, and rewrites shared components once.
TEST(SchemaWalkers, MemoisedXmlStripMatchesTheWalk) {
  const json::Value shared = parse(R"({"xml":{},"schemas":{"S":{"xml":{},"type":"string"}}})");
  auto holding = [&](std::string_view name) {
    json::Value schema = parse(R"({"xml":{"name":"x"},"type":"object"})");
    schema.set_member(name, shared);
    return schema;
  };
  RewriteMemo memo;
  // Each name appears twice, so the second round runs with memo entries left by the first and must
  // still match the plain walk.
  for (std::string_view name : {"items", "components", "items", "components"}) {
    json::Value alone = holding(name);
    strip_xml_keywords(alone);
    json::Value memoised = holding(name);
    strip_xml_keywords(memoised, &memo);
    EXPECT_EQ(json::to_json(memoised), json::to_json(alone)) << name;
  }
  // Two separate schemas holding the shared value under "components" end up sharing one rewritten
  // components node through the memo.
  json::Value first = holding("components"), second = holding("components");
  strip_xml_keywords(first, &memo);
  strip_xml_keywords(second, &memo);
  EXPECT_TRUE(first.find("components")->same_node(*second.find("components")));
}

// Read-only properties leave a hydrated schema without leaving a reference pointing at
// nothing; whether a property is read-only is read through its references.
TEST(SchemaWalkers, ReadOnlyRemovalFollowsReferences) {
  struct Case {
    std::string_view name;
    std::string_view schema;
    std::string_view expected;
  };
  const Case cases[] = {
      {"a reference into a read-only property keeps its target",
       R"({"$ref":"#/components/schemas/P/properties/id","components":{"schemas":{"P":{"properties":{"id":{"readOnly":true}}}}}})",
       R"({"$ref":"#/components/schemas/P/properties/id","components":{"schemas":{"P":{"properties":{"id":{"readOnly":true}}}}}})"},
      {"through a component that refers on, escaped",
       R"({"$ref":"#/components/schemas/A","components":{"schemas":{"A":{"$ref":"#/components/schemas/P/properties/i%64/items"},"P":{"properties":{"id":{"readOnly":true,"items":{}},"n":{"readOnly":true}}}}}})",
       R"({"$ref":"#/components/schemas/A","components":{"schemas":{"A":{"$ref":"#/components/schemas/P/properties/i%64/items"},"P":{"properties":{"id":{"items":{},"readOnly":true}}}}}})"},
      {"a property read-only through its reference is removed, and so is what only it used",
       R"({"properties":{"a":{"$ref":"#/components/schemas/P/properties/id"},"b":{}},"required":["a","b"],"components":{"schemas":{"P":{"properties":{"id":{"readOnly":true}}}}}})",
       R"({"components":{"schemas":{"P":{"properties":{}}}},"properties":{"b":{}},"required":["b"]})"},
      {"a required list only read-only names filled goes with them",
       R"({"properties":{"id":{"readOnly":true},"n":{"required":["id"],"properties":{"id":{"readOnly":true}}}},"required":["id"]})",
       R"({"properties":{"n":{"properties":{}}}})"},
  };
  for (const Case& c : cases) {
    json::Value schema = parse(c.schema);
    remove_read_only_properties(schema);
    // Both sides are serialised from parsed values, so the order of keys in the expected text does
    // not matter.
    EXPECT_EQ(json::to_json(schema), json::to_json(parse(c.expected))) << c.name;
  }
}

// Only the top "$schema" is kept; below it a string one goes whatever it holds, while a
// property of that name, data and a "$schema" that is no string stay.
TEST(SchemaWalkers, DialectsBelowTheTopAreRemoved) {
  json::Value schema = parse(
      R"({"$schema":"urn:top","properties":{"$schema":{"type":"string"},"a":{"$schema":" http://x"}},)"
      R"("components":{"schemas":{"S":{"$schema":"a b","enum":[{"$schema":"k"}],"items":[{"$schema":5}]}}},)"
      R"("x-parts":{"P":{"$schema":"urn:p"}}})");
  const json::Value before = schema;
  RewriteMemo memo;
  // The return value reports that something was removed; the memo is reused for the second schema
  // below.
  EXPECT_TRUE(remove_nested_dialects(schema, &memo));
  EXPECT_EQ(
      json::to_json(schema),
      json::to_json(parse(
          R"({"$schema":"urn:top","properties":{"$schema":{"type":"string"},"a":{}},)"
          R"("components":{"schemas":{"S":{"enum":[{"$schema":"k"}],"items":[{"$schema":5}]}}},"x-parts":{"P":{}}})")));
  // The copy taken before the rewrite still holds the component's "$schema", so the rewrite did
  // not reach into shared storage.
  EXPECT_NE(before.find("components")->find("schemas")->find("S")->find("$schema"), nullptr);

  json::Value plain = parse(R"({"$schema":"urn:top","properties":{"a":{"type":"string"}}})");
  const json::Value untouched = plain;
  // Nothing below the top carries a "$schema", so the call returns false and the value stays the
  // same node.
  EXPECT_FALSE(remove_nested_dialects(plain, &memo));
  EXPECT_TRUE(plain.same_node(untouched));
}

TEST(SchemaWalkers, TypesAdmittedBySchemas) {
  using jsonschema::JsonType;
  struct Case {
    std::string_view schema;
    std::uint8_t bits;  // 0xff: fails
  };
  // 127 is what an unconstrained schema gives, as {} and true show; "file", a non-array anyOf and
  // a self-reference give it too, an empty anyOf gives 0, allOf intersects its branches, and an
  // integer enum gives Number.
  const Case cases[] = {
      {R"({"type":["integer","null"]})", JsonType::Integer | JsonType::Null},
      {R"({"type":"file"})", 127},
      {R"({"type":5})", 0xff},
      {R"({"type":"int"})", 0xff},
      {R"({"type":["string",3]})", 0xff},
      {R"({"anyOf":[]})", 0},
      {R"({"anyOf":5})", 127},
      {R"({"allOf":[{"type":["string","null"]},{"type":"string"}]})", JsonType::String},
      {R"({"enum":[1,2]})", JsonType::Number},
      {R"({"const":null})", JsonType::Null},
      {R"({})", 127},
      {R"({"$ref":"#/d/T","d":{"T":{"type":"boolean"}}})", JsonType::Boolean},
      {R"({"$ref":"#"})", 127},
      {"true", 127},
  };
  for (const Case& c : cases) {
    auto types = collect_schema_types(parse(c.schema));
    if (c.bits == 0xff) {
      EXPECT_FALSE(types.has_value()) << c.schema;
    } else {
      // ASSERT stops the case before types is dereferenced if the walk failed.
      ASSERT_TRUE(types.has_value()) << c.schema;
      EXPECT_EQ(types->bits(), c.bits) << c.schema;
    }
  }
  auto invalid = collect_schema_types(parse(R"({"type":"int"})"));
  // An unknown type name fails with that name, while a "type" that is no string fails with an
  // empty TypeNameError.
  EXPECT_EQ(invalid.error(), TypeNameError{"int"});
  auto not_a_name = collect_schema_types(parse(R"({"type":5})"));
  EXPECT_EQ(not_a_name.error(), TypeNameError{});
}

TEST(SchemaWalkers, StringPreference) {
  struct Case {
    std::string_view schema;
    bool string_wins;
  };
  // Pinned outcomes: digit patterns, anchored or not, a const, and a string enum entry such as
  // "007" favour a string reading, while "1.5", an empty schema, and a letters pattern beside a
  // numeric enum do not.
  for (const Case& c : {Case{R"({"pattern":"^\\d+$"})", true},
                        {R"({"pattern":"^[a-z]+$","enum":[1]})", false},
                        {R"({"enum":["007"]})", true},
                        {R"({"enum":["1.5"]})", false},
                        {R"({"const":3})", true},
                        {R"({"pattern":"[0-9]"})", true},
                        {R"({})", false}}) {
    EXPECT_EQ(prefers_string_reading(parse(c.schema)), c.string_wins) << c.schema;
  }
}

}  // namespace
}  // namespace palomint::openapi
