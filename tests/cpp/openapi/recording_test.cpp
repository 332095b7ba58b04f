/*
 * Checks how recorded HTTP exchanges are counted against a coverage model built from a small
 * OpenAPI 3.0 description, or a Swagger 2.0 one, read back through summary() as one line per hit
 * operation. record_plain_interaction counts an exchange at once; CoverageState wraps the model
 * and, when buffering, record_interaction queues exchanges until flush_buffer applies them, with
 * processed tracking how many queued entries are applied. drain_interactions takes the queue out,
 * and restore_interactions and restore_errors put taken entries back ahead of newer ones. Smaller
 * tests cover needs_bracket_collection and PathCaptures renames.
 */
#include "openapi/recording/recording.h"
#include "openapi/recording/coverage_state.h"
#include "openapi/recording/exchange.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/reader.h"
#include "openapi/build/model_build.h"

namespace palomint::openapi {
namespace {

using http::HttpMethod;

// /pets GET has a query, a header and a cookie parameter plus 200 and default responses, and POST
// takes a JSON body and declares 201. /search holds a deepObject and an object query parameter;
// the two /users templates differ only in their parameter name.
constexpr std::string_view kDocument = R"({"openapi":"3.0.3","paths":{
  "/pets":{
    "get":{"parameters":[
        {"name":"limit","in":"query","schema":{"type":"integer"}},
        {"name":"X-Trace","in":"header","schema":{"type":"string"}},
        {"name":"session","in":"cookie","schema":{"type":"string"}}],
      "responses":{"200":{"description":"ok"},"default":{"description":"error"}}},
    "post":{"requestBody":{"content":{"application/json":{"schema":{"type":"object"}}}},
      "responses":{"201":{"description":"created"}}}},
  "/search":{"get":{"parameters":[
      {"name":"filter","in":"query","style":"deepObject","schema":{"type":"object"}},
      {"name":"page","in":"query","schema":{"type":"object","properties":{"size":{"type":"integer"}}}}],
    "responses":{}}},
  "/users/{id}":{"get":{"parameters":[{"name":"id","in":"path","required":true,"schema":{"type":"string"}}],
    "responses":{}}},
  "/users/{userId}":{"delete":{"parameters":[{"name":"userId","in":"path","required":true,"schema":{"type":"string"}}],
    "responses":{}}}
}})";

// A repeated query array, a formData field under a form consumes list, and an operation whose only
// body is a body parameter.
constexpr std::string_view kSwagger2Document = R"({"swagger":"2.0","paths":{
  "/items":{"post":{"consumes":["application/x-www-form-urlencoded"],"parameters":[
      {"name":"tag","in":"query","type":"array","collectionFormat":"multi","items":{"type":"string"}},
      {"name":"note","in":"formData","type":"string"}],
    "responses":{"200":{"description":"ok"}}}},
  "/things":{"put":{"parameters":[{"name":"payload","in":"body","schema":{"type":"object"}}],
    "responses":{}}}
}})";

// The parse result is dereferenced, so each document passed here must be valid JSON; the other two
// arguments are left empty.
CoverageModel build_model(std::string_view document = kDocument) {
  return build_coverage_model(*json::read_json(document), std::nullopt, std::nullopt);
}

// The defaults give a GET with no headers, body or response at time 100, which is why summaries
// show first=100.
struct Exchange {
  HttpMethod method = HttpMethod::GET;
  std::string_view url;
  std::vector<std::pair<std::string_view, std::string_view>> headers{};
  std::optional<std::string_view> body{};
  std::optional<std::uint16_t> status{};
  double timestamp = 100.0;
};

Interaction make(const Exchange& e) {
  http::HeaderMap headers;
  for (auto [name, value] : e.headers) headers.insert(std::string(name), std::string(value));
  auto body = e.body ? std::optional<std::string>(*e.body) : std::nullopt;
  Interaction interaction =
      *Interaction::create(e.method, "http://api.test" + std::string(e.url), body, headers);
  if (e.status) interaction.response = RecordedResponse{std::nullopt, {}, 0.25f, *e.status};
  interaction.timestamp = e.timestamp;
  return interaction;
}

