#include "python/map_state.h"

#include <utility>

#include "http/cancel.h"
#include "openapi/build/model_build.h"
#include "python/construction.h"

namespace palomint::python {

std::unique_ptr<openapi::CoverageState> build_map_state(json::Value document, bool buffering,
                                                        std::optional<std::string_view> base_path,
                                                        std::optional<std::string_view> location) {
  // Reports show the location, and no report may show a password or a token.
  std::optional<std::string> shown;
  if (location) shown = shown_location(*location);
  if (shown) location = *shown;
  openapi::CoverageModel model = openapi::build_coverage_model(document, base_path, location);
  if (http::cancelled()) {
    // A load called off gives no map: what it built is freed here, on the load's own thread,
    // rather than by the caller with the interpreter held.
    model = openapi::CoverageModel(0, base_path, location);
    document = json::Value();
  }
  return std::make_unique<openapi::CoverageState>(openapi::CoverageState::create(
      std::move(model), buffering, base_path, location, std::move(document)));
}

}  // namespace palomint::python
