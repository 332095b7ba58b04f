/*
 * Tests the OpenAPI additions that register_openapi_keywords installs into JSON Schema validation
 * options. These are format checkers for number and string formats, plus the nullable, x-nullable,
 * example and default keywords. openapi_options builds fresh options with those registrations. Two
 * parameterised suites then call each format checker directly and trace one-keyword schemas
 * compiled under Draft 4 through testing::CompiledSchema. The remaining tests cover the format
 * keyword with format validation on, build errors for a non-boolean nullable, and the locations
 * and message of a nested validation error.
 */
#include "openapi/schema/openapi_keywords.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/case_name.h"
#include "support/compiled_schema.h"
#include "support/json_text.h"

namespace palomint::openapi {
namespace {

using testing::CompiledSchema;
using testing::parse;

jsonschema::ValidationOptions openapi_options() {
  jsonschema::ValidationOptions options;
  register_openapi_keywords(options);
  return options;
}

struct FormatCase {
  std::string_view format;
  std::string_view instance;  // JSON text
  // The checker's verdict, which stays true for an instance the format does not apply to.
  bool valid;
  // Whether the checker claims the instance at all: number formats claim every instance, string
  // formats only strings.
  bool applies;
};

// Gives gtest readable parameter text in failure output instead of raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.format << " " << c.instance;
}

class OpenApiFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(OpenApiFormat, ChecksAndAppliesAsRegistered) {
  const FormatCase& c = GetParam();
  jsonschema::ValidationOptions options = openapi_options();
  // An unknown format name gives an empty result, so the assertion requires every listed format to
  // be registered.
  auto checker = options.format_checker(c.format);
  ASSERT_TRUE(checker.has_value());
  json::Value instance = parse(c.instance);
  EXPECT_EQ(checker->checker->check(instance), c.valid);
  EXPECT_EQ(checker->checker->applies_to(instance), c.applies);
}

constexpr std::string_view kUuid = R"("abcdefab-cdef-1bcd-aefa-bcdefabcdefa")";

// int32 and int64 need an integral value within the signed range, so 2.0, 1e3 and -0.0 pass while
// 2.5 and values past either bound fail. double fails only on overflow: 1e309 fails while -1e-400
// passes. Among string formats, uuid takes either case but no braces, prefix or misplaced dash,
// and uuid4 also checks the version digit and the variant letter. byte and binary accept any
// string here.
INSTANTIATE_TEST_SUITE_P(
    Formats, OpenApiFormat,
    ::testing::Values(
        // Number formats apply to every instance: a string is no integer.
        FormatCase{"int32", R"("5")", false, true}, FormatCase{"int32", "2147483647", true, true},
        FormatCase{"int32", "2147483648", false, true},
        FormatCase{"int32", "-2147483648", true, true},
        FormatCase{"int32", "-2147483649", false, true}, FormatCase{"int32", "2.0", true, true},
        FormatCase{"int32", "2.5", false, true}, FormatCase{"int32", "1e3", true, true},
        FormatCase{"int32", "3e9", false, true}, FormatCase{"int32", "-0.0", true, true},
        FormatCase{"int32", "1e20", false, true}, FormatCase{"int32", "null", false, true},
        FormatCase{"int64", "9223372036854775807", true, true},
        FormatCase{"int64", "9223372036854775808", false, true},
        FormatCase{"int64", "-9223372036854775808", true, true},
        FormatCase{"int64", "9007199254740992.0", true, true},
        FormatCase{"int64", "1e16", false, true}, FormatCase{"int64", "9.3e18", false, true},
        FormatCase{"int64", "true", false, true}, FormatCase{"double", "0.1", true, true},
        FormatCase{"double", "1e308", true, true}, FormatCase{"double", "1e309", false, true},
        FormatCase{"double", "-1e-400", true, true}, FormatCase{"double", R"("1")", false, true},
        FormatCase{"double", "[]", false, true},
        // String formats pass other instances without applying to them.
        FormatCase{"uuid", "5", true, false}, FormatCase{"uuid", kUuid, true, true},
        FormatCase{"uuid", R"("ABCDEFAB-CDEF-1BCD-AEFA-BCDEFABCDEFA")", true, true},
        FormatCase{"uuid", R"("abcdefabcdef1bcdaefabcdefabcdefa")", false, true},
        FormatCase{"uuid", R"("{abcdefab-cdef-1bcd-aefa-bcdefabcdefa}")", false, true},
        FormatCase{"uuid", R"("abcdefab-cdef-1bcd-aefab-cdefabcdefa")", false, true},
        FormatCase{"uuid", R"("urn:uuid:abcdefab-cdef-1bcd-aefa-bcdefabcdefa")", false, true},
        FormatCase{"uuid", R"("abcdefab-cdef-1bcd-aefa-bcdefabcdeg")", false, true},
        FormatCase{"uuid4", R"("abcdefab-cdef-4bcd-aefa-bcdefabcdefa")", true, true},
        FormatCase{"uuid4", R"("abcdefab-cdef-4bcd-Befa-bcdefabcdefa")", true, true},
        FormatCase{"uuid4", kUuid, false, true},
        FormatCase{"uuid4", R"("abcdefab-cdef-4bcd-cefa-bcdefabcdefa")", false, true},
        FormatCase{"uuid4", "{}", true, false}, FormatCase{"binary", R"("\u0000")", true, true},
        FormatCase{"binary", "1", true, false}, FormatCase{"byte", R"("not base64!")", true, true},
        FormatCase{"uri-reference", R"("../a?b#c")", true, true},
        FormatCase{"uri-reference", R"("http://example.com/ä")", false, true},
        FormatCase{"uri-reference", R"("a b")", false, true},
        FormatCase{"iri-reference", R"("../ä?ö")", true, true},
        FormatCase{"iri-reference", R"("a b")", false, true},
        FormatCase{"iri", R"("http://例え.jp/ä")", true, true},
        FormatCase{"iri", R"("/relative")", false, true}, FormatCase{"iri", "7", true, false},
        FormatCase{"duration", R"("P1D")", true, true},
        FormatCase{"duration", R"("1D")", false, true}, FormatCase{"duration", "1", true, false},
        FormatCase{"idn-hostname", R"("例え.jp")", true, true},
        FormatCase{"idn-hostname", R"("-a")", false, true},
        FormatCase{"json-pointer", R"("/a~1b")", true, true},
        FormatCase{"json-pointer", R"("a")", false, true},
        FormatCase{"relative-json-pointer", R"("0/a")", true, true},
        FormatCase{"relative-json-pointer", R"("/a")", false, true},
        FormatCase{"uri-template", R"("/a/{b}")", true, true},
        FormatCase{"uri-template", R"("/a/{b")", false, true},
        FormatCase{"uri-template", "null", true, false}),
    testing::ReadableName());

struct KeywordCase {
  std::string_view schema;
  std::string_view instance;
  bool keyword_valid;  // the keyword's own trace outcome
  bool valid;          // the traced result
};

void PrintTo(const KeywordCase& c, std::ostream* os) {
  *os << c.schema << " " << c.instance;
}

class OpenApiKeyword : public ::testing::TestWithParam<KeywordCase> {};

// A schema of one keyword traces that keyword's event, then the root's.
TEST_P(OpenApiKeyword, TracesItsOwnOutcome) {
  const KeywordCase& c = GetParam();
  // The schema is compiled as Draft 4 with the OpenAPI options. result holds the build error when
  // compiling fails.
  CompiledSchema compiled(c.schema, referencing::Draft::Draft4, openapi_options());
  ASSERT_TRUE(compiled.result.has_value()) << compiled.result.error()->message();
  // The schema's single member names the keyword, which forms the expected event text.
  std::string keyword(compiled.schema.members().front().name());
  bool valid = false;
  std::vector<std::string> events = compiled.trace(parse(c.instance), &valid);
  EXPECT_EQ(valid, c.valid);
  ASSERT_EQ(events.size(), 2u);
  // The keyword's event ends in 0 on success and 1 on failure. The root's event, events[1], is
  // only counted.
  EXPECT_EQ(events[0], fmt::format(" /{} {}", keyword, c.keyword_valid ? 0 : 1));
}

// nullable false rejects null and the string "null" but not "NULL". example and default treat 1 as
// equal to 1.0. A mismatch fails only their own event, while the instance stays valid.
INSTANTIATE_TEST_SUITE_P(
    Keywords, OpenApiKeyword,
    ::testing::Values(KeywordCase{R"({"nullable": false})", "null", false, false},
                      KeywordCase{R"({"nullable": false})", R"("null")", false, false},
                      KeywordCase{R"({"nullable": false})", R"("NULL")", true, true},
                      KeywordCase{R"({"nullable": false})", "0", true, true},
                      KeywordCase{R"({"nullable": true})", "null", true, true},
                      KeywordCase{R"({"x-nullable": false})", "null", false, false},
                      KeywordCase{R"({"example": 1})", "1.0", true, true},
                      KeywordCase{R"({"example": 1})", R"("1")", false, true},
                      KeywordCase{R"({"default": {"a": [1]}})", R"({"a": [1.0]})", true, true},
                      KeywordCase{R"({"default": {"a": [1]}})", R"({"a": []})", false, true}),
    testing::ReadableName());

// The registered checker serves the format keyword: "int32" rejects a string, "uuid" does not
// apply to a number.
TEST(OpenApiFormatTrace, RegisteredCheckersTraceThroughTheFormatKeyword) {
  jsonschema::ValidationOptions options = openapi_options();
  // Formats are checked only when this flag is set. The event code 2 marks a checker that does not
  // apply, as for uuid on a number, and validity is kept.
  options.set_validate_formats(true);
  CompiledSchema int32(R"({"format": "int32"})", referencing::Draft::Draft4, options);
  // valid starts true, so the int32 trace must actively set it false.
  bool valid = true;
  EXPECT_EQ(int32.trace(parse(R"("5")"), &valid).front(), " /format 1");
  EXPECT_FALSE(valid);
  CompiledSchema uuid(R"({"format": "uuid"})", referencing::Draft::Draft4, options);
  EXPECT_EQ(uuid.trace(parse("5"), &valid).front(), " /format 2");
  EXPECT_TRUE(valid);
}

TEST(OpenApiKeyword, NullableFailsTheBuildUnlessBoolean) {
  for (std::string_view schema : {R"({"nullable": "false"})", R"({"x-nullable": 0})"}) {
    CompiledSchema compiled(schema, referencing::Draft::Draft4, openapi_options());
    ASSERT_FALSE(compiled.result.has_value()) << schema;
    // Both spellings fail the build with one message that names `nullable`.
    EXPECT_EQ(compiled.result.error()->message(), "`nullable` value should be boolean");
  }
}

TEST(OpenApiKeyword, ErrorsNameTheKeyword) {
  CompiledSchema compiled(R"({"properties": {"a": {"nullable": false}}})",
                          referencing::Draft::Draft4, openapi_options());
  std::vector<std::string> errors;
  // Each error gives its instance location, its schema location through "properties", and its
  // message, so the nested keyword is reported at "/properties/a/nullable".
  for (const auto& error : compiled.validator().errors(parse(R"({"a": null})"))) {
    errors.push_back(fmt::format("{} {} {}", error->instance_location, error->schema_location,
                                 error->message()));
  }
  EXPECT_EQ(errors, std::vector<std::string>{"/a /properties/a/nullable instance is null but "
                                             "nullable=false"});
}

}  // namespace
}  // namespace palomint::openapi
