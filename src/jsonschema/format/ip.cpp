/*
 * Checks dotted-decimal IPv4 and textual IPv6 addresses in one forward pass each, without
 * allocating. The IPv6 reader counts hexadecimal groups and allows one "::". It hands a dotted
 * tail to the IPv4 check, which counts as two groups.
 */
#include "jsonschema/format/ip.h"

#include <cstddef>

#include "json/percent.h"

namespace palomint::jsonschema {

namespace {

constexpr std::size_t kMaxIpv4Length = 15;

constexpr bool is_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}

}  // namespace

bool is_valid_ipv4(std::string_view text) noexcept {
  if (text.size() > kMaxIpv4Length) return false;
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at == text.size() || text[at] != '.') return false;
      ++at;
    }
    const std::size_t start = at;
    int value = 0;
    // At most three digits are read per part. So "1234.0.0.0" stops at its "4", which is not ".",
    // and fails.
    while (at < text.size() && is_digit(text[at]) && at - start < 3) {
      value = value * 10 + (text[at] - '0');
      ++at;
    }
    const std::size_t digits = at - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
  }
  return at == text.size();
}

bool is_valid_ipv6(std::string_view text) noexcept {
  std::size_t at = 0;
  int groups = 0;
  bool compressed = false;
  if (text.starts_with("::")) {
    compressed = true;
    at = 2;
    if (at == text.size()) return true;
  }
  while (true) {
    const std::size_t start = at;
    while (at < text.size() && at - start < 5 && json::hex_digit_value(text[at]) >= 0) ++at;
    if (at < text.size() && text[at] == '.') {
      // The last two groups written as an IPv4 address.
      if (!is_valid_ipv4(text.substr(start))) return false;
      groups += 2;
      break;
    }
    const std::size_t digits = at - start;
    if (digits == 0 || digits > 4 || ++groups > 8) return false;
    if (at == text.size()) break;
    if (text[at] != ':') return false;
    ++at;
    if (at < text.size() && text[at] == ':') {
      if (compressed) return false;
      compressed = true;
      ++at;
      if (at == text.size()) break;
    } else if (at == text.size()) {
      return false;
    }
  }
  // With "::" standing for at least one group, seven written groups is the most; "1:2:3:4:5:6:7::"
  // passes.
  return compressed ? groups <= 7 : groups == 8;
}

}  // namespace palomint::jsonschema
