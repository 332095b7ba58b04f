/*
 * Checks build_response_contents, which turns a response object's content map into BodyContent
 * entries ordered most specific first and reports unusable keys as SpecError problems. Also checks
 * holds_readable_type, which decides for each side whether a body of a given media type can be
 * read. Each test parses a response object, builds it against one shared components document, and
 * compares labels, problems, keyword inventories or the stored schema. The helpers reduce each
 * result to a string, so a whole case is checked with one comparison.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "json/reader.h"
#include "openapi/model/response_contents.h"
#include "support/json_text.h"

namespace palomint::openapi {
namespace {

using testing::parse;

// Parsed once and kept for the whole run. "#/components/schemas/Pet" resolves in it, and
// "#/components/schemas/Missing" does not.
const json::Value& document() {
  static const json::Value root = parse(R"({"components":{"schemas":{
      "Pet":{"type":"object","properties":{"name":{"type":"string"}}}}}})");
  return root;
}

// What names each content: its essence, or its key as written where keys share one.
std::string labels(const std::vector<BodyContent>& contents) {
  std::string out;
  // Every label is followed by "|", so an empty list gives an empty string.
  for (const BodyContent& c : contents) out += std::string(c.label()) + "|";
  return out;
}

// Sorted "location kind requirement" lines: S schema root, K keyword, U unsupported.
std::string describe(const KeywordMap& map) {
  std::vector<std::string> lines;
  for (const auto& [key, e] : map) {
    // The letter is found by indexing this string with the kind's enumerator value, so it follows
    // the order of the enum. The requirement is appended as a single digit, which only works for
    // values 0 to 9.
    static constexpr char kKinds[] = "KLASU";
    lines.push_back((key.empty() ? std::string("''") : std::string(key)) + " " +
                    kKinds[static_cast<int>(e.kind)] + char('0' + e.requirement));
  }
  // Sorting makes the text independent of the map's iteration order. The empty root key is shown
  // as ''.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

TEST(ResponseContents, ContentsInOrderOfSpecificity) {
  struct Case {
    std::string_view response;
    std::string_view labels;
    std::vector<SpecError> problems;
  };
  const SpecError missing_pet{
      SpecError::HydrationFailed{HydrateError{.kind = HydrateError::Kind::TargetNotFound,
                                              .reference = "#/components/schemas/Missing",
                                              .error_len = std::nullopt}},
      UntracedSchema{
          "application/JSON",
          R"($ref "#/components/schemas/Missing" not followed: nothing is at its pointer)"}};
  const Case cases[] = {
      {R"({"description":"no body"})", "", {}},
      {R"({"schema":{"type":"string"}})", "", {}},
      {R"({"content":[]})", "", {}},
      {R"({"content":{"*/*":{"schema":{}},"application/json":{"schema":{}},"text/*":{"schema":{}}}})",
       "application/json|text/*|*/*|",
       {}},
      {R"({"content":{"text/plain":{"schema":{}},"application/xml":{"schema":{}}}})",
       "application/xml|text/plain|",
       {}},
      {R"({"content":{"TEXT/plain":{"schema":{}},"Text/plain":{"schema":{}}}})",
       "TEXT/plain|Text/plain|",
       {}},
      {R"({"content":{"application/json":{"schema":{}},"application/json; charset=utf-8":{"schema":{}}}})",
       "application/json|application/json; charset=utf-8|",
       {}},
      {R"({"content":{"application/json;v=2":{"schema":{}},"*/*":{"schema":{}},"application/json;v=1":{"schema":{}},"text/plain":{"schema":{}}}})",
       "application/json;v=1|application/json;v=2|text/plain|*/*|",
       {}},
      {R"({"content":{"json":{"schema":{}},"text/plain":{"schema":{}}}})",
       "text/plain|",
       {SpecError{SpecError::InvalidValue{"json", "content"},
                  UntracedSchema{"json", R"(its key "json" is not a media type)", true}}}},
      {R"({"content":{"*/*+json":{"schema":{}},"*/json":{"schema":{}},"text/*":{"schema":{}}}})",
       "text/*|",
       {SpecError{
            SpecError::InvalidValue{"*/*+json", "content"},
            UntracedSchema{"*/*+json", R"(its key "*/*+json" is a range that holds no media type)",
                           true}},
        SpecError{SpecError::InvalidValue{"*/json", "content"},
                  UntracedSchema{
                      "*/json", R"(its key "*/json" is a range that holds no media type)", true}}}},
      {R"({"content":{"application/json":{},"text/plain":{"example":1},"text/html":"x"}})", "", {}},
      // Every key of one essence is kept, the one left out too.
      {R"({"content":{"application/JSON":{"schema":{"$ref":"#/components/schemas/Missing"}},
                      "application/json":{"schema":{"$ref":"#/components/schemas/Pet"}}}})",
       "application/JSON|application/json|",
       {missing_pet}},
  };
  for (const Case& c : cases) {
    std::vector<SpecError> problems;
    std::vector<BodyContent> contents = build_response_contents(
        parse(c.response), document(), referencing::Draft::Draft4, problems);
    EXPECT_EQ(labels(contents), c.labels) << c.response;
    EXPECT_EQ(problems, c.problems) << c.response;
  }
}

