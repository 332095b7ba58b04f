#pragma once

#include <string>
#include <string_view>

namespace palomint::json {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values
// beyond U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

// Length of the well-formed UTF-8 sequence at the start of `bytes` (1 to 4), or 0.
std::size_t utf8_sequence_length(std::string_view bytes) noexcept;

// The bytes as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace palomint::json
