/*
 * Checks how flat name/value pairs with dotted member names become one JSON value shaped by a
 * schema. split_member_path is tested alone. coerce_by_schema is compared against whole serialised
 * results, and coerce_member_group against groups of pairs that share one head.
 */
#include "openapi/recording/member_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"

namespace palomint::openapi {
namespace {

TEST(SplitMemberPath, HeadAndTail) {
  struct Case {
    std::string_view path, head, tail;
  };
  // Only the first dot splits. ".a" gives an empty head, "a." gives an empty tail, and a name
  // without a dot is all head.
  const Case cases[] = {
      {"a.b.c", "a", "b.c"}, {"a", "a", ""}, {".a", "", "a"}, {"a.", "a", ""}, {"", "", ""},
  };
  for (const Case& c : cases) {
    auto [head, tail] = split_member_path(c.path);
    EXPECT_EQ(head, c.head) << c.path;
    EXPECT_EQ(tail, c.tail) << c.path;
  }
}

TEST(CoerceBySchema, BuildsOneTypedValue) {
  struct Case {
    std::string_view schema;
    std::vector<MemberPair> pairs;
    std::string_view expected;
  };
  // Unknown names still appear with parsed values ("true" becomes true), and output keys come out
  // sorted. For arrays, "+1" and "05" are read as indices 1 and 5, while "-1", "x", "+", "" and
  // "4294967296" are dropped. Values are laid out in index order with gaps closed, so indices 0, 5
  // and 9 give [1,2,3]. A "$ref" or an array "type" yields the first value as a string.
  const Case cases[] = {
      {R"({"type":"object","properties":{"status":{"type":"string"},"limit":{"type":"integer"}}})",
       {{"status", "open"}, {"limit", "10"}, {"extra", "true"}},
       R"({"extra":true,"limit":10,"status":"open"})"},
      {R"({"type":"object","properties":{"owner":{"type":"object"}}})",
       {{"owner.id", "7"}, {"owner.name", "x"}},
       R"({"owner":{"id":7,"name":"x"}})"},
      {R"({"type":"object","properties":{"a":{"type":"object"}}})",
       {{"a", "1"}, {"a.b", "2"}},
       R"({"a":{"b":2}})"},
      {R"({"type":"object"})", {{"a", "1"}, {"a.b", "2"}}, R"({"a":2})"},
      // Within a group the first pair wins.
      {R"({"type":"object"})", {{"a", "5"}, {"a", "6"}}, R"({"a":5})"},
      {R"({"type":"array","items":{"type":"integer"}})",
       {{"2", "30"}, {"0", "10"}, {"x", "5"}, {"-1", "9"}, {"+1", "20"}},
       "[10,20,30]"},
      {R"({"type":"array","items":{"type":"integer"}})",
       {{"9", "3"}, {"05", "2"}, {"0", "1"}, {"+", "7"}, {"", "8"}, {"4294967296", "6"}},
       "[1,2,3]"},
      {R"({"type":"array","items":{"type":"object","properties":{"n":{"type":"number"}}}})",
       {{"1.n", "2"}, {"0.n", "1"}},
       R"([{"n":1.0},{"n":2.0}])"},
      {R"({"$ref":"#/definitions/F","definitions":{"F":{"type":"object"}}})",
       {{"x", "5"}},
       R"("5")"},
      {R"({"type":["object"]})", {{"x", "5"}}, R"("5")"},
      {R"({"type":"integer"})", {{"a", "5"}, {"b", "6"}}, "5"},
      {R"({"type":"object"})", {}, "{}"},
      {R"({"type":"integer"})", {}, "null"},
      {"true", {{"x", "on"}}, "true"},
  };
  for (const Case& c : cases) {
    // Each schema text is expected to parse, since the result is dereferenced without a check.
    json::Value schema = *json::read_json(c.schema);
    EXPECT_EQ(json::to_json(coerce_by_schema(c.pairs, schema)), c.expected) << c.schema;
  }
}

TEST(CoerceMemberGroup, TailsGoDeeperElseFirstValue) {
  json::Value schema = *json::read_json(R"({"type":"object"})");
  std::vector<MemberPair> leaves = {{"", "x"}, {"", "y"}};
  // A group of bare leaves yields its first value. Once any pair has a tail, leaf pairs are
  // dropped and the tails build an object.
  EXPECT_EQ(json::to_json(coerce_member_group(leaves, schema)), R"("x")");
  std::vector<MemberPair> mixed = {{"", "x"}, {"k", "3"}};
  EXPECT_EQ(json::to_json(coerce_member_group(mixed, schema)), R"({"k":3})");
}

}  // namespace
}  // namespace palomint::openapi
