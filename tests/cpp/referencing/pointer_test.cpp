/*
 * Checks JSON Pointer lookup against one document, the unescaping and escaping of single pointer
 * segments, and percent-encoding of text for use in a URI fragment. Expected lookups are compared
 * as compact JSON, or as null when nothing is found.
 */
#include <gtest/gtest.h>

#include "json/reader.h"
#include "referencing/pointer.h"

namespace palomint::referencing {
namespace {

// A pointer without a leading slash is not found, and "/" selects the empty key. Array indices
// reject leading zeros, signs, "-", the empty text, and any value past the 64-bit range. "~2" is
// not an escape, so it matches the key "~2", and a path that goes into `true` fails.
TEST(PointerLookup, Cases) {
  json::Value doc =
      *json::read_json(R"({"a":[10,11],"":"empty","a/b":1,"a~b":2,"~2":3,"o":{"x":{"y":true}}})");
  struct Case {
    std::string_view pointer;
    const char* found;  // compact JSON of the value, or null for none
  };
  const Case cases[] = {
      {"", nullptr},  // checked apart: the whole value
      {"a", nullptr},
      {"/", "\"empty\""},
      {"/a/0", "10"},
      {"/a/1", "11"},
      {"/a/2", nullptr},
      {"/a/00", nullptr},
      {"/a/01", nullptr},
      {"/a/+0", nullptr},
      {"/a/-", nullptr},
      {"/a/", nullptr},
      {"/a/18446744073709551616", nullptr},
      {"/a/99999999999999999999", nullptr},
      {"/a~1b", "1"},
      {"/a~0b", "2"},
      {"/~2", "3"},
      {"/o/x/y", "true"},
      {"/o/x/y/z", nullptr},
      {"/missing", nullptr},
  };
  // The empty pointer is checked by address: it must return the document itself.
  EXPECT_EQ(pointer_lookup(doc, ""), &doc);
  for (const Case& c : cases) {
    if (c.pointer.empty()) continue;
    const json::Value* found = pointer_lookup(doc, c.pointer);
    if (c.found == nullptr) {
      EXPECT_EQ(found, nullptr) << c.pointer;
    } else {
      ASSERT_NE(found, nullptr) << c.pointer;
      EXPECT_EQ(json::to_json(*found), c.found) << c.pointer;
    }
  }
}

// Only "~0" and "~1" decode, in one left-to-right pass, so "~01" becomes "~1", not "/". A lone or
// trailing '~' is kept.
TEST(PointerSegments, EscapeUnescapeAndFragments) {
  struct Unescape {
    std::string_view token, expected;
  };
  for (const Unescape& c : {Unescape{"plain", "plain"},
                            {"a~1b", "a/b"},
                            {"a~0b", "a~b"},
                            {"~01", "~1"},
                            {"~10", "/0"},
                            {"~2", "~2"},
                            {"end~", "end~"},
                            {"~", "~"}}) {
    std::string scratch;
    EXPECT_EQ(unescape_pointer_segment(c.token, scratch), c.expected) << c.token;
  }
  std::string scratch;
  std::string_view token = "no-tilde";
  // Text without a tilde comes back as a view of the input itself, not of the scratch string.
  EXPECT_EQ(unescape_pointer_segment(token, scratch).data(), token.data());

  std::string out = "/";
  // Appends to `out`, writing '/' as "~1" and '~' as "~0".
  write_escaped_segment(out, "a/b~c");
  EXPECT_EQ(out, "/a~1b~0c");

  struct Encode {
    std::string_view text, expected;
  };
  // Unreserved characters, sub-delimiters, ':', '@' and '/' pass through. '%' is itself encoded,
  // so "%41" becomes "%2541". UTF-8 is encoded byte by byte in uppercase hex.
  for (const Encode& c : {Encode{"a b?", "a%20b%3F"},
                          {"/defs/x", "/defs/x"},
                          {"%41", "%2541"},
                          {"caf\xC3\xA9", "caf%C3%A9"},
                          {"!$&'()*+,;=:@-._~", "!$&'()*+,;=:@-._~"},
                          {"#[]{}|^`\\\"<>", "%23%5B%5D%7B%7D%7C%5E%60%5C%22%3C%3E"}}) {
    std::string encoded;
    percent_encode_fragment(c.text, encoded);
    EXPECT_EQ(encoded, c.expected) << c.text;
  }
}

}  // namespace
}  // namespace palomint::referencing