// Every operation that saw a hit: its counters, its parameters' hits, its responses' hits.
std::string summary(const CoverageModel& model) {
  std::string out;
  for (const RegisteredPath& path : model.paths) {
    for (const auto& [method, op] : path.entry.operations()) {
      // Operations never hit are left out, so a model nothing reached summarises to an empty
      // string.
      if (op.hits == 0) continue;
      out += std::string(http::method_name(method)) + " " + path.key +
             " hits=" + std::to_string(op.hits) +
             " first=" + std::to_string(static_cast<int>(op.first_seen));
      for (const Parameter& p : op.parameters) {
        // Body media types are listed among the parameters by label, as in "application/json=1".
        out += " " + std::string(p.label()) + "=" + std::to_string(p.hits);
      }
      for (const DeclaredResponse& r : op.responses.declared) {
        out += " " + std::string(r.pattern.as_str()) + ":" + std::to_string(r.hits);
      }
      // default is printed only when declared; statuses neither declared nor covered by a default
      // are listed as unexpected.
      if (op.responses.has_default) {
        out += " default:" + std::to_string(op.responses.default_response.hits);
      }
      for (const UnexpectedStatus& u : op.responses.unexpected) {
        out += " unexpected" + std::to_string(u.status) + ":" + std::to_string(u.hits);
      }
      out += "\n";
    }
  }
  return out;
}

TEST(RecordPlainInteraction, CountsOperationParametersAndResponse) {
  struct Case {
    std::string_view name;
    std::vector<Exchange> exchanges;
    std::string_view expected;
    std::string_view document = kDocument;
  };
  // What the table pins down: header names match in any case but cookie names exactly, so
  // "sessionx" is no "session"; unknown query names are ignored; "/pets/" routes to /pets and its
  // undeclared 404 lands on default; first seen stays with the first exchange recorded;
  // Content-Type matches ignoring case and parameters; a body of another type still hits the
  // operation; an undeclared 500 without default becomes unexpected; deepObject fields count from
  // "filter[status]" and a plain "filter", object members from "page.size", while a bare "size"
  // counts nothing; repeated "tag" values count once.
  const Case cases[] = {
      {"every location of a GET",
       {{HttpMethod::GET,
         "/pets?limit=5",
         {{"x-trace", "1"}, {"Cookie", "a=1; session=s1"}},
         {},
         200}},
       "GET /pets hits=1 first=100 limit=1 X-Trace=1 session=1 200:1 default:0\n"},
      {"no response counts no response",
       {{HttpMethod::GET, "/pets?other=1", {{"Cookie", "sessionx=1"}}}},
       "GET /pets hits=1 first=100 limit=0 X-Trace=0 session=0 200:0 default:0\n"},
      {"first seen stays with the first exchange",
       {{HttpMethod::GET, "/pets/", {}, {}, 404, 10.0},
        {HttpMethod::GET, "/pets", {}, {}, 200, 20.0}},
       "GET /pets hits=2 first=10 limit=0 X-Trace=0 session=0 200:1 default:1\n"},
      {"a body of the declared media type",
       {{HttpMethod::POST,
         "/pets",
         {{"Content-Type", "Application/JSON; charset=utf-8"}},
         "{}",
         201}},
       "POST /pets hits=1 first=100 application/json=1 201:1\n"},
      {"a body of another media type, and none at all",
       {{HttpMethod::POST, "/pets", {{"Content-Type", "text/plain"}}, "{}", 500},
        {HttpMethod::POST, "/pets", {{"Content-Type", "application/json"}}}},
       "POST /pets hits=2 first=100 application/json=0 201:0 unexpected500:1\n"},
      {"an undeclared method changes nothing, not even unexpected statuses",
       {{HttpMethod::PUT, "/pets", {}, {}, 500}},
       ""},
      {"an unrouted path changes nothing", {{HttpMethod::GET, "/nowhere", {}, {}, 200}}, ""},
      {"deepObject members, a plain deepObject field and dotted members",
       {{HttpMethod::GET, "/search?filter[status]=open&page.size=5"},
        {HttpMethod::GET, "/search?size=5"},
        {HttpMethod::GET, "/search?filter=open&page=1"}},
       "GET /search hits=3 first=100 filter=2 page=2\n"},
      {"the router's key for the path",
       {{HttpMethod::GET, "/users/5"}},
       "GET /users/{id} hits=1 first=100 id=1\n"},
      // The router holds /users/{id}, which has no DELETE: the conflicting template takes it.
      {"a method only a refused template declares",
       {{HttpMethod::DELETE, "/users/5"}},
       "DELETE /users/{userId} hits=1 first=100 userId=1\n"},
      {"swagger 2.0 repeated query values and a form field",
       {{HttpMethod::POST,
         "/items?tag=a&tag=b",
         {{"Content-Type", "application/x-www-form-urlencoded"}},
         "note=x+y",
         200},
        {HttpMethod::POST,
         "/items",
         {{"Content-Type", "application/x-www-form-urlencoded"}},
         "other=1"}},
       "POST /items hits=2 first=100 tag=1 note=1 200:1\n",
       kSwagger2Document},
      // The one body of a Swagger 2.0 operation is read by the request's content type, not
      // by the media type it is declared under; without a content type it is not counted.
      {"swagger 2.0 body whatever its content type",
       {{HttpMethod::PUT, "/things", {{"Content-Type", "application/json"}}, "{}"},
        {HttpMethod::PUT, "/things", {{"Content-Type", "text/plain"}}, "{}"},
        {HttpMethod::PUT, "/things", {{"Content-Type", "not a type"}}, "{}"},
        {HttpMethod::PUT, "/things", {}, "{}"}},
       "PUT /things hits=4 first=100 application/json=3\n",
       kSwagger2Document},
  };
  // A fresh model per case keeps counts from carrying over. In the last case even a Content-Type
  // of "not a type" counts the body; only the request without the header does not.
  for (const Case& c : cases) {
    CoverageModel model = build_model(c.document);
    for (const Exchange& e : c.exchanges) record_plain_interaction(model, make(e));
    EXPECT_EQ(summary(model), c.expected) << c.name;
  }
}

