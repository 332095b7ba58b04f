// Test documents written as JSON text.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "json/reader.h"
#include "json/value.h"

namespace palomint::testing {

// The value the text reads as; a text that does not read fails the test and gives null.
inline json::Value parse(std::string_view text) {
  auto value = json::read_json(text);
  EXPECT_TRUE(value.has_value()) << text << ": " << (value ? "" : value.error());
  return value ? std::move(*value) : json::Value();
}

}  // namespace palomint::testing
