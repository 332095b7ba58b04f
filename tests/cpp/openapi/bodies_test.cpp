/*
 * Checks how request and response bodies become JSON values by media type: JSON, form-urlencoded,
 * multipart, plain text, octet-stream and XML, including the nesting bound that turns a read into
 * TooDeep. The parameterized cases build a body Parameter from a schema and its XML hints, wrap
 * the text in a POST Interaction with a Content-Type header, and render the outcome as JSON text,
 * "too deep" or "-". Form bodies are also read directly through parse_form_body. That call gets
 * coercions built from a schema and an encoding object, and the encoding's member names mark which
 * properties take bracketed fields. Multipart and response readers get their own large-input and
 * depth cases.
 */
#include "openapi/recording/bodies.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "openapi/build/parameter_readers.h"
#include "support/case_name.h"
#include "support/json_text.h"

namespace palomint::openapi {
namespace {

using testing::parse;

// One media-type case. The content type is used both as the Content-Type header and as the
// parameter's media type, and the schema text is parsed into the parameter's schema.
struct BodyCase {
  std::string_view content_type;
  std::string body;
  std::string_view schema;
  std::string expected;  // JSON text; "-" when nothing is read, "too deep" past the readers
};

// Names a case in failure output by its content type and at most the first 20 bytes of its body,
// because some bodies are hundreds of brackets or several parts long.
void PrintTo(const BodyCase& c, std::ostream* os) {
  *os << c.content_type << " " << c.body.substr(0, 20);
}

class RequestBodyValue : public ::testing::TestWithParam<BodyCase> {};

TEST_P(RequestBodyValue, ReadsByMediaType) {
  const BodyCase& c = GetParam();
  Parameter parameter;
  parameter.location = ParameterLocation::body;
  parameter.schema = parse(c.schema);
  // The XML hints come from the same schema, so an XML body is shaped by that schema's xml
  // keywords. With "{}" there are no hints, and the plain conversion shows in the expected text.
  parameter.fields = BodyParameterFields{.media_type = std::string(c.content_type),
                                         .xml_hints = collect_xml_hints(parameter.schema)};
  http::HeaderMap headers;
  headers.insert("Content-Type", std::string(c.content_type));
  auto interaction = Interaction::create(http::HttpMethod::POST, "http://h/x", c.body, headers);
  // A failed construction stops the case here rather than dereferencing an interaction that was
  // not made.
  ASSERT_TRUE(interaction.has_value());
  const std::expected<json::Value, BodyUnread> read = read_request_body(*interaction, parameter);
  // Every error other than TooDeep prints "-". An unreadable body and an unsupported media type
  // therefore look the same in the expected text.
  const std::string seen = read                                  ? json::to_json(*read)
                           : read.error() == BodyUnread::TooDeep ? "too deep"
                                                                 : "-";
  EXPECT_EQ(seen, c.expected);
}

// Types only n. In the urlencoded case n becomes a number, while x and y are read as any type:
// "true" becomes a boolean, and a bare key becomes an empty string.
constexpr std::string_view kForm = R"({"properties": {"n": {"type": "integer"}}})";

// depth opening brackets, then as many closing ones; nested(3) is "[[[]]]". The cases expect 127
// levels to read and 128 to be too deep.
std::string nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// One multipart part with the boundary "b": its header lines, then its body.
std::string part(std::string_view headers, std::string_view body) {
  // Ends with CRLF so the next part's "--b" starts a new line. The closing "--b--" is left to the
  // caller, so a body can also be built without one.
  return "--b\r\n" + std::string(headers) + "\r\n\r\n" + std::string(body) + "\r\n";
}

// A form-data part named in its Content-Disposition header. A non-empty content_type adds a second
// header line; for example, named("j", "[1,2]", "application/json") gives a JSON part.
std::string named(std::string_view name, std::string_view body,
                  std::string_view content_type = "") {
  std::string headers = "Content-Disposition: form-data; name=\"" + std::string(name) + "\"";
  if (!content_type.empty()) headers += "\r\nContent-Type: " + std::string(content_type);
  return part(headers, body);
}

// n is typed as an integer and s as a string. Fields named after neither, such as x and y in the
// cases, have no property of their own.
constexpr std::string_view kParts = R"({"properties": {"n": {"type": "integer"},
    "s": {"type": "string"}}})";

