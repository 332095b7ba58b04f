// Error messages a test suite attaches to an operation, named by its path template and
// method rather than by a concrete URL.
#pragma once

#include <string>
#include <string_view>

#include "http/methods.h"
#include "openapi/recording/coverage_state.h"

namespace palomint::openapi {

// Adds the message to the operation's distinct errors. The template gets the model's base
// path, as at registration; an unknown template or undeclared method is ignored. With
// buffering on every call is also kept for the worker transport, reached or not.
void record_error_impl(CoverageState& state, http::HttpMethod method,
                       std::string_view path_template, std::string message);

}  // namespace palomint::openapi
