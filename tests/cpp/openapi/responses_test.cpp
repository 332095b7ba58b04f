/*
 * Checks the status-keyed responses of one operation. parse_status_key reads a key into a
 * StatusPattern. build_operation_responses fills a ResponseSet with the declared responses, most
 * specific first, plus either a default or a placeholder. match_response and check_response_body
 * count recorded responses and their bodies. The build helper first puts one unexpected status
 * into the set, so a test can tell a finished build, which empties that list, from one abandoned
 * on bad input. Matching tests build a set, feed observations through a RecordJournal, and read
 * hit counts, first-seen times and elapsed sums back from the set and its contents.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ranges>
#include <string>
#include <tuple>
#include <vector>

#include "json/reader.h"
#include "openapi/model/responses.h"
#include "openapi/recording/response_matching.h"
#include "support/json_text.h"

namespace palomint::openapi {
namespace {

using testing::parse;

// Pairs the built set with the errors the build appended.
struct Built {
  ResponseSet set;
  std::vector<SpecError> errors;
};

// Builds over a set that already holds an unexpected status, so an abandoned build shows.
Built build(std::string_view responses, std::string_view components = "{}") {
  // The components text is placed under "components" in a new root, so
  // "#/components/responses/..." references resolve in it.
  json::Value root = parse(R"({"components":)" + std::string(components) + "}");
  RefResolver resolver(root, SpecVersion::OpenApi30, std::nullopt);
  Built built;
  // Status 999 stays in unexpected only when the build stops early, and describe then appends
  // "kept".
  built.set.unexpected.push_back(UnexpectedStatus{.status = 999});
  build_operation_responses(parse(responses), resolver, referencing::Draft::Draft4, built.errors,
                            built.set);
  return built;
}

// "key:description:contents" per declared response, then the default or the placeholder.
std::string describe(const ResponseSet& set) {
  std::string out;
  auto add = [&](std::string_view key, const DeclaredResponse& r) {
    out += std::string(key) + ":" + r.description + ":" + std::to_string(r.contents.size()) + " ";
  };
  for (const DeclaredResponse& r : set.declared) add(r.pattern.as_str(), r);
  // Without a default, the set still holds default_response, shown here as placeholder. A finished
  // build gives it the description "Default".
  add(set.has_default ? "default" : "placeholder", set.default_response);
  if (!set.unexpected.empty()) out += "kept";
  return out;
}

TEST(Responses, StatusKeys) {
  struct Case {
    std::string_view key;
    std::string_view text;  // empty when parsing fails
    std::optional<SpecError> error;
  };
  const SpecError length{SpecError::StatusKeyLength{}};
  auto bad = [](char32_t c) { return SpecError{SpecError::StatusKeyChar{c}}; };
  // A key must be exactly three bytes, each a digit or an uppercase X. "2\xC3\xA9" is two
  // characters but three bytes, so it fails on its character, reported as the decoded U+00E9, and
  // not on its length. Any leading digit is accepted, as "099" and "700" show, while "Default"
  // fails on length because it is seven bytes.
  const Case cases[] = {
      {"200", "200", {}},
      {"2XX", "2XX", {}},
      {"X0X", "X0X", {}},
      {"XXX", "XXX", {}},
      {"099", "099", {}},
      {"700", "700", {}},
      {"2000", "", length},
      {"20", "", length},
      {"", "", length},
      {"Default", "", length},
      {"2xx", "", bad(U'x')},
      {"x2X", "", bad(U'x')},
      {"2X ", "", bad(U' ')},
      {"2\xC3\xA9", "", bad(U'\u00E9')},
      {"\xE2\x82\xAC", "", bad(U'\u20AC')},
  };
  for (const Case& c : cases) {
    auto pattern = parse_status_key(c.key);
    if (c.error) {
      ASSERT_FALSE(pattern.has_value()) << c.key;
      EXPECT_EQ(pattern.error(), *c.error) << c.key;
    } else {
      ASSERT_TRUE(pattern.has_value()) << c.key;
      EXPECT_EQ(pattern->as_str(), c.text);
    }
  }
  EXPECT_EQ(StatusPattern{}.as_str(), "XXX");
}

TEST(Responses, BuildKeepsMostSpecificFirst) {
  struct Case {
    std::string_view responses;
    std::string_view described;
    std::vector<SpecError> errors;
  };
  const std::string_view components = R"({"responses":{"Text":"text","Ok":{"description":"Fine",
      "content":{"application/json":{"schema":{"type":"object"}}}}}})";
  // Exact statuses come first (200 before 404, although 404 is written first), then keys with one
  // X, then keys with two, with default last. A response that is a string, or has a description
  // that is not a string, is kept with an empty description. A failed $ref or a bad content key
  // keeps the status with nothing in it. Errors follow key order, except that the default's error
  // comes after the others, as the 2XX case shows. A responses value that is not an object gives
  // only an InvalidType error and leaves the set as it was: the placeholder has no description and
  // 999 is kept.
  const Case cases[] = {
      {R"({"404":{},"2XX":{},"200":{"description":"OK"},"default":{"description":"Err"},"20X":{}})",
       "200:OK:0 404::0 20X::0 2XX::0 default:Err:0 ",
       {}},
      {R"({"2XX":{},"300":{}})", "300::0 2XX::0 placeholder:Default:0 ", {}},
      {R"({"2X0":{},"X00":{}})", "2X0::0 X00::0 placeholder:Default:0 ", {}},
      {"{}", "placeholder:Default:0 ", {}},
      {R"({"200":"OK","201":{"description":7}})", "200::0 201::0 placeholder:Default:0 ", {}},
      {R"({"200":{"$ref":"#/components/responses/Ok"}})", "200:Fine:1 placeholder:Default:0 ", {}},
      {R"({"default":{"$ref":"#/components/responses/Ok"}})", "default:Fine:1 ", {}},
      {R"({"200":{"content":{"json":{"schema":{}}}}})",
       "200::0 placeholder:Default:0 ",
       {SpecError{SpecError::InvalidValue{"json", "content"},
                  UntracedSchema{"response 200 json", R"(its key "json" is not a media type)",
                                 false, UntracedSchema::Figure::response_keywords}}}},
      // A reference that fails keeps its status, with nothing in it.
      {R"({"200":{"content":{"json":{"schema":{}}}},"404":{"$ref":"#/components/responses/Gone"}})",
       "200::0 404::0 placeholder:Default:0 ",
       {SpecError{SpecError::InvalidValue{"json", "content"},
                  UntracedSchema{"response 200 json", R"(its key "json" is not a media type)",
                                 false, UntracedSchema::Figure::response_keywords}},
        SpecError{SpecError::PointerNotFound{"/components/responses/Gone"},
                  UntracedSchema{"response 404",
                                 "$ref \"#/components/responses/Gone\" not followed: nothing "
                                 "is at its pointer",
                                 false, UntracedSchema::Figure::response_keywords}}}},
      {R"({"default":{"$ref":"#/components/responses/Gone"},"2XX":{"$ref":"#/x"}})",
       "2XX::0 default::0 ",
       {SpecError{
            SpecError::PointerNotFound{"/x"},
            UntracedSchema{"response 2XX", "$ref \"#/x\" not followed: nothing is at its pointer",
                           false, UntracedSchema::Figure::response_keywords}},
        SpecError{SpecError::PointerNotFound{"/components/responses/Gone"},
                  UntracedSchema{"response default",
                                 "$ref \"#/components/responses/Gone\" not followed: nothing "
                                 "is at its pointer",
                                 false, UntracedSchema::Figure::response_keywords}}}},
      // An unusable key leaves out only itself.
      {R"({"200":{},"2xx":{}})",
       "200::0 placeholder:Default:0 ",
       {SpecError{SpecError::StatusKeyChar{U'x'},
                  UntracedSchema{"response 2xx",
                                 R"(its key "2xx" is not a status (200), a range )"
                                 R"((2XX) or "default")",
                                 false, UntracedSchema::Figure::responses}}}},
      {R"({"Default":{}})",
       "placeholder:Default:0 ",
       {SpecError{SpecError::StatusKeyLength{},
                  UntracedSchema{"response Default",
                                 R"(its key "Default" is not a status )"
                                 R"((200), a range (2XX) or "default")",
                                 false, UntracedSchema::Figure::responses}}}},
      // An extension is no response.
      {R"({"x-codes":{"200":{}},"200":{}})", "200::0 placeholder:Default:0 ", {}},
      // What a reference designates that is no response leaves out what it holds.
      {R"({"200":{"$ref":"#/components/responses/Text"}})",
       "200::0 placeholder:Default:0 ",
       {SpecError{SpecError::InvalidType{"$ref", jsonschema::JsonType::Object},
                  UntracedSchema{"response 200",
                                 R"($ref "#/components/responses/Text" not followed: it )"
                                 "designates a string, not a response",
                                 false, UntracedSchema::Figure::response_keywords}}}},
      {"[]",
       "placeholder::0 kept",
       {SpecError{SpecError::InvalidType{"responses", jsonschema::JsonType::Object}}}},
  };
  for (const Case& c : cases) {
    Built built = build(c.responses, components);
    EXPECT_EQ(describe(built.set), c.described) << c.responses;
    EXPECT_EQ(built.errors, c.errors) << c.responses;
  }
}

TEST(Responses, ManyResponsesOfEqualSpecificityKeepKeyOrder) {
  // The keys are XX0 and XX1, then fifty one-X keys from 1X0 to 5X9, then 404 and 200, fifty-four
  // in all. The expected order puts 200 and 404 first, then the one-X keys as written, then the
  // two-X keys.
  std::string responses = R"({"XX0":{},"XX1":{})";
  std::string expected = "200:: 404:: ";
  for (char h = '1'; h <= '5'; ++h) {
    for (char u = '0'; u <= '9'; ++u) {
      std::string key = {h, 'X', u};
      responses += ",\"" + key + "\":{}";
      expected += key + ":: ";
    }
  }
  responses += R"(,"404":{},"200":{}})";
  expected += "XX0:: XX1:: ";
  std::string order;
  for (const DeclaredResponse& r : build(responses).set.declared) {
    order += std::string(r.pattern.as_str()) + ":" + r.description + ": ";
  }
  EXPECT_EQ(order, expected);
}

TEST(Responses, ObservationsCountOnTheFirstFittingResponse) {
  struct Case {
    std::string responses;
    std::vector<std::uint16_t> statuses;
    std::string_view counts;
  };
  const std::string_view json_body = R"({"content":{"application/json":{"schema":{}}}})";
  const std::string with_bodies = R"({"200":)" + std::string(json_body) +
                                  R"(,"2XX":{},"default":)" + std::string(json_body) + "}";
  // Each observation counts on the first response, in specificity order, whose pattern fits;
  // failing that on the default, and failing that as an unexpected status. With 200, 2XX and
  // default declared, 201 goes to 2XX, whose body count stays 0 because it has no content, and 404
  // goes to default. X0X takes 203 and 404 but not 210, which has no default to fall to and is
  // listed as unexpected. 1000 has hundreds 10, so it fits X00 but not 000. 25600 and 65535 fit
  // neither 000 nor 100.
  const Case cases[] = {
      {with_bodies, {200, 201, 404}, "200=1/1 2XX=1/0 default=1/1 "},
      {with_bodies, {200, 200, 500}, "200=2/2 2XX=0/0 default=1/1 "},
      {R"({"XXX":{}})", {100, 299, 599, 999}, "XXX=4/0 "},
      {R"({"X0X":{}})", {203, 404, 210}, "X0X=2/0 210*1 "},
      {R"({"200":)" + std::string(json_body) + "}", {503, 200, 503}, "200=1/1 503*2 "},
      // Hundreds beyond one digit fit only a free hundreds position.
      {R"({"000":{},"X00":{}})", {1000, 25600}, "000=0/0 X00=2/0 "},
      {R"({"000":{},"100":{}})", {25600, 65535}, "000=0/0 100=0/0 25600*1 65535*1 "},
  };
  for (const Case& c : cases) {
    Built built = build(c.responses);
    ResponseSet& set = built.set;
    // Empties unexpected so that only statuses from this case's observations are listed.
    set.unexpected.clear();
    RecordJournal journal;
    for (std::uint16_t status : c.statuses) {
      // Every observation carries the body "{}" typed application/json, so a response with a json
      // content also counts a body hit.
      match_response(
          set,
          ResponseObservation{.body = "{}", .content_type = "application/json", .status = status},
          journal);
    }
    // "key=hits/content hits" per response, then "status*hits" per unexpected status.
    std::string counts;
    auto add = [&](std::string_view key, const DeclaredResponse& r) {
      std::uint64_t body_hits = r.contents.empty() ? 0 : r.contents[0].hits;
      counts +=
          std::string(key) + "=" + std::to_string(r.hits) + "/" + std::to_string(body_hits) + " ";
    };
    for (const DeclaredResponse& r : set.declared) add(r.pattern.as_str(), r);
    if (set.has_default) add("default", set.default_response);
    for (const UnexpectedStatus& u : set.unexpected) {
      counts += std::to_string(u.status) + "*" + std::to_string(u.hits) + " ";
    }
    EXPECT_EQ(counts, c.counts) << c.responses;
  }
}

TEST(Responses, FirstSeenAndElapsedTimes) {
  ResponseSet set = build(R"({"200":{}})").set;
  set.unexpected.clear();
  RecordJournal journal;
  // first_seen keeps the first matching timestamp (10.0, then 30.0 for 503, which is undeclared
  // and becomes unexpected), and elapsed_sum adds up every elapsed value: 0.25 + 0.5 = 0.75 and
  // 1.0 + 0.125 = 1.125. These are binary fractions, so the float sums are exact and EXPECT_EQ can
  // compare them.
  for (auto [status, at, elapsed] :
       {std::tuple{200, 10.0, 0.25f}, {200, 20.0, 0.5f}, {503, 30.0, 1.0f}, {503, 40.0, 0.125f}}) {
    match_response(
        set,
        ResponseObservation{
            .timestamp = at, .elapsed = elapsed, .status = static_cast<std::uint16_t>(status)},
        journal);
  }
  const DeclaredResponse& ok = set.declared[0];
  EXPECT_EQ(ok.hits, 2u);
  EXPECT_EQ(ok.first_seen, 10.0);
  EXPECT_EQ(ok.elapsed_sum, 0.75f);
  ASSERT_EQ(set.unexpected.size(), 1u);
  EXPECT_EQ(set.unexpected[0].hits, 2u);
  EXPECT_EQ(set.unexpected[0].first_seen, 30.0);
  EXPECT_EQ(set.unexpected[0].elapsed_sum, 1.125f);
}

TEST(Responses, BodyGoesToTheClosestContentThatHoldsIt) {
  struct Case {
    std::string_view content_types;  // keys of the declared contents
    std::optional<std::string_view> body;
    std::optional<std::string_view> content_type;
    std::string_view hits;  // per content, most specific first
  };
  const Case cases[] = {
      {"application/json text/plain", "{}", "application/json; charset=utf-8", "1 0 "},
      {"application/json", "{}", " Application/JSON\t", "1 "},
      {"application/json", "not json", "application/json", "1 "},
      {"text/plain", "hello", "text/plain", "1 "},
      {"application/json", std::nullopt, "application/json", "0 "},
      {"application/json", "{}", std::nullopt, "0 "},
      {"application/json", "{}", "json", "0 "},
      {"application/json", "{}", "application/problem+json", "0 "},
      {"*/* text/*", "x", "*/*", "0 0 "},
      {"*/* text/*", "x", "text/*", "0 0 "},
      {"*/* text/*", "x", "text/plain", "1 0 "},
      {"*/* text/*", "{}", "application/json", "0 1 "},
      {"*/* application/json", "{}", "application/json", "1 0 "},
      {"*/* application/json", "x", "image/png", "0 1 "},
      {"application/* */*", "{}", "application/vnd.a+json", "1 0 "},
      {"application/*+json application/*", "{}", "application/vnd.a+json", "0 1 "},
      {"application/*+json application/*", "{}", "application/json", "1 0 "},
      {"application/*", "x", "text/plain", "0 "},
      // Keys of one essence: one takes the body, by the parameters its type carries.
      {"application/json application/json;charset=utf-8", "{}", "application/json", "1 0 "},
      {"application/json application/json;charset=utf-8", "{}", "application/json; charset=UTF-8",
       "0 1 "},
      {"application/json application/json;charset=utf-8", "{}", "application/json;charset=latin1",
       "1 0 "},
      {"application/json;version=1 application/json;version=2", "{}", "application/json;version=2",
       "0 1 "},
      {"application/json;version=1 application/json;version=2", "{}", "application/json", "1 0 "},
      {"*/* application/json;version=2", "{}", "application/json", "1 0 "},
      {"application/json application/json;a=1 application/json;a=1;b=2", "{}",
       "application/json;c=3;b=2;a=1", "0 0 1 "},
      {"application/* application/*;v=2", "{}", "application/json;v=2", "0 1 "},
  };
  for (const Case& c : cases) {
    std::string content = "{";
    // Splits the space-separated keys and writes each one, in the given order, as a content with
    // an empty schema; the build then reorders them.
    for (std::string_view key :
         std::views::split(c.content_types, ' ') |
             std::views::transform([](auto r) { return std::string_view(r.begin(), r.end()); })) {
      if (content.size() > 1) content += ",";
      content += "\"" + std::string(key) + "\":{\"schema\":{}}";
    }
    std::vector<SpecError> problems;
    std::vector<BodyContent> contents =
        build_response_contents(parse(R"({"content":)" + content + "}}"), parse("{}"),
                                referencing::Draft::Draft4, problems);
    RecordJournal journal;
    check_response_body(
        contents, ResponseObservation{.body = c.body, .content_type = c.content_type}, journal);
    std::string hits;
    for (const BodyContent& b : contents) hits += std::to_string(b.hits) + " ";
    EXPECT_EQ(hits, c.hits) << c.content_types << " / " << c.content_type.value_or("(none)");
  }
}