// An XML body whose hints type the attribute as a string and unwrap a wrapped list.
constexpr std::string_view kPet = R"({"type": "object", "properties": {
    "id": {"type": "string", "xml": {"attribute": true}},
    "tags": {"type": "array", "xml": {"wrapped": true}, "items": {"type": "integer"}},
    "name": {"type": "string"}}})";
// With kPet's hints, id="7" stays the string "7" and the wrapped tags become [1,2]. Without hints,
// id reads as 7 and tags as {"t":[1,2]}.
constexpr std::string_view kPetXml =
    R"(<pet id="7"><tags><t>1</t><t>2</t></tags><name>Rex</name></pet>)";

// `depth` nested elements, and what they convert to without hints.
std::string nested_xml(int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += "<a>";
  for (int i = 0; i < depth; ++i) out += "</a>";
  return out;
}
// The innermost empty element converts to null, and each enclosing element except the root adds
// one {"a": ...} level. So nested_xml(3), <a><a><a></a></a></a>, converts to {"a":{"a":null}}.
std::string nested_xml_json(int depth) {
  std::string out;
  for (int i = 1; i < depth; ++i) out += R"({"a":)";
  return out + "null" + std::string(depth - 1, '}');
}

// JSON keeps number text as written, so 2.50 stays 2.50, and a +json type with parameters still
// reads as JSON. nested(10).substr(1) drops one opening bracket, so it is unbalanced and gives "-"
// rather than "too deep". In the urlencoded case the repeated n keeps its last value 7, the empty
// field between && is skipped, and a $ref into definitions types n as a string. A binary string
// schema keeps a multipart body as raw text. A missing, empty or unmatched boundary gives "-", "-"
// and "{}" respectively.
INSTANTIATE_TEST_SUITE_P(
    MediaTypes, RequestBodyValue,
    ::testing::Values(
        BodyCase{"application/json", R"({"a": [1, 2.50]})", "{}", R"({"a":[1,2.50]})"},
        BodyCase{"application/problem+json; charset=utf-8", "5 \n", "{}", "5"},
        BodyCase{"application/json", "{not json", "{}", "-"},
        BodyCase{"application/json", nested(127), "{}", nested(127)},
        BodyCase{"application/json", nested(128), "{}", "too deep"},
        BodyCase{"application/json", nested(200), "{}", "too deep"},
        BodyCase{"application/json", nested(10).substr(1), "{}", "-"},
        BodyCase{"application/x-www-form-urlencoded", "n=5&x=true&n=7&&y", kForm,
                 R"({"n":7,"x":true,"y":""})"},
        BodyCase{"application/x-www-form-urlencoded", "n=5",
                 R"({"$ref": "#/definitions/f", "definitions": {"f": {"properties":
                     {"n": {"type": "string"}}}}})",
                 R"({"n":"5"})"},
        BodyCase{"text/plain", "caf\xC3\xA9 \xFF", "{}", "\"caf\xC3\xA9 \xEF\xBF\xBD\""},
        BodyCase{"application/octet-stream", "ab", "{}", R"("ab")"},
        BodyCase{"multipart/form-data; boundary=b", "--b--", R"({"type": "string",
                 "format": "binary"})",
                 R"("--b--")"},
        BodyCase{"multipart/form-data; boundary=b", "--b--", "{}", "{}"},
        // Fields by their property's types; others as any type, string preferred.
        BodyCase{"multipart/form-data; boundary=b",
                 "preamble\r\n" + named("n", "5") + named("s", "5") + named("x", "1") +
                     named("y", "5") + part("Content-Disposition: form-data", "nameless") +
                     named("s", "caf\xFF") + "--b--\r\nepilogue",
                 kParts, "{\"n\":5,\"s\":\"caf\xEF\xBF\xBD\",\"x\":true,\"y\":\"5\"}"},
        BodyCase{"multipart/mixed; boundary=\"b\"",
                 named("j", "[1,2]", "application/json") + named("k", "[1,", "application/json") +
                     named("n", "[3]", "text/plain; charset=utf-8") + "--b--",
                 kParts, R"({"j":[1,2],"k":"[1,","n":"[3]"})"},
        // A reader error ends the body; the parts before it stay.
        BodyCase{"multipart/form-data; boundary=b",
                 named("n", "1") + part("Content-Type: text/plain", "x") + named("s", "y"), kParts,
                 R"({"n":1})"},
        BodyCase{"multipart/form-data; boundary=b",
                 named("n", "1") + "--b\r\nContent-Disposition: form-data; name=\"s\"\r\nx", kParts,
                 R"({"n":1})"},
        BodyCase{"multipart/form-data; boundary=b", named("n", "1") + named("n", "2") + "--b",
                 kParts, R"({"n":2})"},
        BodyCase{"multipart/form-data", named("n", "1") + "--b--", kParts, "-"},
        BodyCase{"multipart/form-data; boundary=\"\"", named("n", "1") + "--b--", kParts, "-"},
        BodyCase{"multipart/form-data; boundary=c", named("n", "1") + "--b--", kParts, "{}"},
        BodyCase{"application/xml", std::string(kPetXml), kPet,
                 R"({"id":"7","name":"Rex","tags":[1,2]})"},
        BodyCase{"text/xml; charset=utf-8", std::string(kPetXml), kPet,
                 R"({"id":"7","name":"Rex","tags":[1,2]})"},
        BodyCase{"application/xml", std::string(kPetXml), "{}",
                 R"({"id":7,"name":"Rex","tags":{"t":[1,2]}})"},
        // No root element, or text before it: it does not parse, as text that is no JSON.
        BodyCase{"application/xml", "", "{}", "-"},
        BodyCase{"application/xml", "not xml", "{}", "-"},
        BodyCase{"text/xml", R"({"id": 7})", "{}", "-"},
        BodyCase{"application/xml", "<a/>", "{}", "null"},
        BodyCase{"application/xml", "<a><b></a>", "{}", "-"},
        BodyCase{"application/xml", "<a>\xFF</a>", "{}", "-"},
        BodyCase{"application/xml",
                 "<!DOCTYPE a [<!ENTITY l \"l\"><!ENTITY l2 \"&l;&l;&l;&l;\">]><a>&l2;</a>", "{}",
                 "-"},
        BodyCase{"application/xml",
                 "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>", "{}", "-"},
        BodyCase{"application/xml", nested_xml(127), "{}", nested_xml_json(127)},
        BodyCase{"application/xml", nested_xml(128), "{}", "too deep"},
        BodyCase{"application/xml", nested_xml(200), "{}", "too deep"},
        BodyCase{"application/atom+xml", "<a/>", "{}", "-"}, BodyCase{"image/png", "x", "{}", "-"}),
    testing::ReadableName());

