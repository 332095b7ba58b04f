/*
 * Builds the request side of an exchange from URL text, returning the parser's error unchanged
 * when the text is not an absolute URL.
 */
#include "openapi/recording/interaction.h"

namespace palomint::openapi {

std::expected<Interaction, http::UrlError> Interaction::create(http::HttpMethod method,
                                                               std::string_view url,
                                                               std::optional<std::string> body,
                                                               http::HeaderMap headers) {
  auto parsed = http::Url::parse(url, http::PathBackslash::byte);
  if (!parsed) return std::unexpected(parsed.error());
  // The response stays empty and the timestamp is zero until the caller sets them.
  return Interaction{
      std::move(*parsed), std::move(body), std::move(headers), method, std::nullopt, 0};
}

}  // namespace palomint::openapi
