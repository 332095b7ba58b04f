/*
 * Tests the conversion of XML bodies to JSON values, guided by hints collected from a JSON schema.
 * The document suite passes each body through convert, which parses the schema text, collects its
 * hints, runs xml_to_json and renders the result as compact JSON or "FAIL". The text suite calls
 * convert_xml_text on one element's text with the set of JSON types its schema allows. Two further
 * tests check that random markup always ends in a value or a failure, and that a body is still
 * typed when schema references meet again along very many paths.
 */
#include "openapi/recording/xml_body.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/case_name.h"
#include "support/json_text.h"

namespace palomint::openapi {
namespace {

using jsonschema::JsonType;
using jsonschema::JsonTypeSet;

// The converted body as compact JSON, or "FAIL".
std::string convert(std::string_view xml, std::string_view schema) {
  // xml_to_json gives an empty result when the body cannot be read, so the truth test below
  // separates failure from any value, including a JSON null.
  auto value = xml_to_json(xml, collect_xml_hints(testing::parse(schema)));
  // A string value renders with quotes, as "\"FAIL\"", so the bare word cannot be confused with a
  // converted body.
  return value ? json::to_json(*value) : std::string("FAIL");
}

// label names the case in test output, xml is the body, expected is the compact JSON or "FAIL";
// the default schema "{}" describes nothing, so the default reading rules apply.
struct BodyCase {
  std::string label;
  std::string xml;
  std::string expected;
  std::string schema = "{}";
};
// Lets gtest print only the label when a case fails, rather than the bytes of the struct.
void PrintTo(const BodyCase& c, std::ostream* os) {
  *os << c.label;
}

// Concatenates times copies of piece; zero or a negative count gives an empty string.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}
// nested opens depth elements and closed ends them, so nested(2) + "1" + closed(2) is
// "<a><a>1</a></a>".
std::string nested(int depth) {
  return repeat("<a>", depth);
}
std::string closed(int depth) {
  return repeat("</a>", depth);
}

class XmlBodyTest : public ::testing::TestWithParam<BodyCase> {};

// Expected strings list object members in name order, as in {"active":true,"id":1}, so member
// order is part of what is compared.
TEST_P(XmlBodyTest, Converts) {
  EXPECT_EQ(convert(GetParam().xml, GetParam().schema), GetParam().expected);
}

// "tag" is an array of integers without xml hints, so repeated <tag> children form an unwrapped
// array whose items are read as integers.
const std::string kTags =
    R"({"type": "object", "properties": {"tag": {"type": "array", "items": {"type": "integer"}}}})";
// "tags" is wrapped: the <tags> element holds the items, the item elements may have any name, and
// its own text and attributes are dropped, as the "wrapped array" case shows.
const std::string kWrapped =
    R"({"type": "object", "properties": {"tags": {"type": "array", "xml": {"wrapped": true},
        "items": {"type": "integer"}}}})";

