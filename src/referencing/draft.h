// JSON Schema drafts, one byte each.
#pragma once

#include <cstdint>

namespace palomint::referencing {

enum class Draft : std::uint8_t {
  Draft4 = 0,
  Draft6 = 1,
  Draft7 = 2,
  Draft201909 = 3,
  Draft202012 = 4,
  Unknown = 5,
};

// Where a draft is optional, 0xff means none; none falls back to 2020-12.
inline constexpr std::uint8_t kNoDraft = 0xff;

}  // namespace palomint::referencing
