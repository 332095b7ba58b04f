// One observed HTTP exchange as the coverage core records it, with its parsed URL and its
// case-insensitive header maps.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "http/headers.h"
#include "http/methods.h"
#include "http/url.h"

namespace palomint::openapi {

struct RecordedResponse {
  std::optional<std::string> body;  // absent when the caller had none
  http::HeaderMap headers;
  float elapsed = 0;  // seconds
  std::uint16_t status = 0;
};

struct Interaction {
  http::Url url;
  std::optional<std::string> body;
  http::HeaderMap headers;
  http::HttpMethod method = http::HttpMethod::GET;
  std::optional<RecordedResponse> response;
  double timestamp = 0;  // seconds since the Unix epoch

  // The request part of an exchange, without response and timestamp; an error when the URL
  // text is not an absolute URL. A backslash in its path is a byte of the path, as clients
  // send it.
  static std::expected<Interaction, http::UrlError> create(http::HttpMethod method,
                                                           std::string_view url,
                                                           std::optional<std::string> body,
                                                           http::HeaderMap headers);
};

}  // namespace palomint::openapi