// The root element becomes the value itself, not a member: "<a>1</a>" gives 1. In the depth cases,
// 127 nested elements give 126 {"a": wrappers around 1, while 128 fail. Without hints, a text
// takes the JSON type it reads as ("1" gives 1, "true" gives true), and repeated children become
// arrays. An element with attributes keeps its text under "#text".
INSTANTIATE_TEST_SUITE_P(
    Documents, XmlBodyTest,
    ::testing::Values(
        // No root element, or text before it: no XML document, as no JSON text is no JSON.
        BodyCase{"empty body", "", "FAIL"},
        BodyCase{"declaration and comments only", "<?xml version=\"1.0\"?><!-- a --> ", "FAIL"},
        BodyCase{"text without an element", "not xml", "FAIL"},
        BodyCase{"JSON text", R"({"id": 1})", "FAIL"},
        BodyCase{"text before the root", "id <a>1</a>", "FAIL"},
        BodyCase{"CDATA before the root", "<![CDATA[x]]><a>1</a>", "FAIL"},
        BodyCase{"white space and comments around the root",
                 "\r\n <?xml version=\"1.0\"?>\n<!-- a -->\t<a>1</a>\n", "1"},
        BodyCase{"byte-order mark", "\xEF\xBB\xBF<a>1</a>", "1"},
        BodyCase{"other declared encoding still UTF-8",
                 "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>", "FAIL"},
        BodyCase{"attributes without hints", "<pet id=\"1\" active='true'/>",
                 R"({"active":true,"id":1})"},
        BodyCase{"children and repeated children",
                 "<pet><name>Rex</name><tag>a</tag><tag>b</tag></pet>",
                 R"({"name":"Rex","tag":["a","b"]})"},
        BodyCase{"attribute and text", "<price currency=\"EUR\">9.50</price>",
                 R"({"#text":9.5,"currency":"EUR"})"},
        BodyCase{"text split by a comment and CDATA", "<a>x<!-- c -->y<![CDATA[ <z> ]]></a>",
                 R"("xy <z> ")"},
        BodyCase{"CDATA of spaces counts, text of spaces does not",
                 "<a><b>1</b>  <![CDATA[  ]]></a>", R"({"#text":"  ","b":1})"},
        BodyCase{"white space around text is kept", "<a>  5  </a>", R"("  5  ")",
                 R"({"type": "integer"})"},
        BodyCase{"predefined entities decoded", "<a>Tom &amp; Jerry &#65;&#x42;</a>",
                 R"("Tom & Jerry AB")"},
        BodyCase{"other entity", "<a>&copy;</a>", "FAIL"},
        BodyCase{"bad character references", "<a>&#0;</a>", "FAIL"},
        BodyCase{"surrogate reference", "<a>&#xD800;</a>", "FAIL"},
        BodyCase{"reference beyond Unicode", "<a>&#x110000;</a>", "FAIL"},
        BodyCase{"ampersand without semicolon", "<a>a & b</a>", "FAIL"},
        BodyCase{"references in attributes stay as written", "<a v=\"&copy;&amp;\"/>",
                 R"({"v":"&copy;&amp;"})"},
        BodyCase{"prefixed child and namespace declaration",
                 "<r xmlns=\"urn:a\" xmlns:p=\"urn:p\"><p:item>x</p:item></r>",
                 R"({"item":"x","p":"urn:p","xmlns":"urn:a"})"},
        BodyCase{"child wins over attribute", "<r a=\"1\"><a>2</a></r>", R"({"a":2})"},
        BodyCase{"later attribute of the same local name wins", "<r a=\"1\" b:a=\"2\"/>",
                 R"({"a":2})"},
        BodyCase{"repeated attribute", "<r a=\"1\" a=\"2\"/>", "FAIL"},
        BodyCase{"attribute without value", "<r a/>", "FAIL"},
        BodyCase{"unquoted attribute", "<r a=1/>", "FAIL"},
        BodyCase{"second root and garbage ignored", "<a>1</a><b>2</b> &bad <", "1"},
        BodyCase{"unclosed element", "<a><b>1</b>", "FAIL"},
        BodyCase{"mismatched end tag", "<a><b>1</a></b>", "FAIL"},
        BodyCase{"end tag with blanks", "<a>1</a  >", "1"},
        BodyCase{"unclosed comment", "<a><!-- x</a>", "FAIL"},
        BodyCase{"name not UTF-8", "<a><\xFF>1</\xFF></a>", "FAIL"},
        BodyCase{"text not UTF-8", "<a>\xC3</a>", "FAIL"},
        BodyCase{"declared entities are not expanded",
                 "<!DOCTYPE x [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]><x>&b;</x>", "FAIL"},
        BodyCase{"external entity is never read",
                 "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><x>&e;</x>", "FAIL"},
        BodyCase{"document type is skipped", "<!DOCTYPE x SYSTEM \"a>b.dtd\"><x>1</x>", "1"},
        // An "xml" name says how the property is written; the member keeps the property's name.
        BodyCase{"property with an xml name", "<r><pet_>1</pet_><animal>2</animal></r>",
                 R"({"animal":2,"pet":1})",
                 R"({"properties": {"pet": {"xml": {"name": "pet_"}}}})"},
        BodyCase{"renamed element typed as its property", "<r><ID>5</ID><id>6</id></r>",
                 R"({"id":[5,6]})",
                 R"({"required": ["id"], "properties": {"id": {"type": "integer",
                     "xml": {"name": "ID"}}}})"},
        BodyCase{"hinted attribute with name and types", "<r ident=\"007\"/>", R"({"id":"007"})",
                 R"({"properties": {"id": {"type": "string",
                     "xml": {"attribute": true, "name": "ident"}}}})"},
        BodyCase{"attribute under its property name", "<r id=\"007\"/>", R"({"id":"007"})",
                 R"({"properties": {"id": {"type": "string",
                     "xml": {"attribute": true, "name": "ident"}}}})"},
        BodyCase{"renamed wrapped array", "<r><TagList><tag>1</tag><tag>2</tag></TagList></r>",
                 R"({"tags":[1,2]})",
                 R"({"properties": {"tags": {"type": "array",
                     "xml": {"name": "TagList", "wrapped": true},
                     "items": {"type": "integer", "xml": {"name": "tag"}}}}})"},
        BodyCase{"unwrapped array written with its items' name",
                 "<r><animal>7</animal><animal>8</animal></r>", R"({"animals":["7","8"]})",
                 R"({"properties": {"animals": {"type": "array",
                     "items": {"type": "string", "xml": {"name": "animal"}}}}})"},
        BodyCase{"one name for two properties: the first by name", "<r><x>1</x></r>",
                 R"({"a":"1"})",
                 R"({"properties": {"b": {"type": "integer", "xml": {"name": "x"}},
                     "a": {"type": "string", "xml": {"name": "x"}}}})"},
        BodyCase{"places the schema does not describe read by default rules",
                 "<r><extra><deep>5</deep></extra><n>5</n></r>", R"({"extra":{"deep":5},"n":"5"})",
                 R"({"properties": {"n": {"type": "string"}}})"},
        BodyCase{"unwrapped array of one", "<r><tag>1</tag></r>", R"({"tag":[1]})", kTags},
        BodyCase{"unwrapped array items typed by the item schema",
                 "<r><tag>1</tag><tag>2</tag><tag>x</tag></r>", R"({"tag":[1,2,"x"]})", kTags},
        BodyCase{"array or string stays a string", "<r><tag>1</tag></r>", R"({"tag":"1"})",
                 R"({"properties": {"tag": {"type": ["array", "string"],
                     "items": {"type": "integer"}}}})"},
        BodyCase{"unwrapped array of objects", "<r><pet id=\"1\"><n>5</n></pet></r>",
                 R"({"pet":[{"id":"1","n":"5"}]})",
                 R"({"properties": {"pet": {"type": "array", "items": {"type": "object",
                     "properties": {"id": {"type": "string", "xml": {"attribute": true}},
                                    "n": {"type": "string"}}}}}})"},
        BodyCase{"wrapped array", "<r><tags a=\"1\">t<x>1</x><y>2</y></tags></r>",
                 R"({"tags":[1,2]})", kWrapped},
        BodyCase{"empty wrapped array", "<r><tags></tags><z/></r>", R"({"tags":[],"z":null})",
                 kWrapped},
        BodyCase{"empty-element wrapped array", "<r><tags/></r>", R"({"tags":[]})", kWrapped},
        BodyCase{"empty elements by type", "<r><s/><o></o><a> </a><n/></r>",
                 R"({"a":[],"n":null,"o":{},"s":""})",
                 R"({"properties": {"s": {"type": ["string", "object"]},
                     "o": {"type": ["object", "array"]}, "a": {"type": "array", "xml":
                     {"wrapped": true}}, "n": {"type": "integer"}}})"},
        BodyCase{"deep nesting within the cap", nested(127) + "1" + closed(127),
                 repeat("{\"a\":", 126) + "1" + repeat("}", 126)},
        BodyCase{"nesting beyond the cap", nested(128) + "1" + closed(128), "FAIL"}),
    testing::ReadableName());