// Properties the media type's "encoding" names are read from their fields as query parameters
// of their style are; the others keep one field each, as without an encoding.
TEST(FormBody, EncodedPropertiesReadByTheirStyle) {
  // address, card (reached through a $ref), metadata and the anyOf properties give bracketed keys
  // an object shape to fill. plain is an object that the encoding leaves out, so its bracketed
  // field stays a field of its own.
  const json::Value schema = parse(R"({"properties": {
      "address": {"type": "object", "properties": {"line1": {"type": "string"},
                                                   "zip": {"type": "integer"}}},
      "card": {"$ref": "#/definitions/card"},
      "metadata": {"type": "object"},
      "tags": {"type": "array", "items": {"type": "integer"}},
      "expand": {"type": "array", "items": {"type": "string"}},
      "shipping": {"anyOf": [{"$ref": "#/definitions/card"},
          {"type": "object", "properties": {"zip": {"type": "string"}}},
          {"type": "string", "enum": [""]}]},
      "labels": {"anyOf": [{"type": "object", "additionalProperties": {"type": "string"}},
                           {"type": "string", "enum": [""]}]},
      "plain": {"type": "object"},
      "n": {"type": "integer"}},
    "definitions": {"card": {"type": "object", "properties": {"cvc": {"type": "string"}}}}})");
  // tags and n use form style and the others deepObject. Only this object's member names, and the
  // coercions built from it, are passed to the parser.
  const json::Value encoding = parse(R"({"address": {"style": "deepObject", "explode": true},
      "card": {"style": "deepObject"}, "metadata": {"style": "deepObject"},
      "tags": {"style": "form", "explode": true}, "n": {"style": "form"},
      "expand": {"style": "deepObject", "explode": true},
      "shipping": {"style": "deepObject", "explode": true},
      "labels": {"style": "deepObject", "explode": true}})");
  // Per-property coercions derived from the schema together with the encoding. The same value is
  // passed to every parse_form_body call in this test.
  const PropertyCoercions words = build_property_coercions(schema, &encoding);
  json::TextSet encoded;
  // This set of encoded names is what turns bracketed fields on. The last call, made without it,
  // leaves address[zip] as a literal key.
  for (const json::Member& member : encoding.members()) encoded.emplace(member.name());
  struct Case {
    std::string_view body;
    std::string_view expected;
  };
  // Percent-encoded brackets read like literal ones, and + reads as a space. The form-exploded
  // tags repeat into a list in which x stays a string. address=x, with no brackets, keeps the
  // string. An empty body gives an empty object.
  const Case cases[] = {
      {"address%5Bline1%5D=Main+St&address[zip]=12&n=3",
       R"({"address":{"line1":"Main St","zip":12},"n":3})"},
      {"card[cvc]=123", R"({"card":{"cvc":"123"}})"},
      {"metadata[k]=v&metadata[on]=1", R"({"metadata":{"k":"v","on":true}})"},
      {"tags=1&tags=x&tags=3", R"({"tags":[1,"x",3]})"},
      // An array in brackets, as form encoders write one.
      {"expand[1]=b&expand[0]=a", R"({"expand":["a","b"]})"},
      // A key that is no index makes it an object, which the array schema then refuses.
      {"expand[1]=b&expand[0]=a&expand[x]=c", R"({"expand":{"0":"a","1":"b","x":"c"}})"},
      {"expand[]=a&expand[]=1", R"({"expand":["a","1"]})"},
      // Members meet the schema a branch or "additionalProperties" gives them.
      {"shipping[zip]=01234&shipping[cvc]=7&shipping[x]=1&labels[n]=1",
       R"({"labels":{"n":"1"},"shipping":{"cvc":"7","x":true,"zip":"01234"}})"},
      {"plain[a]=x&n=4&n=5", R"({"n":5,"plain[a]":"x"})"},
      {"address=x", R"({"address":"x"})"},
      {"", R"({})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::to_json(parse_form_body(c.body, schema, words, encoded)), c.expected) << c.body;
  }
  // Without the encoding the bracketed fields stay fields of their own.
  EXPECT_EQ(json::to_json(parse_form_body("address[zip]=12", schema, words)),
            R"({"address[zip]":"12"})");
}

