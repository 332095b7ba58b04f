// Recording observed exchanges against a coverage model, at once or through a buffer that
// lets parallel test workers hand their observations to a controller process.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/methods.h"
#include "json/value.h"
#include "openapi/model/model.h"
#include "openapi/model/parameter.h"
#include "openapi/recording/interaction.h"
#include "openapi/recording/query.h"
#include "openapi/routing/router.h"

namespace palomint::openapi {

struct BufferedItem {
  Interaction interaction;
  // Absent for a plain exchange; for one of the API-testing tool, the template it named.
  std::optional<std::string> path_template;
};

// One record_error call, kept for the worker transport.
struct BufferedError {
  std::string path;  // the template as passed, without base path
  std::string message;
  http::HttpMethod method = http::HttpMethod::GET;
};

// What one CoverageMap owns: the model and, with buffering on, the buffered observations and
// the construction arguments a controller needs to rebuild the same map.
struct CoverageState {
  CoverageModel model;
  std::vector<BufferedError> error_buffer;          // empty while buffering is off
  std::optional<std::vector<BufferedItem>> buffer;  // present exactly when buffering is on
  std::optional<std::string> options_base_path;     // the constructor's own argument
  std::optional<std::string> options_location;
  std::optional<json::Value> document;
  std::size_t processed = 0;  // leading buffer entries already applied to the model

  // The construction values are kept only with buffering on.
  static CoverageState create(CoverageModel model, bool buffering,
                              std::optional<std::string_view> base_path,
                              std::optional<std::string_view> location,
                              std::optional<json::Value> document);

  bool buffering() const noexcept { return buffer.has_value(); }
};

// Applies the exchange at once, or with buffering on appends it for the next flush.
void record_interaction(CoverageState& state, Interaction interaction);

// Applies the buffered entries not applied yet, in order; they stay in the buffer for the
// worker transport.
void flush_buffer(CoverageState& state);

// Routes the exchange to its operation and counts the hit, its parameters and its response.
// An exchange whose path or method matches no declared operation changes nothing.
void record_plain_interaction(CoverageModel& model, const Interaction& interaction);

// The worker transport. Neither replays the buffer.
std::vector<BufferedItem> drain_interactions(CoverageState& state);
std::vector<BufferedError> drain_errors(CoverageState& state);

// Whether reading the operation's query must collect bracketed members: some OpenAPI 3 query
// parameter has the style deepObject.
bool needs_bracket_collection(const Operation& operation) noexcept;

// A path parameter's value by name: the first capture with that name, looked up under the
// name the router captured it with where a renaming applies.
struct PathCaptures {
  const Captures* captures = nullptr;
  const TextMap<std::string>* renames = nullptr;

  std::optional<std::string_view> get(std::string_view name) const noexcept;
};

// Reads one declared parameter from the exchange and counts it when a value is present.
void parse_parameter(const PathCaptures& captures, const Interaction& interaction,
                     const QueryValues& query, Parameter& parameter, double timestamp);
void parse_swagger2_parameter(const PathCaptures& captures, const Interaction& interaction,
                              const QueryValues& query, Parameter& parameter, double timestamp);

// Both dialects, by the parameter's own.
void read_parameter(const PathCaptures& captures, const Interaction& interaction,
                    const QueryValues& query, Parameter& parameter, double timestamp);

// Counts the exchange's response on the operation's declared responses.
void record_response(ResponseSet& responses, const Interaction& interaction);

}  // namespace palomint::openapi
