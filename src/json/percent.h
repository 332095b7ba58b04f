// Hexadecimal digits and percent-decoding, shared by the JSON reader, URLs, URI fragments and
// reference texts.
#pragma once

#include <string>
#include <string_view>

namespace palomint::json {

// The value of a hexadecimal digit of either case, or -1.
constexpr int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" and two hexadecimal digits become that byte; any other "%" stays. The result need not be
// UTF-8.
std::string percent_decode(std::string_view text);

}  // namespace palomint::json
