#include "openapi/recording/interaction.h"

#include <gtest/gtest.h>

namespace palomint::openapi {
namespace {

TEST(Url, SerialisesLikeHttpClients) {
  struct Case {
    std::string_view input;
    std::string_view text;
    std::string_view path;
  };
  const Case cases[] = {
      {"http://testserver/users/1", "http://testserver/users/1", "/users/1"},
      {"HTTP://Example.COM:80/a", "http://example.com/a", "/a"},
      {"https://h:443", "https://h/", "/"},
      {"http://h:8080/", "http://h:8080/", "/"},
      {"  http://h/a\tb\n ", "http://h/ab", "/ab"},
      {"http://h/a b/é", "http://h/a%20b/%C3%A9", "/a%20b/%C3%A9"},
      {"http://h/a/./b/../c", "http://h/a/c", "/a/c"},
      {"http://h/a/%2e%2E/b", "http://h/b", "/b"},
      {"http://h/a/..", "http://h/", "/"},
      {"http://h/a/b/../", "http://h/a/", "/a/"},
      {"http://h/%zz%2F", "http://h/%zz%2F", "/%zz%2F"},
      {"http:\\\\h\\a\\b", "http://h/a/b", "/a/b"},
      {"http://user:pw@h/", "http://user:pw@h/", "/"},
      {"http://[0:0::1]:81/x", "http://[::1]:81/x", "/x"},
      {"http://bücher.example/", "http://xn--bcher-kva.example/", "/"},
      {"http://h/p?a=1 2&b=<x>#frag ment", "http://h/p?a=1%202&b=%3Cx%3E#frag%20ment", "/p"},
      {"http://h/p?q='", "http://h/p?q=%27", "/p"},
      {"mailto:someone@example.com", "mailto:someone@example.com", "someone@example.com"},
      {"file:///tmp/x", "file:///tmp/x", "/tmp/x"},
      {"urn:/", "urn:/", "/"},
      {"foo://host", "foo://host", ""},
  };
  for (const Case& c : cases) {
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url) << c.input << ": " << url_error_text(url.error());
    EXPECT_EQ(url->text(), c.text) << c.input;
    EXPECT_EQ(url->path(), c.path) << c.input;
  }
}

TEST(Url, SplitsQueryAndFragment) {
  struct Case {
    std::string_view input;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
  };
  const Case cases[] = {
      {"http://h/p", {}, {}},        {"http://h/p?", "", {}},
      {"http://h/p#", {}, ""},       {"http://h/p?a=1?b#c?d#e", "a=1?b", "c?d#e"},
      {"http://h/p#x?y", {}, "x?y"},
  };
  for (const Case& c : cases) {
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->query(), c.query) << c.input;
    EXPECT_EQ(url->fragment(), c.fragment) << c.input;
    EXPECT_EQ(url->path(), "/p") << c.input;
  }
}

TEST(Url, RefusesWhatIsNotAnAbsoluteUrl) {
  struct Case {
    std::string_view input;
    std::string_view error;
  };
  const Case cases[] = {
      {"/users/1", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"1http://h/", "relative URL without a base"},
      {"http://", "empty host"},
      {"http://user@/x", "empty host"},
      {"http://h:99999/", "invalid port number"},
      {"http://h:8a/", "invalid port number"},
      {"http://[::g]/", "invalid IPv6 address"},
      {"http://a<b/", "invalid domain character"},
      {"http://a%20b/", "invalid domain character"},
  };
  for (const Case& c : cases) {
    auto url = Url::parse(c.input);
    ASSERT_FALSE(url) << c.input << " gave " << url->text();
    EXPECT_EQ(url_error_text(url.error()), c.error) << c.input;
  }
  EXPECT_TRUE(Url::parse("users:1"));  // a scheme of its own
}

TEST(HeaderMap, NamesMatchWithoutRegardToCase) {
  struct Case {
    std::string_view stored;
    std::string_view asked;
    bool found;
  };
  const Case cases[] = {
      {"Content-Type", "CONTENT-TYPE", true},
      {"Content-Type", "content_type", false},
      {"Straße", "STRASSE", true},
      {"x-ǅ", "X-ǆ", true},
      {"Kelvin-K", "kelvin-\u212A", true},  // the Kelvin sign folds to "k"
      {"Hoſt", "HOST", true},               // so does the long s to "s"
      {"É", "é", true},
      {"É", "e", false},
  };
  for (const Case& c : cases) {
    HeaderMap headers;
    headers.insert(c.stored, "v");
    const std::string* value = headers.get_ignore_case(c.asked);
    EXPECT_EQ(value != nullptr, c.found) << c.stored << " / " << c.asked;
  }
}

TEST(HeaderMap, LaterValueWinsAndFirstSpellingStays) {
  HeaderMap headers;
  headers.insert("Content-Type", "text/plain");
  headers.insert("content-type", "application/json");
  headers.insert("X-Other", "1");
  ASSERT_EQ(headers.size(), 2u);
  ASSERT_NE(headers.get_ignore_case("CONTENT-TYPE"), nullptr);
  EXPECT_EQ(*headers.get_ignore_case("CONTENT-TYPE"), "application/json");
  bool seen = false;
  for (const HeaderMap::Entry& entry : headers.entries()) {
    if (entry.value == "application/json") {
      EXPECT_EQ(entry.name, "Content-Type");
      seen = true;
    }
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(headers.get_ignore_case("Missing"), nullptr);
}

TEST(Interaction, CreateKeepsTheRequestPart) {
  HeaderMap headers;
  headers.insert("Accept", "*/*");
  auto interaction = Interaction::create(http::HttpMethod::POST, "http://testserver/pets?x=1",
                                         std::string(), std::move(headers));
  ASSERT_TRUE(interaction);
  EXPECT_EQ(interaction->url.path(), "/pets");
  EXPECT_EQ(interaction->method, http::HttpMethod::POST);
  ASSERT_TRUE(interaction->body);  // an empty body is not an absent one
  EXPECT_TRUE(interaction->body->empty());
  EXPECT_EQ(*interaction->headers.get_ignore_case("accept"), "*/*");
  EXPECT_FALSE(interaction->response);

  auto relative = Interaction::create(http::HttpMethod::GET, "/users/1", std::nullopt, {});
  ASSERT_FALSE(relative);
  EXPECT_EQ(url_error_text(relative.error()), "relative URL without a base");
}

}  // namespace
}  // namespace palomint::openapi
