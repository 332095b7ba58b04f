/*
 * Fetches a JSON document for a URI. DefaultRetriever chooses by scheme: http and https go through
 * a time-limited GET, file URIs are read from disk only when local reading is allowed, and other
 * schemes fail. NonFetchingRetriever fails every call. Each failure is a RetrieveError holding a
 * kind and a message, which debug_string renders as text.
 */
#include "referencing/retrieve.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "http/client.h"
#include "json/file.h"
#include "json/reader.h"

namespace palomint::referencing {
namespace {

std::unexpected<RetrieveError> failure(RetrieveErrorKind kind, std::string message) {
  return std::unexpected(RetrieveError(kind, std::move(message)));
}

// Only a failure to open the file is Io. A read failure after opening is reported under the Json
// kind with a prefix, and so is a parse failure.
[[nodiscard]] std::expected<json::Value, RetrieveError> retrieve_file(std::string_view path) {
  auto text = json::read_whole_file(path);
  if (!text) {
    if (text.error().at_open) return failure(RetrieveErrorKind::Io, std::move(text.error().text));
    return failure(RetrieveErrorKind::Json, "failed to read the file: " + text.error().text);
  }
  std::expected<json::Value, std::string> document = json::read_json(*text);
  if (!document) return failure(RetrieveErrorKind::Json, std::move(document.error()));
  return std::move(*document);
}

[[nodiscard]] std::expected<json::Value, RetrieveError> retrieve_http(
    std::string_view url, std::chrono::milliseconds timeout) {
  // The whole response within `timeout` of the request. Every final status of 400 or more
  // fails, so an error page that happens to be JSON never stands in for the schema.
  const http::GetOptions options{.head_timeout = timeout,
                                 .body_timeout = timeout,
                                 .total_timeout = timeout,
                                 .fail_on_statuses_from_600 = true};
  // A timeout gets its own kind; every other transport or status failure is Http.
  std::expected<std::string, http::GetError> body = http::http_get(url, options);
  if (!body) {
    return failure(body.error().timed_out ? RetrieveErrorKind::TimedOut : RetrieveErrorKind::Http,
                   std::move(body.error().message));
  }
  // A body that does not parse fails under the Json kind, with the decoder's message prefixed.
  std::expected<json::Value, std::string> document = json::read_json(*body);
  if (!document) {
    return failure(RetrieveErrorKind::Json,
                   fmt::format("error decoding response body: {}", document.error()));
  }
  return std::move(*document);
}

}  // namespace

// NotFetching is rendered as a fixed name without its message. Other kinds render as
// Name("message"), where the {:?} spec quotes and escapes the text, for example Io("no such
// file").
std::string RetrieveError::debug_string() const {
  std::string_view name;
  switch (kind_) {
    case RetrieveErrorKind::NotFetching:
      return "DefaultRetrieverError";
    case RetrieveErrorKind::UnknownScheme:
      name = "UnknownScheme";
      break;
    case RetrieveErrorKind::Io:
      name = "Io";
      break;
    case RetrieveErrorKind::Json:
      name = "Json";
      break;
    case RetrieveErrorKind::Http:
      name = "Http";
      break;
    case RetrieveErrorKind::TimedOut:
      name = "TimedOut";
      break;
    case RetrieveErrorKind::Refused:
      name = "Refused";
      break;
  }
  return fmt::format("{}({:?})", name, message_);
}

std::expected<json::Value, RetrieveError> DefaultRetriever::retrieve(const Uri& uri) const {
  const std::string_view scheme = uri.scheme();
  if (scheme == "http" || scheme == "https") {
    // The fragment is left out of the requested URL.
    return retrieve_http(uri.text_without_fragment(), timeout_);
  }
  if (scheme == "file") {
    // Checked before any disk access, so a refused URI reads nothing.
    if (!reads_local_files_) {
      return failure(RetrieveErrorKind::Refused,
                     "a description loaded from a URL reads no local files");
    }
    // The URI's path is used as the file path.
    return retrieve_file(uri.path());
  }
  return failure(RetrieveErrorKind::UnknownScheme, fmt::format("Unknown scheme {}", scheme));
}

// Fails for every URI, whatever its scheme.
std::expected<json::Value, RetrieveError> NonFetchingRetriever::retrieve(const Uri&) const {
  return failure(RetrieveErrorKind::NotFetching, "Default retriever does not fetch resources");
}

}  // namespace palomint::referencing
