// Absolute URLs as HTTP clients send them: one parser for recorded requests, server URLs
// and fetched documents, and the reading of an authority's user information.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace palomint::http {

enum class UrlError : std::uint8_t {
  RelativeUrlWithoutBase,
  EmptyHost,
  InvalidPort,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  InvalidInternationalDomainName,
};

// The parser's description of an error, as it follows "Invalid URL: ".
std::string_view url_error_text(UrlError error) noexcept;

// How a special URL's path reads a backslash: as "/", the way browsers read it, or as a byte of
// its segment, the way HTTP clients send it (requests escapes it, httpx sends it raw); the
// byte is kept escaped as "%5C".
enum class PathBackslash : std::uint8_t { separator, byte };

// An absolute URL in its serialised form. Parsing follows the URL standard that browsers
// and HTTP clients implement, so whatever a test client sends parses: surrounding blanks are
// trimmed, tabs and newlines dropped, scheme and host lower-cased, a default port dropped,
// "." and ".." path segments resolved, and bytes a component may not hold percent-encoded.
// Existing escapes are kept as they are.
class Url {
 public:
  static std::expected<Url, UrlError> parse(std::string_view text,
                                            PathBackslash backslash = PathBackslash::separator);

  std::string_view text() const noexcept { return text_; }
  std::string_view scheme() const noexcept { return part(0, scheme_end_); }
  std::string_view host() const noexcept { return part(host_begin_, host_end_); }
  std::optional<std::uint16_t> port() const noexcept { return port_; }
  // Percent-encoded ASCII; "/" at least for http and https.
  std::string_view path() const noexcept { return part(path_begin_, path_end_); }
  std::optional<std::string_view> query() const noexcept;     // without "?"
  std::optional<std::string_view> fragment() const noexcept;  // without "#"

 private:
  std::string_view part(std::size_t begin, std::size_t end) const noexcept {
    return std::string_view(text_).substr(begin, end - begin);
  }

  std::string text_;
  std::size_t scheme_end_ = 0;
  std::size_t host_begin_ = 0;
  std::size_t host_end_ = 0;
  std::size_t path_begin_ = 0;
  std::size_t path_end_ = 0;
  std::size_t query_end_ = 0;  // equals path_end_ without a query
  bool has_query_ = false;
  bool has_fragment_ = false;
  std::optional<std::uint16_t> port_;
};

// Whether Url::parse surely accepts the text, told by a quick look: an "http://" or
// "https://" URL whose authority is a host of ASCII letters, digits, dots and hyphens with
// at most a port of up to 65535. False says nothing.
bool parses_surely(std::string_view text) noexcept;

// Appends a path's text in one normal form (RFC 3986 section 6.2.2), the same for every
// spelling clients give one path: escapes of unreserved characters decoded, the other escapes
// with upper-case hexadecimal digits, and every byte a path segment may not hold raw
// percent-encoded, a "%" that starts no escape among them. "/" and "#" stay, so an escaped
// "/" stays apart from a separator; decoding gives the bytes decoding the text gave.
void append_path_normal(std::string_view text, std::string& out);
// Whether append_path_normal gives the text unchanged.
bool is_path_normal(std::string_view text) noexcept;

// The text a URL parser reads: leading and trailing control bytes and spaces removed, and
// every tab and newline dropped.
std::string clean_url_text(std::string_view text);

// An authority split at its last "@", as browsers read it: "a@b@host" has the user
// information "a@b". Views of the authority.
struct AuthorityParts {
  std::optional<std::string_view> user_info;  // without the "@"; none without an "@"
  std::string_view host_port;
};
AuthorityParts split_user_info(std::string_view authority) noexcept;

}  // namespace palomint::http