// Among many keys too, those of one essence are named as written and the others by essence.
TEST(ResponseContents, ManyKeysOfOneEssenceAreNamedAsWritten) {
  // "A0/Y; v=1" and "a0/y" (from i = 0) share one essence, so both keep their written form. "a1/y"
  // to "a19/y" are named by their essence, which is the same as what is written. Both lists are
  // sorted before comparing, so only the names are checked, not their order.
  std::string content = R"({"content":{"A0/Y; v=1":{"schema":{}})";
  std::vector<std::string> expected = {"A0/Y; v=1"};
  for (int i = 0; i < 20; ++i) {
    const std::string key = "a" + std::to_string(i) + "/y";
    content += ",\"" + key + "\":{\"schema\":{}}";
    expected.push_back(key);
  }
  std::vector<SpecError> problems;
  std::vector<BodyContent> contents = build_response_contents(parse(content + "}}"), document(),
                                                              referencing::Draft::Draft4, problems);
  std::vector<std::string> names;
  for (const BodyContent& c : contents) names.emplace_back(c.label());
  std::ranges::sort(names);
  std::ranges::sort(expected);
  EXPECT_EQ(names, expected);
  EXPECT_TRUE(problems.empty());
}

TEST(ResponseContents, KeywordInventoryByMediaType) {
  struct Case {
    std::string_view media_type;
    std::string_view schema;
    std::string_view entries;
    referencing::Draft draft = referencing::Draft::Draft4;
  };
  const Case cases[] = {
      {"application/json", R"({"type":"string"})", "'' S0\n/type K0\n"},
      {"application/problem+json", R"({"type":"string"})", "'' S0\n/type K0\n"},
      {"text/xml", R"({"type":"string"})", "'' S0\n/type K0\n"},
      {"application/xml", R"({"type":"string"})", "'' S0\n/type K0\n"},
      {"application/atom+xml", R"({"type":"string"})", "'' U1\n/type U1\n"},
      {"text/plain", R"({"type":"string"})", "'' U1\n/type U1\n"},
      {"*/*", R"({"type":"string"})", "'' S0\n/type K0\n"},
      {"application/*", R"({"type":"string"})", "'' S0\n/type K0\n"},
      {"text/*", R"({"type":"string"})", "'' S0\n/type K0\n"},
      {"application/*+json", R"({"type":"string"})", "'' S0\n/type K0\n"},
      {"image/*", R"({"type":"string"})", "'' U1\n/type U1\n"},
      {"application/*+xml", R"({"type":"string"})", "'' U1\n/type U1\n"},
      {"application/octet-stream", R"({"type":"string","format":"binary"})",
       "'' U1\n/format U1\n/type U1\n"},
      {"application/json", R"({"properties":{"a":{"minLength":0}}})",
       "'' S1\n/properties K1\n/properties/a S1\n/properties/a/minLength K1\n"},
      {"application/json", R"({"$ref":"#/components/schemas/Pet"})",
       "'' S0\n/$ref K0\n/components/schemas/Pet S0\n/components/schemas/Pet/properties K0\n"
       "/components/schemas/Pet/properties/name S0\n/components/schemas/Pet/properties/name/type "
       "K0\n"
       "/components/schemas/Pet/type K0\n"},
      // 2020-12 enters the keywords beside a reference; draft 4 does not.
      {"application/json", R"({"$ref":"#/components/schemas/Pet","maxProperties":3})",
       "'' S0\n/$ref K0\n/components/schemas/Pet S0\n/components/schemas/Pet/properties K0\n"
       "/components/schemas/Pet/properties/name S0\n/components/schemas/Pet/properties/name/type "
       "K0\n"
       "/components/schemas/Pet/type K0\n/maxProperties K0\n",
       referencing::Draft::Draft202012},
      // Responses carry read-only properties, so they stay tracked.
      {"application/json",
       R"({"properties":{"id":{"readOnly":true,"type":"integer"}},"required":["id"]})",
       "'' S0\n/properties K0\n/properties/id S0\n/properties/id/type K0\n/required "
       "K0\n/required/0 L0\n"},
  };
  for (const Case& c : cases) {
    // The media type becomes the only key of content, and the schema text is inserted as its
    // value.
    std::string response = R"({"content":{")" + std::string(c.media_type) + R"(":{"schema":)" +
                           std::string(c.schema) + "}}}";
    std::vector<SpecError> problems;
    std::vector<BodyContent> contents =
        build_response_contents(parse(response), document(), c.draft, problems);
    // Each case must give exactly one content and no problem. A newly built content has no hits,
    // and its keyword map is not complete.
    ASSERT_EQ(contents.size(), 1u) << response;
    EXPECT_TRUE(problems.empty()) << response;
    EXPECT_EQ(describe(contents[0].keywords), c.entries) << response;
    EXPECT_EQ(contents[0].hits, 0u);
    EXPECT_FALSE(contents[0].keywords.complete);
  }
}

