/*
 * Checks that CoverageDimensions::text lists the names of the set bits lowest first, joined by ",
 * ", and is empty for zero.
 */
#include <gtest/gtest.h>

#include "openapi/model/dimensions.h"

namespace palomint::openapi {
namespace {

TEST(CoverageDimensions, TextListsSetBitsInAscendingOrder) {
  struct Case {
    std::uint8_t bits;
    std::string_view text;
  };
  // The cases fix bit 1 as parameters, 2 as keywords and 8 as examples.
  for (const Case& c : {Case{0, ""},
                        {2, "keywords"},
                        {1 | 8, "parameters, examples"},
                        {CoverageDimensions::kAll, "parameters, keywords, responses, examples"}}) {
    EXPECT_EQ(CoverageDimensions{c.bits}.text(), c.text);
  }
}

}  // namespace
}  // namespace palomint::openapi
