#include "http/url.h"

#include <arpa/inet.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <span>

#include "http/idna.h"
#include "json/percent.h"

namespace palomint::http {
namespace {

constexpr std::size_t kNoPosition = std::string_view::npos;

enum class EncodeSet : std::uint8_t {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
  PathWithBackslash,
};

// A set of bytes: the controls below 0x20, the bytes above 0x7E when `and_non_ascii`, and
// `chars`.
using ByteTable = std::array<bool, 256>;
constexpr ByteTable byte_table(std::string_view chars, bool and_non_ascii) {
  ByteTable table{};
  for (std::size_t c = 0; c < table.size(); ++c) table[c] = c < 0x20 || (and_non_ascii && c > 0x7E);
  for (char c : chars) table[static_cast<unsigned char>(c)] = true;
  return table;
}
// The bytes each component escapes, indexed by EncodeSet.
constexpr std::array<ByteTable, 7> kEncodeSets = {
    byte_table("", true),
    byte_table(" \"<>`", true),
    byte_table(" \"#<>", true),
    byte_table(" \"#<>'", true),
    byte_table(" \"#<>?`{}", true),
    byte_table(" \"#<>?`{}/:;=@[\\]^|", true),
    byte_table(" \"#<>?`{}\\", true),
};
// Bytes a path may not hold raw in its normal form: beyond the URL's own path set, the
// characters RFC 3986 keeps out of a path segment and "%" (which then starts no escape).
// "/" and "#" are no such bytes: the one separates segments, the other a fragment that
// routing may join to the path.
constexpr ByteTable kPathNormalEscaped = byte_table(" \"%<>?[\\]^`{|}", true);
// Bytes a special URL's domain may not hold once decoded (it is ASCII by then).
constexpr ByteTable kForbiddenDomainBytes = byte_table(" #%/:<>?@[\\]^|\x7F", false);

void append_escape(unsigned char c, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char escape[3] = {'%', kHex[c >> 4], kHex[c & 15]};
  out.append(escape, 3);
}

// Runs of bytes that stay as they are go to `out` in one append.
void append_encoded(std::string_view text, EncodeSet set, std::string& out) {
  const ByteTable& escaped = kEncodeSets[static_cast<std::size_t>(set)];
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (!escaped[c]) continue;
    out.append(text.data() + run, i - run);
    append_escape(c, out);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// The byte an escape at `at` stands for, or -1 when no "%" and two hexadecimal digits are
// there.
int escaped_byte(std::string_view text, std::size_t at) {
  if (text[at] != '%' || text.size() - at < 3) return -1;
  const int high = json::hex_digit_value(text[at + 1]);
  const int low = json::hex_digit_value(text[at + 2]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

bool is_lower_hex(char c) {
  return c >= 'a' && c <= 'f';
}

// What the path normal form makes of the byte or escape at `at`: kept, the escaped byte
// decoded, or `byte` written as an escape (a raw byte, or an escape with lower-case digits).
struct PathNormal {
  enum Change : std::uint8_t { none, decode, escape } change;
  unsigned char byte;
  std::size_t length;  // of what is read at `at`: 1, or 3 for an escape
};

PathNormal path_normal_at(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (const int byte = escaped_byte(text, at); byte >= 0) {
    const auto decoded = static_cast<unsigned char>(byte);
    if (is_unreserved(decoded)) return {PathNormal::decode, decoded, 3};
    if (is_lower_hex(text[at + 1]) || is_lower_hex(text[at + 2])) {
      return {PathNormal::escape, decoded, 3};
    }
    return {PathNormal::none, decoded, 3};
  }
  return {kPathNormalEscaped[c] ? PathNormal::escape : PathNormal::none, c, 1};
}

// Tabs and newlines vanish from anywhere in a URL's text.
constexpr bool is_dropped(char c) {
  return c == '\t' || c == '\n' || c == '\r';
}
// Whether `text` holds a byte to drop, by one memchr per such byte.
bool holds_dropped(std::string_view text) {
  return text.find('\t') != kNoPosition || text.find('\n') != kNoPosition ||
         text.find('\r') != kNoPosition;
}

std::string_view trim_url_text(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  return text;
}

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

struct SchemeInfo {
  bool special = false;
  bool file = false;
  std::optional<std::uint16_t> default_port;
};

SchemeInfo scheme_info(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return {true, false, 80};
  if (scheme == "https" || scheme == "wss") return {true, false, 443};
  if (scheme == "ftp") return {true, false, 21};
  if (scheme == "file") return {true, true, std::nullopt};
  return {};
}

// Cuts `rest` at its first `mark`: the text from the mark on, or none without one.
std::optional<std::string_view> cut_at(std::string_view& rest, char mark) {
  std::size_t at = rest.find(mark);
  if (at == kNoPosition) return std::nullopt;
  std::string_view marked = rest.substr(at);
  rest = rest.substr(0, at);
  return marked;
}

bool is_single_dot(std::string_view s) {
  return s == "." || s == "%2e" || s == "%2E";
}
bool is_double_dot(std::string_view s) {
  for (std::size_t split : {std::size_t{1}, std::size_t{3}}) {
    if (split < s.size() && is_single_dot(s.substr(0, split)) && is_single_dot(s.substr(split))) {
      return true;
    }
  }
  return false;
}

// "/"-path of a hierarchical URL with dot segments resolved; `path` starts after its first
// separator, and `backslash_separates` says whether a backslash is one too. Each segment goes to
// `out` as "/" and its escaped text, which holds no "/", so ".." drops back to the last "/"
// written.
void append_path(std::string_view path, bool backslash_separates, EncodeSet set, std::string& out) {
  const std::size_t path_begin = out.size();
  const char backslash = backslash_separates ? '\\' : '/';
  std::size_t start = 0;
  while (true) {
    std::size_t end = start;
    while (end < path.size() && path[end] != '/' && path[end] != backslash) ++end;
    std::string_view segment = path.substr(start, end - start);
    bool last = end >= path.size();
    bool dots = segment.size() <= 6 && (segment.starts_with('.') || segment.starts_with('%'));
    if (dots && is_double_dot(segment)) {
      if (out.size() > path_begin) out.resize(out.rfind('/'));
      if (last) out += '/';
    } else if (dots && is_single_dot(segment)) {
      if (last) out += '/';
    } else {
      out += '/';
      append_encoded(segment, set, out);
    }
    if (last) break;
    start = end + 1;
  }
}

constinit Uts46 uts46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ);

std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46.get();
  if (idna == nullptr) return std::unexpected(UrlError::InvalidInternationalDomainName);
  std::string out(domain.size() * 4 + 64, '\0');
  UErrorCode status = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t length =
      uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                             static_cast<int32_t>(out.size()), &info, &status);
  throw_if_out_of_memory(status);
  // Hyphen placement and DNS lengths are not checked by browsers either.
  constexpr uint32_t kIgnored = UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_EMPTY_LABEL |
                                UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) {
    return std::unexpected(UrlError::InvalidInternationalDomainName);
  }
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// Appends the serialised host.
[[nodiscard]] std::expected<void, UrlError> append_host(std::string_view input, bool special,
                                                        std::string& out) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::unexpected(UrlError::InvalidIpv6Address);
    std::string address(input.substr(1, input.size() - 2));
    in6_addr parsed{};
    if (inet_pton(AF_INET6, address.c_str(), &parsed) != 1) {
      return std::unexpected(UrlError::InvalidIpv6Address);
    }
    std::array<char, INET6_ADDRSTRLEN> text{};
    inet_ntop(AF_INET6, &parsed, text.data(), text.size());
    out += '[';
    out += text.data();
    out += ']';
    return {};
  }
  if (!special) {
    // An opaque host is kept as written, only control bytes escaped.
    if (input.find_first_of(" #/:<>?@[\\]^|") != kNoPosition) {
      return std::unexpected(UrlError::InvalidDomainCharacter);
    }
    append_encoded(input, EncodeSet::C0Control, out);
    return {};
  }
  std::string decoded;
  std::string_view domain = input;
  if (domain.find('%') != kNoPosition) {
    decoded = json::percent_decode(domain);
    domain = decoded;
  }
  unsigned char bytes = 0;
  for (char c : domain) bytes |= static_cast<unsigned char>(c);
  if (bytes >= 0x80) {
    auto converted = domain_to_ascii(domain);
    if (!converted) return std::unexpected(converted.error());
    decoded = std::move(*converted);
    domain = decoded;
  }
  if (domain.empty()) return std::unexpected(UrlError::EmptyHost);
  const std::size_t begin = out.size();
  out += domain;
  for (char& c : std::span(out).subspan(begin)) {
    if (kForbiddenDomainBytes[static_cast<unsigned char>(c)]) {
      return std::unexpected(UrlError::InvalidDomainCharacter);
    }
    c = ascii_lower(c);
  }
  return {};
}

}  // namespace

