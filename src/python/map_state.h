// The recording state one CoverageMap owns, built from a loaded document.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "json/value.h"
#include "openapi/recording/coverage_state.h"

namespace palomint::python {

// Builds the coverage model and wraps it in a new state; base path, location and document
// are kept only with buffering on. Never touches the interpreter (from_url runs it
// detached) and never fails.
std::unique_ptr<openapi::CoverageState> build_map_state(json::Value document, bool buffering,
                                                        std::optional<std::string_view> base_path,
                                                        std::optional<std::string_view> location);

}  // namespace palomint::python
