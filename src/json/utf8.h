#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace palomint::json {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values
// beyond U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

// Length of the well-formed UTF-8 sequence at the start of `bytes` (1 to 4), or 0.
std::size_t utf8_sequence_length(std::string_view bytes) noexcept;

// Where well-formed UTF-8 stops: the length of the valid prefix, and the length of the
// invalid sequence there (none when the bytes end inside a sequence).
struct Utf8Error {
  std::size_t valid_up_to;
  std::optional<std::size_t> error_len;
};
[[nodiscard]] std::optional<Utf8Error> find_utf8_error(std::string_view bytes) noexcept;

// Appends the UTF-8 encoding of a code point (at most U+10FFFF).
inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The code point of the well-formed sequence of `length` bytes at the start of `bytes`.
inline char32_t decode_utf8(std::string_view bytes, std::size_t length) noexcept {
  auto b = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(bytes[i]));
  };
  switch (length) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// The bytes as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// The same text without a copy when the bytes are valid UTF-8: then the bytes themselves,
// else `storage` holding the replaced text.
std::string_view utf8_lossy_view(std::string_view bytes, std::string& storage);

// Unicode White_Space: tab to carriage return, space, U+0085, U+00A0, U+1680, U+2000 to
// U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_unicode_white_space(char32_t c) noexcept;
// Valid UTF-8 without its leading and trailing White_Space characters.
std::string_view trim_unicode_white_space(std::string_view text) noexcept;
// True when valid UTF-8 holds White_Space characters only (or nothing).
bool is_unicode_white_space_only(std::string_view text) noexcept;

}  // namespace palomint::json
