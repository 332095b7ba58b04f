#include "openapi/recording/response_matching.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "http/media_type.h"
#include "openapi/recording/bodies.h"
#include "openapi/recording/keyword_tracer.h"

namespace palomint::openapi {

namespace {

// Takes an observation back from a response: the time summed as it was, one hit less.
template <class Response>
void uncount_observation(const RecordJournal::Undo& undo) noexcept {
  auto& response = *static_cast<Response*>(undo.at);
  std::memcpy(&response.elapsed_sum, &undo.value, sizeof(response.elapsed_sum));
  --response.hits;
}

// Adds an observation's time and a hit to a response, logged in one record.
template <class Response>
void count_observation(Response& response, const ResponseObservation& observation,
                       RecordJournal& journal) {
  std::uint64_t sum = 0;
  std::memcpy(&sum, &response.elapsed_sum, sizeof(response.elapsed_sum));
  journal.add(&uncount_observation<Response>, &response, sum);
  response.elapsed_sum += observation.elapsed;
  ++response.hits;
}

// Counts one observation on a declared or the default response.
std::optional<std::string> count_on(DeclaredResponse& response,
                                    const ResponseObservation& observation,
                                    RecordJournal& journal) {
  if (response.hits == 0) {
    journal.save(response.first_seen);
    response.first_seen = observation.timestamp;
  }
  count_observation(response, observation, journal);
  return check_response_body(response.contents, observation, journal);
}

// An unexpected status first seen by a recording taken back is seen no more.
void drop_last_unexpected(const RecordJournal::Undo& undo) noexcept {
  static_cast<std::vector<UnexpectedStatus>*>(undo.at)->pop_back();
}

std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  std::size_t begin = text.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kBlanks) - begin + 1);
}

}  // namespace

std::optional<std::string> match_response(ResponseSet& responses,
                                          const ResponseObservation& observation,
                                          RecordJournal& journal) {
  StatusDigits digits = StatusDigits::of(observation.status);
  for (DeclaredResponse& response : responses.declared) {
    if (response.pattern.fits(digits)) return count_on(response, observation, journal);
  }
  if (responses.has_default) return count_on(responses.default_response, observation, journal);
  for (UnexpectedStatus& unexpected : responses.unexpected) {
    if (unexpected.status == observation.status) {
      count_observation(unexpected, observation, journal);
      return std::nullopt;
    }
  }
  // Room first, then the log: the push cannot fail once logged.
  make_room(responses.unexpected, 1);
  journal.add(&drop_last_unexpected, &responses.unexpected, 0);
  responses.unexpected.push_back(UnexpectedStatus{.status = observation.status,
                                                  .first_seen = observation.timestamp,
                                                  .hits = 1,
                                                  .elapsed_sum = observation.elapsed});
  return std::nullopt;
}

std::optional<std::string> check_response_body(std::span<BodyContent> contents,
                                               const ResponseObservation& observation,
                                               RecordJournal& journal) {
  if (contents.empty() || !observation.body || !observation.content_type) return std::nullopt;
  std::optional<http::MediaType> observed =
      http::MediaType::parse(trim_blanks(*observation.content_type));
  if (!observed) return std::nullopt;
  const std::size_t at = http::select_content_key(
      contents, *observed,
      [](const BodyContent& c) -> const http::MediaType& { return c.media_type; });
  if (at == std::string_view::npos) return std::nullopt;
  BodyContent* content = &contents[at];
  if (http::media_type_specificity(content->media_type) != 2) {
    ready_xml_hints(*observed, content->xml_source, content->xml_hints);
  }
  journal.count(content->hits);
  // The body is read as its own type says, whichever key it came under.
  if (content->left_out || !is_traceable_media_type(*observed)) return std::nullopt;
  const auto what = [&] { return fmt::format("Response body ({})", content->label()); };
  // A body that does not parse stays counted and untraced; one past our readers' depth is
  // named, as a cut walk is.
  std::expected<json::Value, BodyUnread> body =
      read_response_body(*observation.body, *observed, content->xml_hints);
  if (!body) {
    if (body.error() == BodyUnread::TooDeep) return untraced_text(what(), too_deep_text());
    return std::nullopt;
  }
  const std::expected<void, jsonschema::BoundCut> traced =
      trace_tracked_value(content->validator.get(), content->keywords, *body, observation.timestamp,
                          content->completed_at, journal);
  if (!traced) return untraced_text(what(), traced.error());
  return std::nullopt;
}

}  // namespace palomint::openapi
