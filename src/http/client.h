// A blocking HTTP(S) GET over libcurl: one request, one handle, nothing kept between calls.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "json/file.h"

namespace palomint::http {

struct GetOptions {
  // From sending until the final response head (after redirects) has arrived.
  std::chrono::milliseconds head_timeout{10000};
  // Again from the start of the body until it is complete.
  std::chrono::milliseconds body_timeout{10000};
  // From sending until the body is complete; zero for no bound beyond the two above.
  std::chrono::milliseconds total_timeout{0};
  long max_redirects = 10;
  // Statuses 400 to 599 always fail; with this set, every status from 400 up does.
  bool fail_on_statuses_from_600 = false;
  // A body announced or grown beyond this fails rather than exhausting memory.
  std::size_t max_body_bytes = json::kMaxReadBytes;
};

struct GetError {
  // Shown to users as it stands, e.g. "HTTP status client error (404 Not Found) for url (...)".
  std::string message;
  // No whole answer came within the time-outs: the server or the way to it stalls.
  bool timed_out = false;
};

// One GET of `url` (http or https only, redirects followed, proxies from the environment,
// credentials in the URL sent as basic authentication). Returns the raw body bytes of a
// final status outside 400..599; error texts never contain the URL's credentials. Work
// called off (http::cancelled()) ends the GET within a few tens of milliseconds.
[[nodiscard]] std::expected<std::string, GetError> http_get(std::string_view url,
                                                            const GetOptions& options = {});

}  // namespace palomint::http
