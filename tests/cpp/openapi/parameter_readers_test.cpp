/*
 * Tests the readers that turn a parameter object's style and collectionFormat words into small
 * codes, the Swagger 2 builder that copies schema keywords out of a parameter object, and the
 * coercion table built from a body schema and its encoding. as_int wraps each typed reader so that
 * readers with different code types fit one table and compare as plain ints.
 */
#include <gtest/gtest.h>

#include <functional>

#include "json/reader.h"
#include "openapi/build/parameter_readers.h"
#include "support/json_text.h"

namespace palomint::openapi {
namespace {

using testing::parse;

// Code is the reader's own result type. Casting it to int lets one expected type hold every case.
template <typename Code>
std::function<std::expected<int, SpecError>(const json::Value&)> as_int(
    std::expected<Code, SpecError> (*reader)(const json::Value&)) {
  return [reader](const json::Value& parameter) -> std::expected<int, SpecError> {
    std::expected<Code, SpecError> code = reader(parameter);
    // Errors pass through unchanged, so they compare equal to the ones invalid() builds.
    if (!code) return std::unexpected(code.error());
    return static_cast<int>(*code);
  };
}

// The error a reader gives for a word it does not know: the offending text and the member it came
// from.
SpecError invalid(std::string_view value, std::string_view field) {
  return SpecError{SpecError::InvalidValue{std::string(value), field}};
}

TEST(ParameterReaders, CodesAndInvalidWords) {
  auto collection = as_int(&read_collection_format);
  auto simple = as_int(&read_simple_collection_format);
  auto path = as_int(&read_path_style);
  auto query = as_int(&read_query_style);
  struct Case {
    std::string_view label;
    std::function<std::expected<int, SpecError>(const json::Value&)> reader;
    std::string_view parameter;
    std::expected<int, SpecError> expected;
  };
  // An absent, non-string or null member, or a parameter that is not an object, reads as code 0.
  // An unknown string is an error, and words are case-sensitive, so CSV fails. The simple reader
  // refuses multi, which the full reader maps to 4.
  const Case cases[] = {
      {"collection absent", collection, R"({"name":"a"})", 0},
      {"collection not a string", collection, R"({"collectionFormat":3})", 0},
      {"collection on a non-object", collection, R"("csv")", 0},
      {"collection tsv", collection, R"({"collectionFormat":"tsv"})", 2},
      {"collection pipes", collection, R"({"collectionFormat":"pipes"})", 3},
      {"collection multi", collection, R"({"collectionFormat":"multi"})", 4},
      {"collection upper case", collection, R"({"collectionFormat":"CSV"})",
       std::unexpected(invalid("CSV", "collectionFormat"))},
      {"collection empty", collection, R"({"collectionFormat":""})",
       std::unexpected(invalid("", "collectionFormat"))},
      {"simple ssv", simple, R"({"collectionFormat":"ssv"})", 1},
      {"simple multi", simple, R"({"collectionFormat":"multi"})",
       std::unexpected(invalid("multi", "collectionFormat"))},
      {"path absent", path, "{}", 0},
      {"path matrix", path, R"({"style":"matrix"})", 2},
      {"path label", path, R"({"style":"label"})", 1},
      {"path form", path, R"({"style":"form"})", std::unexpected(invalid("form", "style"))},
      {"query absent", query, R"({"style":null})", 0},
      {"query deepObject", query, R"({"style":"deepObject"})", 3},
      {"query pipeDelimited", query, R"({"style":"pipeDelimited"})", 2},
      {"query matrix", query, R"({"style":"matrix"})", std::unexpected(invalid("matrix", "style"))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.reader(parse(c.parameter)), c.expected) << c.label;
  }
}

TEST(ParameterReaders, Swagger2SchemaFromParameterMembers) {
  constexpr std::string_view kRoot = R"({"definitions":{"Id":{"type":"integer","minimum":1}}})";
  // The two lists differ. collectionFormat is kept for formData and dropped for a plain parameter,
  // while x-nullable is kept by plain.
  std::span<const std::string_view> plain = kSwagger2ParameterSchemaKeywords;
  std::span<const std::string_view> form = kSwagger2FormDataSchemaKeywords;
  struct Case {
    std::string_view parameter;
    std::span<const std::string_view> keywords;
    std::string_view schema;  // compact JSON, or empty when hydration fails
  };
  // name, in, default, required and description are never copied, and with no schema keywords the
  // result is {}. A local $ref into definitions brings that definition along into the result.
  const Case cases[] = {
      {R"({"name":"n","in":"query","type":"integer","minimum":1,"default":5,"required":true,
           "description":"d"})",
       plain, R"({"minimum":1,"type":"integer"})"},
      {R"({"name":"n","in":"query","description":"d"})", plain, "{}"},
      {R"({"name":"n","in":"formData","type":"array","collectionFormat":"csv",
           "items":{"type":"string"}})",
       form, R"({"collectionFormat":"csv","items":{"type":"string"}})"},
      {R"({"name":"n","in":"query","collectionFormat":"csv","x-nullable":true})", plain,
       R"({"x-nullable":true})"},
      {R"({"name":"n","in":"query","type":"array","items":{"$ref":"#/definitions/Id"}})", plain,
       R"({"definitions":{"Id":{"minimum":1,"type":"integer"}},"items":{"$ref":"#/definitions/Id"},"type":"array"})"},
      {R"({"name":"n","in":"query","items":{"$ref":"other.json#/Id"}})", plain, ""},
  };
  json::Value root = parse(kRoot);
  for (const Case& c : cases) {
    auto schema = build_swagger2_parameter_schema(parse(c.parameter), c.keywords, root);
    // An empty expected string marks the one failing case: items refer into another document.
    if (c.schema.empty()) {
      ASSERT_FALSE(schema.has_value()) << c.parameter;
      EXPECT_EQ(schema.error().kind, HydrateError::Kind::NonLocalRef);
      EXPECT_EQ(schema.error().reference, "other.json#/Id");
    } else {
      ASSERT_TRUE(schema.has_value()) << c.parameter;
      EXPECT_EQ(json::to_json(*schema), c.schema) << c.parameter;
    }
  }
}

// c has no type and d's type is not a string, so only a and b get coercions, and c's matrix
// encoding adds no entry.
TEST(ParameterReaders, StyleWordsAndPropertyCoercions) {
  json::Value schema = parse(
      R"({"properties":{"a":{"type":"integer"},"b":{"type":"array"},"c":{},"d":{"type":7}}})");
  json::Value encoding = parse(R"({"b":{"style":"pipeDelimited"},"c":{"style":"matrix"}})");
  PropertyCoercions table = build_property_coercions(schema, &encoding);
  EXPECT_EQ(table.size(), 2u);
  // With no encoding for a, the style is form. b takes pipeDelimited from its encoding, and the
  // second field differs between the two.
  EXPECT_EQ(table.at("a"),
            (ParameterCoercion{0, 1, ParsingStyle::form, {jsonschema::JsonType::Integer}}));
  EXPECT_EQ(table.at("b"),
            (ParameterCoercion{0, 0, ParsingStyle::pipeDelimited, {jsonschema::JsonType::Array}}));
  EXPECT_EQ(parse_style_word("deepObject"), ParsingStyle::deepObject);
  // The empty word names no style.
  EXPECT_FALSE(parse_style_word("").has_value());
}

}  // namespace
}  // namespace palomint::openapi
