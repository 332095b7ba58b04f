// The responses an operation declares, by status pattern, with their counters.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "openapi/model/ref_resolver.h"
#include "openapi/model/response_contents.h"
#include "referencing/draft.h"

namespace palomint::openapi {

// The digits of an observed status. The hundreds are kept whole, so a status of 1000 or more
// fits only patterns that leave the hundreds free.
struct StatusDigits {
  std::uint16_t hundreds = 0;
  std::uint8_t tens = 0;
  std::uint8_t units = 0;

  static StatusDigits of(std::uint16_t status) {
    return StatusDigits{static_cast<std::uint16_t>(status / 100),
                        static_cast<std::uint8_t>(status / 10 % 10),
                        static_cast<std::uint8_t>(status % 10)};
  }
};

// Hundreds, tens and units; a free position matches any digit.
struct StatusPattern {
  struct Position {
    bool fixed = false;
    std::uint8_t digit = 0;  // 0 to 9, meaningless when not fixed
    bool operator==(const Position&) const = default;
  };
  std::array<Position, 3> positions{};

  // Number of fixed positions, 0 to 3: the more, the more specific.
  int fixed_count() const;
  bool fits(StatusDigits status) const;
  // "200", "2XX", "X0X": a static text for every pattern.
  std::string_view as_str() const;
  bool operator==(const StatusPattern&) const = default;
};

// A response key of exactly three bytes, each an ASCII digit or "X".
[[nodiscard]] std::expected<StatusPattern, SpecError> parse_status_key(std::string_view key);

struct DeclaredResponse {
  std::string description;
  std::vector<BodyContent> contents;  // most specific media type first
  StatusPattern pattern;
  std::uint32_t hits = 0;
  double first_seen = 0.0;   // seconds since the Unix epoch
  float elapsed_sum = 0.0f;  // seconds
  // Its own "$ref" failed: the status counts and is matched, what it holds is unknown.
  bool left_out = false;
  // Content keys that are no media type: each counts as a body never read.
  std::uint32_t unusable_contents = 0;
};

// The bodies of a response whose keywords are unknown: each content left out, and what a
// response left out holds. Each counts as one response-body location never reached, so that
// figure never reads complete while one is.
std::uint64_t unread_contents(const DeclaredResponse& response);

struct UnexpectedStatus {
  std::uint16_t status = 0;
  double first_seen = 0.0;
  std::uint32_t hits = 0;
  float elapsed_sum = 0.0f;
};

struct ResponseSet {
  std::vector<DeclaredResponse> declared;  // most fixed digits first
  DeclaredResponse default_response;       // counted only when has_default
  bool has_default = false;
  std::vector<UnexpectedStatus> unexpected;  // in order of first observation
  // Declared keys that are no status, range or "default": each counts as a response never seen.
  std::uint32_t unusable_keys = 0;
};

// The declared responses an operation counts: every status pattern, the default and each key
// that is none of them.
std::uint64_t declared_response_count(const ResponseSet& responses);

// Replaces `responses` with the set built from an operation's "responses" value, or appends one
// error when it is no object. A reference that does not resolve, or designates no response,
// leaves out what the response holds; a key that is no status pattern leaves out only itself;
// problems of single contents only skip that content. Each is appended with what it leaves out.
void build_operation_responses(const json::Value& responses_value, RefResolver& resolver,
                               referencing::Draft draft, std::vector<SpecError>& errors,
                               ResponseSet& responses);

}  // namespace palomint::openapi
