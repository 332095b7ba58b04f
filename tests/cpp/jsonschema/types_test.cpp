#include "jsonschema/types.h"

#include <gtest/gtest.h>

#include <vector>

#include "json/internal_error.h"

namespace palomint::jsonschema {
namespace {

TEST(JsonTypeNames, OnlyTheExactLowerCaseNames) {
  struct Case {
    std::string_view name;
    std::uint8_t bits;
  };
  const Case cases[] = {
      {"null", 1},   {"boolean", 2}, {"integer", 4}, {"number", 8},   {"string", 16},
      {"array", 32}, {"object", 64}, {"Object", 0},  {" integer", 0}, {"integer ", 0},
      {"int", 0},    {"", 0},        {"objects", 0}, {"NULL", 0},
  };
  for (const Case& c : cases) {
    JsonType type = JsonType::from_name(c.name);
    EXPECT_EQ(type.bits(), c.bits) << c.name;
    if (c.bits != 0) {
      EXPECT_EQ(type.name(), c.name);
    }
  }
  EXPECT_EQ(fmt::format("{}", JsonType(JsonType::Array)), "array");
}

TEST(JsonTypeSetText, NamesFromTheLowestBit) {
  struct Case {
    JsonTypeSet set;
    std::string_view text;
  };
  const Case cases[] = {
      {{}, "()"},
      {{JsonType::String, JsonType::Null}, "(null, string)"},
      {{JsonType::Object}, "(object)"},
      {JsonTypeSet::from_bits(127), "(null, boolean, integer, number, string, array, object)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.set.to_string(), c.text);
    EXPECT_EQ(fmt::format("{}", c.set), c.text);
  }
}

TEST(JsonTypeSetMembers, ContainsAndIterates) {
  JsonTypeSet set{JsonType::Array, JsonType::Integer};
  set.insert(JsonType::Boolean);
  EXPECT_TRUE(set.contains(JsonType::Integer));
  EXPECT_FALSE(set.contains(JsonType::Number));
  EXPECT_FALSE(set.contains(JsonType::None));
  EXPECT_EQ(set.size(), 3u);
  std::vector<JsonType> seen(set.begin(), set.end());
  EXPECT_EQ(seen, (std::vector<JsonType>{JsonType::Boolean, JsonType::Integer, JsonType::Array}));
}

TEST(JsonTypeSetMembers, TheEighthBitAborts) {
  JsonTypeSet broken = JsonTypeSet::from_bits(128 | 1);
  try {
    (void)broken.to_string();
    ADD_FAILURE() << "no abort";
  } catch (const InternalError& error) {
    EXPECT_STREQ(error.what(), "Invalid JsonType representation: 128");
  }
}

}  // namespace
}  // namespace palomint::jsonschema
