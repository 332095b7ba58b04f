#include "openapi/schema/xml_hints.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/case_name.h"
#include "support/json_text.h"

namespace palomint::openapi {
namespace {

// The entries sorted by path: "path=types" then ",name:N", ",attribute", ",wrapped"; entries
// separated by "; ".
std::string describe(const XmlHintTable& hints) {
  std::map<std::string, std::string> lines;  // by path
  for (const auto& [path, hint] : hints.entries()) {
    std::string& line = lines[path];
    line = path + "=" + hint.json_types.to_string();
    if (hint.name) line += ",name:" + *hint.name;
    if (hint.attribute) line += ",attribute";
    if (hint.wrapped) line += ",wrapped";
  }
  std::string out;
  for (const auto& [path, line] : lines) out += (out.empty() ? "" : "; ") + line;
  return out;
}

struct HintCase {
  std::string label;
  std::string schema;
  std::string expected;
};
void PrintTo(const HintCase& c, std::ostream* os) {
  *os << c.label;
}

class XmlHintsTest : public ::testing::TestWithParam<HintCase> {};

TEST_P(XmlHintsTest, CollectsEntriesByPath) {
  XmlHintTable hints = build_xml_hint_table(testing::parse(GetParam().schema));
  EXPECT_FALSE(hints.incomplete());
  EXPECT_EQ(describe(hints), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlHintsTest,
    ::testing::Values(
        HintCase{"no xml and no type", R"({"properties": {"a": {"minimum": 1}}})", ""},
        HintCase{"attribute and wrapped array",
                 R"({"type": "object", "properties": {
                      "id": {"type": "integer", "xml": {"attribute": true}},
                      "tags": {"type": "array", "xml": {"wrapped": true},
                               "items": {"type": "string"}}}})",
                 "=(object); id=(integer),attribute; tags=(array),wrapped; tags/[]=(string)"},
        HintCase{"reference siblings ignored",
                 R"({"definitions": {"D": {"type": "string", "xml": {"name": "d"}}},
                     "properties": {"p": {"$ref": "#/definitions/D", "xml": {"name": "x"},
                                          "type": "integer"}}})",
                 "p=(string),name:d"},
        HintCase{"references that find nothing",
                 R"({"properties": {"a": {"$ref": "other.json#/D"}, "b": {"$ref": ""},
                                    "c": {"$ref": "#/nowhere"}, "d": {"$ref": 5, "type": "null"}}})",
                 "d=(null)"},
        HintCase{"reference to the root is followed once",
                 R"({"type": "object", "properties": {"self": {"$ref": "#"}}})",
                 "=(object); self=(object)"},
        HintCase{"recursive definition through the body reference",
                 R"({"$ref": "#/definitions/Node", "definitions": {"Node": {"type": "object",
                      "properties": {"children": {"type": "array",
                        "items": {"$ref": "#/definitions/Node"}}}}}})",
                 "=(object); children=(array)"},
        HintCase{"recursive root through the root reference",
                 R"({"type": "object", "properties": {"children": {"type": "array",
                      "items": {"$ref": "#"}}}})",
                 "=(object); children=(array); children/[]=(object); children/[]/children=(array)"},
        HintCase{"percent-escaped reference",
                 R"({"definitions": {"a b": {"type": "integer", "xml": {"attribute": true}}},
                     "properties": {"n": {"$ref": "#/definitions/a%20b"}}})",
                 "n=(integer),attribute"},
        HintCase{"definition used twice",
                 R"({"definitions": {"D": {"type": "integer"}},
                     "properties": {"a": {"$ref": "#/definitions/D"},
                                    "b": {"$ref": "#/definitions/D"}}})",
                 "a=(integer); b=(integer)"},
        HintCase{"type lists and unknown names",
                 R"({"properties": {"a": {"type": ["integer", "null", 3, "foo"]},
                                    "b": {"type": "foo"}, "c": {"type": "foo", "xml": {"name": "c"}}}})",
                 "a=(null, integer); c=(),name:c"},
        HintCase{"branch types merge", R"({"allOf": [{"type": "string"}, {"type": "integer"}]})",
                 "=(integer, string); allOf/0=(string); allOf/1=(integer)"},
        HintCase{"own type wins over branches",
                 R"({"type": "number", "allOf": [{"type": "string"}]})",
                 "=(number); allOf/0=(string)"},
        HintCase{"first keyword with types decides",
                 R"({"anyOf": [{"xml": {"name": "n"}}], "oneOf": [{"type": "boolean"}]})",
                 "=(boolean); anyOf/0=(),name:n; oneOf/0=(boolean)"},
        HintCase{"flags of the wrong type and an empty name",
                 R"({"xml": {"attribute": "true", "wrapped": 1, "name": ""}})", "=(),name:"},
        HintCase{"tuple items add nothing", R"({"type": "array", "items": [{"type": "string"}]})",
                 "=(array)"}),
    testing::ReadableName());

// References that meet again along many paths would record 2^40 places; the walk stops at
// the cap and marks the hints incomplete.
TEST(XmlHints, DiamondReferencesAreCapped) {
  std::string definitions;
  for (int i = 0; i < 40; ++i) {
    std::string next = "#/definitions/D" + std::to_string(i + 1);
    definitions += "\"D" + std::to_string(i) +
                   R"(": {"type": "object", "properties": {"a": {"$ref": ")" + next +
                   R"("}, "b": {"$ref": ")" + next + "\"}}},";
  }
  definitions += R"("D40": {"type": "string"})";
  XmlHintTable hints = build_xml_hint_table(
      testing::parse(R"({"$ref": "#/definitions/D0", "definitions": {)" + definitions + "}}"));
  EXPECT_TRUE(hints.incomplete());
  EXPECT_LE(hints.size(), kMaxXmlHintPlaces);
}

// A chain of references through many definitions nests the walk without a cycle.
TEST(XmlHints, LongReferenceChainsAreCapped) {
  std::string definitions;
  for (int i = 0; i < 5000; ++i) {
    definitions += "\"D" + std::to_string(i) + R"(": {"items": {"$ref": "#/definitions/D)" +
                   std::to_string(i + 1) + "\"}},";
  }
  definitions += R"("D5000": {"type": "string"})";
  XmlHintTable hints = build_xml_hint_table(
      testing::parse(R"({"$ref": "#/definitions/D0", "definitions": {)" + definitions + "}}"));
  EXPECT_TRUE(hints.incomplete());
}

}  // namespace
}  // namespace palomint::openapi
