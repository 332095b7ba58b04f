/*
 * Checks e-mail addresses in two stages: parse_email_address applies the address syntax (an
 * optional display name in front of angle brackets, a local part that is a dot-atom or a quoted
 * string, and a dot-atom domain or bracketed literal) and returns the domain as a view into the
 * input. domain_is_valid then checks that domain with a host-name rule that the caller chooses.
 * is_valid_email uses the ASCII label rule. is_valid_idn_email uses the IDN rule and, when the raw
 * text fails the ASCII syntax, reruns the syntax on a copy in which each non-ASCII character
 * becomes one 'a'.
 */
#include "jsonschema/format/email.h"

#include <cstddef>
#include <string>

#include "jsonschema/format/hostname.h"
#include "jsonschema/format/ip.h"

namespace palomint::jsonschema {

namespace {

constexpr std::size_t kMaxLocalPartLength = 64;
constexpr std::size_t kMaxDomainLength = 255;

constexpr bool is_atext(char c) noexcept {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// Atoms of atext joined by single dots: no dot first, last or twice in a row.
bool is_dot_atom(std::string_view text) noexcept {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.') {
      // Reading i + 1 stays in range because the last byte is known not to be a dot, so a dot here
      // always has a byte after it; "a..b" is refused at its first dot.
      if (text[i + 1] == '.') return false;
    } else if (!is_atext(text[i])) {
      return false;
    }
  }
  return true;
}

// A whole quoted string: printable ASCII, spaces and tabs, with backslash pairs.
bool is_quoted_string(std::string_view text) noexcept {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  auto is_quotable = [](char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t'; };
  const std::size_t close = text.size() - 1;
  for (std::size_t i = 1; i < close; ++i) {
    const char c = text[i];
    if (c == '\\') {
      // A backslash must escape a quotable byte that comes before the closing quote, so the text
      // "a\" in quotes fails: its escape would consume the closing quote.
      if (++i == close || !is_quotable(text[i])) return false;
    } else if (c == '"' || !is_quotable(c)) {
      return false;
    }
  }
  return true;
}

// The end of the quoted string that opens at `at`, just past its closing quote.
std::size_t quoted_end(std::string_view text, std::size_t at) noexcept {
  // Skips the byte after each backslash so that an escaped quote does not end the string; returns
  // npos when no closing quote follows.
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// A display name: words of atext, dots and quoted strings separated by spaces.
bool is_display_text(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t end = quoted_end(text, i);
      if (end == std::string_view::npos || !is_quoted_string(text.substr(i, end - i))) {
        return false;
      }
      i = end;
    } else if (c == ' ' || c == '.' || is_atext(c)) {
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

bool is_domain_literal(std::string_view text) noexcept {
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
  for (char c : text.substr(1, text.size() - 2)) {
    if (c < 33 || c > 126 || c == '[' || c == ']' || c == '\\') return false;
  }
  return true;
}

std::size_t count_sub_domains(std::string_view domain) noexcept {
  std::size_t count = 1;
  // One more than the number of dots: "mail.example.com" gives 3.
  for (char c : domain) count += c == '.' ? 1 : 0;
  return count;
}

template <typename HostCheck>
bool domain_is_valid(std::string_view domain, HostCheck&& host_check) {
  // A bracketed domain is read as an address: "[IPv6:::1]" goes to the IPv6 check with its
  // five-byte prefix dropped, and any other bracketed text goes to the IPv4 check.
  if (domain.size() >= 2 && domain.front() == '[' && domain.back() == ']') {
    const std::string_view inside = domain.substr(1, domain.size() - 2);
    if (inside.starts_with("IPv6:")) return is_valid_ipv6(inside.substr(5));
    return is_valid_ipv4(inside);
  }
  return host_check(domain);
}

}  // namespace

std::optional<std::string_view> parse_email_address(std::string_view text,
                                                    const EmailOptions& options) noexcept {
  std::string_view address = text;
  if (options.display_text_allowed && text.ends_with('>')) {
    // The last '<' opens the address, so in "a <b> <c@d>" the address is "c@d" and "a <b>" goes to
    // the display-name check, which refuses the '<'.
    const std::size_t open = text.rfind('<');
    if (open == std::string_view::npos) return std::nullopt;
    std::string_view display = text.substr(0, open);
    while (display.ends_with(' ')) display.remove_suffix(1);
    if (!is_display_text(display)) return std::nullopt;
    address = text.substr(open + 1, text.size() - open - 2);
  }
  // The last '@' splits the parts, so an '@' inside a quoted local part, as in "\"a@b\"@c", stays
  // in the local part.
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view local = address.substr(0, at);
  const std::string_view domain = address.substr(at + 1);
  if (local.empty() || local.size() > kMaxLocalPartLength) return std::nullopt;
  if (!is_dot_atom(local) && !is_quoted_string(local)) return std::nullopt;
  if (domain.empty() || domain.size() > kMaxDomainLength) return std::nullopt;
  if (domain.front() == '[') {
    if (!options.domain_literals_allowed || !is_domain_literal(domain)) return std::nullopt;
  } else if (!is_dot_atom(domain) || count_sub_domains(domain) < options.minimum_subdomains) {
    return std::nullopt;
  }
  return domain;
}

bool is_valid_email(std::string_view text, const std::optional<EmailOptions>& options) noexcept {
  const auto domain = parse_email_address(text, options.value_or(EmailOptions{}));
  return domain && domain_is_valid(*domain, is_valid_hostname_labels);
}

bool is_valid_idn_email(std::string_view text, const std::optional<EmailOptions>& options) {
  const EmailOptions settings = options.value_or(EmailOptions{});
  if (const auto domain = parse_email_address(text, settings)) {
    return domain_is_valid(*domain, is_valid_idn_hostname);
  }
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return false;
  // Non-ASCII characters stand in as "a" for the syntax; the domain is the given text's.
  std::string stand_in;
  stand_in.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      stand_in.push_back(static_cast<char>(c));
    } else if ((c & 0xC0) != 0x80) {
      stand_in.push_back('a');
    }
  }
  if (!parse_email_address(stand_in, settings)) return false;
  const std::size_t at = text.rfind('@');
  return domain_is_valid(text.substr(at + 1), is_valid_idn_hostname);
}

}  // namespace palomint::jsonschema