// A content type is read as it was matched: trimmed of the blanks, line breaks included, that
// some servers leave around it.
TEST(Responses, BodyIsReadByTheTrimmedContentType) {
  // Each variant puts different blanks around the type. Every one must find the content and check
  // "7" against type integer exactly once.
  for (std::string_view content_type : {"application/json", " application/json\r\n",
                                        "\vapplication/json\f", "\napplication/json"}) {
    std::vector<SpecError> problems;
    std::vector<BodyContent> contents = build_response_contents(
        parse(R"({"content": {"application/json": {"schema": {"type": "integer"}}}})"), parse("{}"),
        referencing::Draft::Draft4, problems);
    ASSERT_EQ(contents.size(), 1u);
    RecordJournal journal;
    check_response_body(contents, ResponseObservation{.body = "7", .content_type = content_type},
                        journal);
    EXPECT_EQ(contents[0].hits, 1u);
    const KeywordEntry* type = contents[0].keywords.get("/type");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->valid, 1u) << content_type;
  }
}

// An XML response is read with the hints of its content's schema, which the validator build
// strips of its "xml" members: the wrapped list becomes the array the schema traces.
TEST(Responses, XmlBodyIsReadWithTheContentsHints) {
  std::vector<SpecError> problems;
  std::vector<BodyContent> contents = build_response_contents(
      parse(R"({"content": {"application/xml": {"schema": {"type": "object", "properties": {
          "ids": {"type": "array", "xml": {"wrapped": true},
                  "items": {"type": "integer", "maximum": 5}}}}}}})"),
      parse("{}"), referencing::Draft::Draft4, problems);
  ASSERT_EQ(contents.size(), 1u);
  RecordJournal journal;
  // The wrapped ids list in the first body is read as an array holding 1 and 9, so maximum 5
  // passes once and fails once. The second body is cut off: it still counts as a hit, making 2 in
  // all, but adds no keyword results, so type stays at one valid.
  check_response_body(contents,
                      ResponseObservation{
                          .body = "<r><ids><id>1</id><id>9</id></ids></r>",
                          .content_type = "application/xml",
                          .timestamp = 3.0,
                      },
                      journal);
  check_response_body(
      contents,
      ResponseObservation{.body = "<r><ids>", .content_type = "application/xml", .timestamp = 4.0},
      journal);
  EXPECT_EQ(contents[0].hits, 2u);
  const KeywordEntry* maximum = contents[0].keywords.get("/properties/ids/items/maximum");
  ASSERT_NE(maximum, nullptr);
  EXPECT_EQ(maximum->valid, 1u);
  EXPECT_EQ(maximum->invalid, 1u);
  const KeywordEntry* type = contents[0].keywords.get("/properties/ids/type");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->valid, 1u);
  EXPECT_EQ(type->invalid, 0u);
}

}  // namespace
}  // namespace palomint::openapi
