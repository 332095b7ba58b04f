// Textual IPv4 (dotted decimal) and IPv6 (RFC 4291 section 2.2) addresses, read strictly.
#pragma once

#include <string_view>

namespace palomint::jsonschema {

// Four decimal parts of at most 255, no leading zeros, nothing else.
bool is_valid_ipv4(std::string_view text) noexcept;
// Eight hexadecimal groups, or fewer with one "::", the last two possibly an IPv4 address;
// no zone, brackets or prefix length.
bool is_valid_ipv6(std::string_view text) noexcept;

}  // namespace palomint::jsonschema
