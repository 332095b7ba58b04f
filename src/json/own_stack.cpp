#include "json/own_stack.h"

#include <cxxabi.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "json/thread_owned.h"

#if defined(__SANITIZE_ADDRESS__)
#define PALOMINT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PALOMINT_ASAN 1
#endif
#endif

#if defined(PALOMINT_ASAN)
#include <dlfcn.h>
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace palomint::json {
namespace {

// The run whose stack the calling thread is on, if any.
thread_local StackRun* current_run = nullptr;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The room a walk keeps below itself: more than any step between two looks takes with the
// work at its leaves (a pattern built, an error written out, a trace event counted).
// Sanitizers make every frame several times larger.
#if defined(PALOMINT_ASAN)
constexpr std::size_t kWalkReserve = 4 * kMiB;
constexpr std::array<std::size_t, 2> kNextStackSizes = {64 * kMiB, 16 * kMiB};
#else
constexpr std::size_t kWalkReserve = 256 << 10;
constexpr std::array<std::size_t, 2> kNextStackSizes = {16 * kMiB, 2 * kMiB};
#endif

constexpr std::uintptr_t kFloorUnknown = ~std::uintptr_t{0};

struct Bounds {
  std::uintptr_t low = 0;  // above the guard
  std::uintptr_t high = 0;
};

// The thread's own stack, asked once: the main thread's answer reads /proc/self/maps.
Bounds thread_bounds() noexcept {
  Bounds bounds;
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return bounds;
  void* low = nullptr;
  std::size_t size = 0;
  std::size_t guard = 0;
  if (pthread_attr_getstack(&attributes, &low, &size) == 0 &&
      pthread_attr_getguardsize(&attributes, &guard) == 0) {
    bounds.low = reinterpret_cast<std::uintptr_t>(low) + guard;
    bounds.high = reinterpret_cast<std::uintptr_t>(low) + size;
  }
  pthread_attr_destroy(&attributes);
  return bounds;
}

std::size_t room_within(std::uintptr_t here, std::uintptr_t low, std::uintptr_t high) noexcept {
  return here > low && here <= high ? here - low : 0;
}

#if defined(PALOMINT_ASAN)
// The C library's own swapcontext: the sanitizer's stand-in warns of false positives and
// reads a stack from the context it is given, where the switches below tell it exactly.
using Swap = int (*)(ucontext_t*, const ucontext_t*);
Swap libc_swapcontext() noexcept {
  static const Swap found = [] {
    void* libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    void* symbol = libc != nullptr ? dlsym(libc, "swapcontext") : nullptr;
    return symbol != nullptr ? reinterpret_cast<Swap>(symbol) : &::swapcontext;
  }();
  return found;
}
int swap_context(ucontext_t* from, const ucontext_t* to) noexcept {
  return libc_swapcontext()(from, to);
}
#else
int swap_context(ucontext_t* from, const ucontext_t* to) noexcept {
  return swapcontext(from, to);
}
#endif

// The floor for a stack whose lowest usable address is `low`.
std::uintptr_t floor_above(std::uintptr_t low) noexcept {
  return low + kWalkReserve;
}

// The stacks a thread's walks go on to, one per level of such runs under way.
struct NextStacks {
  std::vector<std::unique_ptr<OwnStack>> stacks;
  std::size_t in_use = 0;
  // A thread ended inside a run (pthread_exit) is still on one of them.
  ~NextStacks() {
    if (in_use != 0) {
      for (auto& stack : stacks) static_cast<void>(stack.release());
    }
  }
};
ThreadOwned<NextStacks> next_stacks;

}  // namespace

constinit thread_local std::uintptr_t stack_floor [[gnu::tls_model("initial-exec")]] =
    kFloorUnknown;

bool stack_low_asked() noexcept {
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (stack_floor == kFloorUnknown) {
    thread_local const Bounds bounds = thread_bounds();
    if (room_within(here, bounds.low, bounds.high) != 0) {
      stack_floor = floor_above(bounds.low);
    } else if (const std::size_t room = current_run != nullptr ? current_run->room_at(here) : 0) {
      stack_floor = floor_above(here - room);
    } else {
      stack_floor = 0;
    }
  }
  return here < stack_floor;
}

void run_on_next_stack(const std::function<void()>& work) {
  NextStacks& next = next_stacks.get_or_throw();
  if (next.stacks.size() == next.in_use) {
    auto mapped = std::unique_ptr<OwnStack>(new (std::nothrow) OwnStack(kNextStackSizes));
    if (mapped == nullptr || mapped->empty()) throw std::bad_alloc();
    next.stacks.push_back(std::move(mapped));
  }
  const std::span<std::byte> stack = next.stacks[next.in_use]->bytes();
  ++next.in_use;
  struct Done {
    std::size_t& in_use;
    ~Done() { --in_use; }
  } done{next.in_use};
  StackRun::run(stack, work);
}

std::size_t stack_room() noexcept {
  const char here_byte = 0;
  const auto here = reinterpret_cast<std::uintptr_t>(&here_byte);
  thread_local const Bounds bounds = thread_bounds();
  if (const std::size_t room = room_within(here, bounds.low, bounds.high)) return room;
  if (current_run != nullptr) return current_run->room_at(here);
  return 0;
}

OwnStack::OwnStack(std::span<const std::size_t> sizes) noexcept
    : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
  for (std::size_t size : sizes) {
    void* mapped = mmap(nullptr, size + page_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapped == MAP_FAILED) continue;
    // Work that outgrew it faults on the guard page instead of writing past it.
    if (mprotect(mapped, page_, PROT_NONE) != 0) {
      munmap(mapped, size + page_);
      continue;
    }
    bytes_ = std::span(static_cast<std::byte*>(mapped) + page_, size);
    return;
  }
}

