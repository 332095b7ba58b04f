#include "openapi/recording/operation_errors.h"

#include <utility>

namespace palomint::openapi {

void record_error_impl(CoverageState& state, http::HttpMethod method,
                       std::string_view path_template, std::string message) {
  if (state.buffering()) {
    state.error_buffer.push_back(BufferedError{std::string(path_template), message, method});
  }
  PathEntry* entry = state.model.paths.find(model_path_key(state.model, path_template));
  Operation* operation = entry != nullptr ? entry->method_slot(method) : nullptr;
  if (operation == nullptr) return;
  operation->errors.insert(std::move(message));
}

}  // namespace palomint::openapi
