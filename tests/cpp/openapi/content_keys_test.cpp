/*
 * Checks that ContentKeys::select picks the index of the one declared content key a sent media
 * type goes to, or npos when none fits. A single table of cases drives both tests. The first
 * builds ContentKeys straight from each case's keys. The second appends forty unrelated keys to
 * every case and requires the same answer, and also the same index as http::select_content_key
 * reading every key in turn. A hand-built key set then pins exact indices.
 */
#include "openapi/model/content_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "http/media_type.h"

namespace palomint::openapi {
namespace {

// One row of the table; keys are parsed in order, so the index select returns points back into
// keys.
struct Case {
  std::vector<std::string_view> keys;  // in the order the content holds them
  // Must be text MediaType::parse accepts, since each test asserts on the parse before selecting.
  std::string_view sent;
  std::string_view chosen;  // the key the body goes to; empty for none
};

// A body goes to one key: the closest that holds its type; among keys of one essence, the one
// whose parameters the type carries, most parameters first; then the first.
const Case kCases[] = {
    {{"application/json"}, "Application/JSON; charset=utf-8", "application/json"},
    {{"text/html"}, "text/plain", ""},
    {{"application/json"}, "application/vnd.api+json", ""},
    {{"application/vnd.api+json"}, "application/vnd.api+json", "application/vnd.api+json"},
    {{"*/*"}, "application/json", "*/*"},
    {{"application/*"}, "application/json", "application/*"},
    {{"application/*"}, "text/xml", ""},
    {{"text/*"}, "text/xml", "text/*"},
    {{"*/*", "application/json"}, "application/json", "application/json"},
    {{"*/*", "application/*"}, "application/json", "application/*"},
    {{"application/*", "*/*", "text/*"}, "application/json", "application/*"},
    {{"application/*", "application/json; charset=utf-8"},
     "application/json",
     "application/json; charset=utf-8"},
    {{"application/*", "application/*+json"}, "application/vnd.api+json", "application/*+json"},
    {{"application/*+json", "application/*", "*/*"},
     "application/vnd.api+json",
     "application/*+json"},
    {{"application/*+json"}, "application/json", ""},
    {{"*/*", "application/*", "text/*"}, "image/png", "*/*"},
    {{"*/json"}, "application/json", ""},
    {{"*/*+json"}, "application/vnd.a+json", ""},
    // A range sent as a content type names no type.
    {{"*/*"}, "text/*", ""},
    {{"*/*", "text/*"}, "*/*", ""},
    // Keys of one essence.
    {{"application/json", "application/json; charset=utf-8"},
     "application/json",
     "application/json"},
    {{"application/json", "application/json; charset=utf-8"},
     "application/json; charset=UTF-8",
     "application/json; charset=utf-8"},
    {{"application/json", "application/json; charset=utf-8"},
     "application/json; charset=latin1",
     "application/json"},
    {{"application/json; charset=utf-8", "application/json"},
     "application/json",
     "application/json"},
    {{"application/json; charset=utf-8", "application/json"},
     "application/json;charset=utf-8",
     "application/json; charset=utf-8"},
    {{"application/json; charset=\"utf-8\""},
     "application/json",
     "application/json; charset=\"utf-8\""},
    {{"application/json;version=1", "application/json;version=2"},
     "application/json;version=2",
     "application/json;version=2"},
    {{"application/json;version=1", "application/json;version=2"},
     "application/json; Version=2; charset=utf-8",
     "application/json;version=2"},
    {{"application/json;version=1", "application/json;version=2"},
     "application/json",
     "application/json;version=1"},
    {{"application/json;version=1", "application/json;version=2"},
     "application/json;version=3",
     "application/json;version=1"},
    {{"application/json;version=v1", "application/json;version=V1"},
     "application/json;version=V1",
     "application/json;version=V1"},
    {{"application/json;version=2", "application/json"},
     "application/json;version=2",
     "application/json;version=2"},
    {{"application/json;version=2", "application/json"},
     "application/json;version=1",
     "application/json"},
    {{"application/json;a=1", "application/json;a=1;b=2"},
     "application/json;b=2;a=1",
     "application/json;a=1;b=2"},
    {{"application/json;a=1", "application/json;a=1;b=2"},
     "application/json;a=1",
     "application/json;a=1"},
    {{"application/json", "APPLICATION/JSON"}, "application/json", "application/json"},
    // Beside a range, the essence wins whatever its parameters.
    {{"*/*", "application/json;charset=utf-8"},
     "application/json",
     "application/json;charset=utf-8"},
    {{"application/*", "application/*; charset=utf-8"},
     "application/json; charset=utf-8",
     "application/*; charset=utf-8"},
    {{"application/*;v=1", "application/*;v=2", "*/*"},
     "application/json;v=2",
     "application/*;v=2"},
};

// Keeps the keys' order so indices line up with Case::keys; every key given here must parse,
// because the result is dereferenced without a check.
std::vector<http::MediaType> parsed(const std::vector<std::string_view>& keys) {
  std::vector<http::MediaType> out;
  for (std::string_view key : keys) out.push_back(*http::MediaType::parse(key));
  return out;
}

std::string chosen_key(const Case& c, std::size_t at) {
  return at == std::string_view::npos ? std::string() : std::string(c.keys.at(at));
}

TEST(ContentKeys, ABodyGoesToOneKey) {
  for (const Case& c : kCases) {
    auto sent = http::MediaType::parse(c.sent);
    ASSERT_TRUE(sent) << c.sent;
    const ContentKeys keys(parsed(c.keys));
    // Only the first key is printed on failure, which is enough to find the row.
    EXPECT_EQ(chosen_key(c, keys.select(*sent)), c.chosen) << c.sent << " among " << c.keys[0];
  }
}

// Among many keys, those found by essence choose as reading every key would, and the keys
// that cannot hold the type take nothing.
TEST(ContentKeys, ManyKeysChooseAsFewDo) {
  for (const Case& c : kCases) {
    std::vector<std::string> padding;
    for (int i = 0; i < 40; ++i) {
      padding.push_back("x" + std::to_string(i) + (i % 2 == 0 ? "/*" : "/y; v=1"));
    }
    // Padding goes after the case's own keys, so their indices, and the expected key, stay the
    // same.
    Case many = c;
    for (const std::string& pad : padding) many.keys.push_back(pad);
    auto sent = http::MediaType::parse(c.sent);
    ASSERT_TRUE(sent) << c.sent;
    const ContentKeys keys(parsed(many.keys));
    EXPECT_EQ(chosen_key(many, keys.select(*sent)), c.chosen) << c.sent << " among " << c.keys[0];
    // select_content_key takes a projection from element to MediaType; the lambda returns each
    // element by reference, and the two selectors must agree index for index.
    const std::vector<http::MediaType> read = parsed(many.keys);
    EXPECT_EQ(keys.select(*sent),
              http::select_content_key(
                  read, *sent, [](const auto& key) -> const auto& { return key; }));
  }
  // Indices run 0 to 10 in listing order, so "x2/y;v=1" is 9 and "x2/y;v=2" is 10.
  const ContentKeys keys(parsed({"x1/*", "x2/y", "x3/*", "x4/y", "x5/*", "x6/y", "x7/*", "x8/y",
                                 "x9/*", "x2/y;v=1", "x2/y;v=2"}));
  for (auto [sent, chosen] : {std::pair<std::string_view, std::size_t>{"x1/z", 0},
                              {"x2/y", 1},
                              {"x2/y;v=2", 10},
                              {"x3/a+json", 2},
                              {"x4/z", std::string_view::npos},
                              {"x9/*", std::string_view::npos}}) {
    EXPECT_EQ(keys.select(*http::MediaType::parse(sent)), chosen) << sent;
  }
}

}  // namespace
}  // namespace palomint::openapi
