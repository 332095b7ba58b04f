// The counting of observed responses against the responses an operation declares.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "openapi/model/record_journal.h"
#include "openapi/model/response_contents.h"
#include "openapi/model/responses.h"

namespace palomint::openapi {

// One recorded response as the matcher sees it; the views borrow from the interaction.
struct ResponseObservation {
  std::optional<std::string_view> body{};
  std::optional<std::string_view> content_type{};
  double timestamp = 0.0;
  float elapsed = 0.0f;  // seconds
  std::uint16_t status = 0;
};

// Counts the observation on the first declared response that fits its status, else on the
// default response, else as an unexpected status, logging each change in `journal`.
// Gives what names the body as not traced where a bound cut its walk.
std::optional<std::string> match_response(ResponseSet& responses,
                                          const ResponseObservation& observation,
                                          RecordJournal& journal);

// Counts the body on the content whose media type has the essence of the observed content
// type; wildcard contents never take a body.
// Gives what names the body as not traced where a bound cut its walk.
std::optional<std::string> check_response_body(std::span<BodyContent> contents,
                                               const ResponseObservation& observation,
                                               RecordJournal& journal);

}  // namespace palomint::openapi
