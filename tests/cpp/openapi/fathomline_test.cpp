/*
 * Tests recording of exchanges that arrive already tied to an operation by method and path
 * template. Each test builds a fixed OpenAPI 3 model, feeds it GET exchanges with rising
 * timestamps, and reads back hit counters through summary. record_fathomline_interaction must
 * count the named operation, and parameters only where the path matches. record_fathomline_batch
 * buffers its items as already applied, so a later flush does not count them twice, and another
 * state replays the drained items to the same counts. KeywordWatch takes a snapshot of an
 * operation's keyword counters and then reports, in key order, each counter that grew since, as a
 * KeywordOutcome id.
 */
#include "openapi/recording/fathomline.h"
#include "openapi/recording/coverage_state.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "openapi/build/model_build.h"

namespace palomint::openapi {
namespace {

using http::HttpMethod;

// The templates cover a fixed segment beside a variable one (/pets/mine and /pets/{id}) and two
// templates differing only in parameter name (/users/{id}, /users/{userId}). Others have two
// variables in one segment, or the bytes |, #, ^, an escaped %23 and a backslash, which the JSON
// writes as "\\".
CoverageModel build_model(std::optional<std::string_view> base_path) {
  constexpr std::string_view kDocument = R"({"openapi":"3.0.3","paths":{
    "/pets":{"get":{"parameters":[{"name":"limit","in":"query","schema":{"type":"integer"}}],
      "responses":{"200":{"description":"ok"}}}},
    "/pets/{id}":{"get":{"parameters":[{"name":"id","in":"path","required":true,"schema":{}}],"responses":{}}},
    "/pets/mine":{"get":{"responses":{}}},
    "/users/{id}":{"get":{"parameters":[{"name":"id","in":"path","required":true,"schema":{}}],"responses":{}}},
    "/users/{userId}":{"get":{"parameters":[{"name":"userId","in":"path","required":true,"schema":{}}],"responses":{}}},
    "/files/{name}.{ext}":{"get":{"parameters":[
      {"name":"name","in":"path","required":true,"schema":{}},
      {"name":"ext","in":"path","required":true,"schema":{}}],"responses":{}}},
    "/t|x/{id}#go^":{"get":{"parameters":[{"name":"id","in":"path","required":true,"schema":{}}],"responses":{}}},
    "/s%23t/{id}":{"get":{"parameters":[{"name":"id","in":"path","required":true,"schema":{}}],"responses":{}}},
    "/b\\x/{id}":{"get":{"parameters":[{"name":"id","in":"path","required":true,"schema":{}}],"responses":{}}},
    "/f/{name}|{ext}":{"get":{"parameters":[
      {"name":"name","in":"path","required":true,"schema":{}},
      {"name":"ext","in":"path","required":true,"schema":{}}],"responses":{}}}
  }})";
  // base_path is handed to the builder, and with "/api" the model's keys carry that prefix, as the
  // cases show.
  return build_coverage_model(*json::read_json(kDocument), base_path, std::nullopt);
}

// Every exchange is a GET to host api.test with a recorded response of the given status; the
// timestamp is what an operation's first_seen is taken from.
Interaction exchange(std::string_view path, double timestamp, std::uint16_t status = 200) {
  Interaction interaction =
      *Interaction::create(HttpMethod::GET, "http://api.test" + std::string(path), "", {});
  interaction.response = RecordedResponse{std::nullopt, {}, 0.5f, status};
  interaction.timestamp = timestamp;
  return interaction;
}

// The operations that saw a hit, with their parameters' hits.
std::string summary(const CoverageModel& model) {
  // Empty when no operation was hit, which the tests read as "nothing counted"; first_seen is cut
  // to an int and parameters print in declaration order.
  std::string out;
  for (const RegisteredPath& path : model.paths) {
    for (const auto& [method, op] : path.entry.operations()) {
      if (op.hits == 0) continue;
      out += path.key + " hits=" + std::to_string(op.hits) +
             " first=" + std::to_string(static_cast<int>(op.first_seen));
      for (const Parameter& p : op.parameters) out += " " + p.name + "=" + std::to_string(p.hits);
      out += ";";
    }
  }
  return out;
}