// text is one element's content and types the JSON types its schema allows; an empty set means no
// hint.
struct TextCase {
  std::string label;
  std::string text;
  JsonTypeSet types;
  std::string expected;
};
void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.label;
}

class XmlTextTest : public ::testing::TestWithParam<TextCase> {};

// No case here fails: a text that no allowed type reads stays a string as written, so "1e400" as a
// number renders "\"1e400\"".
TEST_P(XmlTextTest, Reads) {
  EXPECT_EQ(json::to_json(convert_xml_text(GetParam().text, GetParam().types)),
            GetParam().expected);
}

// The cases fix the order of choices: a string in the set blocks numbers ("5" stays "\"5\""),
// boolean is tried before integer ("1" gives true), and with no hint "007" reads as 7. A 64-bit
// overflow stays a string when typed integer but becomes a double when unhinted.
INSTANTIATE_TEST_SUITE_P(
    Texts, XmlTextTest,
    ::testing::Values(
        TextCase{"leading zeros as integer", "007", {JsonType::Integer}, "7"},
        TextCase{"leading zeros as string", "007", {JsonType::String}, "\"007\""},
        TextCase{"leading zeros as number", "007", {JsonType::Number}, "7.0"},
        TextCase{"leading zeros without hint", "007", {}, "7"},
        TextCase{"null word with null", "NULL", {JsonType::String, JsonType::Null}, "null"},
        TextCase{"null word without hint", "NULL", {}, "\"NULL\""},
        TextCase{"one as boolean", "1", {JsonType::Boolean}, "true"},
        TextCase{"boolean before integer", "1", {JsonType::Integer, JsonType::Boolean}, "true"},
        TextCase{"zero as boolean", "0", {JsonType::Boolean}, "false"},
        TextCase{"boolean words without hint", "TRUE", {}, "true"},
        TextCase{"one without hint", "1", {}, "1"},
        TextCase{"integer beyond 64 bits",
                 "9223372036854775808",
                 {JsonType::Integer},
                 "\"9223372036854775808\""},
        TextCase{"integer beyond 64 bits without hint",
                 "9223372036854775808",
                 {},
                 "9.223372036854776e+18"},
        TextCase{"signs", "+5", {}, "5"}, TextCase{"minus zero", "-0", {JsonType::Integer}, "0"},
        TextCase{"leading point", ".5", {JsonType::Number}, "0.5"},
        TextCase{"trailing point", "5.", {JsonType::Number}, "5.0"},
        TextCase{"large plain", "1500", {JsonType::Number}, "1500.0"},
        TextCase{"exponent notation", "1e16", {JsonType::Number}, "1e+16"},
        TextCase{"below plain range", "0.00000015", {JsonType::Number}, "1.5e-7"},
        TextCase{"smallest plain", "0.00001", {JsonType::Number}, "0.00001"},
        TextCase{"largest plain", "1e15", {JsonType::Number}, "1000000000000000.0"},
        TextCase{"overflow", "1e400", {JsonType::Number}, "\"1e400\""},
        TextCase{"underflow", "1e-400", {JsonType::Number}, "0.0"},
        TextCase{"infinity word", "inf", {}, "\"inf\""},
        TextCase{"string blocks numbers", "5", {JsonType::String, JsonType::Number}, "\"5\""},
        TextCase{"spaces stay a string", " 5", {JsonType::Integer}, "\" 5\""}),
    testing::ReadableName());

