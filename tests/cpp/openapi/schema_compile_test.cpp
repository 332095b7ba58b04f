/*
 * Tests schema compilation for OpenAPI descriptions. compile_tracked_schema takes a mutable JSON
 * schema, a draft and a retriever, and returns a validator plus the locations of regular
 * expressions it set aside. The caller's schema text ends up unchanged whether patterns were
 * removed or not. RetainingRetriever wraps another retriever for one build, remembering documents,
 * failures and hosts that timed out, so repeated references cost one fetch. TrackedSchemaCompiler
 * compiles several schemas per group and shares compiled targets, their removed patterns and the
 * nesting bound among them. tracked_schema_draft picks the draft a schema is compiled under.
 */
#include "openapi/schema/schema_compile.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "referencing/uri.h"
#include "support/case_name.h"
#include "support/json_text.h"
#include "support/loopback_server.h"

namespace palomint::openapi {
namespace {

using referencing::Draft;
using testing::parse;

// Serves {"type": "integer"} after failing its first `failures` calls, counting every call.
class CountingRetriever final : public referencing::Retrieve {
 public:
  // failures is how many leading calls fail before the retriever starts serving.
  explicit CountingRetriever(int failures) : failures_(failures) {}
  std::expected<json::Value, referencing::RetrieveError> retrieve(
      const referencing::Uri&) const override {
    // The post-increment counts every call, the failing ones included. The counter is mutable and
    // atomic so the const retrieve can update it.
    if (calls_++ < failures_) {
      return std::unexpected(
          referencing::RetrieveError(referencing::RetrieveErrorKind::Http, "unreachable"));
    }
    return parse(R"({"type": "integer"})");
  }
  int calls() const { return calls_; }

