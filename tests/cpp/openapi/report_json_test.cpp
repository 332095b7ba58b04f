/*
 * Checks the JSON coverage report writer against exact expected text: the number formatter for
 * doubles and floats, the string escaper, and whole reports rendered from hand-built models. Each
 * report test builds a CoverageModel, registers paths and pushes operations onto them, then fills
 * in hits, parameters, keyword maps and responses. It renders with the fixed kTime, so the
 * timestamp is stable, and compares against a literal. The streaming test also ties
 * stream_json_report to write_json_report over build_coverage_report, so the piecewise path and
 * the whole-text path must produce the same bytes.
 */
#include "openapi/report/report_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace palomint::openapi {
namespace {

using http::HttpMethod;
using Kind = KeywordEntryKind;

// The cases mark where plain decimal gives way to an exponent. 1e15 is still plain with a trailing
// .0, while 1e16 becomes 1e+16. 0.00001 stays plain, while 9.999999999999999e-6 takes an exponent.
// Thirds and sevenths show the shortest round-trip digits. -0.0 keeps its sign. Infinity and NaN
// become null because JSON has no literal for them.
TEST(JsonReportNumbers, WritesShortestDoubleByTheReportThresholds) {
  struct Case {
    double value;
    std::string_view text;
  };
  const Case cases[] = {
      {100.0, "100.0"},
      {50.0, "50.0"},
      {1.0 / 3.0 * 100.0, "33.33333333333333"},
      {1.0 / 7.0 * 100.0, "14.285714285714285"},
      {1.0 / 1000.0 * 100.0, "0.1"},
      {1.0 / 200000.0 * 100.0, "0.0005"},
      {1.0 / 10000000.0 * 100.0, "9.999999999999999e-6"},
      {0.00001, "0.00001"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {123456789012345.6, "123456789012345.6"},
      {1.5e300, "1.5e+300"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const Case& c : cases) {
    std::string out;
    write_json_number(out, c.value);
    EXPECT_EQ(out, c.text);
  }
}

// Floats have their own switch points: 1e12f is plain but 1e13f is exponential, and 1e-6f is plain
// but 1e-7f is exponential. 12.3f printing as 12.3 shows the shortest form is taken at float
// precision, not from the value widened to double.
TEST(JsonReportNumbers, WritesShortestFloatByTheReportThresholds) {
  struct Case {
    float value;
    std::string_view text;
  };
  const Case cases[] = {
      {200.0f, "200.0"}, {0.25f, "0.25"},
      {12.3f, "12.3"},   {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},  {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},   {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    std::string out;
    write_json_number(out, c.value);
    EXPECT_EQ(out, c.text);
  }
}

TEST(JsonReportStrings, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string_view text;
    std::string_view json;
  };
  using namespace std::string_view_literals;
  // The sv suffix fixes the length of the literals holding \0 and \x01, so an embedded NUL is part
  // of the input rather than ending it.
  const Case cases[] = {
      {"/a/{id}", R"("/a/{id}")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"a\nb\tc\rd\be\ff", R"("a\nb\tc\rd\be\ff")"},
      {"\x01\x1b\x1f"sv, R"("\u0001\u001b\u001f")"},
      {"\0"sv, R"("\u0000")"},
      {"\x7f é ✓", "\"\x7f é ✓\""},
      {"", R"("")"},
      // Escapes before, inside and after whole eight-byte blocks, beside multi-byte text.
      {"/properties/name\"x", R"("/properties/name\"x")"},
      {"abcdefg\\hijklmnopqrstu\x1fv", R"("abcdefg\\hijklmnopqrstu\u001fv")"},
      {"ééééééééé\n", R"("ééééééééé\n")"},
      {"\xff\xfe\x80\x9f\xa0\xdf\xe0\xfc\xdc", "\"\xff\xfe\x80\x9f\xa0\xdf\xe0\xfc\xdc\""},
      {"0123456789abcdef\"", R"("0123456789abcdef\"")"},
  };
  for (const Case& c : cases) {
    std::string out;
    write_json_string(out, c.text);
    EXPECT_EQ(out, c.json);
  }
}

// Seconds plus 500000000 nanoseconds; the half second shows up as the .5 fraction before the Z in
// generated_at.
constexpr ReportTime kTime{1741338245, 500000000};

// With no operations every count is 0, and each percent is null rather than a division by zero.
// schema_location is written between palomint_version and generated_at only when the model was
// built with a location.
TEST(JsonReport, EmptyModel) {
  struct Case {
    std::optional<std::string_view> location;
    std::string_view json;
  };
  const std::string_view summary =
      R"("summary":{"operations":{"covered":0,"total":0,"percent":null},)"
      R"("parameters":{"covered":0,"partial":0,"total":0,"percent":null},)"
      R"("keywords":{"covered":0,"partial":0,"total":0,"percent":null},)"
      R"("examples":{"covered":0,"total":0,"percent":null},)"
      R"("responses":{"covered":0,"total":0,"percent":null},)"
      R"("response_keywords":{"reached":0,"violated":0,"total":0,"percent":null}},"operations":[]})";
  const std::string head =
      R"({"$schema":"https://palomint.dev/schemas/coverage-report.v1.json","version":"1.0",)"
      R"("palomint_version":"0.23.4",)";
  const Case cases[] = {
      {std::nullopt, ""},
      {"specs/api.yaml", R"("schema_location":"specs/api.yaml",)"},
  };
  for (const Case& c : cases) {
    CoverageModel model(0, std::nullopt, c.location);
    EXPECT_EQ(render_json_report(model, kTime), head + std::string(c.json) +
                                                    R"("generated_at":"2025-03-07T09:04:05.5Z",)" +
                                                    std::string(summary));
  }
}

// Builds a KeywordMap from literal schema-path/entry pairs so a test can state a parameter's
// keywords inline.
KeywordMap map_of(std::initializer_list<std::pair<std::string_view, KeywordEntry>> entries) {
  KeywordMap map;
  for (const auto& [location, entry] : entries) map.insert_or_replace(std::string(location), entry);
  return map;
}

// One unhit bare operation and one hit operation with every kind of record are checked against the
// complete JSON. This fixes field order, which fields are left out, and the summary arithmetic.
// The summary equals the POST operation's coverage plus one uncovered operation, because the
// DELETE operation adds only zeros.
TEST(JsonReport, WritesEveryRecordInKeyOrder) {
  CoverageModel model(4, std::nullopt, std::nullopt);

  Operation& bare = *register_path(model, "/a\"b").push_operation(HttpMethod::DELETE);
  // Unhit, with no operation id, parameters or responses, this operation is written with method,
  // escaped path, hits, zeroed coverage and an empty errors array only.
  bare.hits = 0;

  Operation& op = *register_path(model, "/pets").push_operation(HttpMethod::POST);
  op.operation_id = "createPet";
  op.hits = 3;
  op.shadowed_by = "/ignored";  // hit operations carry no shadowing warning
  op.errors.insert("bad\tvalue");

  Parameter query;
  query.location = ParameterLocation::query;
  query.name = "limit";
  query.hits = 3;
  // The first two counts are written as valid and invalid. /minimum has both, so it is covered and
  // left out of the listed keywords. /maximum has only valid, so it is partial. /type has neither,
  // so it is a miss. Unsupported /pattern and the /default annotation stay out of the total of 3,
  // which makes the percent 1/3*100 = 33.33333333333333; partial does not count. /default, with a
  // nonzero first count, is the one covered example.
  query.keywords = map_of({{"/maximum", {2, 0, 0, 0.0, Kind::Keyword, 0}},
                           {"/minimum", {1, 1, 0, 0.0, Kind::Keyword, 0}},
                           {"/type", {0, 0, 0, 0.0, Kind::Keyword, 0}},
                           {"/pattern", {0, 0, 0, 0.0, Kind::Unsupported, 0}},
                           {"/default", {1, 0, 0, 0.0, Kind::AnnotationValue, 0}}});
  op.parameters.push_back(std::move(query));

  Parameter body;
  body.location = ParameterLocation::body;
  BodyParameterFields fields;
  fields.media_type = "application/json";
  body.fields = std::move(fields);
  // Its single keyword has both counts, so this body parameter is covered. With query partial, the
  // parameters read covered 1, partial 1, total 2.
  body.keywords = map_of({{"/required", {1, 1, 0, 0.0, Kind::Keyword, 0}}});
  body.hits = 1;
  op.parameters.push_back(std::move(body));

  DeclaredResponse created;
  // parse_status_key returns an optional that is dereferenced unchecked; "201" is expected to
  // parse.
  created.pattern = *parse_status_key("201");
  created.hits = 2;
  // elapsed_sum is in seconds: 0.4 over 2 hits renders as avg_elapsed_ms 200.0.
  created.elapsed_sum = 0.4f;
  BodyContent json_body;
  // The charset parameter is dropped on output, where the body shows application/json alone.
  json_body.media_type = *http::MediaType::parse("application/json;charset=utf-8");
  json_body.hits = 2;
  // In a response body, /required with only valid counts was reached cleanly and is not listed.
  // /properties/id/type with both counts is listed as mixed. That gives reached 2, violated 1, and
  // percent 100.0 from reached over total, whatever the violations.
  json_body.keywords = map_of({{"/properties/id/type", {1, 1, 0, 0.0, Kind::Keyword, 0}},
                               {"/required", {2, 0, 0, 0.0, Kind::Keyword, 0}}});
  created.contents.push_back(std::move(json_body));
  op.responses.declared.push_back(std::move(created));
  // A declared default response that was never hit counts toward the responses total of 2. It is
  // written as status default with hits 0 and no average.
  op.responses.has_default = true;
  // 0.00025 seconds over 1 hit gives the 0.25 ms average. Unexpected responses are listed apart
  // and do not enter the responses total.
  op.responses.unexpected.push_back(
      {.status = 500, .first_seen = 0.0, .hits = 1, .elapsed_sum = 0.00025f});

  const std::string_view expected =
      R"({"$schema":"https://palomint.dev/schemas/coverage-report.v1.json","version":"1.0",)"
      R"("palomint_version":"0.23.4","generated_at":"2025-03-07T09:04:05.5Z",)"
      R"("summary":{"operations":{"covered":1,"total":2,"percent":50.0},)"
      R"("parameters":{"covered":1,"partial":1,"total":2,"percent":50.0},)"
      R"("keywords":{"covered":2,"partial":1,"total":4,"percent":50.0},)"
      R"("examples":{"covered":1,"total":1,"percent":100.0},)"
      R"("responses":{"covered":1,"total":2,"percent":50.0},)"
      R"("response_keywords":{"reached":2,"violated":1,"total":2,"percent":100.0}},)"
      R"("operations":[)"
      R"({"method":"DELETE","path":"/a\"b","hits":0,"coverage":{)"
      R"("parameters":{"covered":0,"partial":0,"total":0,"percent":null},)"
      R"("keywords":{"covered":0,"partial":0,"total":0,"percent":null},)"
      R"("examples":{"covered":0,"total":0,"percent":null},)"
      R"("responses":{"covered":0,"total":0,"percent":null},)"
      R"("response_keywords":{"reached":0,"violated":0,"total":0,"percent":null}},"errors":[]},)"
      R"({"method":"POST","path":"/pets","operation_id":"createPet","hits":3,"coverage":{)"
      R"("parameters":{"covered":1,"partial":1,"total":2,"percent":50.0},)"
      R"("keywords":{"covered":2,"partial":1,"total":4,"percent":50.0},)"
      R"("examples":{"covered":1,"total":1,"percent":100.0},)"
      R"("responses":{"covered":1,"total":2,"percent":50.0},)"
      R"("response_keywords":{"reached":2,"violated":1,"total":2,"percent":100.0}},)"
      R"("parameters":[)"
      R"({"location":"query","name":"limit","hits":3,)"
      R"("coverage":{"covered":1,"partial":1,"total":3,"percent":33.33333333333333},)"
      R"("keywords":[{"schema_path":"/maximum","state":"partial","valid":2,"invalid":0},)"
      R"({"schema_path":"/pattern","state":"unsupported","reason":"invalid_pattern"},)"
      R"({"schema_path":"/type","state":"miss"}]},)"
      R"({"location":"body","media_type":"application/json","hits":1,)"
      R"("coverage":{"covered":1,"partial":0,"total":1,"percent":100.0}}],)"
      R"("responses":[{"status":"201","hits":2,"avg_elapsed_ms":200.0,)"
      R"("bodies":[{"media_type":"application/json","hits":2,)"
      R"("coverage":{"reached":2,"violated":1,"total":2,"percent":100.0},)"
      R"("keywords":[{"schema_path":"/properties/id/type","state":"mixed","valid":1,"invalid":1}]}]},)"
      R"({"status":"default","hits":0}],)"
      R"("unexpected_responses":[{"status":"500","hits":1,"avg_elapsed_ms":0.25}],)"
      R"("errors":["bad\tvalue"]}]})";
  EXPECT_EQ(render_json_report(model, kTime), expected);
}

// A report larger than a piece is handed over in pieces of about a megabyte, which together
// are the whole text; the summary in front counts what the operations behind it list.
TEST(JsonReport, StreamedInPieces) {
  CoverageModel model(1, std::nullopt, std::nullopt);
  // 400 operations with 60 keywords each make a report large enough to need several pieces. Hits
  // cycle 0, 1, 2, so a third of the operations stay uncovered.
  for (int n = 0; n < 400; ++n) {
    Operation& op = *register_path(model, "/r" + std::to_string(n)).push_operation(HttpMethod::GET);
    op.hits = n % 3;
    Parameter query;
    query.location = ParameterLocation::query;
    query.name = "q";
    query.hits = op.hits;
    for (int k = 0; k < 60; ++k) {
      query.keywords.insert_or_replace(
          "/properties/p" + std::to_string(k) + "/maxLength",
          {static_cast<std::uint64_t>(k % 2), 0, 0, 0.0, Kind::Keyword, 0});
    }
    op.parameters.push_back(std::move(query));
  }
  std::vector<std::size_t> pieces;
  std::string streamed;
  stream_json_report(model, kTime, [&](std::string_view piece) {
    pieces.push_back(piece.size());
    streamed += piece;
  });
  // The joined pieces must equal the one-shot write of the built report, so streaming changes only
  // how the text is delivered, never its content.
  EXPECT_EQ(streamed, write_json_report(build_coverage_report(model, kTime)));
  ASSERT_GT(pieces.size(), 1u);
  // 3 << 19 is 1,572,864 bytes: a ceiling above the one-megabyte piece size that still catches a
  // piece that grew unbounded.
  for (std::size_t size : pieces) EXPECT_LT(size, std::size_t{3} << 19);
}

// An unhit operation gets a warnings array between hits and coverage, ordered shadowed,
// unroutable, untraced_schema. Unlike the hit POST operation of the previous test, its shadowed_by
// is reported here. An infinite elapsed sum gives a non-finite average, which is written as null.
TEST(JsonReport, WritesWarningsAndNonFiniteAverages) {
  CoverageModel model(1, std::nullopt, std::nullopt);
  Operation& op = *register_path(model, "/x").push_operation(HttpMethod::GET);
  op.shadowed_by = "/{y}";
  op.untraced_schemas.push_back(
      {"query parameter q", "\"1\" is not of type \"number\" at /minimum"});
  // The unroutable reason is recorded in the model's routing under the path, not on the operation,
  // yet it appears in that operation's warnings.
  set_unroutable_reason(model.routing, "/x", UnroutableReason::invalid_catch_all);
  op.responses.unexpected.push_back({.status = 418,
                                     .first_seen = 0.0,
                                     .hits = 1,
                                     .elapsed_sum = std::numeric_limits<float>::infinity()});
  const std::string text = render_json_report(model, kTime);
  EXPECT_NE(text.find(R"("hits":0,"warnings":[{"type":"shadowed","by":"/{y}"},)"
                      R"({"type":"unroutable","reason":"invalid_catch_all"},)"
                      R"({"type":"untraced_schema","target":"query parameter q",)"
                      R"("reason":"\"1\" is not of type \"number\" at /minimum"}],"coverage":)"),
            std::string::npos)
      << text;
  EXPECT_NE(
      text.find(R"("unexpected_responses":[{"status":"418","hits":1,"avg_elapsed_ms":null}])"),
      std::string::npos)
      << text;
}

}  // namespace
}  // namespace palomint::openapi
