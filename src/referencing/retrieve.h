// Retrievers: how a registry under construction fetches a document it does not hold.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "json/value.h"
#include "referencing/uri.h"

namespace palomint::referencing {

enum class RetrieveErrorKind : std::uint8_t {
  NotFetching,    // the retriever fetches nothing
  UnknownScheme,  // neither "file", "http" nor "https"
  Io,             // the file could not be opened
  Json,           // the file or body is not one JSON document, or could not be read
  Http,           // the request failed, or the final status was 400 or more
  TimedOut,       // no whole answer came in time
  Refused,        // a "file" URI where local files are not to be read
};

// Why a document could not be retrieved. The registry embeds `message()` in its
// Unretrievable error.
class RetrieveError {
 public:
  RetrieveError(RetrieveErrorKind kind, std::string message)
      : kind_(kind), message_(std::move(message)) {}

  RetrieveErrorKind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  // For logs: "DefaultRetrieverError" for a refusal, else the kind and the quoted message.
  std::string debug_string() const;

 private:
  RetrieveErrorKind kind_;
  std::string message_;
};

// Fetches the document at an absolute URI without fragment. Implementations are stateless
// and shared (std::shared_ptr<const Retrieve>) between options and registry builders, so
// concurrent calls must be independent.
class Retrieve {
 public:
  virtual ~Retrieve() = default;
  [[nodiscard]] virtual std::expected<json::Value, RetrieveError> retrieve(
      const Uri& uri) const = 0;
};

// "file" URIs read from their path as written (no percent-decoding, authority and query
// ignored), unless local files are not to be read; "http" and "https" through one blocking
// GET that follows redirects to http and https only and gives up after `timeout` (30
// seconds) in all. Both are parsed as one JSON document. Schemes compare case-sensitively.
class DefaultRetriever final : public Retrieve {
 public:
  explicit DefaultRetriever(bool reads_local_files = true,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30))
      : reads_local_files_(reads_local_files), timeout_(timeout) {}
  [[nodiscard]] std::expected<json::Value, RetrieveError> retrieve(const Uri& uri) const override;

 private:
  bool reads_local_files_;
  std::chrono::milliseconds timeout_;
};

// Refuses every URI: "Default retriever does not fetch resources".
class NonFetchingRetriever final : public Retrieve {
 public:
  [[nodiscard]] std::expected<json::Value, RetrieveError> retrieve(const Uri& uri) const override;
};

}  // namespace palomint::referencing