// One rule on both sides: a key holds a readable type, or its keywords are unsupported. A
// request's body is read in more types (text, forms, multipart) than a response's.
TEST(ResponseContents, KeysThatHoldAReadableTypeOnEachSide) {
  struct Case {
    std::string_view key;
    bool request, response;
  };
  for (const Case& c : {Case{"application/json", true, true},
                        {"application/vnd.a+json; v=2", true, true},
                        {"text/xml", true, true},
                        {"text/plain", true, false},
                        {"application/octet-stream", true, false},
                        {"application/x-www-form-urlencoded", true, false},
                        {"multipart/form-data", true, false},
                        {"image/png", false, false},
                        {"application/atom+xml", false, false},
                        {"*/*", true, true},
                        {"application/*", true, true},
                        {"text/*", true, true},
                        {"multipart/*", true, false},
                        {"application/*+json", true, true},
                        {"text/*+xml", true, false},
                        {"application/*+xml", false, false},
                        {"image/*", false, false},
                        {"*/*+json", false, false},
                        {"*/json", false, false}}) {
    auto key = http::MediaType::parse(c.key);
    ASSERT_TRUE(key) << c.key;
    EXPECT_EQ(holds_readable_type(*key, BodySide::request), c.request) << c.key;
    EXPECT_EQ(holds_readable_type(*key, BodySide::response), c.response) << c.key;
  }
}

TEST(ResponseContents, StoredSchemaIsHydratedAndPrepared) {
  std::vector<SpecError> problems;
  std::vector<BodyContent> contents =
      build_response_contents(parse(R"({"content":{"application/json":{"schema":{
          "xml":{"name":"pet"},"properties":{"id":{"readOnly":true}},"required":["id"],
          "items":{"$ref":"#/components/schemas/Pet"}}}}})"),
                              document(), referencing::Draft::Draft4, problems);
  ASSERT_EQ(contents.size(), 1u);
  // The stored schema loses its "xml" member but keeps readOnly and required. It carries the
  // document's components beside it, and the $ref under items stays as written. Members appear in
  // alphabetical order in to_json's output.
  EXPECT_EQ(
      json::to_json(contents[0].schema),
      R"({"components":{"schemas":{"Pet":{"properties":{"name":{"type":"string"}},"type":"object"}}},)"
      R"("items":{"$ref":"#/components/schemas/Pet"},"properties":{"id":{"readOnly":true}},"required":["id"]})");
}

}  // namespace
}  // namespace palomint::openapi
