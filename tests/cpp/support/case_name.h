// Readable names for parameterised cases, so a failing case says which one it is: the case as
// its PrintTo shows it, after the case's index, which keeps the names unique.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace palomint::testing {

// "<index>_<text>", each run of characters a test name cannot hold turned into one '_', and
// long texts cut short.
std::string case_name(std::string_view text, std::size_t index);

// The name generator for INSTANTIATE_TEST_SUITE_P.
struct ReadableName {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return case_name(::testing::PrintToString(info.param), info.index);
  }
};

}  // namespace palomint::testing
