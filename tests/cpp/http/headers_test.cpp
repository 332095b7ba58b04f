/*
 * Checks that HeaderMap looks names up by full Unicode case folding, not just ASCII lowering. It
 * also checks that inserting a name whose folded form is already stored replaces that entry's
 * value but keeps its first spelling and its place in entries(). The second test repeats every
 * check with 0, 15, 16 and 40 other entries, so both storage strategies described in its comment
 * are reached.
 */
#include "http/headers.h"

#include <gtest/gtest.h>

namespace palomint::http {
namespace {

TEST(HeaderMap, NamesMatchWithoutRegardToCase) {
  struct Case {
    std::string_view stored;
    std::string_view asked;
    bool found;
  };
  // Folding can change length, so "Straße" matches "STRASSE". An accent is not dropped: "É"
  // matches "é" but not "e". An underscore never stands in for a hyphen.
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
    // A fresh map for each row keeps an earlier row's entry from answering a later lookup.
    HeaderMap headers;
    headers.insert(std::string(c.stored), "v");
    const std::string* value = headers.get_ignore_case(c.asked);
    EXPECT_EQ(value != nullptr, c.found) << c.stored << " / " << c.asked;
  }
}

// Small maps are scanned, large ones indexed: both must keep one entry per folded name.
TEST(HeaderMap, LaterValueWinsAndFirstSpellingStays) {
  for (const std::size_t others : {0, 15, 16, 40}) {
    HeaderMap headers;
    headers.insert("Content-Type", "text/plain");
    for (std::size_t i = 0; i < others; ++i) headers.insert("X-Other-" + std::to_string(i), "1");
    headers.insert("content-type", "application/json");
    headers.insert("STRASSE", "first");
    headers.insert("Straße", "second");
    // Four named inserts leave two entries: each content-type pair and each strasse pair collapse
    // into one.
    ASSERT_EQ(headers.size(), others + 2) << others;
    ASSERT_NE(headers.get_ignore_case("CONTENT-TYPE"), nullptr) << others;
    EXPECT_EQ(*headers.get_ignore_case("CONTENT-TYPE"), "application/json") << others;
    ASSERT_NE(headers.get_ignore_case("strasse"), nullptr) << others;
    EXPECT_EQ(*headers.get_ignore_case("strasse"), "second") << others;
    // "Straße" was inserted last, yet the back entry still reads "STRASSE". Replacing a value
    // keeps the entry's original spelling and position.
    EXPECT_EQ(headers.entries().front().name, "Content-Type") << others;
    EXPECT_EQ(headers.entries().back().name, "STRASSE") << others;
    if (others > 0) {
      EXPECT_NE(headers.get_ignore_case("x-other-0"), nullptr) << others;
    }
    EXPECT_EQ(headers.get_ignore_case("Missing"), nullptr) << others;
  }
}

}  // namespace
}  // namespace palomint::http