void append_path_normal(std::string_view text, std::string& out) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const PathNormal step = path_normal_at(text, i);
    if (step.change == PathNormal::none) {
      i += step.length - 1;
      continue;
    }
    out.append(text.data() + run, i - run);
    if (step.change == PathNormal::decode) {
      out.push_back(static_cast<char>(step.byte));
    } else {
      append_escape(step.byte, out);
    }
    i += step.length - 1;
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

bool is_path_normal(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const PathNormal step = path_normal_at(text, i);
    if (step.change != PathNormal::none) return false;
    i += step.length - 1;
  }
  return true;
}

std::string_view url_error_text(UrlError error) noexcept {
  switch (error) {
    case UrlError::RelativeUrlWithoutBase:
      return "relative URL without a base";
    case UrlError::EmptyHost:
      return "empty host";
    case UrlError::InvalidPort:
      return "invalid port number";
    case UrlError::InvalidIpv6Address:
      return "invalid IPv6 address";
    case UrlError::InvalidDomainCharacter:
      return "invalid domain character";
    case UrlError::InvalidInternationalDomainName:
      return "invalid international domain name";
  }
  return "";
}

std::optional<std::string_view> Url::query() const noexcept {
  if (!has_query_) return std::nullopt;
  return part(path_end_ + 1, query_end_);
}