// Stripe's shapes: optional objects and lists as anyOf with an empty string, lists of objects,
// objects under references.
constexpr std::string_view kStripeLikeSchema = R"({"type": "object", "properties": {
    "address": {"anyOf": [{"type": "object", "properties": {"city": {"type": "string"}}},
                          {"type": "string", "enum": [""]}]},
    "metadata": {"anyOf": [{"type": "object", "additionalProperties": {"type": "string"}},
                           {"type": "string", "enum": [""]}]},
    "expand": {"type": "array", "items": {"type": "string"}},
    "tax_id_data": {"type": "array", "items": {"type": "object", "properties": {
        "type": {"type": "string"}, "value": {"type": "string"}}}},
    "invoice_settings": {"type": "object", "properties": {"custom_fields": {"anyOf": [
        {"type": "array", "items": {"type": "object", "properties": {"name": {"type": "string"}}}},
        {"type": "string", "enum": [""]}]}}},
    "payment_method_data": {"type": "object", "properties": {
        "billing_details": {"$ref": "#/definitions/details"}}},
    "n": {"type": "integer"}},
  "definitions": {"details": {"type": "object", "properties": {"address": {"type": "object",
      "properties": {"zip": {"type": "string"}}}}}}})";

// The schema, encoding, coercions and encoded-name set are static locals. They are built on the
// first call and reused by every later call, including the 100,000-field body below.
json::Value stripe_like_form(std::string_view body) {
  static const json::Value schema = parse(kStripeLikeSchema);
  static const json::Value encoding = parse(R"({"address": {"style": "deepObject", "explode": true},
      "metadata": {"style": "deepObject", "explode": true},
      "expand": {"style": "deepObject", "explode": true},
      "tax_id_data": {"style": "deepObject", "explode": true},
      "invoice_settings": {"style": "deepObject", "explode": true},
      "payment_method_data": {"style": "deepObject", "explode": true}})");
  static const PropertyCoercions words = build_property_coercions(schema, &encoding);
  // An immediately called lambda, so the set can be a const static filled from the encoding's
  // member names.
  static const json::TextSet encoded = [] {
    json::TextSet names;
    for (const json::Member& member : encoding.members()) names.emplace(member.name());
    return names;
  }();
  return parse_form_body(body, schema, words, encoded);
}

