/*
 * Tests Url::parse through its serialised text, path, query and fragment, and its refusals through
 * url_error_text. It also covers parsing with PathBackslash::byte, the parses_surely quick check
 * and split_user_info. Each table row parses on its own, so a row's expectations depend only on
 * its input and the mode passed.
 */
#include "http/url.h"

#include <gtest/gtest.h>

namespace palomint::http {
namespace {

TEST(Url, SerialisesLikeHttpClients) {
  struct Case {
    std::string_view input;
    std::string_view text;
    std::string_view path;
  };
  // Parsing lowercases scheme and host, drops default ports and leading port zeros, and removes
  // tabs and newlines. Blanks and non-ASCII bytes in the path are percent-encoded. Dot segments
  // are removed even when percent-encoded in any case; ".." above the root is dropped, and a
  // trailing "." or ".." leaves a final slash. An invalid escape stays as it is. Backslashes act
  // as slashes for http but not for foo. The host is percent-decoded and punycoded, IPv6 is
  // compressed, and empty credentials vanish. A foo URL without a path has an empty path.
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
      {"http://h/../a", "http://h/a", "/a"},
      {"http://h/a/../../b", "http://h/b", "/b"},
      {"http://h/a b/..", "http://h/", "/"},
      {"http://h/a/b/.%2e/c", "http://h/a/c", "/a/c"},
      {"http://h/a/b/%2E./c", "http://h/a/c", "/a/c"},
      {"http://h/a/b/%2e%2e", "http://h/a/", "/a/"},
      {"http://h/a/.", "http://h/a/", "/a/"},
      {"http://h/.../..a/%2e%2e%2e", "http://h/.../..a/%2e%2e%2e", "/.../..a/%2e%2e%2e"},
      {"http://h/{x}/<y>", "http://h/%7Bx%7D/%3Cy%3E", "/%7Bx%7D/%3Cy%3E"},
      {"http://h/\ta\tb\r\nc", "http://h/abc", "/abc"},
      {"http://h/%zz%2F", "http://h/%zz%2F", "/%zz%2F"},
      {"http:\\\\h\\a\\b", "http://h/a/b", "/a/b"},
      {"http:\\\\h\\a\\..\\b", "http://h/b", "/b"},
      {"foo://h/a\\..\\b", "foo://h/a\\..\\b", "/a\\..\\b"},
      {"http://EX%41MPLE.com/", "http://example.com/", "/"},
      {"http://h:08080/", "http://h:8080/", "/"},
      {"file://LOCALHOST/x", "file:///x", "/x"},
      {"http://user:pw@h/", "http://user:pw@h/", "/"},
      {"http://:@h/", "http://h/", "/"},
      {"http://a b:p`w@h/", "http://a%20b:p%60w@h/", "/"},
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

// A request's path keeps a backslash as the byte clients send, escaped; before the path it
// still ends the authority, as browsers read it.
TEST(Url, RequestPathsKeepTheirBackslashes) {
  struct Case {
    std::string_view input;
    std::string_view text;
    std::string_view path;
  };
  const Case cases[] = {
      {"http://h/a\\b", "http://h/a%5Cb", "/a%5Cb"},
      {"http://h/a%5Cb", "http://h/a%5Cb", "/a%5Cb"},
      {"http://h/a%5cb", "http://h/a%5cb", "/a%5cb"},
      {"http://h/a\\..\\b/./c\\", "http://h/a%5C..%5Cb/c%5C", "/a%5C..%5Cb/c%5C"},
      {"http://h/a/..\\b", "http://h/a/..%5Cb", "/a/..%5Cb"},
      {"http://h/a/../b\\?q=\\#f\\", "http://h/b%5C?q=\\#f\\", "/b%5C"},
      {"http:\\\\h\\a\\b", "http://h/a%5Cb", "/a%5Cb"},
      {"foo://h/a\\..\\b", "foo://h/a\\..\\b", "/a\\..\\b"},
  };
  for (const Case& c : cases) {
    auto url = Url::parse(c.input, PathBackslash::byte);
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
  // A "?" with nothing after it gives an empty query, and no "?" gives none. The first "?" starts
  // the query and the first "#" the fragment; any later "?" or "#" stays inside.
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
  // Without "//", the text before the colon is still read as a scheme, so this URL parses.
  EXPECT_TRUE(Url::parse("users:1"));  // a scheme of its own
}

// The quick look lets an exchange's URL wait for its batch: a yes must never meet a refusal.
TEST(Url, ParsesSurelyOnlyWhatParses) {
  struct Case {
    std::string_view input;
    bool sure;
  };
  // A yes is given only to a lowercase http or https URL whose host is plain. Its port may be
  // empty or up to 65535 without leading zeros, and it may have no userinfo, IPv6 host, escape in
  // the host, backslash or leading blank. The path, query and fragment after the host may hold
  // anything.
  const Case cases[] = {
      {"http://localhost/users?limit=5", true},
      {"https://api.example.com:8443/a b/%zz?q=<\">#f g", true},
      {"http://h", true},
      {"http://h:", true},
      {"http://h:65535?x", true},
      {"http://h:65536/", false},
      {"http://h:000001/", false},
      {"http://h:8a/", false},
      {"http://user@h/", false},
      {"http://[::1]/", false},
      {"http://a%20b/", false},
      {"http:///h/", false},
      {"http://h\\x", false},
      {"HTTP://h/", false},
      {" http://h/", false},
      {"ftp://h/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parses_surely(c.input), c.sure) << c.input;
    if (c.sure) {
      EXPECT_TRUE(Url::parse(c.input)) << c.input;
    }
  }
}

TEST(SplitUserInfo, SplitsAtTheLastAt) {
  struct Case {
    std::string_view authority;
    std::optional<std::string_view> user_info;
    std::string_view host_port;
  };
  // The split is at the last "@", so "a@b@host" gives user info "a@b". No "@" gives no user info,
  // while "@host" gives an empty one.
  const Case cases[] = {
      {"host:80", std::nullopt, "host:80"},
      {"user:pw@host", "user:pw", "host"},
      {"a@b@host", "a@b", "host"},
      {"@host", "", "host"},
      {"user@", "user", ""},
  };
  for (const Case& c : cases) {
    AuthorityParts parts = split_user_info(c.authority);
    EXPECT_EQ(parts.user_info, c.user_info) << c.authority;
    EXPECT_EQ(parts.host_port, c.host_port) << c.authority;
  }
}

}  // namespace
}  // namespace palomint::http