OwnStack::~OwnStack() {
  if (!bytes_.empty()) munmap(bytes_.data() - page_, bytes_.size() + page_);
}

StackRun::StackRun(std::span<std::byte> stack, const std::function<void()>& work) noexcept
    : stack_(stack), work_(work) {}

std::size_t StackRun::room_at(std::uintptr_t here) const noexcept {
  const auto low = reinterpret_cast<std::uintptr_t>(stack_.data());
  return room_within(here, low, low + stack_.size());
}

bool StackRun::resume() {
  if (!started_) {
    started_ = true;
    getcontext(&own_);
    own_.uc_stack.ss_sp = stack_.data();
    own_.uc_stack.ss_size = stack_.size();
    own_.uc_link = nullptr;
    makecontext(&own_, &StackRun::start, 0);
#if defined(PALOMINT_ASAN)
    // Frames of an earlier run that never returned (a thread that ended inside it) left
    // their poison behind.
    __asan_unpoison_memory_region(stack_.data(), stack_.size());
#endif
  }
  // What a sanitizer's swapcontext would read of the context switched back to.
  caller_.uc_stack = stack_t{};
  outer_ = current_run;
  current_run = this;
  outer_floor_ = stack_floor;
  stack_floor = floor_above(reinterpret_cast<std::uintptr_t>(stack_.data()));
#if defined(PALOMINT_ASAN)
  __sanitizer_start_switch_fiber(&caller_fake_, stack_.data(), stack_.size());
#endif
  swap_context(&caller_, &own_);
#if defined(PALOMINT_ASAN)
  __sanitizer_finish_switch_fiber(caller_fake_, nullptr, nullptr);
#endif
  current_run = outer_;
  stack_floor = outer_floor_;
  if (exiting_) pthread_exit(nullptr);
  if (!ended_) return false;
  if (failure_) std::rethrow_exception(failure_);
  return true;
}

void StackRun::pause() {
  switch_out(false);
#if defined(PALOMINT_ASAN)
  __sanitizer_finish_switch_fiber(own_fake_, &caller_bottom_, &caller_size_);
#endif
}

void StackRun::switch_out(bool ending) noexcept {
#if defined(PALOMINT_ASAN)
  // An ending run's fake frames go with it.
  __sanitizer_start_switch_fiber(ending ? nullptr : &own_fake_, caller_bottom_, caller_size_);
#else
  (void)ending;
#endif
  swap_context(&own_, &caller_);
}

void StackRun::start() noexcept {
  StackRun& run = *current_run;
#if defined(PALOMINT_ASAN)
  __sanitizer_finish_switch_fiber(nullptr, &run.caller_bottom_, &run.caller_size_);
#endif
  try {
    run.work_();
  } catch (abi::__forced_unwind&) {
    // The thread is ending (pthread_exit, a cancellation): it ends again on the caller's
    // stack, whose frames lie beyond this one's unwinding. This catch is never left.
    run.exiting_ = true;
    run.switch_out(true);
  } catch (...) {
    run.failure_ = std::current_exception();
  }
  run.ended_ = true;
  run.switch_out(true);  // never resumed
}

}  // namespace palomint::json
