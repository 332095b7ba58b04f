/*
 * Keeps the innermost scope's flag and pause in thread-local slots. Each CancelScope saves the
 * outer pair and restores it when it ends, and cancelled() runs the pause before reading the flag.
 */
#include "http/cancel.h"

namespace palomint::http {
namespace {

thread_local const std::atomic<bool>* current_flag = nullptr;
thread_local void (*current_pause)() = nullptr;

}  // namespace

CancelScope::CancelScope(const std::atomic<bool>& flag, void (*pause)()) noexcept
    : outer_(current_flag), outer_pause_(current_pause) {
  current_flag = &flag;
  current_pause = pause;
}

CancelScope::~CancelScope() {
  current_flag = outer_;
  current_pause = outer_pause_;
}

bool cancelled() noexcept {
  if (current_pause != nullptr) current_pause();
  return current_flag != nullptr && current_flag->load(std::memory_order_relaxed);
}

}  // namespace palomint::http
