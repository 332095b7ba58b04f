#include "openapi/recording/bodies.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "support/case_name.h"
#include "support/json_text.h"

namespace palomint::openapi {
namespace {

using testing::parse;

struct BodyCase {
  std::string_view content_type;
  std::string body;
  std::string_view schema;
  std::string expected;  // JSON text; "-" when nothing is read
};

void PrintTo(const BodyCase& c, std::ostream* os) {
  *os << c.content_type << " " << c.body.substr(0, 20);
}

class RequestBodyValue : public ::testing::TestWithParam<BodyCase> {};

TEST_P(RequestBodyValue, ReadsByMediaType) {
  const BodyCase& c = GetParam();
  Parameter parameter;
  parameter.location = ParameterLocation::body;
  parameter.schema = parse(c.schema);
  parameter.fields = BodyParameterFields{std::string(c.content_type), {}, {}};
  http::HeaderMap headers;
  headers.insert("Content-Type", std::string(c.content_type));
  auto interaction = Interaction::create(http::HttpMethod::POST, "http://h/x", c.body, headers);
  ASSERT_TRUE(interaction.has_value());
  std::optional<json::Value> value = request_body_value(*interaction, parameter);
  EXPECT_EQ(value ? json::to_json(*value) : "-", c.expected);
}

constexpr std::string_view kForm = R"({"properties": {"n": {"type": "integer"}}})";

std::string nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

INSTANTIATE_TEST_SUITE_P(
    MediaTypes, RequestBodyValue,
    ::testing::Values(
        BodyCase{"application/json", R"({"a": [1, 2.50]})", "{}", R"({"a":[1,2.50]})"},
        BodyCase{"application/problem+json; charset=utf-8", "5 \n", "{}", "5"},
        BodyCase{"application/json", "{not json", "{}", "-"},
        BodyCase{"application/json", nested(127), "{}", nested(127)},
        BodyCase{"application/json", nested(128), "{}", "-"},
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
        BodyCase{"multipart/form-data; boundary=b", "--b--", "{}", "-"},
        BodyCase{"application/xml", "<a/>", "{}", "-"},
        BodyCase{"application/atom+xml", "<a/>", "{}", "-"}, BodyCase{"image/png", "x", "{}", "-"}),
    testing::ReadableName());

TEST(RequestBodyValue, TenMegabytesOfJsonParse) {
  std::string body = "[" + std::string(10 * 1024 * 1024, ' ') + "1]";
  Parameter parameter;
  parameter.fields = BodyParameterFields{"application/json", {}, {}};
  http::HeaderMap headers;
  headers.insert("content-type", "application/json");
  auto interaction = Interaction::create(http::HttpMethod::POST, "http://h/x", body, headers);
  ASSERT_TRUE(interaction.has_value());
  std::optional<json::Value> value = request_body_value(*interaction, parameter);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(json::to_json(*value), "[1]");
}

TEST(ResponseBodyValue, JsonOnly) {
  EXPECT_EQ(json::to_json(*response_body_value(R"({"a": 1})", " application/json ")), R"({"a":1})");
  EXPECT_FALSE(response_body_value("{", "application/json").has_value());
  EXPECT_FALSE(response_body_value("x", "text/plain").has_value());
  EXPECT_FALSE(response_body_value("{}", "not a type").has_value());
}

}  // namespace
}  // namespace palomint::openapi
