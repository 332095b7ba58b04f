// A broken internal invariant: state that sound code cannot reach. It is thrown, not
// returned, so the Python layer can turn it into its BaseException-derived error instead
// of the whole test process aborting.
#pragma once

#include <stdexcept>
#include <string>

namespace palomint {

class InternalError : public std::runtime_error {
 public:
  explicit InternalError(const std::string& message) : std::runtime_error(message) {}
};

[[noreturn]] inline void throw_internal_error(const std::string& message) {
  throw InternalError(message);
}

}  // namespace palomint
