// Blocking work that another thread may call off: the GETs of a load, and the model build
// that runs them, poll the flag of the scope their thread is in.
#pragma once

#include <atomic>

namespace palomint::http {

// Puts the calling thread's work under `flag` until the scope ends; scopes nest. A `pause`,
// if given, is called at each look at the flag: work run on its caller's thread (on a stack
// of its own) hands the thread back to the caller there now and then, to let it look at its
// signals.
class CancelScope {
 public:
  explicit CancelScope(const std::atomic<bool>& flag, void (*pause)() = nullptr) noexcept;
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  const std::atomic<bool>* outer_;
  void (*outer_pause_)();
};

// Whether the work under way on this thread has been called off.
bool cancelled() noexcept;

}  // namespace palomint::http