TEST(RecordFathomlineInteraction, CountsTheNamedOperation) {
  struct Case {
    std::optional<std::string_view> base_path;
    HttpMethod method;
    std::string_view path_template;
    std::vector<std::string_view> paths;
    std::string_view expected;
  };
  // The named operation is counted even when the URL does not reach it, as with "/other/7" or
  // "/pets/mine", but its path parameter counts only when the URL matches its template. With base
  // path "/api" the template must include the prefix, so "/pets/{id}" counts nothing.
  const Case cases[] = {
      {std::nullopt,
       HttpMethod::GET,
       "/pets",
       {"/pets?limit=1", "/pets"},
       "/pets hits=2 first=10 limit=1;"},
      {std::nullopt, HttpMethod::POST, "/pets", {"/pets"}, ""},
      {std::nullopt, HttpMethod::GET, "/nope", {"/nope"}, ""},
      {"/api", HttpMethod::GET, "/pets/{id}", {"/api/pets/7"}, ""},
      {"/api",
       HttpMethod::GET,
       "/api/pets/{id}",
       {"/api/pets/7"},
       "/api/pets/{id} hits=1 first=10 id=1;"},
      {std::nullopt,
       HttpMethod::GET,
       "/pets/{id}",
       {"/pets/7"},
       "/pets/{id} hits=1 first=10 id=1;"},
      // The router takes /pets/mine for itself, and /pets/{id} has no segments of its own.
      {std::nullopt,
       HttpMethod::GET,
       "/pets/{id}",
       {"/pets/mine"},
       "/pets/{id} hits=1 first=10 id=0;"},
      {std::nullopt,
       HttpMethod::GET,
       "/pets/{id}",
       {"/other/7"},
       "/pets/{id} hits=1 first=10 id=0;"},
      // The router resolves /users/5 to /users/{id}, the route the conflict record names.
      {std::nullopt,
       HttpMethod::GET,
       "/users/{userId}",
       {"/users/5"},
       "/users/{userId} hits=1 first=10 userId=1;"},
      {std::nullopt,
       HttpMethod::GET,
       "/files/{name}.{ext}",
       {"/files/a.b.c"},
       "/files/{name}.{ext} hits=1 first=10 name=1 ext=1;"},
      // Templates are matched whichever way the client escaped the path.
      {std::nullopt,
       HttpMethod::GET,
       "/t|x/{id}#go^",
       {"/t%7cx/5%23go%5e", "/t|x/6#go^"},
       "/t|x/{id}#go^ hits=2 first=10 id=2;"},
      // An escaped "#" and a backslash are bytes of the path, which its template captures.
      {std::nullopt,
       HttpMethod::GET,
       "/s%23t/{id}",
       {"/s%23t/5"},
       "/s%23t/{id} hits=1 first=10 id=1;"},
      {std::nullopt,
       HttpMethod::GET,
       "/b\\x/{id}",
       {"/b\\x/5", "/b%5cx/6"},
       "/b\\x/{id} hits=2 first=10 id=2;"},
      {std::nullopt,
       HttpMethod::GET,
       "/f/{name}|{ext}",
       {"/f/a%7cb"},
       "/f/{name}|{ext} hits=1 first=10 name=1 ext=1;"},
  };
  for (const Case& c : cases) {
    CoverageModel model = build_model(c.base_path);
    std::vector<Interaction> batch;
    // Starting at 10 and rising per exchange, so first=10 shows first_seen comes from the earliest
    // exchange of the batch.
    double timestamp = 10.0;
    for (std::string_view path : c.paths) batch.push_back(exchange(path, timestamp++));
    std::vector<KeywordOutcome> results =
        record_fathomline_interaction(model, c.method, c.path_template, batch);
    EXPECT_EQ(summary(model), c.expected) << c.path_template << " " << c.paths.front();
    // An operation that records nothing also yields no keyword outcomes.
    if (c.expected.empty()) {
      EXPECT_TRUE(results.empty());
    }
  }
}

