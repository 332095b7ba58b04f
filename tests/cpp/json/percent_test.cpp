/*
 * Checks percent_decode: a percent sign followed by two hex digits of either case becomes that
 * byte, and any other percent sign stays as written.
 */
#include <gtest/gtest.h>

#include "json/percent.h"

namespace palomint::json {
namespace {

TEST(PercentDecode, Cases) {
  struct Case {
    std::string_view text, expected;
  };
  // In "%%41" the first % has no hex pair after it and stays, then %41 decodes, giving "%A".
  for (const Case& c : {Case{"a%20b", "a b"},
                        {"%41%6a", "Aj"},
                        {"%", "%"},
                        {"%4", "%4"},
                        {"%zz", "%zz"},
                        {"100%", "100%"},
                        {"%%41", "%A"},
                        {"%e2%82%AC", "\xe2\x82\xac"},
                        {"%ff", "\xff"}}) {
    EXPECT_EQ(percent_decode(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace palomint::json
