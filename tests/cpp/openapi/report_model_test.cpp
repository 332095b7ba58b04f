/*
 * Unit tests for the layer that turns a coverage model into report structures. They cover
 * percentage arithmetic, timestamp text, per-operation reports, and whole-model reports with their
 * summaries. Per-operation checks include how parameter and body keyword entries are classified,
 * sorting, response listing, warnings and errors. Small helpers turn compact Entry rows into
 * keyword maps, query parameters and body contents, so each table-driven case states one map entry
 * and the listing and counts it must yield. Later tests parse short OpenAPI documents, set hit
 * counters on the built operations by hand, and compare both the eager report and the lazy
 * OperationReports sequence against figures traced from those counters.
 */
#include "openapi/report/report_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "openapi/build/model_build.h"

namespace palomint::openapi {
namespace {

using http::HttpMethod;
using Kind = KeywordEntryKind;
using S = Satisfiability;

// One keyword-map row in compact form. Aggregate initialisation lets a case give only a location,
// and every other field keeps the default Keyword kind, zero requirement byte and zero counts.
struct Entry {
  std::string_view location;
  Kind kind = Kind::Keyword;
  // Raw requirement byte. For Keyword entries it holds a Satisfiability value, and for Unsupported
  // entries the cases below pair 0 with InvalidPattern and 1 with UntraceableMediaType.
  std::uint8_t requirement = 0;
  std::uint64_t valid = 0;
  std::uint64_t invalid = 0;
};

// Builds a KeywordMap from rows using insert_or_replace, so a repeated location keeps only its
// last row. The two middle KeywordEntry fields are always zero here.
KeywordMap map_of(const std::vector<Entry>& entries) {
  KeywordMap map;
  for (const Entry& e : entries) {
    map.insert_or_replace(std::string(e.location),
                          KeywordEntry{e.valid, e.invalid, 0, 0.0, e.kind, e.requirement});
  }
  return map;
}

// Wraps rows in a query parameter. Tests that need a body parameter build one by hand instead.
Parameter parameter(std::string name, std::uint64_t hits, const std::vector<Entry>& entries) {
  Parameter p;
  p.location = ParameterLocation::query;
  p.name = std::move(name);
  p.hits = hits;
  p.keywords = map_of(entries);
  return p;
}

// Builds a body content whose media type is parsed from text. The parse result is dereferenced
// unchecked, so every media type passed in must parse.
BodyContent content(std::string_view media_type, std::uint64_t hits,
                    const std::vector<Entry>& entries) {
  BodyContent c;
  c.media_type = *http::MediaType::parse(media_type);
  c.hits = hits;
  c.keywords = map_of(entries);
  return c;
}

// Byte forms of the requirement values, matching the uint8_t field that KeywordEntry stores.
constexpr std::uint8_t kNormal = static_cast<std::uint8_t>(S::Normal);
constexpr std::uint8_t kPositive = static_cast<std::uint8_t>(S::Positive);
constexpr std::uint8_t kNegative = static_cast<std::uint8_t>(S::Negative);

// A zero total yields no percentage rather than a division by zero. Otherwise the ratio is taken
// first and then scaled, which the last check pins down because 1/3*100 and 100/3 differ in the
// last floating-point bit.
TEST(CoveragePercent, DividesBeforeMultiplying) {
  struct Case {
    std::uint64_t covered, total;
    std::optional<double> percent;
  };
  const Case cases[] = {
      {0, 0, std::nullopt},
      {2, 2, 100.0},
      {1, 3, 1.0 / 3.0 * 100.0},
      {0, 5, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(coverage_percent(c.covered, c.total), c.percent) << c.covered << "/" << c.total;
  }
  EXPECT_NE(*coverage_percent(1, 3), 100.0 / 3.0);
}

// The fractional second is printed only when nonzero and loses its trailing zeros but not its
// leading ones. So 500000000 ns gives ".5", while 12 ns keeps all nine digits as ".000000012".
TEST(GeneratedAt, FormatsUtcWithTrimmedFraction) {
  struct Case {
    ReportTime time;
    std::string_view text;
  };
  // 2025-03-07T09:04:05Z is 1741338245 seconds after the epoch.
  const Case cases[] = {
      {{1741338245, 0}, "2025-03-07T09:04:05Z"},
      {{1741338245, 500000000}, "2025-03-07T09:04:05.5Z"},
      {{1741338245, 500000012}, "2025-03-07T09:04:05.500000012Z"},
      {{1741338245, 12}, "2025-03-07T09:04:05.000000012Z"},
      {{0, 0}, "1970-01-01T00:00:00Z"},
      {{951782400, 0}, "2000-02-29T00:00:00Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_generated_at(c.time), c.text);
}

// Runs one keyword entry through a single-parameter operation, so the operation's keyword summary
// must equal the parameter's own summary. The cases show the rules. A Normal keyword is covered
// only with both valid and invalid counts, Positive only with a valid count, and Negative only
// with an invalid count. Any other counts make the keyword partial, and zero counts make it a
// miss. Only partial and missed keywords are listed. $ref, list members and schema roots count
// nowhere. Annotation values count as examples, and are covered only when valid is nonzero.
// Unsupported entries are listed with a reason but never counted.
TEST(OperationReport, ClassifiesParameterKeywordEntries) {
  struct Case {
    Entry entry;
    std::vector<KeywordReport> listed;
    PartialSummary keywords;  // percent checked separately
    CountSummary examples;
  };
  const Case cases[] = {
      {{"/minimum", Kind::Keyword, kNormal, 3, 0},
       {{"/minimum", KeywordState::partial, 3, 0}},
       {0, 1, 1},
       {}},
      {{"/minimum", Kind::Keyword, kNormal, 1, 1}, {}, {1, 0, 1}, {}},
      {{"/minimum", Kind::Keyword, kNormal, 0, 0},
       {{"/minimum", KeywordState::miss}},
       {0, 0, 1},
       {}},
      {{"/type", Kind::Keyword, kPositive, 1, 0}, {}, {1, 0, 1}, {}},
      {{"/type", Kind::Keyword, kPositive, 0, 2},
       {{"/type", KeywordState::partial, 0, 2}},
       {0, 1, 1},
       {}},
      {{"/not", Kind::Keyword, kNegative, 2, 0},
       {{"/not", KeywordState::partial, 2, 0}},
       {0, 1, 1},
       {}},
      {{"/not", Kind::Keyword, kNegative, 0, 1}, {}, {1, 0, 1}, {}},
      // An empty location is an ordinary keyword location in a parameter's map.
      {{"", Kind::Keyword, kNormal, 0, 0}, {{"", KeywordState::miss}}, {0, 0, 1}, {}},
      {{"/$ref", Kind::Keyword, kNormal, 0, 0}, {}, {}, {}},
      {{"/enum/0", Kind::ListMember, kNormal, 0, 0}, {}, {}, {}},
      {{"", Kind::SchemaRoot, kNormal, 0, 0}, {}, {}, {}},
      {{"/default", Kind::AnnotationValue, kNormal, 1, 0}, {}, {}, {1, 1}},
      {{"/example", Kind::AnnotationValue, kNormal, 0, 4}, {}, {}, {0, 1}},
      {{"/pattern", Kind::Unsupported, 0, 5, 5},
       {{"/pattern", KeywordState::unsupported, std::nullopt, std::nullopt,
         UnsupportedReason::InvalidPattern}},
       {},
       {}},
      {{"/maxLength", Kind::Unsupported, 1, 0, 0},
       {{"/maxLength", KeywordState::unsupported, std::nullopt, std::nullopt,
         UnsupportedReason::UntraceableMediaType}},
       {},
       {}},
  };
  for (const Case& c : cases) {
    Operation op;
    op.parameters.push_back(parameter("q", 1, {c.entry}));
    // No unroutable reason is passed, so only keyword figures can differ between cases.
    const OperationReport report = build_operation_report("GET", "/p", op, std::nullopt);
    SCOPED_TRACE(testing::Message() << "location '" << c.entry.location << "' kind "
                                    << static_cast<int>(c.entry.kind));
    ASSERT_EQ(report.parameters.size(), 1u);
    EXPECT_EQ(report.parameters[0].keywords, c.listed);
    const PartialSummary& own = report.parameters[0].coverage;
    EXPECT_EQ(own.covered, c.keywords.covered);
    EXPECT_EQ(own.partial, c.keywords.partial);
    EXPECT_EQ(own.total, c.keywords.total);
    EXPECT_EQ(own.percent, coverage_percent(c.keywords.covered, c.keywords.total));
    EXPECT_EQ(report.coverage.keywords, own);
    EXPECT_EQ(report.coverage.examples.covered, c.examples.covered);
    EXPECT_EQ(report.coverage.examples.total, c.examples.total);
  }
}

// Listed keywords come out in plain byte order. That puts "/properties/B" before "/properties/a"
// because 'B' is 0x42, and a path before any longer path it prefixes. The Unsupported "/pattern"
// sorts among the misses.
TEST(OperationReport, SortsListedKeywordsBySchemaPath) {
  Operation op;
  op.parameters.push_back(parameter("q", 0,
                                    {{"/properties/a/type"},
                                     {"/properties/a"},
                                     {"/items"},
                                     {"/properties/B"},
                                     {"/pattern", Kind::Unsupported}}));
  const OperationReport report = build_operation_report("GET", "/p", op, std::nullopt);
  std::vector<std::string_view> paths;
  for (const KeywordReport& k : report.parameters[0].keywords) paths.push_back(k.schema_path);
  EXPECT_EQ(paths, (std::vector<std::string_view>{"/items", "/pattern", "/properties/B",
                                                  "/properties/a", "/properties/a/type"}));
}

// Sorting 1452 locations checks the order at a scale past any small-list path. The expected order
// comes from std::sort on std::string, whose char traits compare bytes as unsigned, so UTF-8 bytes
// of 'é' sort after ASCII and 0x01 before digits.
TEST(OperationReport, SortsLargeListsWithSharedPrefixesByBytes) {
  // Many locations sharing long prefixes, prefixes of one another, and bytes above 0x7F and
  // below 0x20, in an order unrelated to their bytes.
  std::vector<std::string> locations;
  // Multiplying by 7 modulo 12, and by 13 modulo 30 below, visits every index once in scrambled
  // order because each multiplier is coprime to its modulus. "Model1" is also a prefix of
  // "Model10" and "Model11".
  for (int model = 0; model < 12; ++model) {
    const std::string base = "/components/schemas/Model" + std::to_string(model * 7 % 12);
    locations.push_back(base);
    for (int field = 0; field < 30; ++field) {
      const std::string property = base + "/properties/field" + std::to_string(field * 13 % 30);
      locations.push_back(property);
      locations.push_back(property + "/maxLength");
      locations.push_back(property + "/items/properties/é" + std::to_string(field % 3));
      locations.push_back(property + "/items/properties/\x01" + std::to_string(field % 4));
    }
  }
  std::vector<Entry> entries;
  for (const std::string& location : locations) entries.push_back({location});
  Operation op;
  op.parameters.push_back(parameter("q", 0, entries));
  const OperationReport report = build_operation_report("GET", "/p", op, std::nullopt);

  std::vector<std::string> expected = locations;
  std::sort(expected.begin(), expected.end());
  // Kept consistent with insert_or_replace collapsing repeated locations, although the generated
  // locations are all distinct.
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  std::vector<std::string> listed;
  for (const KeywordReport& k : report.parameters[0].keywords) listed.emplace_back(k.schema_path);
  EXPECT_EQ(listed, expected);
}

// A parameter never seen counts as neither covered nor partial, whatever its keywords show. A seen
// one is covered only when no counted keyword is partial or missed, which includes having no
// counted keywords at all. Each case has one parameter, so the total is always 1.
TEST(OperationReport, CountsParametersBySightingAndKeywords) {
  struct Case {
    std::string_view name;
    std::uint64_t hits;
    std::vector<Entry> entries;
    std::uint64_t covered, partial;
  };
  const Case cases[] = {
      {"never seen", 0, {{"/minimum", Kind::Keyword, kNormal, 1, 1}}, 0, 0},
      {"seen, all full", 2, {{"/minimum", Kind::Keyword, kNormal, 1, 1}}, 1, 0},
      {"seen, one partial", 2, {{"/minimum", Kind::Keyword, kNormal, 1, 0}}, 0, 1},
      {"seen, one missed", 2, {{"/minimum", Kind::Keyword, kNormal, 0, 0}}, 0, 1},
      {"seen, nothing counted", 1, {{"/$ref"}, {"/default", Kind::AnnotationValue}}, 1, 0},
      {"seen, no entries", 1, {}, 1, 0},
  };
  for (const Case& c : cases) {
    Operation op;
    op.parameters.push_back(parameter("q", c.hits, c.entries));
    const PartialSummary& p =
        build_operation_report("GET", "/p", op, std::nullopt).coverage.parameters;
    EXPECT_EQ(p.covered, c.covered) << c.name;
    EXPECT_EQ(p.partial, c.partial) << c.name;
    EXPECT_EQ(p.total, 1u) << c.name;
  }
}

// A body parameter is reported under the media type taken from its fields rather than a name.
TEST(OperationReport, NamesBodyParametersByMediaType) {
  Operation op;
  Parameter body;
  body.location = ParameterLocation::body;
  BodyParameterFields fields;
  fields.media_type = "application/json";
  body.fields = std::move(fields);
  op.parameters.push_back(std::move(body));
  const OperationReport report = build_operation_report("POST", "/p", op, std::nullopt);
  EXPECT_TRUE(report.parameters.at(0).is_media_type());
  EXPECT_EQ(report.parameters.at(0).identifier, "application/json");
}

// Response bodies count any keyword entry with a nonzero valid or invalid count as reached. A
// nonzero invalid count also marks it violated, and only violated keywords are listed: mixed when
// valid counts exist too, otherwise violating. Summary fields run reached, violated, total.
// Besides $ref, annotations and unsupported entries, the empty location is left out here.
TEST(BodyReport, ClassifiesResponseKeywordEntries) {
  struct Case {
    Entry entry;
    std::vector<BodyKeywordReport> listed;
    ResponseKeywordSummary summary;  // percent checked separately
  };
  const Case cases[] = {
      {{"/type", Kind::Keyword, kNormal, 2, 1},
       {{"/type", BodyKeywordState::mixed, 2, 1}},
       {1, 1, 1}},
      {{"/type", Kind::Keyword, kPositive, 0, 1},
       {{"/type", BodyKeywordState::violating, 0, 1}},
       {1, 1, 1}},
      {{"/type", Kind::Keyword, kNormal, 3, 0}, {}, {1, 0, 1}},
      {{"/type", Kind::Keyword, kNormal, 0, 0}, {}, {0, 0, 1}},
      // Unlike in a parameter's map, the empty location is not counted here.
      {{"", Kind::Keyword, kNormal, 1, 1}, {}, {}},
      {{"/$ref", Kind::Keyword, kNormal, 1, 1}, {}, {}},
      {{"/example", Kind::AnnotationValue, kNormal, 1, 1}, {}, {}},
      {{"/pattern", Kind::Unsupported, 0, 1, 1}, {}, {}},
  };
  for (const Case& c : cases) {
    const BodyContent body = content("application/json", 1, {c.entry});  // the report views it
    const BodyReport report = build_body_report(body);
    SCOPED_TRACE(c.entry.location);
    EXPECT_EQ(report.keywords, c.listed);
    EXPECT_EQ(report.coverage.reached, c.summary.reached);
    EXPECT_EQ(report.coverage.violated, c.summary.violated);
    EXPECT_EQ(report.coverage.total, c.summary.total);
    EXPECT_EQ(report.coverage.percent, coverage_percent(c.summary.reached, c.summary.total));
  }
}

// Media type parameters such as charset are stripped from the reported name.
TEST(BodyReport, DropsMediaTypeParameters) {
  EXPECT_EQ(build_body_report(content("application/json; charset=utf-8", 4, {})).media_type,
            "application/json");
}

// Expected order is declared responses in declaration order, then the default response, with
// unexpected statuses in a separate list. The average time is elapsed_sum divided by hits and then
// scaled to milliseconds, for example 0.05 / 4 * 1000 = 12.5. It is absent when hits is zero.
TEST(OperationReport, ListsResponsesThenDefaultAndUnexpectedStatuses) {
  Operation op;
  DeclaredResponse ok;
  ok.pattern = *parse_status_key("200");
  ok.hits = 4;
  ok.elapsed_sum = 0.05f;
  ok.contents.push_back(
      content("application/json", 4,
              {{"/type", Kind::Keyword, 0, 4, 1}, {"/required", Kind::Keyword, 0, 0, 0}}));
  op.responses.declared.push_back(std::move(ok));
  // A declared 4XX range with no hits and no contents, which must still be listed.
  op.responses.declared.emplace_back().pattern = *parse_status_key("4XX");
  op.responses.has_default = true;
  op.responses.default_response.hits = 1;
  op.responses.default_response.elapsed_sum = 0.00025f;
  op.responses.default_response.contents.push_back(
      content("text/plain", 1, {{"/maxLength", Kind::Keyword, 0, 1, 0}}));
  op.responses.unexpected.push_back({.status = 503, .hits = 2, .elapsed_sum = 0.1f + 0.3f});
  // An out-of-range status with no hits is still listed, as its decimal text.
  op.responses.unexpected.push_back({.status = 9});

  const OperationReport report = build_operation_report("GET", "/p", op, std::nullopt);
  ASSERT_EQ(report.responses.size(), 3u);
  EXPECT_EQ(report.responses[0].status, "200");
  EXPECT_EQ(report.responses[0].avg_elapsed_ms, 0.05f / 4.0f * 1000.0f);
  EXPECT_EQ(report.responses[0].bodies.size(), 1u);
  EXPECT_EQ(report.responses[1].status, "4XX");
  EXPECT_EQ(report.responses[1].hits, 0u);
  EXPECT_FALSE(report.responses[1].avg_elapsed_ms.has_value());
  EXPECT_EQ(report.responses[2].status, "default");
  EXPECT_EQ(report.responses[2].avg_elapsed_ms, 0.00025f / 1.0f * 1000.0f);

  ASSERT_EQ(report.unexpected_responses.size(), 2u);
  EXPECT_EQ(report.unexpected_responses[0].status, "503");
  EXPECT_EQ(report.unexpected_responses[0].hits, 2u);
  EXPECT_EQ(report.unexpected_responses[0].avg_elapsed_ms, 200.0f);
  EXPECT_TRUE(report.unexpected_responses[0].bodies.empty());
  EXPECT_EQ(report.unexpected_responses[1].status, "9");
  EXPECT_FALSE(report.unexpected_responses[1].avg_elapsed_ms.has_value());

  // Three declared responses (200, 4XX, default), of which 200 and default were hit, so 2 of 3.
  // Unexpected statuses do not count. For keywords, the 200 body has /type reached and violated
  // and /required unreached, and the default body has /maxLength reached, giving 2 reached, 1
  // violated, 3 total.
  EXPECT_EQ(report.coverage.responses, (CountSummary{2, 3, 2.0 / 3.0 * 100.0}));
  EXPECT_EQ(report.coverage.response_keywords,
            (ResponseKeywordSummary{2, 1, 3, 2.0 / 3.0 * 100.0}));
}

// A shadowing warning appears only while the operation has zero hits. An unroutable reason passed
// by the caller is always reported, after any shadowing warning.
TEST(OperationReport, WarnsAboutShadowingOnlyWhileUnseen) {
  struct Case {
    std::uint64_t hits;
    std::optional<std::string> shadowed_by;
    std::optional<UnroutableReason> reason;
    std::vector<OperationWarning> warnings;
  };
  const Case cases[] = {
      {0, std::nullopt, std::nullopt, {}},
      {0, "/a/{id}", std::nullopt, {ShadowedWarning{"/a/{id}"}}},
      {3, "/a/{id}", std::nullopt, {}},
      {0,
       std::nullopt,
       UnroutableReason::invalid_param,
       {UnroutableWarning{UnroutableReason::invalid_param}}},
      {0,
       "/a/{id}",
       UnroutableReason::invalid_catch_all,
       {ShadowedWarning{"/a/{id}"}, UnroutableWarning{UnroutableReason::invalid_catch_all}}},
  };
  for (const Case& c : cases) {
    Operation op;
    op.hits = c.hits;
    op.shadowed_by = c.shadowed_by;
    EXPECT_EQ(build_operation_report("GET", "/p", op, c.reason).warnings, c.warnings);
  }
  // A schema left out of the figures is named however the operation was hit.
  Operation op;
  op.hits = 2;
  op.untraced_schemas.push_back({"request body application/json", "why"});
  EXPECT_EQ(build_operation_report("GET", "/p", op, std::nullopt).warnings,
            (std::vector<OperationWarning>{
                UntracedSchemaWarning{"request body application/json", "why"}}));
}

// Errors are returned in byte order, so uppercase "B" comes before lowercase and "a" before "a
// longer".
TEST(OperationReport, SortsErrorsByBytes) {
  Operation op;
  for (std::string_view e : {"b", "a", "B", "a longer"}) op.errors.insert(std::string(e));
  EXPECT_EQ(build_operation_report("GET", "/p", op, std::nullopt).errors,
            (std::vector<std::string_view>{"B", "a", "a longer", "b"}));
}

// With no operations every summary is default-constructed, so no percentage is present. The schema
// location stays unset because the model was given none.
TEST(CoverageReport, EmptyModelHasZeroSummaryWithoutPercentages) {
  CoverageModel model(0, std::nullopt, std::nullopt);
  const CoverageReport report = build_coverage_report(model, {1741338245, 0});
  EXPECT_TRUE(report.operations.empty());
  EXPECT_EQ(report.summary, ReportSummary{});
  EXPECT_FALSE(report.schema_location.has_value());
  EXPECT_EQ(report.generated_at, "2025-03-07T09:04:05Z");
  EXPECT_EQ(report.schema_url, "https://palomint.dev/schemas/coverage-report.v1.json");
  EXPECT_EQ(report.palomint_version, "0.23.4");
}

// Wraps a paths object in a minimal OpenAPI 3.0.0 document and builds a model from it. The JSON
// must parse because the read result is dereferenced. "spec.json" is the location that reports
// then carry as schema_location.
CoverageModel model_from(std::string_view paths, std::optional<std::string_view> base_path) {
  const std::string text = R"({"openapi":"3.0.0","paths":)" + std::string(paths) + "}";
  return build_coverage_model(*json::read_json(text), base_path, "spec.json");
}

// The model registers each path under the "/api" base path. It holds five operations: GET and POST
// on {userId}, DELETE and GET on {id}, and GET on the file path. Only the first GET and the DELETE
// are marked hit, giving 2 of 5, or 40%. DELETE is the only operation declaring a response, and
// its one response is hit, giving 1 of 1.
TEST(CoverageReport, WalksRegistryAndAddsUpSummary) {
  CoverageModel model = model_from(
      R"({"/users/{userId}":{"get":{"parameters":[{"name":"q","in":"query","schema":{"type":"integer","minimum":1}}]},"post":{}},)"
      R"("/users/{id}":{"delete":{"responses":{"204":{"description":"gone"}}},"get":{}},)"
      R"("/files/{name}.{ext}":{"get":{}}})",
      "/api");
  Operation& listed = *model.paths.find("/api/users/{userId}")->method_slot(HttpMethod::GET);
  listed.hits = 2;
  // Sets "q" as seen and every path parameter of this operation as unseen.
  for (Parameter& p : listed.parameters) p.hits = p.name == "q" ? 1 : 0;
  model.paths.find("/api/users/{id}")->method_slot(HttpMethod::DELETE)->hits = 1;
  model.paths.find("/api/users/{id}")->method_slot(HttpMethod::DELETE)->responses.declared[0].hits =
      1;

  // Report operations must follow registry iteration order: paths in registry order, then each
  // entry's operations in its own order.
  const CoverageReport report = build_coverage_report(model, {0, 0});
  EXPECT_EQ(report.schema_location, "spec.json");
  std::vector<std::string> order;
  for (const OperationReport& op : report.operations) {
    order.push_back(std::string(op.method) + " " + std::string(op.path));
  }
  std::vector<std::string> expected;
  for (const RegisteredPath& path : model.paths) {
    for (const auto& [method, op] : path.entry.operations()) {
      expected.push_back(std::string(http::method_name(method)) + " " + path.key);
    }
  }
  EXPECT_EQ(order, expected);
  EXPECT_EQ(report.summary.operations, (CountSummary{2, 5, 40.0}));
  EXPECT_EQ(report.summary.responses, (CountSummary{1, 1, 100.0}));
  // Six path parameters and "q", of which only "q" was seen, with its minimum never tested.
  EXPECT_EQ(report.summary.parameters, (PartialSummary{0, 1, 7, 0.0}));
  // The model summary's keyword total must equal the sum of the per-operation totals.
  std::uint64_t keyword_total = 0;
  for (const OperationReport& op : report.operations) keyword_total += op.coverage.keywords.total;
  EXPECT_EQ(report.summary.keywords.total, keyword_total);
  EXPECT_GT(keyword_total, 0u);

  // Two parameters in one segment make the file path unroutable. The {userId} operations get no
  // shadowing warning, for the reasons the messages give.
  for (const OperationReport& op : report.operations) {
    if (op.path == "/api/files/{name}.{ext}") {
      EXPECT_EQ(op.warnings, (std::vector<OperationWarning>{
                                 UnroutableWarning{UnroutableReason::multiple_params_in_segment}}));
    } else if (op.path == "/api/users/{userId}" && op.method == "POST") {
      EXPECT_TRUE(op.warnings.empty()) << "POST is not declared on the holding template";
    } else if (op.path == "/api/users/{userId}") {
      EXPECT_TRUE(op.warnings.empty()) << "a hit operation carries no shadowing warning";
    }
  }
}

// Pulling reports one at a time must give exactly the eager report's operations. There are five
// because "/c" declares none, and next keeps returning nothing once exhausted.
TEST(OperationReports, YieldsTheFullReportsOperationsOneByOne) {
  CoverageModel model = model_from(
      R"({"/b":{"put":{},"get":{}},"/a/{id}":{"get":{}},"/a/{x}":{"get":{},"delete":{}},"/c":{}})",
      std::nullopt);
  const CoverageReport report = build_coverage_report(model, {0, 0});
  OperationReports reports(model);
  std::vector<OperationReport> lazily;
  while (std::optional<OperationReport> next = reports.next()) lazily.push_back(std::move(*next));
  EXPECT_EQ(lazily, report.operations);
  EXPECT_EQ(lazily.size(), 5u);
  EXPECT_FALSE(reports.next().has_value());
}

}  // namespace
}  // namespace palomint::openapi
