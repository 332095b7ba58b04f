#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "referencing/uri.h"

namespace palomint::referencing {
namespace {

// Parses the text against the default base for use as a fixture value, reporting any failure with
// the text.
Uri absolute(std::string_view text) {
  auto uri = parse_uri_against_default_base(text);
  EXPECT_TRUE(uri.has_value()) << text;
  return *uri;
}

std::string message_of(const ReferencingError& error) {
  return error.message();
}

TEST(ParseUriAgainstDefaultBase, Cases) {
  struct Case {
    std::string_view input;
    std::string_view expected;  // the URI text, or the error message
    bool ok = true;
  };
  const Case cases[] = {
      {"", "json-schema:///"},
      {"a.json", "json-schema:///a.json"},
      {"#foo", "json-schema:///#foo"},
      {"sub/../x.json", "json-schema:///x.json"},
      {"%7e", "json-schema:///~"},
      {"HTTP://Example.COM/a/./b/../c", "http://example.com/a/c"},
      {"http://h:80/x", "http://h/x"},
      {"https://h:443/x", "https://h/x"},
      {"http://h:443/x", "http://h:443/x"},
      {"http://h:/x", "http://h/x"},
      {"http://u@h:8080/x?q#f", "http://u@h:8080/x?q#f"},
      {"http://[::1]:80/a", "http://[::1]/a"},
      {"http://[FE80::1]/a", "http://[fe80::1]/a"},
      {"file:///tmp/a.json", "file:///tmp/a.json"},
      {"urn:Example:a", "urn:Example:a"},
      {"http://h/x/", "http://h/x/"},
      {"a b", "Invalid URI reference 'a b': unexpected character at index 1", false},
      {"a%zz", "Invalid URI reference 'a%zz': invalid percent-encoded octet at index 1", false},
      {"x%4", "Invalid URI reference 'x%4': invalid percent-encoded octet at index 1", false},
      {"http://[::1x]/", "Invalid URI reference 'http://[::1x]/': invalid IPv6 address at index 11",
       false},
      {"a#b#c", "Invalid URI reference 'a#b#c': unexpected character at index 3", false},
      {"caf\xc3\xa9", "Invalid URI reference 'caf\xc3\xa9': unexpected character at index 3",
       false},
  };
  for (const Case& c : cases) {
    auto uri = parse_uri_against_default_base(c.input);
    // The ASSERT stops here on a wrong outcome, because reading uri-> on a failure, or error() on
    // a success, would be invalid for std::expected.
    ASSERT_EQ(uri.has_value(), c.ok) << c.input;
    if (c.ok) {
      EXPECT_EQ(uri->text(), c.expected) << c.input;
    } else {
      EXPECT_EQ(uri.error().kind(), ReferencingErrorKind::InvalidUri);
      EXPECT_EQ(message_of(uri.error()), c.expected);
    }
  }
}

TEST(Uri, Components) {
  struct Case {
    std::string_view text, scheme, authority, path, query, fragment, without_fragment;
    bool has_authority, has_query, has_fragment;
  };
  const Case cases[] = {
      {"http://u@h:8080/p/q?x=1#frag", "http", "u@h:8080", "/p/q", "x=1", "frag",
       "http://u@h:8080/p/q?x=1", true, true, true},
      {"json-schema:///", "json-schema", "", "/", "", "", "json-schema:///", true, false, false},
      {"urn:a:b#", "urn", "", "a:b", "", "", "urn:a:b", false, false, true},
      {"http://h?q", "http", "h", "", "q", "", "http://h?q", true, true, false},
  };
  for (const Case& c : cases) {
    Uri uri = absolute(c.text);
    EXPECT_EQ(uri.text(), c.text);
    EXPECT_EQ(uri.scheme(), c.scheme) << c.text;
    EXPECT_EQ(uri.has_authority(), c.has_authority) << c.text;
    EXPECT_EQ(uri.authority(), c.authority) << c.text;
    EXPECT_EQ(uri.path(), c.path) << c.text;
    EXPECT_EQ(uri.has_query(), c.has_query) << c.text;
    EXPECT_EQ(uri.query(), c.query) << c.text;
    EXPECT_EQ(uri.has_fragment(), c.has_fragment) << c.text;
    EXPECT_EQ(uri.fragment(), c.fragment) << c.text;
    EXPECT_EQ(uri.text_without_fragment(), c.without_fragment) << c.text;
    EXPECT_EQ(uri.without_fragment().text(), c.without_fragment) << c.text;
    EXPECT_EQ(uri.with_fragment("/x").fragment(), "/x") << c.text;
  }
}

TEST(ResolveUriAgainst, Cases) {
  struct Case {
    std::string_view base, reference;
    std::string_view expected;  // the URI text, or the error detail
    bool ok = true;
  };
  // "../c" from "/a/b" climbs past "a". A reference with its own scheme is normalized on its own,
  // and "//other/x" keeps only the base's scheme. A base with a fragment accepts only a reference
  // equal to that same fragment. A urn base, being rootless with no authority, accepts only
  // references that have a scheme, are empty or are fragment-only.
  const Case cases[] = {
      {"http://h/a/b", "../c", "http://h/c"},
      {"http://h/a/", "c/./d/../e", "http://h/a/c/e"},
      {"http://h/a/b", "HTTP://H:80/x", "http://h/x"},
      {"http://h/a/b", "", "http://h/a/b"},
      {"http://h/a/b", "#/defs", "http://h/a/b#/defs"},
      {"http://h/a/b", "//other/x", "http://other/x"},
      {"json-schema:///s#x", "#x", "json-schema:///s#x"},
      {"json-schema:///s#x", "#y", "base should not have fragment", false},
      {"json-schema:///s#x", "", "base should not have fragment", false},
      {"json-schema:///s#x", "t.json", "base should not have fragment", false},
      {"urn:a:b", "", "urn:a:b"},
      {"urn:a:b", "#f", "urn:a:b#f"},
      {"urn:a:b", "http://x/y", "http://x/y"},
      {"urn:a:b", "c",
       "when base has a rootless path and no authority, reference should either have scheme, be "
       "empty or start with '#'",
       false},
      {"urn:a:b", "?q",
       "when base has a rootless path and no authority, reference should either have scheme, be "
       "empty or start with '#'",
       false},
      {"http://h/a", "c d", "unexpected character at index 1", false},
  };
  for (const Case& c : cases) {
    Uri base = absolute(c.base);
    auto uri = resolve_uri_against(base, c.reference);
    ASSERT_EQ(uri.has_value(), c.ok) << c.base << " + " << c.reference;
    if (c.ok) {
      EXPECT_EQ(uri->text(), c.expected) << c.base << " + " << c.reference;
    } else {
      // On failure only detail() is compared, without the text around it.
      EXPECT_EQ(uri.error().detail(), c.expected) << c.base << " + " << c.reference;
    }
  }
}

// Errors are comparable values. A parse error carries the reference text, its kind and its index;
// a resolve error is built from the reference, the base and its kind.
TEST(ResolveUriAgainst, FailuresCarryTheirTexts) {
  auto parse = resolve_uri_against(absolute("http://h/a"), "c d");
  EXPECT_EQ(parse.error(),
            (UriError{UriParseError{"c d", UriParseErrorKind::UnexpectedCharacter, 1, true}}));
  auto resolve = resolve_uri_against(absolute("urn:a:b"), "c");
  EXPECT_EQ(resolve.error(), uri_resolve_error("c", absolute("urn:a:b"),
                                               UriResolveErrorKind::RootlessBaseWithoutAuthority));
}

// Equality and hashing go by normalized text, so two separately parsed URIs are equal without
// being one object, and a trailing slash makes them differ. Hashing a SharedUri and hashing its
// plain text give the same value, so lookups can use a string_view.
TEST(SharedUri, EqualityIsByText) {
  SharedUri upper(absolute("HTTP://h/x"));
  SharedUri lower(absolute("http://h/x"));
  SharedUri slash(absolute("http://h/x/"));
  EXPECT_EQ(upper, lower);
  EXPECT_FALSE(upper.same_object(lower));
  EXPECT_NE(lower, slash);
  EXPECT_EQ(UriTextHash{}(upper), UriTextHash{}(std::string_view("http://h/x")));
}

// Every call returns the same shared object.
TEST(DefaultBaseUri, IsOneProcessWideValue) {
  EXPECT_EQ(default_base_uri().text(), "json-schema:///");
  EXPECT_TRUE(default_base_uri().same_object(default_base_uri()));
  EXPECT_EQ(default_base_uri()->path(), "/");
}

TEST(IsValidFragment, Cases) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  // Sub-delimiters, '/', '?', ':', '@' and complete percent triples are accepted, as is the empty
  // fragment. A space, a cut-off or non-hex triple, '#', brackets and bytes outside ASCII are
  // rejected.
  const Case cases[] = {
      {"", true},       {"/defs/a", true},     {"a?b:c@d", true},
      {"%20%2f", true}, {"!$&'()*+,;=", true}, {"a b", false},
      {"%", false},     {"%2", false},         {"%zz", false},
      {"a#b", false},   {"[x]", false},        {"\xc3\xa9", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_fragment(c.text), c.valid) << c.text;
}

// A second URI with the same normalized text is refused and the first entry is kept. contains
// works with a plain string_view.
TEST(UriSetInsert, KeepsTheFirstEntryOfATextAndFindsByView) {
  UriSet set;
  EXPECT_TRUE(uri_set_insert(set, absolute("http://h/a")));
  EXPECT_FALSE(uri_set_insert(set, absolute("HTTP://h/a")));
  EXPECT_EQ(set.size(), 1u);
  EXPECT_TRUE(set.contains(std::string_view("http://h/a")));
}

// The locked and unlocked paths share entries. Resolving "rel" against a urn base fails every
// time, through both paths, with equal errors. After all attempts the cache holds just the one
// success.
TEST(UriCache, CachesSuccessesOnly) {
  UriCache cache;
  Uri base = absolute("http://h/dir/root.json");
  auto first = cache.resolve_unlocked(base, "a.json");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->text(), "http://h/dir/a.json");
  auto again = cache.resolve_unlocked(base, "a.json");
  EXPECT_TRUE(again->same_object(*first));
  auto locked = cache.resolve_against(base, "a.json");
  EXPECT_TRUE(locked->same_object(*first));

  Uri urn = absolute("urn:x:y");
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto failed = cache.resolve_unlocked(urn, "rel");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), ReferencingErrorKind::InvalidUri);
    auto failed_locked = cache.resolve_against(urn, "rel");
    EXPECT_EQ(failed_locked.error(), failed.error());
  }
  EXPECT_EQ(cache.size_unlocked(), 1u);
}

// Each of the 8 threads resolves all 50 names, starting at offset t, so threads hit the same keys
// at different moments. A final size of exactly 50 shows that racing inserts of one key leave a
// single entry. Each thread writes only its own mismatches slot.
TEST(UriCache, ResolvesFromManyThreads) {
  UriCache cache;
  Uri base = absolute("http://h/dir/");
  constexpr int kThreads = 8;
  constexpr int kNames = 50;
  std::vector<std::thread> threads;
  std::vector<int> mismatches(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kNames; ++i) {
        std::string name = "s" + std::to_string((i + t) % kNames) + ".json";
        auto uri = cache.resolve_against(base, name);
        if (!uri || uri->text() != "http://h/dir/" + name) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
  EXPECT_EQ(cache.size_unlocked(), static_cast<std::size_t>(kNames));
}

}  // namespace
}  // namespace palomint::referencing
