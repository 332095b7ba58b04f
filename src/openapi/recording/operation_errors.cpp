#include "openapi/recording/operation_errors.h"

#include <optional>
#include <utility>

namespace palomint::openapi {

void record_error_impl(CoverageState& state, http::HttpMethod method,
                       std::string_view path_template, std::string message) {
  PathEntry* entry = state.model.paths.find(model_path_key(state.model, path_template));
  Operation* operation = entry != nullptr ? entry->method_slot(method) : nullptr;
  // Everything that may run out of memory comes first: the error is then noted in both
  // places, or in neither.
  std::optional<BufferedError> buffered;
  if (state.buffering()) {
    buffered.emplace(BufferedError{std::string(path_template), message, method});
    make_room(state.error_buffer, 1);
  }
  if (operation != nullptr) operation->errors.reserve(operation->errors.size() + 1);
  if (buffered) state.error_buffer.push_back(std::move(*buffered));
  if (operation != nullptr) operation->errors.insert(std::move(message));
}

}  // namespace palomint::openapi