TEST(RecordFathomlineBatch, BuffersCopiesAsAlreadyApplied) {
  CoverageState worker = CoverageState::create(build_model(std::nullopt), true, std::nullopt,
                                               std::nullopt, std::nullopt);
  // Buffered without a path template, unlike the batch items that follow.
  record_interaction(worker, exchange("/pets", 1.0));
  std::vector<Interaction> batch = {exchange("/pets?limit=2", 2.0), exchange("/pets", 3.0, 404)};
  batch[1].method = HttpMethod::POST;  // the batch's method names the operation
  record_fathomline_batch(worker, HttpMethod::GET, "/pets", batch);
  // The earlier buffered exchange was replayed first.
  EXPECT_EQ(summary(worker.model), "/pets hits=3 first=1 limit=1;");
  // Counts the earlier buffered exchange plus the two batch items.
  EXPECT_EQ(worker.processed, 3u);
  // Counts stay the same after the flush, so the batch items sit in the buffer marked as applied.
  flush_buffer(worker);
  EXPECT_EQ(summary(worker.model), "/pets hits=3 first=1 limit=1;");

  std::vector<BufferedItem> drained = drain_interactions(worker);
  ASSERT_EQ(drained.size(), 3u);
  // Item 0 came from record_interaction and so names no template; the batch items carry "/pets".
  EXPECT_FALSE(drained[0].path_template);
  EXPECT_EQ(drained[1].path_template, "/pets");
  EXPECT_EQ(drained[2].path_template, "/pets");
  EXPECT_EQ(drained[2].interaction.response->status, 404);
  // The item is stored with the batch's method, not the POST set on the exchange.
  EXPECT_EQ(drained[2].interaction.method, HttpMethod::GET);
  EXPECT_EQ(drained[2].interaction.timestamp, 3.0);

  // A controller replays the tool's items through the same recorder.
  CoverageState controller = CoverageState::create(build_model(std::nullopt), true, std::nullopt,
                                                   std::nullopt, std::nullopt);
  *controller.buffer = std::move(drained);
  flush_buffer(controller);
  EXPECT_EQ(summary(controller.model), "/pets hits=3 first=1 limit=1;");
  const Operation& op = *controller.model.paths.find("/pets")->method_slot(HttpMethod::GET);
  // Two exchanges answered 200 and match the declared response; the 404 is recorded as unexpected.
  EXPECT_EQ(op.responses.declared[0].hits, 2u);
  ASSERT_EQ(op.responses.unexpected.size(), 1u);
  EXPECT_EQ(op.responses.unexpected[0].status, 404);
}

// Each location gets a zero entry; a repeated location replaces the earlier one rather than adding
// a second.
KeywordMap keywords(std::initializer_list<std::string_view> locations) {
  KeywordMap map;
  for (std::string_view location : locations) map.insert_or_replace(std::string(location), {});
  return map;
}

// Only a parameter given a media type gets body fields.
Parameter parameter(ParameterDialect dialect, ParameterLocation location, std::string name,
                    std::optional<std::string> media_type, KeywordMap map) {
  Parameter p;
  p.dialect = dialect;
  p.location = location;
  p.name = std::move(name);
  if (media_type) p.fields = BodyParameterFields{.media_type = *media_type};
  p.keywords = std::move(map);
  return p;
}

// "default" gets no status pattern; any other key must parse, since the result is dereferenced.
DeclaredResponse response(std::string_view key, std::string_view media_type, KeywordMap map) {
  DeclaredResponse r;
  if (key != "default") r.pattern = *parse_status_key(key);
  BodyContent content;
  content.media_type = *http::MediaType::parse(media_type);
  content.keywords = std::move(map);
  r.contents.push_back(std::move(content));
  return r;
}

