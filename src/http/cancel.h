// Work that another thread may call off: the GETs of a load, and the model build that runs
// them (its walks, compiles and sorts too), poll the flag of the scope their thread is in.
#pragma once

#include <atomic>
#include <cstdint>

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

// Asks cancelled() at the first call and once every 1024 after: for walks whose single
// steps cost too little to ask at each.
class CancelPoll {
 public:
  bool operator()() noexcept { return (steps_++ & 1023U) == 0 && cancelled(); }

 private:
  std::uint32_t steps_ = 0;
};

}  // namespace palomint::http
