// Blocking work that another thread may call off: the GETs of a load, and the model build
// that runs them, poll the flag of the scope their thread is in.
#pragma once

#include <atomic>

namespace palomint::http {

// Puts the calling thread's work under `flag` until the scope ends; scopes nest.
class CancelScope {
 public:
  explicit CancelScope(const std::atomic<bool>& flag) noexcept;
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  const std::atomic<bool>* outer_;
};

// Whether the work under way on this thread has been called off.
bool cancelled() noexcept;

}  // namespace palomint::http
