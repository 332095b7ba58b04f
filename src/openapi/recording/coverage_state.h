// What one CoverageMap owns, and the buffer that lets parallel test workers hand their
// observations to a controller process: exchanges are recorded at once, or buffered and
// applied at the next flush.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/methods.h"
#include "json/value.h"
#include "openapi/model/model.h"
#include "openapi/recording/fathomline.h"
#include "openapi/recording/interaction.h"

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

// Applies the exchange at once, or with buffering on appends it for the next flush. The
// exchange is taken only where the call returns: one that runs out of memory counts nothing
// and is left to the caller.
void record_interaction(CoverageState& state, Interaction&& interaction);

// Applies the buffered entries not applied yet, in order; they stay in the buffer for the
// worker transport. Each one applied is marked so at once: where one runs out of memory, it
// and those after it wait for the next flush.
void flush_buffer(CoverageState& state);

// The worker transport. Neither replays the buffer.
std::vector<BufferedItem> drain_interactions(CoverageState& state);
std::vector<BufferedError> drain_errors(CoverageState& state);

// Put back what a drain took out and could not hand over, ahead of whatever was buffered
// since, so that nothing is lost or handed out twice. `applied` is how many of the taken
// entries had been applied to the model when they were taken.
void restore_interactions(CoverageState& state, std::vector<BufferedItem> items,
                          std::size_t applied);
void restore_errors(CoverageState& state, std::vector<BufferedError> errors);

// Replays the buffer, records the batch, and with buffering on buffers copies of the
// exchanges, under the batch's method, as already applied (the worker transport hands them
// out; nothing counts twice).
std::vector<KeywordOutcome> record_fathomline_batch(CoverageState& state, http::HttpMethod method,
                                                    std::string_view path_template,
                                                    std::span<const Interaction> interactions);

}  // namespace palomint::openapi