std::optional<std::string_view> Url::fragment() const noexcept {
  if (!has_fragment_) return std::nullopt;
  return std::string_view(text_).substr(query_end_ + 1);
}

std::expected<Url, UrlError> Url::parse(std::string_view input, PathBackslash path_backslash) {
  // Most URLs hold no tab or newline to drop: those are read where they lie.
  std::string_view rest = trim_url_text(input);
  std::string cleaned;
  if (holds_dropped(rest)) {
    cleaned = clean_url_text(rest);
    rest = cleaned;
  }

  std::size_t colon = 0;
  if (rest.empty() || !is_ascii_alpha(rest[0])) {
    return std::unexpected(UrlError::RelativeUrlWithoutBase);
  }
  while (colon < rest.size() && rest[colon] != ':') {
    char c = rest[colon];
    if (!is_ascii_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
      return std::unexpected(UrlError::RelativeUrlWithoutBase);
    }
    ++colon;
  }
  if (colon == rest.size()) return std::unexpected(UrlError::RelativeUrlWithoutBase);

  Url url;
  std::string& out = url.text_;
  out.reserve(rest.size() + 8);
  out.append(rest.substr(0, colon + 1));
  url.scheme_end_ = colon;
  for (char& c : std::span(out).first(colon)) c = ascii_lower(c);
  const SchemeInfo info = scheme_info(url.scheme());
  rest.remove_prefix(colon + 1);

  // Special URLs take a backslash for "/"; other URLs compare "/" twice, which costs no branch.
  const char backslash = info.special ? '\\' : '/';
  auto is_separator = [backslash](char c) { return c == '/' || c == backslash; };
  const std::optional<std::string_view> fragment_part = cut_at(rest, '#');
  const std::optional<std::string_view> query_part = cut_at(rest, '?');

  bool has_authority = false;
  if (info.special && !info.file) {
    // Browsers accept any number of slashes (or none) before a special URL's authority.
    while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.size() >= 2 && is_separator(rest[0]) && is_separator(rest[1])) {
    rest.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    const std::size_t end = std::min({rest.find('/'), rest.find(backslash), rest.size()});
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    out += "//";
    const AuthorityParts parts = split_user_info(authority);
    authority = parts.host_port;
    if (parts.user_info) {
      if (authority.empty() && info.special) return std::unexpected(UrlError::EmptyHost);
      std::string_view userinfo = *parts.user_info;
      std::size_t split = userinfo.find(':');
      const std::size_t userinfo_begin = out.size();
      append_encoded(userinfo.substr(0, split), EncodeSet::Userinfo, out);
      if (split != kNoPosition && split + 1 < userinfo.size()) {
        out += ':';
        append_encoded(userinfo.substr(split + 1), EncodeSet::Userinfo, out);
      }
      if (out.size() != userinfo_begin) out += '@';
    }
    std::string_view host_text = authority;
    std::string_view port_text;
    bool has_port = false;
    std::size_t port_colon = authority.rfind(':');
    if (port_colon != kNoPosition && authority.find(']', port_colon) == kNoPosition) {
      host_text = authority.substr(0, port_colon);
      port_text = authority.substr(port_colon + 1);
      has_port = true;
    }
    if (host_text.empty()) {
      if (info.special && !info.file) return std::unexpected(UrlError::EmptyHost);
      if (has_port && !info.special) return std::unexpected(UrlError::EmptyHost);
    }
    url.host_begin_ = out.size();
    if (!host_text.empty()) {
      if (auto host = append_host(host_text, info.special, out); !host) {
        return std::unexpected(host.error());
      }
      if (info.file && url.host() == "localhost") out.resize(url.host_begin_);
    }
    url.host_end_ = out.size();
    if (has_port && !port_text.empty()) {
      unsigned value = 0;
      auto [ptr, ec] =
          std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
      if (ec != std::errc() || ptr != port_text.data() + port_text.size() || value > 65535 ||
          info.file) {
        return std::unexpected(UrlError::InvalidPort);
      }
      if (value != info.default_port) {
        url.port_ = static_cast<std::uint16_t>(value);
        std::array<char, 8> digits{};
        auto [end, unused] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
        out += ':';
        out.append(digits.data(), end);
      }
    }
  } else {
    url.host_begin_ = url.host_end_ = out.size();
  }

  url.path_begin_ = out.size();
  if (info.special || (!rest.empty() && rest.front() == '/')) {
    if (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
    if (info.special && path_backslash == PathBackslash::byte) {
      append_path(rest, false, EncodeSet::PathWithBackslash, out);
    } else {
      append_path(rest, info.special, EncodeSet::Path, out);
    }
  } else {
    append_encoded(rest, EncodeSet::C0Control, out);
  }
  url.path_end_ = out.size();
  // Neither mark is escaped in its own component, so each goes out with its text.
  if (query_part) {
    append_encoded(*query_part, info.special ? EncodeSet::SpecialQuery : EncodeSet::Query, out);
  }
  url.has_query_ = query_part.has_value();
  url.query_end_ = out.size();
  if (fragment_part) {
    append_encoded(*fragment_part, EncodeSet::Fragment, out);
  }
  url.has_fragment_ = fragment_part.has_value();
  return url;
}

bool parses_surely(std::string_view text) noexcept {
  std::string_view rest = text;
  if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else {
    return false;
  }
  std::size_t host_end = 0;
  while (host_end < rest.size()) {
    const char c = rest[host_end];
    if (!is_ascii_alpha(c) && !(c >= '0' && c <= '9') && c != '.' && c != '-') break;
    ++host_end;
  }
  if (host_end == 0) return false;
  std::size_t end = host_end;
  if (end < rest.size() && rest[end] == ':') {
    unsigned port = 0;
    std::size_t digits = 0;
    for (++end; end < rest.size() && rest[end] >= '0' && rest[end] <= '9'; ++end, ++digits) {
      port = port * 10 + static_cast<unsigned>(rest[end] - '0');
      if (digits == 5) return false;
    }
    if (port > 65535) return false;
  }
  // Past the authority nothing fails: path, query and fragment bytes are escaped as needed.
  return end == rest.size() || std::string_view("/?#").find(rest[end]) != kNoPosition;
}

std::string clean_url_text(std::string_view text) {
  text = trim_url_text(text);
  std::string cleaned;
  cleaned.reserve(text.size());
  for (auto from = text.begin(); from != text.end();) {
    auto drop = std::find_if(from, text.end(), is_dropped);
    cleaned.append(from, drop);
    from = drop == text.end() ? drop : drop + 1;
  }
  return cleaned;
}

AuthorityParts split_user_info(std::string_view authority) noexcept {
  std::size_t at = authority.rfind('@');
  if (at == kNoPosition) return AuthorityParts{std::nullopt, authority};
  return AuthorityParts{authority.substr(0, at), authority.substr(at + 1)};
}

}  // namespace palomint::http
