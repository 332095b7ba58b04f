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

}  // namespace
}  // namespace palomint::http
