#include "http/cancel.h"

namespace palomint::http {
namespace {

thread_local const std::atomic<bool>* current_flag = nullptr;

}  // namespace

CancelScope::CancelScope(const std::atomic<bool>& flag) noexcept : outer_(current_flag) {
  current_flag = &flag;
}

CancelScope::~CancelScope() {
  current_flag = outer_;
}

bool cancelled() noexcept {
  return current_flag != nullptr && current_flag->load(std::memory_order_relaxed);
}

}  // namespace palomint::http
