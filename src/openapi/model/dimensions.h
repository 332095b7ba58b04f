// The coverage dimensions a Markdown summary shows as columns, as a bit set.
#pragma once

#include <cstdint>
#include <string>

namespace palomint::openapi {

struct CoverageDimensions {
  static constexpr std::uint8_t kParameters = 1;
  static constexpr std::uint8_t kKeywords = 2;
  static constexpr std::uint8_t kResponses = 4;
  static constexpr std::uint8_t kExamples = 8;
  static constexpr std::uint8_t kAll = kParameters | kKeywords | kResponses | kExamples;

  std::uint8_t bits = 0;

  bool contains(std::uint8_t bit) const noexcept { return (bits & bit) != 0; }
  // The names of the set bits in ascending bit order, joined by ", ".
  std::string text() const;
};

}  // namespace palomint::openapi