 private:
  int failures_;
  mutable std::atomic<int> calls_ = 0;
};

// A retriever that never goes to the network, for schemas whose references are all local.
std::shared_ptr<const referencing::Retrieve> no_fetching() {
  return std::make_shared<referencing::NonFetchingRetriever>();
}

struct PatternCase {
  std::string_view name;
  Draft draft;
  std::string_view schema;
  // removed lists locations in the order the build reports them; instance only validates once
  // those patterns are dropped.
  std::vector<std::string> removed;  // locations in removal order
  std::string_view instance;         // valid once the patterns are set aside
};

// Lets gtest print a case by its name in failure output.
void PrintTo(const PatternCase& c, std::ostream* os) {
  *os << c.name;
}

class RejectedPatterns : public ::testing::TestWithParam<PatternCase> {};

TEST_P(RejectedPatterns, AreSetAsideAndPutBack) {
  const PatternCase& c = GetParam();
  json::Value schema = parse(c.schema);
  // The schema is passed mutably, and the build may edit it while it sets patterns aside; the
  // comparison at the end of this test checks the text is restored.
  auto built = compile_tracked_schema(schema, c.draft, no_fetching());
  ASSERT_TRUE(built.has_value()) << built.error()->message();
  std::vector<std::string> removed;
  for (const RemovedPattern& pattern : built->removed_patterns) {
    removed.push_back(pattern.location);
  }
  EXPECT_EQ(removed, c.removed);
  EXPECT_EQ(json::to_json(schema), json::to_json(parse(c.schema)));
  // The instance would be tested against the dropped pattern, so passing shows the pattern no
  // longer applies.
  EXPECT_TRUE(built->validator.is_valid(parse(c.instance)));
}

// A non-string "pattern" is set aside just as an invalid regex is. A property named "pattern" is a
// name, not the keyword. An invalid patternProperties key is removed by its own location. The
// reported order need not follow member order: "/patternProperties/([" comes before the nested
// pattern under the earlier "pattern" key.
INSTANTIATE_TEST_SUITE_P(
    Drafts, RejectedPatterns,
    ::testing::Values(
        PatternCase{"draft4 invalid regex",
                    Draft::Draft4,
                    R"({"properties": {"a": {"type": "string", "pattern": "(["}}})",
                    {"/properties/a/pattern"},
                    R"({"a": "zzz"})"},
        PatternCase{"draft4 two",
                    Draft::Draft4,
                    R"({"properties": {"a": {"pattern": "(["}, "b": {"pattern": "[a"}}})",
                    {"/properties/a/pattern", "/properties/b/pattern"},
                    R"({"a": "x", "b": "y"})"},
        PatternCase{
            "draft4 not a string", Draft::Draft4, R"({"pattern": 5})", {"/pattern"}, R"("x")"},
        PatternCase{"draft4 under a property named pattern",
                    Draft::Draft4,
                    R"({"properties": {"pattern": {"pattern": "(["}}})",
                    {"/properties/pattern/pattern"},
                    R"({"pattern": "x"})"},
        PatternCase{"draft4 beside properties named format, $ref and pattern",
                    Draft::Draft4,
                    R"({"properties": {"format": {"type": "string"}, "$ref": {"type": "integer"},
                        "pattern": {}, "a": {"pattern": "(["}}})",
                    {"/properties/a/pattern"},
                    R"({"format": "f", "$ref": 1, "pattern": 2, "a": "x"})"},
        PatternCase{"2020-12 invalid regex",
                    Draft::Draft202012,
                    R"({"properties": {"a": {"type": "string", "pattern": "(["}}})",
                    {"/properties/a/pattern"},
                    R"({"a": "zzz"})"},
        PatternCase{"2020-12 invalid patternProperties key",
                    Draft::Draft202012,
                    R"({"patternProperties": {"([": {"type": "integer"}, "^b": {}}})",
                    {"/patternProperties/(["},
                    R"({"(": "x"})"},
        PatternCase{"2020-12 under a patternProperties key named pattern",
                    Draft::Draft202012,
                    R"({"patternProperties": {"pattern": {"pattern": "(["}, "([": {}}})",
                    {"/patternProperties/([", "/patternProperties/pattern/pattern"},
                    R"({"pattern": "x"})"},
        PatternCase{"valid", Draft::Draft202012, R"({"pattern": "^a"})", {}, R"("abc")"}),
    testing::ReadableName());

struct FailingCase {
  std::string_view name;
  Draft draft;
  std::string_view schema;
  // The full message of the build's error, compared exactly.
  std::string_view reason;  // the message of the build's error
};

void PrintTo(const FailingCase& c, std::ostream* os) {
  *os << c.name;
}

class NoRejectedPattern : public ::testing::TestWithParam<FailingCase> {};

// A failure at a place named like a pattern is no rejected regular expression: the schema
// fails with it, also beside a pattern that is set aside.
TEST_P(NoRejectedPattern, FailsTheBuild) {
  const FailingCase& c = GetParam();
  json::Value schema = parse(c.schema);
  auto built = compile_tracked_schema(schema, c.draft, no_fetching());
  ASSERT_FALSE(built.has_value());
  // 2020-12 permits boolean subschemas, so its message names two types where draft 4 names only
  // "object".
  EXPECT_EQ(built.error()->message(), c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Drafts, NoRejectedPattern,
    ::testing::Values(
        FailingCase{"draft4 property named pattern", Draft::Draft4,
                    R"({"type": "object", "properties": {"pattern": 5}})",
                    R"(5 is not of type "object")"},
        FailingCase{"2020-12 property named pattern", Draft::Draft202012,
                    R"({"type": "object", "properties": {"pattern": 5}})",
                    R"(5 is not of types "boolean", "object")"},
        FailingCase{"draft4 property named pattern beside an invalid regex", Draft::Draft4,
                    R"({"properties": {"a": {"pattern": "(["}, "pattern": "x"}})",
                    R"("x" is not of type "object")"},
        FailingCase{"draft4 patternProperties member", Draft::Draft4,
                    R"({"patternProperties": {"^a": 5, "([": {}}})",
                    R"(5 is not of type "object")"},
        FailingCase{"2020-12 patternProperties member", Draft::Draft202012,
                    R"({"patternProperties": {"^a": "x"}})",
                    R"("x" is not of types "boolean", "object")"},
        FailingCase{"draft4 properties named format and $ref", Draft::Draft4,
                    R"({"properties": {"format": 5, "$ref": {}, "a": {"pattern": "(["}}})",
                    R"(5 is not of type "object")"}),
    testing::ReadableName());

TEST(CompileTrackedSchema, RetriesOnlyRetrievalFailures) {
  // A remote reference whose fetch fails, forcing the build to retry or give up.
  constexpr std::string_view kRemote = R"({"$ref": "http://example.test/n.json"})";
  // One hundred failures is more than any number of attempts, so every call fails.
  auto unreachable = std::make_shared<CountingRetriever>(100);
  json::Value schema = parse(kRemote);
  auto failed = compile_tracked_schema(schema, Draft::Draft202012, unreachable);
  EXPECT_FALSE(failed.has_value());
  // A plain retriever is asked once per attempt; five calls mean five attempts before the build
  // gives up.
  EXPECT_EQ(unreachable->calls(), 5);

  // A retained document serves every later schema of the build, and so does a retained
  // failure: a server that stalls is waited for once per build, not once per attempt.
  struct Retained {
    std::string_view name;
    int failures;
    bool builds;
  };
  // Three builds share one RetainingRetriever. Whether the inner retriever serves or fails, it is
  // asked once, and the other two builds reuse the retained document or the retained failure.
  for (const Retained& c : {Retained{"served", 0, true}, Retained{"unreachable", 100, false}}) {
    auto inner = std::make_shared<CountingRetriever>(c.failures);
    auto retained = std::make_shared<RetainingRetriever>(inner);
    for (int i = 0; i < 3; ++i) {
      json::Value copy = parse(kRemote);
      auto built = compile_tracked_schema(copy, Draft::Draft202012, retained);
      ASSERT_EQ(built.has_value(), c.builds) << c.name;
      if (built) {
        EXPECT_TRUE(built->validator.is_valid(parse("5")));
        EXPECT_FALSE(built->validator.is_valid(parse(R"("5")")));
      }
    }
    EXPECT_EQ(inner->calls(), 1) << c.name;
  }

  // A schema error never goes away: one attempt, one fetch.
  auto counting = std::make_shared<CountingRetriever>(0);
  // The "nullable" value is invalid, a schema error that no retry can cure.
  json::Value bad = parse(R"({"nullable": "false", "items": {"$ref": "http://example.test/n"}})");
  auto refused = compile_tracked_schema(bad, Draft::Draft4, counting);
  ASSERT_FALSE(refused.has_value());
  // The reference is fetched once, and the error stops the build without another attempt.
  EXPECT_EQ(counting->calls(), 1);
}

// Times out on the host "stalled.test" (any port but 8080), serves {} elsewhere; counts calls.
class StallingHostRetriever final : public referencing::Retrieve {
 public:
  std::expected<json::Value, referencing::RetrieveError> retrieve(
      const referencing::Uri& uri) const override {
    ++calls_;
    // Any authority beginning "stalled.test" times out except the exact "stalled.test:8080", which
    // shows that host and port are tracked together.
    if (uri.authority().starts_with("stalled.test") && uri.authority() != "stalled.test:8080") {
      return std::unexpected(
          referencing::RetrieveError(referencing::RetrieveErrorKind::TimedOut, "timed out"));
    }
    return parse("{}");
  }
  int calls() const { return calls_; }

 private:
  mutable std::atomic<int> calls_ = 0;
};

std::string retrieved(const referencing::Retrieve& retriever, std::string_view text) {
  // Returns the document's JSON text, the retrieval error's message, or "bad URI" when the text
  // does not parse as a URI.
  auto uri = referencing::parse_uri_against_default_base(text);
  if (!uri) return "bad URI";
  auto document = retriever.retrieve(*uri);
  return document ? json::to_json(*document) : document.error().message();
}

// A host that timed out once is not asked again in the same build: every later document on
// it fails at once, so a build waits for it once, not once per document. Other hosts, and the
// same host on another port, are still asked.
TEST(RetainingRetriever, HostThatTimedOutIsNotAskedAgain) {
  auto inner = std::make_shared<StallingHostRetriever>();
  const RetainingRetriever retriever(inner);
  EXPECT_EQ(retrieved(retriever, "http://stalled.test/a.json"), "timed out");
  EXPECT_EQ(inner->calls(), 1);
  // The message names the URL without its fragment and the host without its user info. The
  // userinfo URL is refused from memory even though the inner retriever would not have stalled on
  // its authority.
  for (std::string_view later :
       {"http://stalled.test/b.json#/x", "http://u:p@stalled.test/c.json"}) {
    EXPECT_EQ(retrieved(retriever, later),
              fmt::format("error sending request for url ({}): http://stalled.test timed out "
                          "earlier in this load",
                          later.substr(0, later.find('#'))));
  }
  EXPECT_EQ(inner->calls(), 1);
  // Port 8080 and the https scheme count as other hosts and reach the inner retriever, as does
  // "other.test". That makes four calls: a, d, e and f.
  EXPECT_EQ(retrieved(retriever, "http://stalled.test:8080/d.json"), "{}");
  EXPECT_EQ(retrieved(retriever, "https://stalled.test/e.json"), "timed out");
  EXPECT_EQ(retrieved(retriever, "http://other.test/f.json"), "{}");
  EXPECT_EQ(inner->calls(), 4);

  // A new build asks again.
  const RetainingRetriever next(inner);
  EXPECT_EQ(retrieved(next, "http://stalled.test/b.json"), "timed out");
  EXPECT_EQ(inner->calls(), 5);
}

// Through the network: eight documents on a server that never answers cost one time-out.
TEST(RetainingRetriever, StalledServerCostsOneTimeOut) {
  testing::LoopbackServer server;
  // The inner DefaultRetriever is built with 500 ms, and every response delays its head by thirty
  // seconds.
  const RetainingRetriever retriever(
      std::make_shared<referencing::DefaultRetriever>(true, std::chrono::milliseconds(500)));
  for (int i = 0; i < 8; ++i) {
    server.serve(fmt::format("/s{}.json", i),
                 testing::Response{.body = {"{}"}, .head_delay = std::chrono::seconds(30)});
  }
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 8; ++i) {
    const std::string url = server.url(fmt::format("/s{}.json", i));
    EXPECT_EQ(retrieved(retriever, url),
              i == 0 ? fmt::format("error sending request for url ({})", url)
                     : fmt::format("error sending request for url ({}): http://127.0.0.1:{} "
                                   "timed out earlier in this load",
                                   url, server.port()));
  }
  // Eight waits of even 500 ms would break the three-second bound, so only the first document may
  // wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
  // Only one request ever reached the server; the other seven were refused from memory.
  EXPECT_EQ(server.requests().size(), 1u);
}

// A Swagger 2.0 file parameter builds; its type stays in the schema the model keeps.
TEST(CompileTrackedSchema, SwaggerFileTypeIsSetAside) {
  constexpr std::string_view kFile = R"({"type": "file", "description": "upload"})";
  json::Value schema = parse(kFile);
  auto built = compile_tracked_schema(schema, Draft::Draft4, no_fetching());
  ASSERT_TRUE(built.has_value()) << built.error()->message();
  EXPECT_EQ(json::to_json(schema), json::to_json(parse(kFile)));
  // The "file" type is set aside for validation, so both a string and a number pass, while the
  // schema text keeps it.
  EXPECT_TRUE(built->validator.is_valid(parse(R"("hello")")));
  EXPECT_TRUE(built->validator.is_valid(parse("42")));
  json::Value unknown = parse(R"({"type": "files"})");
  // A type name the build does not know, such as "files", still fails the build.
  EXPECT_FALSE(compile_tracked_schema(unknown, Draft::Draft4, no_fetching()).has_value());
}

TEST(CompileTrackedSchema, OpenApiKeywordsCompile) {
  // OpenAPI's "format" and "example" keywords compile under draft 4.
  json::Value schema = parse(R"({"type": "integer", "format": "int32", "example": 3})");
  auto built = compile_tracked_schema(schema, Draft::Draft4, no_fetching());
  ASSERT_TRUE(built.has_value()) << built.error()->message();
  EXPECT_TRUE(built->validator.is_valid(parse("3")));
  json::Value bad = parse(R"({"nullable": "false"})");
  auto refused = compile_tracked_schema(bad, Draft::Draft4, no_fetching());
  ASSERT_FALSE(refused.has_value());
  // The OpenAPI-specific check on "nullable" supplies this message, not the draft's meta-schema.
  EXPECT_EQ(refused.error()->message(), "`nullable` value should be boolean");
}

struct FormatCase {
  Draft draft;
  std::string_view format;
  std::string_view instance;
  bool valid;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << static_cast<int>(c.draft) << " " << c.format << " " << c.instance;
}

class AssertedFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(AssertedFormats, RejectInEveryDraft) {
  const FormatCase& c = GetParam();
  // Doubled braces in the format string produce literal JSON braces around the format name.
  json::Value schema = parse(fmt::format(R"({{"format": "{}"}})", c.format));
  auto built = compile_tracked_schema(schema, c.draft, no_fetching());
  ASSERT_TRUE(built.has_value()) << built.error()->message();
  EXPECT_EQ(built->validator.is_valid(parse(c.instance)), c.valid);
}

INSTANTIATE_TEST_SUITE_P(
    Drafts, AssertedFormats,
    ::testing::Values(FormatCase{Draft::Draft4, "date-time", R"("abc")", false},
                      FormatCase{Draft::Draft202012, "date-time", R"("abc")", false},
                      FormatCase{Draft::Draft202012, "date-time", R"("2024-01-02T03:04:05Z")",
                                 true},
                      FormatCase{Draft::Draft201909, "uuid", R"("abc")", false},
                      FormatCase{Draft::Draft202012, "int32", "2147483648", false},
                      FormatCase{Draft::Draft202012, "int64", "1.5", false},
                      FormatCase{Draft::Draft202012, "double", "1e309", false},
                      FormatCase{Draft::Draft202012, "unix-time", R"("abc")", true}));

struct NullableCase {
  Draft draft;
  std::string_view schema;
  bool null_valid;
  // Keyword location followed by the outcome enum's integer value, so cases compare as text.
  std::string_view type_event;  // the trace event of `type` for null
};

void PrintTo(const NullableCase& c, std::ostream* os) {
  *os << static_cast<int>(c.draft) << " " << c.schema;
}

class NullableType : public ::testing::TestWithParam<NullableCase> {};

TEST_P(NullableType, NullPassesTypeWhereNullable) {
  const NullableCase& c = GetParam();
  json::Value schema = parse(c.schema);
  auto built = compile_tracked_schema(schema, c.draft, no_fetching());
  ASSERT_TRUE(built.has_value()) << built.error()->message();
  EXPECT_EQ(json::to_json(schema), json::to_json(parse(c.schema)));
  json::Value null;
  EXPECT_EQ(built->validator.is_valid(null), c.null_valid);
  std::string type_event;
  // Keeps only the last event whose keyword location ends in "/type"; earlier ones are
  // overwritten.
  auto record = [&](const jsonschema::TraceEvent& event) {
    if (event.keyword_location.as_str().ends_with("/type")) {
      type_event =
          fmt::format("{} {}", event.keyword_location.as_str(), static_cast<int>(event.outcome));
    }
  };
  built->validator.trace(null, jsonschema::TraceCallback(record));
  EXPECT_EQ(type_event, c.type_event);
  // Nullable handling must not stop a string from passing "type".
  EXPECT_TRUE(built->validator.is_valid(parse(R"("a")")));
}

INSTANTIATE_TEST_SUITE_P(
    Drafts, NullableType,
    ::testing::Values(
        NullableCase{Draft::Draft4, R"({"type": "string", "nullable": true})", true, "/type 0"},
        NullableCase{Draft::Draft4, R"({"type": "string", "x-nullable": true})", true, "/type 0"},
        NullableCase{Draft::Draft4, R"({"type": ["string"], "nullable": true})", true, "/type 0"},
        NullableCase{Draft::Draft4, R"({"type": "string", "nullable": true, "enum": ["a"]})", false,
                     "/type 0"},
        NullableCase{Draft::Draft4, R"({"type": "string", "nullable": false})", false, "/type 1"},
        NullableCase{Draft::Draft4, R"({"type": "string"})", false, "/type 1"},
        NullableCase{Draft::Draft4, R"({"anyOf": [{"type": "string", "nullable": true}]})", true,
                     "/anyOf/0/type 0"},
        NullableCase{Draft::Draft202012, R"({"type": "string", "nullable": true})", false,
                     "/type 1"},
        // OpenAPI 3.1 has no `nullable`, whatever draft its schema names.
        NullableCase{Draft::Draft202012,
                     R"({"$schema": "http://json-schema.org/draft-04/schema#", "type": "string",
                         "nullable": true})",
                     false, "/type 1"}),
    testing::ReadableName());

TEST(TrackedSchemaDraft, OpenApi31SchemasNameTheirDraft) {
  const struct {
    Draft document;
    std::string_view schema;
    Draft tracked;
  } cases[] = {
      {Draft::Draft202012, R"({"type": "string"})", Draft::Draft202012},
      {Draft::Draft202012, R"({"$schema": "http://json-schema.org/draft-04/schema#"})",
       Draft::Draft4},
      {Draft::Draft202012, R"({"$schema": "https://json-schema.org/draft-06/schema"})",
       Draft::Draft6},
      {Draft::Draft202012, R"({"$schema": "http://json-schema.org/draft-07/schema#"})",
       Draft::Draft7},
      {Draft::Draft202012, R"({"$schema": "https://json-schema.org/draft/2019-09/schema"})",
       Draft::Draft201909},
      {Draft::Draft202012, R"({"$schema": "https://spec.openapis.org/oas/3.1/dialect/base"})",
       Draft::Draft202012},
      {Draft::Draft202012, R"({"$schema": 7})", Draft::Draft202012},
      {Draft::Draft202012, "true", Draft::Draft202012},
      // Swagger 2.0 and OpenAPI 3.0 schemas are draft 4 whatever they say.
      {Draft::Draft4, R"({"$schema": "http://json-schema.org/draft-07/schema#"})", Draft::Draft4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tracked_schema_draft(c.document, parse(c.schema)), c.tracked) << c.schema;
  }
}

}  // namespace
}  // namespace palomint::openapi

namespace palomint::openapi {
namespace {

// Two hydrated schemas holding the same component, as two operations of one description do.
constexpr std::string_view kPetComponents =
    R"("components": {"schemas": {"Pet": {"type": "object", "required": ["name"],
        "properties": {"name": {"type": "string", "pattern": "(", "nullable": true},
                       "tag": {"type": "string", "pattern": "^t"}}}}})";

// The schemas below share the Pet component. The name property carries an invalid pattern and
// "nullable"; the tag property carries a valid pattern.
TEST(TrackedSchemaCompiler, SchemasShareTargetsAndTheirRemovedPatterns) {
  TrackedSchemaCompiler compiler(no_fetching());
  json::Value first =
      parse(fmt::format(R"({{"$ref": "#/components/schemas/Pet", {}}})", kPetComponents));
  json::Value second = parse(
      fmt::format(R"({{"type": "array", "items": {{"$ref": "#/components/schemas/Pet"}}, {}}})",
                  kPetComponents));
  // The third argument is the group; schemas compiled in one group share compiled targets.
  auto one = compiler.compile(first, Draft::Draft4, 0);
  auto two = compiler.compile(second, Draft::Draft4, 0);
  ASSERT_TRUE(one.has_value()) << one.error()->message();
  ASSERT_TRUE(two.has_value()) << two.error()->message();
  // The second schema reached the target compiled without its bad pattern, so it lists it too.
  const std::string removed = "/components/schemas/Pet/properties/name/pattern";
  ASSERT_EQ(one->removed_patterns.size(), 1u);
  EXPECT_EQ(one->removed_patterns[0].location, removed);
  ASSERT_EQ(two->removed_patterns.size(), 1u);
  EXPECT_EQ(two->removed_patterns[0].location, removed);
  // A null name passes and a "tx" tag matches "^t". In the second instance, "x" fails the tag
  // pattern that was kept.
  EXPECT_TRUE(two->validator.is_valid(parse(R"([{"name": null, "tag": "tx"}])")));
  EXPECT_FALSE(two->validator.is_valid(parse(R"([{"name": "a", "tag": "x"}])")));

  // Another group (the other side of the exchange) compiles its own copy.
  json::Value third =
      parse(fmt::format(R"({{"$ref": "#/components/schemas/Pet", {}}})", kPetComponents));
  // Group 1 shares nothing with group 0, so it compiles Pet again and reports its own removed
  // pattern.
  auto three = compiler.compile(third, Draft::Draft4, 1);
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(three->removed_patterns.size(), 1u);
}

// A reference chain too deep to compile fails wherever it is entered deep enough, and a
// schema entering it near its end still compiles.
TEST(TrackedSchemaCompiler, TooDeepChainsFailWhereEnteredTooDeep) {
  std::string components = R"("components": {"schemas": {)";
  constexpr int kLength = 600;
  // Builds C0 to C599, each referring to the next through property "n"; the last is an integer and
  // closes the schemas and components objects.
  for (int i = 0; i < kLength; ++i) {
    components +=
        i + 1 < kLength
            ? fmt::format(
                  R"("C{}": {{"properties": {{"n": {{"$ref": "#/components/schemas/C{}"}}}}}},)", i,
                  i + 1)
            : fmt::format(R"("C{}": {{"type": "integer"}}}}}})", i);
  }
  TrackedSchemaCompiler compiler(no_fetching());
  auto entering_at = [&](int component) {
    json::Value schema =
        parse(fmt::format(R"({{"$ref": "#/components/schemas/C{}", {}}})", component, components));
    return compiler.compile(schema, Draft::Draft4, 0);
  };
  // Entered at C0, C1 or C300, more than 255 components remain, so the walk passes 512 levels and
  // the build fails.
  for (int component : {0, 1, 300}) {
    auto failed = entering_at(component);
    ASSERT_FALSE(failed.has_value()) << component;
    EXPECT_EQ(failed.error()->message(), "Schema nesting exceeds 512 levels");
  }
  // Entered at C500, only 99 components remain, which fits.
  auto near_the_end = entering_at(500);
  ASSERT_TRUE(near_the_end.has_value()) << near_the_end.error()->message();
  // Ninety-nine levels down is the last component's integer.
  auto nested = [](std::string_view last) {
    std::string text;
    // 600 - 1 - 500 = 99 wrappers of {"n": ...} lead to C599's integer.
    for (int i = 0; i < kLength - 1 - 500; ++i) text += R"({"n": )";
    text += last;
    text += std::string(kLength - 1 - 500, '}');
    return parse(text);
  };
  EXPECT_TRUE(near_the_end->validator.is_valid(nested("7")));
  EXPECT_FALSE(near_the_end->validator.is_valid(nested(R"("seven")")));
}

// Components C0 ... C{length - 1}, each referring to the next through a property; the last
// is an integer.
std::string chain_components(int length) {
  std::string components = R"("components": {"schemas": {)";
  // Every component but the last refers to the next, and each is followed by a comma.
  for (int i = 0; i + 1 < length; ++i) {
    components += fmt::format(
        R"("C{}": {{"properties": {{"n": {{"$ref": "#/components/schemas/C{}"}}}}}},)", i, i + 1);
  }
  // The last component's extra braces close its own object, the schemas object and the components
  // object.
  return components + fmt::format(R"("C{}": {{"type": "integer"}}}}}})", length - 1);
}

// An instance `levels` objects deep around `value`, deeper than the readers allow.
json::Value nested(int levels, json::Value value) {
  // Wraps the value in {"n": ...} once per level, innermost first, so the value ends up at depth
  // levels.
  for (int i = 0; i < levels; ++i) {
    std::vector<json::Member> members;
    members.push_back(json::Member{json::Value::string("n"), std::move(value)});
    value = json::Value::object(std::move(members));
  }
  return value;
}

// Schemas entering one chain at the given components, in turn and with one compiler, fail
// where a walk from each alone would: two levels per component, so the walk from C0 meets the
// bound in C255's property and one from C250 in C505's, whatever failed or compiled before.
// Those that fit compile whole.
TEST(TrackedSchemaCompiler, ChainsFailWhereTheirWalkWould) {
  struct Entry {
    int start;
    std::string_view failure;  // empty when the schema compiles
  };
  struct Sequence {
    int length;
    std::vector<Entry> entries;
  };
  const std::vector<Sequence> sequences = {
      {600,
       {{0, "/components/schemas/C255/properties/n"},
        {1, "/components/schemas/C256/properties/n"},
        {3, "/components/schemas/C258/properties/n"},
        {2, "/components/schemas/C257/properties/n"},
        {500, ""},
        {250, "/components/schemas/C505/properties/n"},
        {300, "/components/schemas/C555/properties/n"},
        {345, ""},
        {40, "/components/schemas/C295/properties/n"}}},
      // Entered shallower, the end of the chain fits after all.
      {300, {{0, "/components/schemas/C255/properties/n"}, {100, ""}, {99, ""}}},
  };
  for (const Sequence& sequence : sequences) {
    const std::string components = chain_components(sequence.length);
    // One compiler per sequence, so everything the entries compiled before stays in play for the
    // entries after.
    TrackedSchemaCompiler compiler(no_fetching());
    for (const Entry& entry : sequence.entries) {
      SCOPED_TRACE(fmt::format("chain of {} entered at C{}", sequence.length, entry.start));
      json::Value schema = parse(
          fmt::format(R"({{"$ref": "#/components/schemas/C{}", {}}})", entry.start, components));
      auto built = compiler.compile(schema, Draft::Draft4, 0);
      if (entry.failure.empty()) {
        ASSERT_TRUE(built.has_value()) << built.error()->message();
        // Levels equal the components left after the entry; C500 in a chain of 600 gives 99.
        const int levels = sequence.length - 1 - entry.start;
        EXPECT_TRUE(built->validator.is_valid(nested(levels, json::Value::integer(7))));
        EXPECT_FALSE(built->validator.is_valid(nested(levels, json::Value::string("seven"))));
        continue;
      }
      ASSERT_FALSE(built.has_value());
      EXPECT_EQ(built.error()->message(), "Schema nesting exceeds 512 levels");
      // The error's schema location names the reference where the walk hit the bound.
      EXPECT_EQ(built.error()->schema_location.as_str(), entry.failure);
    }
  }
}

// The retry after a removed pattern finds no node that was finished under the failed try and
// still refers to a target that try never finished.
TEST(TrackedSchemaCompiler, RetryFindsNoHalfBuiltTarget) {
  TrackedSchemaCompiler compiler(no_fetching());
  // B's pattern "(" is rejected, so the build fails once, sets the pattern aside and retries. A
  // refers to itself and to B, and B refers back to A, so the retry meets targets the failed try
  // had started.
  json::Value schema = parse(R"({"$ref": "#/components/schemas/A", "components": {"schemas": {
      "A": {"properties": {"self": {"$ref": "#/components/schemas/A"},
                           "b": {"$ref": "#/components/schemas/B"}}},
      "B": {"type": "object", "properties": {"a": {"$ref": "#/components/schemas/A"}},
            "pattern": "("}}}})");
  auto built = compiler.compile(schema, Draft::Draft202012, 0);
  ASSERT_TRUE(built.has_value()) << built.error()->message();
  ASSERT_EQ(built->removed_patterns.size(), 1u);
  // The instance goes A, then self to A, then b to B, then a to A, then self to A, so every cycle
  // edge is taken.
  EXPECT_TRUE(built->validator.is_valid(parse(R"({"self": {"b": {"a": {"self": {}}}}})")));
  // B's "type" still applies after its pattern is removed, so 1 fails.
  EXPECT_FALSE(built->validator.is_valid(parse(R"({"self": {"b": 1}})")));
}

}  // namespace
}  // namespace palomint::openapi