// Every field of an encoded property reaches the value: nested brackets nest, lists are lists
// where the schema says so, and what fits nowhere else is a member its schema sees.
TEST(FormBody, BracketedFieldsNestAsTheSchemaSays) {
  struct Case {
    std::string_view body;
    std::string_view expected;
  };
  // Index fields sort by numeric value and form a list even across a huge gap. Negative indices,
  // indices past 64 bits, non-index keys and empty keys make an object instead. A bracket left
  // open stays in the key text. A field nested under a key that already holds a string becomes a
  // member whose name keeps the inner brackets, as in "city][x".
  const Case cases[] = {
      // One plain field unsets a property; beside bracketed ones, those stay fields.
      {"metadata=&address=", R"({"address":"","metadata":""})"},
      {"address=x&address[city]=Paris", R"({"address":"x","address[city]":"Paris"})"},
      // Of a repeated field the last counts, as of any field of a body.
      {"address[city]=Rome&address=x&address=&n=1&n=2",
       R"({"address":"","address[city]":"Rome","n":2})"},
      {"tax_id_data[0][type]=eu_vat&tax_id_data[0][value]=DE1&tax_id_data[1][type]=ch_vat",
       R"({"tax_id_data":[{"type":"eu_vat","value":"DE1"},{"type":"ch_vat"}]})"},
      {"tax_id_data[][type]=a&tax_id_data[][type]=b",
       R"({"tax_id_data":[{"type":"a"},{"type":"b"}]})"},
      {"payment_method_data[billing_details][address][zip]=01234",
       R"({"payment_method_data":{"billing_details":{"address":{"zip":"01234"}}}})"},
      {"invoice_settings[custom_fields][0][name]=PO&invoice_settings[custom_fields][1][name]=7",
       R"({"invoice_settings":{"custom_fields":[{"name":"PO"},{"name":"7"}]}})"},
      {"address[city]=Paris&address[city][x]=1", R"({"address":{"city":"Paris","city][x":true}})"},
      // Indices in order of their values (no holes), repeated ones as sent, "[]" after them.
      {"expand[]=c&expand[99999999999]=b&expand[0]=a&expand[0]=a2",
       R"({"expand":["a","a2","b","c"]})"},
      {"expand[-1]=a", R"({"expand":{"-1":"a"}})"},
      {"expand[18446744073709551616]=a", R"({"expand":{"18446744073709551616":"a"}})"},
      {"expand[0][x]=a", R"({"expand":[{"x":"a"}]})"},
      {"expand[a]b]=x&expand[]", R"({"expand":{"":"","a]b":"x"}})"},
      {"metadata[a][b][c]=1&metadata[k]=&metadata[k]=v",
       R"({"metadata":{"a":{"b":{"c":true}},"k":["","v"]}})"},
      {"metadata[]=1&address[city=x", R"({"address[city":"x","metadata":{"":"1"}})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(json::to_json(stripe_like_form(c.body)), c.expected) << c.body;
}

// Depth counted in arrays and objects, decided by the deepest child. A scalar is 0, [] is 1, and
// {"a":[1]} is 2.
int nesting(const json::Value& value) {
  int deepest = 0;
  for (const json::Value& item : value.items()) deepest = std::max(deepest, nesting(item));
  for (const json::Member& member : value.members()) {
    deepest = std::max(deepest, nesting(member.value));
  }
  return value.is_array() || value.is_object() ? deepest + 1 : 0;
}

// Deep brackets stop at the readers' nesting bound, the rest of them kept as one key; many
// fields and huge indices cost their number, not their values.
TEST(FormBody, ManyAndDeepBracketsStayBounded) {
  // The property name followed by 300 "[a]" brackets, so the field nests past the readers' bound
  // and the leftover brackets have to be kept as one key.
  std::string deep = "metadata";
  for (int i = 0; i < 300; ++i) deep += "[a]";
  // A repeated field at the bound holds a list there.
  for (const std::string& fields : {deep + "=1", deep + "=1&" + deep + "=2"}) {
    const json::Value body = stripe_like_form(fields);
    // The two checks allow one level of difference, which lets the repeated field's list sit at
    // the bound while the single field stops just below it.
    EXPECT_GE(nesting(body), json::kMaxDepth - 1) << fields.size();
    EXPECT_LE(nesting(body), json::kMaxDepth) << fields.size();
  }
  std::string wide;
  for (int i = 0; i < 100000; ++i) {
    // Indices count down from 99999999999. The last field, i = 99999, has the smallest index and
    // sorts first, which is why the list's front item is "99999". The metadata keys k0 to k99999
    // are all distinct, so each one becomes its own member.
    wide += fmt::format("expand[{}]={}&metadata[k{}]=v&", 99999999999 - i, i, i);
  }
  const json::Value body = stripe_like_form(wide);
  ASSERT_EQ(body.find("expand")->items().size(), 100000U);
  EXPECT_EQ(json::to_json(body.find("expand")->items().front()), R"("99999")");
  EXPECT_EQ(body.find("metadata")->members().size(), 100000U);
}

TEST(RequestBodyValue, TenMegabytesOfJsonParse) {
  // Ten mebibytes of spaces between the brackets. The parameter has only its media type set, and
  // the whitespace must drop out of the result.
  std::string body = "[" + std::string(10 * 1024 * 1024, ' ') + "1]";
  Parameter parameter;
  parameter.fields = BodyParameterFields{.media_type = "application/json"};
  http::HeaderMap headers;
  headers.insert("content-type", "application/json");
  auto interaction = Interaction::create(http::HttpMethod::POST, "http://h/x", body, headers);
  ASSERT_TRUE(interaction.has_value());
  const std::expected<json::Value, BodyUnread> value = read_request_body(*interaction, parameter);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(json::to_json(*value), "[1]");
}

// Bodies of many or large parts, and parts whose headers never end, read in one pass.
TEST(MultipartBody, LargeAndBrokenBodies) {
  // members is how many members the read object must have; 0 means no part was read.
  struct Case {
    std::string_view name;
    std::string body;
    std::size_t members;
    std::size_t first_size;  // of the first member's text
  };
  std::string many;
  // 10,000 distinct names, p0 to p9999, each with the one-byte body "v", so the first member's
  // text has size 1.
  for (int i = 0; i < 10000; ++i) many += named("p" + std::to_string(i), "v");
  // The last two bodies never complete a part. One has headers with no blank line after them; the
  // other has a delimiter followed by a megabyte of dashes. Both must give an empty object.
  const Case cases[] = {
      {"10 MB part", named("s", std::string(10 * 1024 * 1024, 'x')) + "--b--", 1, 10 * 1024 * 1024},
      {"10,000 parts", many + "--b--", 10000, 1},
      {"headers without a blank line",
       "--b\r\nContent-Disposition: form-data; name=\"s\"\r\n" + std::string(1 << 20, 'x'), 0, 0},
      {"a million delimiters", "--b\r\n" + std::string(1 << 20, '-'), 0, 0},
  };
  for (const Case& c : cases) {
    // Called directly with boundary "b", kParts and an empty fourth argument. s is a string
    // property, so the 10 MB part comes back as a string of that size.
    json::Value value = parse_multipart_body(c.body, "b", parse(kParts), {});
    ASSERT_EQ(value.members().size(), c.members) << c.name;
    if (c.members > 0) {
      EXPECT_EQ(value.members()[0].value.as_string().size(), c.first_size) << c.name;
    }
  }
}

// Responses are read from the already-parsed media type plus XML hints, with no Parameter. The
// hints come from kPet, so the pet XML reads shaped as in the request cases.
TEST(ResponseBodyValue, JsonAndXml) {
  const XmlHints hints = collect_xml_hints(parse(kPet));
  auto read = [&](std::string_view body, std::string_view content_type) {
    std::optional<http::MediaType> media_type = http::MediaType::parse(content_type);
    // A content type that does not parse prints as "unparsed type", which keeps it apart from "-"
    // for a body that was not read.
    if (!media_type) return std::string("unparsed type");
    const std::expected<json::Value, BodyUnread> value =
        read_response_body(body, *media_type, hints);
    return value ? json::to_json(*value) : "-";
  };
  EXPECT_EQ(read(R"({"a": 1})", "application/json"), R"({"a":1})");
  EXPECT_EQ(read("{", "application/json"), "-");
  EXPECT_EQ(read(kPetXml, "application/xml"), R"({"id":"7","name":"Rex","tags":[1,2]})");
  // A mixed-case type with a charset parameter still selects the XML reader.
  EXPECT_EQ(read(kPetXml, "Text/XML; charset=utf-8"), R"({"id":"7","name":"Rex","tags":[1,2]})");
  EXPECT_EQ(read("<a>", "application/xml"), "-");
  // A +xml suffix is not read as XML, although a +json suffix is read as JSON in the request
  // cases.
  EXPECT_EQ(read(kPetXml, "application/atom+xml"), "-");
  EXPECT_EQ(read("x", "text/plain"), "-");
}

TEST(ResponseBodyValue, PastTheReadersDepthIsTooDeep) {
  struct Case {
    std::string_view content_type;
    std::string body;
    std::optional<BodyUnread> unread;
  };
  // The same bounds as the request cases, now distinguishing the error kinds. 127 levels read; 128
  // and 200 levels are TooDeep; unbalanced JSON or mismatched XML tags are Unreadable.
  const Case cases[] = {
      {"application/json", nested(127), std::nullopt},
      {"application/json", nested(128), BodyUnread::TooDeep},
      {"application/json", nested(200), BodyUnread::TooDeep},
      {"application/json", nested(10).substr(1), BodyUnread::Unreadable},
      {"application/xml", nested_xml(127), std::nullopt},
      {"application/xml", nested_xml(128), BodyUnread::TooDeep},
      {"application/xml", nested_xml(200), BodyUnread::TooDeep},
      {"application/xml", "<a><b></a>", BodyUnread::Unreadable},
  };
  // Empty hints, so XML goes through the plain conversion.
  const XmlHints hints;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}, {} bytes", c.content_type, c.body.size()));
    std::optional<http::MediaType> media_type = http::MediaType::parse(c.content_type);
    ASSERT_TRUE(media_type.has_value());
    const std::expected<json::Value, BodyUnread> read =
        read_response_body(c.body, *media_type, hints);
    // Maps a value to nullopt and an error to its kind, so one comparison covers both outcomes.
    EXPECT_EQ(read ? std::nullopt : std::optional<BodyUnread>(read.error()), c.unread);
  }
}

}  // namespace
}  // namespace palomint::openapi