// Random documents built from markup pieces: every conversion ends, with a value or a failure.
TEST(XmlBody, RandomInputEndsCleanly) {
  // The pieces include broken fragments (a lone "&" or "<", the byte \xFF, unclosed comments and
  // CDATA) so that random concatenations reach the parser's error paths.
  const std::string_view pieces[] = {"<a>",   "</a>", "<b x='1'>", "</b>",      "<c/>", "text",
                                     "&amp;", "&",    ";",         "<!--",      "-->",  "<![CDATA[",
                                     "]]>",   "<?",   "?>",        "<!DOCTYPE", "[",    "]",
                                     ">",     "<",    "\"",        "\xFF",      " ",    "&#x41;"};
  // Hints are collected once and reused for every round.
  const XmlHints hints = collect_xml_hints(testing::parse(kWrapped));
  // A fixed seed makes any failing document reproducible.
  std::mt19937 random(20261214);
  for (int round = 0; round < 5000; ++round) {
    std::string xml;
    // Between zero and 59 pieces, so the empty body is among the inputs.
    int length = static_cast<int>(random() % 60);
    for (int i = 0; i < length; ++i) xml += pieces[random() % std::size(pieces)];
    // The result is discarded: the test checks only that each conversion returns.
    auto value = xml_to_json(xml, hints);
    (void)value;
  }
  // 100000 unclosed opening tags, far beyond the 127 levels accepted above, must give a failure.
  EXPECT_FALSE(xml_to_json(nested(100000), hints).has_value());
}

// References meeting again along every path name 2^30 places: the body is still read, typed
// at its deepest element.
TEST(XmlBody, DiamondSchemasAreReadAtEveryDepth) {
  // D0 to D29 each have properties a and b that both refer to the next definition, so 2^30
  // distinct paths of 30 steps reach D30.
  std::string definitions;
  for (int i = 0; i < 30; ++i) {
    std::string next = "#/definitions/D" + std::to_string(i + 1);
    definitions += "\"D" + std::to_string(i) + R"(": {"properties": {"a": {"$ref": ")" + next +
                   R"("}, "b": {"$ref": ")" + next + "\"}}},";
  }
  // D30 is written last so that no trailing comma follows it.
  definitions += R"("D30": {"type": "string"})";
  const XmlHints hints = collect_xml_hints(
      testing::parse(R"({"$ref": "#/definitions/D0", "definitions": {)" + definitions + "}}"));
  // The body takes 15 a steps and then 15 b steps, 30 in all, and reaches D30, typed string; "007"
  // therefore keeps its leading zeros, where without a hint it would read as 7.
  std::string xml = "<r>" + repeat("<a>", 15) + repeat("<b>", 15) + "007" + repeat("</b>", 15) +
                    repeat("</a>", 15) + "</r>";
  auto value = xml_to_json(xml, hints);
  // ASSERT stops the test before an empty result would be dereferenced.
  ASSERT_TRUE(value.has_value());
  // The root <r> becomes the value itself, so only the 30 inner elements appear as nested objects.
  EXPECT_EQ(json::to_json(*value),
            repeat("{\"a\":", 15) + repeat("{\"b\":", 15) + "\"007\"" + repeat("}", 30));
}

}  // namespace
}  // namespace palomint::openapi
