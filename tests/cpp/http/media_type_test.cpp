/*
 * Tests MediaType::parse and the helpers built on it. Parsing yields a lowercased essence, its
 * type, subtype and "+" suffix, plus parameters that are looked up case-insensitively with their
 * quotes removed. media_type_specificity, media_range_closeness and holds_media_types take a
 * parsed value, while is_json_media_type works on separate type and subtype strings.
 * is_plain_text_media_type works on raw text. Each table checks one helper, so a change to parsing
 * rules shows up in every test that parses its keys.
 */
#include <gtest/gtest.h>

#include "http/media_type.h"

namespace palomint::http {
namespace {

TEST(MediaType, Parsing) {
  struct Case {
    std::string_view text;
    // A null essence marks input that parse must refuse; the remaining fields are then left at
    // their defaults and never read.
    const char* essence;  // null: refused
    std::string_view type = {}, subtype = {}, suffix = {};
    std::uint8_t specificity = 0;
  };
  const Case cases[] = {
      {"application/json", "application/json", "application", "json", "", 2},
      {"Application/JSON; charset=UTF-8", "application/json", "application", "json", "", 2},
      {"  application/vnd.api+json ;q=0.5; x=\"a;b\" ", "application/vnd.api+json", "application",
       "vnd.api", "json", 2},
      {"text/*", "text/*", "text", "*", "", 1},
      {"text/*+json", "text/*+json", "text", "*", "json", 1},
      {"*/*", "*/*", "*", "*", "", 0},
      {"application/json;", "application/json", "application", "json", "", 2},
      {"application/+json", "application/+json", "application", "+json", "", 2},
      {"json", nullptr},
      {"application/", nullptr},
      {"/json", nullptr},
      {"", nullptr},
      {"application/json charset=x", nullptr},
      {"application/json; charset", nullptr},
      {"application/json; x=\"open", nullptr},
      {"a b/c", nullptr},
      {"application/j\xC3\xA9", nullptr},
  };
  for (const Case& c : cases) {
    auto parsed = MediaType::parse(c.text);
    ASSERT_EQ(parsed.has_value(), c.essence != nullptr) << c.text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->essence(), c.essence) << c.text;
    EXPECT_EQ(parsed->type(), c.type) << c.text;
    EXPECT_EQ(parsed->subtype(), c.subtype) << c.text;
    EXPECT_EQ(parsed->suffix(), c.suffix) << c.text;
    EXPECT_EQ(media_type_specificity(*parsed), c.specificity) << c.text;
    // The second part is the essence after "type/", that is subtype and suffix together. For
    // "application/vnd.api+json" the type is 11 bytes long, so substr(12) gives "vnd.api+json".
    EXPECT_EQ(media_type_parts(*parsed).second, parsed->essence().substr(c.type.size() + 1));
  }
  // The parameter was written as "Boundary" and is found as "boundary". The backslash-escaped
  // quote inside the quoted value comes back as a plain quote.
  auto with_params = MediaType::parse("multipart/form-data; Boundary=\"x\\\"y\"; charset=utf-8");
  ASSERT_TRUE(with_params);
  EXPECT_EQ(with_params->parameter("boundary"), "x\"y");
  EXPECT_EQ(with_params->parameter("charset"), "utf-8");
  EXPECT_EQ(with_params->parameter("missing"), std::nullopt);
}

TEST(MediaType, JsonAndPlainTextFamilies) {
  struct Json {
    std::string_view type, subtype;
    bool json;
  };
  // Matching is exact and lowercase only, so "JSON" fails. Under "text" only "json" counts, which
  // makes "text/x-json" fail. Under "application", "json", "jwt", "x-json", "jose+jwe" and any
  // "+json" suffix, even a bare one, count. A wildcard never does.
  for (const Json& c : {Json{"text", "json", true},
                        {"application", "json", true},
                        {"application", "problem+json", true},
                        {"application", "a+json", true},
                        {"application", "+json", true},
                        {"application", "jwt", true},
                        {"application", "x-json", true},
                        {"application", "jose+jwe", true},
                        {"application", "xml", false},
                        {"text", "x-json", false},
                        {"*", "*", false},
                        {"application", "*", false},
                        {"application", "JSON", false}}) {
    EXPECT_EQ(is_json_media_type(c.type, c.subtype), c.json) << c.type << "/" << c.subtype;
  }
  struct Plain {
    std::string_view text;
    bool plain;
  };
  // The raw text must begin with lowercase "text/", and parameters do not matter. Any subtype
  // counts, even an empty one, except xml, json, yaml and the +xml, +json and +yaml suffixes.
  for (const Plain& c : {Plain{"text/plain", true},
                         {"text/html", true},
                         {"text/csv", true},
                         {"text/", true},
                         {"text/xml", false},
                         {"text/json", false},
                         {"text/yaml", false},
                         {"text/a+xml", false},
                         {"text/vnd.a+json", false},
                         {"text/vnd.a+yaml", false},
                         {"text/plain; charset=utf-8", true},
                         {"Text/plain", false},
                         {"text", false},
                         {"application/json", false}}) {
    EXPECT_EQ(is_plain_text_media_type(c.text), c.plain) << c.text;
  }
}

TEST(MediaType, RangeCloseness) {
  struct Case {
    std::string_view key, concrete;
    std::uint8_t closeness;
  };
  for (const Case& c : {Case{"application/json", "Application/JSON; charset=utf-8", 4},
                        {"application/*+json", "application/vnd.a+json", 3},
                        {"application/*", "application/vnd.a+json", 2},
                        {"application/*", "application/json", 2},
                        {"text/*", "text/xml", 2},
                        {"*/*", "image/png", 1},
                        {"*/*", "*/*", 4},
                        {"application/*", "text/json", 0},
                        {"application/*+json", "application/json", 0},
                        {"application/*+xml", "application/vnd.a+json", 0},
                        {"application/json", "application/vnd.a+json", 0},
                        {"*/json", "application/json", 0},
                        {"*/*+json", "application/vnd.a+json", 0}}) {
    auto key = MediaType::parse(c.key);
    auto concrete = MediaType::parse(c.concrete);
    ASSERT_TRUE(key && concrete) << c.key;
    EXPECT_EQ(media_range_closeness(*key, *concrete), c.closeness) << c.key << " " << c.concrete;
  }
}

// A key holds media types when it is one or a range of them; a "*" anywhere else makes a key
// no concrete type can ever match.
TEST(MediaType, HoldsMediaTypes) {
  struct Case {
    std::string_view key;
    bool holds;
  };
  // Parsing accepts every key here, so the yes or no comes from holds_media_types alone. A "*" is
  // allowed only as the whole type with a "*" subtype, or as the whole subtype, where it may carry
  // a named suffix. Parameters after a valid range do not change the answer.
  for (const Case& c : {Case{"application/json", true},
                        {"application/json; charset=utf-8", true},
                        {"application/vnd.a+json", true},
                        {"*/*", true},
                        {"application/*", true},
                        {"image/*", true},
                        {"application/*+json", true},
                        {"*/*+json", false},
                        {"*/json", false},
                        {"*/*; q=1", true},
                        {"application/*+*", false},
                        {"app*/json", false},
                        {"application/js*n", false},
                        {"application/*json", false}}) {
    auto key = MediaType::parse(c.key);
    ASSERT_TRUE(key) << c.key;
    EXPECT_EQ(holds_media_types(*key), c.holds) << c.key;
  }
}

}  // namespace
}  // namespace palomint::http