// Only /search GET has a deepObject query parameter; both lookups are dereferenced, so these paths
// and methods must exist in the model.
TEST(NeedsBracketCollection, OnlyWithADeepObjectQueryParameter) {
  CoverageModel model = build_model();
  EXPECT_FALSE(needs_bracket_collection(*model.paths.find("/pets")->method_slot(HttpMethod::GET)));
  EXPECT_TRUE(needs_bracket_collection(*model.paths.find("/search")->method_slot(HttpMethod::GET)));
}

// The captures hold "id" twice and get returns the first. The rename maps "userId" to the route's
// "id", while "id" is still read directly; without renames "userId" finds nothing, and a default
// PathCaptures finds nothing at all.
TEST(PathCaptures, RenamedNamesReadTheHeldRouteCapture) {
  Captures captures;
  captures.push("id", "5");
  captures.push("id", "6");
  TextMap<std::string> renames{{"userId", "id"}};
  const PathCaptures plain{&captures, nullptr};
  const PathCaptures renamed{&captures, &renames};
  EXPECT_EQ(plain.get("id"), "5");
  EXPECT_EQ(plain.get("userId"), std::nullopt);
  EXPECT_EQ(renamed.get("userId"), "5");
  EXPECT_EQ(renamed.get("id"), "5");
  EXPECT_EQ(PathCaptures{}.get("id"), std::nullopt);
}

// Every state uses kDocument with the same base path, location and document; only buffering
// varies.
CoverageState make_state(bool buffering) {
  return CoverageState::create(build_model(), buffering, "/base/", "openapi.json",
                               json::Value::string("doc"));
}

// Without buffering the base path, location and document are not kept; with it they are, the
// buffer starts empty and processed starts at zero.
TEST(CoverageState, KeepsConstructionValuesOnlyWhenBuffering) {
  CoverageState off = make_state(false);
  EXPECT_FALSE(off.buffering());
  EXPECT_FALSE(off.options_base_path || off.options_location || off.document);

  CoverageState on = make_state(true);
  ASSERT_TRUE(on.buffering());
  EXPECT_TRUE(on.buffer->empty());
  EXPECT_EQ(on.options_base_path, "/base/");
  EXPECT_EQ(on.options_location, "openapi.json");
  EXPECT_EQ(json::to_json(*on.document), R"("doc")");
  EXPECT_EQ(on.processed, 0u);
}

// Unbuffered, each record counts at once, flush changes nothing and drain returns nothing.
// Buffered, nothing counts until the first flush, which applies both and sets processed to 2; a
// second flush applies none again. Draining then returns both in recording order, empties the
// buffer and resets processed to 0 while the counts stay in the model.
TEST(RecordInteraction, BufferingDefersCountingToTheNextFlush) {
  const Exchange first{HttpMethod::GET, "/pets?limit=1", {}, {}, 200, 10.0};
  const Exchange second{HttpMethod::GET, "/pets", {}, {}, 200, 20.0};
  const std::string applied =
      "GET /pets hits=2 first=10 limit=1 X-Trace=0 session=0 200:2 default:0\n";

  CoverageState off = make_state(false);
  record_interaction(off, make(first));
  record_interaction(off, make(second));
  EXPECT_EQ(summary(off.model), applied);
  flush_buffer(off);
  EXPECT_EQ(summary(off.model), applied);
  EXPECT_TRUE(drain_interactions(off).empty());
  EXPECT_FALSE(off.buffering());

  CoverageState on = make_state(true);
  record_interaction(on, make(first));
  record_interaction(on, make(second));
  EXPECT_EQ(summary(on.model), "");
  flush_buffer(on);
  EXPECT_EQ(summary(on.model), applied);
  EXPECT_EQ(on.processed, 2u);
  flush_buffer(on);
  EXPECT_EQ(summary(on.model), applied);

  std::vector<BufferedItem> drained = drain_interactions(on);
  ASSERT_EQ(drained.size(), 2u);
  EXPECT_EQ(drained[0].interaction.timestamp, 10.0);
  EXPECT_FALSE(drained[0].path_template);
  EXPECT_TRUE(on.buffer && on.buffer->empty());
  EXPECT_EQ(on.processed, 0u);
}

