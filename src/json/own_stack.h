// Stacks of our own, for work whose depth the nesting bounds allow but a caller's small stack
// would not hold (a load, a recording on a thread of 128 KiB): the work runs on the calling
// thread, switched onto such a stack and back, as a coroutine that may hand the thread back.
#pragma once

#include <ucontext.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

namespace palomint::json {

// Room left below the caller on the stack it runs on: the thread's own (its bounds asked once
// per thread) or an OwnStack a StackRun is running on; none where it cannot be told.
std::size_t stack_room() noexcept;

// The address below which the calling thread's stack runs low, for the stack it is on now:
// unknown (the highest address) until first asked, none (zero) where it cannot be told.
// Initial-exec: a plain load at a fixed offset from the thread pointer, no call.
extern constinit thread_local std::uintptr_t stack_floor [[gnu::tls_model("initial-exec")]];

// Sets stack_floor for the stack the caller runs on; whether it runs low there.
bool stack_low_asked() noexcept;

// Whether less room is left below the caller than the deepest step of a walk between two of
// its looks may take (its leaves included): one comparison once the thread has asked.
[[gnu::always_inline]] inline bool stack_low() noexcept {
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  return here < stack_floor && stack_low_asked();
}

// Runs `work` on the calling thread, on the next of the stacks of the module's own kept for
// the thread (one per level of such runs under way, each mapped on first need), and comes
// back when it ends: work that recurses deeper than any stack holds goes on from one to the
// next. What `work` throws is thrown here; std::bad_alloc where no stack can be mapped.
void run_on_next_stack(const std::function<void()>& work);

// `work()` run through `run`, which takes a std::function<void()>, its result handed back.
template <class Run, class Work>
auto run_returning(Run&& run, Work&& work) -> decltype(work()) {
  using Result = decltype(work());
  if constexpr (std::is_void_v<Result>) {
    run([&] { work(); });
  } else if constexpr (std::is_reference_v<Result>) {
    std::remove_reference_t<Result>* result = nullptr;
    run([&] { result = &work(); });
    return static_cast<Result>(*result);
  } else {
    std::optional<Result> result;
    run([&] { result.emplace(work()); });
    return Result(std::move(*result));
  }
}

// `work()` run by run_on_next_stack, its result handed back.
template <class Work>
auto on_next_stack(Work&& work) -> decltype(work()) {
  return run_returning(run_on_next_stack, std::forward<Work>(work));
}

// `(object.*Member)(arguments...)` on the next stack, kept out of line so that the frames of
// a walk that looks for room stay as small as they were.
template <auto Member, class Object, class... Arguments>
[[gnu::noinline, gnu::cold]] auto call_on_next_stack(const Object& object,
                                                     Arguments&&... arguments) {
  return on_next_stack([&] { return (object.*Member)(std::forward<Arguments>(arguments)...); });
}

// A stack mapped for us, with a guard page below it; only the pages used are committed.
class OwnStack {
 public:
  // Maps the first of `sizes` the address space has room for; none fits: empty().
  explicit OwnStack(std::span<const std::size_t> sizes) noexcept;
  ~OwnStack();
  OwnStack(const OwnStack&) = delete;
  OwnStack& operator=(const OwnStack&) = delete;

  bool empty() const noexcept { return bytes_.empty(); }
  std::span<std::byte> bytes() const noexcept { return bytes_; }

 private:
  std::span<std::byte> bytes_;
  std::size_t page_ = 0;
};

// One run of `work` on `stack`, on the calling thread. The stack must be free: no other run
// on it may be under way.
class StackRun {
 public:
  StackRun(std::span<std::byte> stack, const std::function<void()>& work) noexcept;
  StackRun(const StackRun&) = delete;
  StackRun& operator=(const StackRun&) = delete;

  // Runs the work until it pauses or ends; true once it has ended, and then what it threw is
  // thrown here. A thread ended inside the work (pthread_exit) ends here, on the caller's
  // stack, whose frames then unwind as usual.
  bool resume();
  // From inside the work: hands the thread back to resume()'s caller until the next resume().
  void pause();

  // Room left below `here` on this run's stack; none where `here` is not on it.
  std::size_t room_at(std::uintptr_t here) const noexcept;

  // Runs `work` to its end on `stack`, which must hold it without pausing.
  static void run(std::span<std::byte> stack, const std::function<void()>& work) {
    StackRun once(stack, work);
    while (!once.resume()) {
    }
  }

 private:
  static void start() noexcept;
  void switch_out(bool ending) noexcept;

  std::span<std::byte> stack_;
  const std::function<void()>& work_;
  ucontext_t caller_{};
  ucontext_t own_{};
  std::exception_ptr failure_;
  bool started_ = false;
  bool ended_ = false;
  bool exiting_ = false;
  StackRun* outer_ = nullptr;
  std::uintptr_t outer_floor_ = 0;
  // What the sanitizer is told of the stacks switched between.
  void* caller_fake_ = nullptr;
  void* own_fake_ = nullptr;
  const void* caller_bottom_ = nullptr;
  std::size_t caller_size_ = 0;
};

}  // namespace palomint::json