TEST(KeywordWatch, ReportsGrownCountersInKeyOrder) {
  Operation op;
  op.parameters.push_back(parameter(ParameterDialect::openapi3, ParameterLocation::query, "limit",
                                    std::nullopt,
                                    keywords({"/minimum", "/b", "", "/a/b", "/B", "/a"})));
  op.parameters.push_back(parameter(ParameterDialect::openapi3, ParameterLocation::body, "",
                                    "application/json", keywords({"/type"})));
  op.parameters.push_back(parameter(ParameterDialect::swagger2, ParameterLocation::body, "payload",
                                    "application/json", keywords({"/type"})));
  op.responses.declared.push_back(
      response("2XX", "application/problem+json; charset=utf-8", keywords({"/type"})));
  op.responses.default_response = response("default", "application/json", keywords({"/x"}));
  op.responses.has_default = true;

  KeywordWatch watch(op, HttpMethod::GET, "/pets/{id}");
  watch.snapshot();
  // Picks the counter through a pointer to member; a failed ASSERT leaves only this lambda, not
  // the test.
  auto bump = [](KeywordMap& map, std::string_view location, std::uint64_t KeywordEntry::*count) {
    ASSERT_TRUE(map.update(location, [&](KeywordEntry& e) { ++(e.*count); })) << location;
  };
  for (std::string_view location : {"/b", "/a/b", "/B", "/a", ""}) {
    bump(op.parameters[0].keywords, location, &KeywordEntry::valid);
  }
  bump(op.parameters[0].keywords, "/a", &KeywordEntry::invalid);
  bump(op.parameters[0].keywords, "/minimum", &KeywordEntry::not_applicable);
  bump(op.parameters[1].keywords, "/type", &KeywordEntry::invalid);
  bump(op.parameters[2].keywords, "/type", &KeywordEntry::valid);
  bump(op.responses.declared[0].contents[0].keywords, "/type", &KeywordEntry::valid);
  bump(op.responses.default_response.contents[0].keywords, "/x", &KeywordEntry::not_applicable);

  std::vector<KeywordOutcome> results;
  for (std::size_t i = 0; i < op.parameters.size(); ++i)
    watch.append_parameter_outcomes(i, results);
  watch.append_response_outcomes(results);
  const std::string schema = "palomint|schema|GET|/pets/{id}|";
  const std::string response_prefix = "palomint|response|GET|/pets/{id}|";
  // Ids read palomint|schema|method|template|location|name|pointer. An OpenAPI 3 body has no name,
  // so its media type stands there, while a Swagger 2 body uses its name. Responses use the status
  // key, or "default", and the media type without parameters. Pointers sort by byte, so "" < "/B"
  // < "/a" < "/a/b" < "/b" < "/minimum". A location that grew two counters gives two outcomes,
  // Valid before Invalid.
  const std::vector<KeywordOutcome> expected = {
      {schema + "query|limit|", Outcome::Valid},
      {schema + "query|limit|/B", Outcome::Valid},
      {schema + "query|limit|/a", Outcome::Valid},
      {schema + "query|limit|/a", Outcome::Invalid},
      {schema + "query|limit|/a/b", Outcome::Valid},
      {schema + "query|limit|/b", Outcome::Valid},
      {schema + "query|limit|/minimum", Outcome::NotApplicable},
      {schema + "body|application/json|/type", Outcome::Invalid},
      {schema + "body|payload|/type", Outcome::Valid},
      {response_prefix + "2XX|application/problem+json|/type", Outcome::Valid},
      {response_prefix + "default|application/json|/x", Outcome::NotApplicable},
  };
  EXPECT_EQ(results, expected);

  // A new snapshot takes the grown counts as the baseline, so nothing is reported again.
  watch.snapshot();
  results.clear();
  for (std::size_t i = 0; i < op.parameters.size(); ++i)
    watch.append_parameter_outcomes(i, results);
  watch.append_response_outcomes(results);
  EXPECT_TRUE(results.empty());
}

// A component's locations sit in a segment shared with the other response until the first
// change gives the segment entries of its own; the watch must read those.
TEST(KeywordWatch, ReadsSharedEntriesThatChangeAfterTheSnapshot) {
  constexpr std::string_view kDocument = R"({"openapi":"3.0.3","paths":{"/pets":{"get":{
    "responses":{
      "200":{"description":"ok","content":{"application/json":{"schema":{"$ref":"#/components/schemas/Pet"}}}},
      "201":{"description":"ok","content":{"application/json":{"schema":{"$ref":"#/components/schemas/Pet"}}}}}}}},
    "components":{"schemas":{"Pet":{"type":"object"}}}})";
  CoverageModel model =
      build_coverage_model(*json::read_json(kDocument), std::nullopt, std::nullopt);
  Operation& op = *model.paths.find("/pets")->method_slot(HttpMethod::GET);
  KeywordMap& map = op.responses.declared[0].contents[0].keywords;
  // Both responses point at the same component, so their maps share this one segment.
  ASSERT_EQ(map.segment_count(), 1u);

  KeywordWatch watch(op, HttpMethod::GET, "/pets");
  watch.snapshot();
  ASSERT_TRUE(map.update("/components/schemas/Pet/type", [](KeywordEntry& e) { ++e.valid; }));
  std::vector<KeywordOutcome> results;
  watch.append_response_outcomes(results);
  const std::vector<KeywordOutcome> expected = {
      {"palomint|response|GET|/pets|200|application/json|/components/schemas/Pet/type",
       Outcome::Valid},
  };
  // Only response 200 is reported, so the change made on its map did not reach response 201's.
  EXPECT_EQ(results, expected);
}

TEST(OutcomeName, ToolVocabulary) {
  EXPECT_EQ(outcome_name(Outcome::Valid), "valid");
  EXPECT_EQ(outcome_name(Outcome::Invalid), "invalid");
  // NotApplicable goes by "skipped" in the tool's words.
  EXPECT_EQ(outcome_name(Outcome::NotApplicable), "skipped");
}

}  // namespace
}  // namespace palomint::openapi
