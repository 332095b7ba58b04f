// One observed HTTP exchange as the coverage core records it, with its parsed URL and its
// case-insensitive header maps.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>

#include "http/methods.h"

namespace palomint::openapi {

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

// An absolute URL in its serialised form. Parsing follows the URL standard that browsers
// and HTTP clients implement, so whatever a test client sends parses: surrounding blanks are
// trimmed, tabs and newlines dropped, scheme and host lower-cased, a default port dropped,
// "." and ".." path segments resolved, and bytes a component may not hold percent-encoded.
// Existing escapes are kept as they are.
class Url {
 public:
  static std::expected<Url, UrlError> parse(std::string_view text);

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

// Header names compared without regard to case: ASCII names by ASCII lower case, others by
// Unicode full case folding (so "Straße" and "STRASSE" are one name).
std::string fold_header_name(std::string_view name);

// Header name to value, one value per name. A name keeps the spelling it was first inserted
// with; a later insert of an equal name replaces only the value. Iteration order is
// arbitrary.
class HeaderMap {
 public:
  struct Entry {
    std::string name;
    std::string value;
  };

  void insert(std::string_view name, std::string value);
  const std::string* get_ignore_case(std::string_view name) const;

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  // The (name, value) entries.
  auto entries() const { return std::views::values(entries_); }

 private:
  absl::flat_hash_map<std::string, Entry> entries_;  // keyed by the folded name
};

struct RecordedResponse {
  std::optional<std::string> body;  // absent when the caller had none
  HeaderMap headers;
  float elapsed = 0;  // seconds
  std::uint16_t status = 0;
};

struct Interaction {
  Url url;
  std::optional<std::string> body;
  HeaderMap headers;
  http::HttpMethod method = http::HttpMethod::GET;
  std::optional<RecordedResponse> response;
  double timestamp = 0;  // seconds since the Unix epoch

  // The request part of an exchange, without response and timestamp; an error when the URL
  // text is not an absolute URL.
  static std::expected<Interaction, UrlError> create(http::HttpMethod method, std::string_view url,
                                                     std::optional<std::string> body,
                                                     HeaderMap headers);
};

}  // namespace palomint::openapi
