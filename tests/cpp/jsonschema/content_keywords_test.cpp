/*
 * Tests the content keywords. In Draft 7, contentEncoding and contentMediaType assert, and the
 * parameterized cases give each instance's validity and, on failure, the error's keyword and
 * schema location. From 2019-09 these keywords and contentSchema only trace, and Draft 4 compiles
 * none of them. BuiltSchema from the test support builds the schema and gives its validator, its
 * build error and a trace, a list of (schema location, outcome) pairs whose last pair is the
 * root's.
 */
#include "jsonschema/content_keywords.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "support/json_text.h"
#include "support/schema_build.h"

namespace palomint::jsonschema {
namespace {

using referencing::Draft;
using testing::BuiltSchema;
using testing::parse;
using Events = testing::TraceEvents;

// Short names for trace outcomes in expected event lists.
constexpr TraceOutcome V = TraceOutcome::Valid;
constexpr TraceOutcome I = TraceOutcome::Invalid;
constexpr TraceOutcome N = TraceOutcome::NotApplicable;

struct ContentCase {
  std::string_view name;
  std::string_view schema;
  std::string_view instance;
  // The error's keyword and schema location; empty for a valid instance.
  std::string_view keyword;
  std::string_view schema_location;
};

// Makes gtest print a case by its name instead of its bytes.
void PrintTo(const ContentCase& c, std::ostream* out) {
  *out << c.name;
}

class Draft7Content : public ::testing::TestWithParam<ContentCase> {};

// is_valid, validate and the last trace event must all agree on validity, and a failure must name
// the expected keyword and location.
TEST_P(Draft7Content, Validation) {
  const ContentCase& c = GetParam();
  BuiltSchema built(c.schema, Draft::Draft7);
  const json::Value instance = parse(c.instance);
  const bool valid = c.keyword.empty();
  EXPECT_EQ(built.validator().is_valid(instance), valid);
  BoxedValidationError error = built.validator().validate(instance);
  EXPECT_EQ(error == nullptr, valid);
  if (error) {
    EXPECT_EQ(error->keyword(), c.keyword);
    EXPECT_EQ(error->schema_location, c.schema_location);
  }
  const Events events = built.trace(instance);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().second, valid ? V : I);
}

constexpr std::string_view kBase64 = R"({"contentEncoding": "base64"})";
constexpr std::string_view kJson = R"({"contentMediaType": "application/json"})";
constexpr std::string_view kBoth =
    R"({"contentMediaType": "application/json", "contentEncoding": "base64"})";

// base64 must be padded and free of spaces; base16 takes either case but needs an even number of
// hex digits; JSON must be exactly one value. Names outside the known set, such as BASE64, text/x
// or rot13, check nothing, and with both keywords an unknown one disables the other. Bytes that
// are not UTF-8 fail only when a media type needs text, and non-strings are never checked.
INSTANTIATE_TEST_SUITE_P(
    Keywords, Draft7Content,
    ::testing::Values(
        ContentCase{"base64_padded", kBase64, R"("eyJmb28iOiAiYmFyIn0=")", "", ""},
        ContentCase{"base64_unpadded", kBase64, R"("eyJmb28iOiAiYmFyIn0")", "contentEncoding",
                    "/contentEncoding"},
        ContentCase{"base64_with_space", kBase64, R"("eyJmb28i OiAiYmFyIn0=")", "contentEncoding",
                    "/contentEncoding"},
        ContentCase{"base64_empty", kBase64, R"("")", "", ""},
        ContentCase{"base64_of_non_utf8_alone", kBase64, R"("//79")", "", ""},
        ContentCase{"base16_lower", R"({"contentEncoding": "base16"})", R"("ab")", "", ""},
        ContentCase{"base16_upper", R"({"contentEncoding": "base16"})", R"("AB")", "", ""},
        ContentCase{"base16_odd", R"({"contentEncoding": "base16"})", R"("A")", "contentEncoding",
                    "/contentEncoding"},
        ContentCase{"base16_beyond_f", R"({"contentEncoding": "base16"})", R"("GH")",
                    "contentEncoding", "/contentEncoding"},
        ContentCase{"upper_case_name_unknown", R"({"contentEncoding": "BASE64"})", R"("%")", "",
                    ""},
        ContentCase{"json_object", kJson, R"("{\"a\": 1}")", "", ""},
        ContentCase{"json_array_spaced", kJson, R"(" [1, 2] ")", "", ""},
        ContentCase{"json_unquoted_name", kJson, R"("{a: 1}")", "contentMediaType",
                    "/contentMediaType"},
        ContentCase{"json_empty", kJson, R"("")", "contentMediaType", "/contentMediaType"},
        ContentCase{"json_two_numbers", kJson, R"("1 2")", "contentMediaType", "/contentMediaType"},
        ContentCase{"both_valid", kBoth, R"("eyJmb28iOiAiYmFyIn0=")", "", ""},
        ContentCase{"both_not_decoding", kBoth, R"("eyJmb28iOiAiYmFyIn0")", "contentEncoding",
                    "/contentEncoding"},
        ContentCase{"both_not_utf8", kBoth, R"("//79")", "contentEncoding", "/contentEncoding"},
        ContentCase{"both_incomplete_json", kBoth, R"("eyJmb28iOg==")", "contentMediaType",
                    "/contentMediaType"},
        ContentCase{"unknown_media_type_hides_encoding",
                    R"({"contentMediaType": "text/x", "contentEncoding": "base64"})", R"("%")", "",
                    ""},
        ContentCase{"unknown_encoding_hides_media_type",
                    R"({"contentMediaType": "application/json", "contentEncoding": "rot13"})",
                    R"("{")", "", ""},
        ContentCase{"number_not_constrained", kBoth, "42", "", ""}),
    [](const ::testing::TestParamInfo<ContentCase>& info) { return std::string(info.param.name); });

// The ContentNotUtf8 error holds the decoded bytes and valid_up_to, which is 0 here because the
// first byte is already invalid.
TEST(ContentKeywords, NotUtf8ErrorCarriesTheBytes) {
  BuiltSchema built(kBoth, Draft::Draft7);
  BoxedValidationError error = built.validator().validate(parse(R"("//79")"));
  ASSERT_NE(error, nullptr);
  const auto* bad = error->kind.get_if<ValidationErrorKind::ContentNotUtf8>();
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(bad->bytes, "\xff\xfe\xfd");
  EXPECT_EQ(bad->valid_up_to, 0u);
}

// The combined validator's event is at the object, before the object's own node event.
TEST(ContentKeywords, CombinedValidatorTracesAtTheObject) {
  BuiltSchema built(R"({"properties": {"p": )" + std::string(kBoth) + "}}", Draft::Draft7);
  EXPECT_EQ(built.trace(parse(R"({"p": "%"})")),
            (Events{{"/properties/p", I}, {"/properties/p", I}, {"/properties", I}, {"", I}}));
  // For a non-string the combined check is NotApplicable while the property node still passes.
  EXPECT_EQ(built.trace(parse(R"({"p": 1})")),
            (Events{{"/properties/p", N}, {"/properties/p", V}, {"/properties", V}, {"", V}}));
}

// In Draft 7 a non-string encoding or media type fails the build at that keyword, even beside a
// valid sibling, and the error's instance is the offending value.
TEST(ContentKeywords, NonStringNamesAreSchemaErrorsInDraft7) {
  BuiltSchema encoding(R"({"contentEncoding": 5})", Draft::Draft7, testing::without_meta_check());
  ASSERT_NE(encoding.error_record(), nullptr);
  EXPECT_EQ(encoding.error_record()->schema_location, "/contentEncoding");
  BuiltSchema beside(R"({"contentMediaType": "application/json", "contentEncoding": 1})",
                     Draft::Draft7, testing::without_meta_check());
  ASSERT_NE(beside.error_record(), nullptr);
  EXPECT_EQ(beside.error_record()->schema_location, "/contentEncoding");
  EXPECT_EQ(json::to_json(beside.error_record()->instance.get()), "1");
  BuiltSchema media(R"({"contentMediaType": []})", Draft::Draft7, testing::without_meta_check());
  ASSERT_NE(media.error_record(), nullptr);
  EXPECT_EQ(media.error_record()->schema_location, "/contentMediaType");
}

// From 2019-09 the three keywords always pass: strings, even ones that do not decode, trace Valid
// at each keyword, and other types trace NotApplicable.
TEST(ContentKeywords, AnnotationsFrom2019) {
  BuiltSchema built(R"({"contentEncoding": "base64", "contentMediaType": "application/json",
                        "contentSchema": {"type": "object"}})",
                    Draft::Draft202012);
  EXPECT_TRUE(built.validator().is_valid(parse(R"("%")")));
  EXPECT_EQ(
      built.trace(parse(R"("%")")),
      (Events{{"/contentEncoding", V}, {"/contentMediaType", V}, {"/contentSchema", V}, {"", V}}));
  EXPECT_EQ(
      built.trace(parse("1")),
      (Events{{"/contentEncoding", N}, {"/contentMediaType", N}, {"/contentSchema", N}, {"", V}}));
  // contentSchema alone compiles no entry.
  BuiltSchema alone(R"({"contentSchema": {"type": "object"}})", Draft::Draft202012);
  EXPECT_TRUE(alone.validator().root().inner().entries().empty());
  // With a non-string media type, only contentSchema traces, and it still traces Valid.
  BuiltSchema wrong(R"({"contentMediaType": 5, "contentSchema": false})", Draft::Draft202012,
                    testing::without_meta_check());
  EXPECT_EQ(wrong.trace(parse(R"("x")")), (Events{{"/contentSchema", V}, {"", V}}));
}

// Draft 4 has no content keywords, so the node has no entries.
TEST(ContentKeywords, NoneInDraft4) {
  BuiltSchema built(std::string(kBoth), Draft::Draft4);
  EXPECT_TRUE(built.validator().root().inner().entries().empty());
}

}  // namespace
}  // namespace palomint::jsonschema