// Entries drained before any flush leave with the drain, so the later flush has nothing to apply
// and the model stays untouched.
TEST(RecordInteraction, DrainBeforeFlushHandsOutUnappliedExchanges) {
  CoverageState on = make_state(true);
  record_interaction(on, make({HttpMethod::GET, "/pets", {}, {}, 200}));
  std::vector<BufferedItem> drained = drain_interactions(on);
  ASSERT_EQ(drained.size(), 1u);
  EXPECT_EQ(drained[0].interaction.url.path(), "/pets");
  flush_buffer(on);
  EXPECT_EQ(summary(on.model), "");
  EXPECT_EQ(on.processed, 0u);
}

// Every exchange in these tests is a routed /pets GET adding one hit, so the total equals the
// number of entries applied.
std::uint64_t total_hits(const CoverageModel& model) {
  std::uint64_t hits = 0;
  for (const RegisteredPath& path : model.paths) {
    for (const auto& [method, op] : path.entry.operations()) hits += op.hits;
  }
  return hits;
}

// A drain that cannot hand its entries over puts them back ahead of those recorded since;
// every entry is applied once, whatever was applied before the drain or while it ran.
TEST(RecordInteraction, RestoredDrainKeepsOrderAndAppliesEachEntryOnce) {
  struct Case {
    const char* name;
    bool flushed_before;  // the taken entries had been applied
    bool recorded_since;
    bool flushed_since;
  };
  const Case cases[] = {
      {"unapplied, nothing since", false, false, false},
      {"applied, nothing since", true, false, false},
      {"unapplied, one recorded since", false, true, false},
      {"applied, one recorded and applied since", true, true, true},
      {"unapplied, one recorded and applied since", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoverageState on = make_state(true);
    record_interaction(on, make({HttpMethod::GET, "/pets", {}, {}, 200, 1.0}));
    record_interaction(on, make({HttpMethod::GET, "/pets", {}, {}, 200, 2.0}));
    if (c.flushed_before) flush_buffer(on);
    // How many of the taken entries were applied before the drain: 0, or 2 after the early flush;
    // restore_interactions needs it to keep processed consistent.
    const std::size_t applied = on.processed;
    std::vector<BufferedItem> taken = drain_interactions(on);
    if (c.recorded_since)
      record_interaction(on, make({HttpMethod::GET, "/pets", {}, {}, 200, 3.0}));
    if (c.flushed_since) flush_buffer(on);

    restore_interactions(on, std::move(taken), applied);
    ASSERT_TRUE(on.buffer);
    std::vector<double> order;
    for (const BufferedItem& item : *on.buffer) order.push_back(item.interaction.timestamp);
    const std::vector<double> expected =
        c.recorded_since ? std::vector<double>{1.0, 2.0, 3.0} : std::vector<double>{1.0, 2.0};
    EXPECT_EQ(order, expected);
    // Right after the restore, processed must agree with what the model already holds, before any
    // further flush.
    EXPECT_EQ(total_hits(on.model), on.processed);
    flush_buffer(on);
    // The final flush applies exactly the entries still unapplied, so every entry ends counted
    // once.
    EXPECT_EQ(total_hits(on.model), order.size());
  }

  // restore_errors likewise puts the taken errors before those pushed since the take.
  CoverageState errors = make_state(true);
  errors.error_buffer.push_back({"/b", "since", HttpMethod::GET});
  restore_errors(errors, {{"/a", "taken", HttpMethod::PUT}});
  ASSERT_EQ(errors.error_buffer.size(), 2u);
  EXPECT_EQ(errors.error_buffer[0].message, "taken");
  EXPECT_EQ(errors.error_buffer[1].message, "since");
}

}  // namespace
}  // namespace palomint::openapi
