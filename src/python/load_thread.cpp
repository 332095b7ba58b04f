#include "python/load_thread.h"

#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "http/cancel.h"
#include "json/own_stack.h"
#include "json/thread_owned.h"
#include "python/binding.h"

namespace palomint::python {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The stack a build may take, twice the most measured for the deepest shapes the nesting
// bounds allow (1.5 MiB for 254 links of additionalProperties and $ref, 1.1 MiB for 254
// levels of properties or a 509-link chain) in a release build; sanitizers make every frame
// several times larger.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kNeededStack = 48 * kMiB;
#else
constexpr std::size_t kNeededStack = 3 * kMiB;
#endif

// Stacks a load thread is started with: room to spare, or where the address space is short,
// what a build may take. Only the pages a build touches are ever committed.
constexpr std::array<std::size_t, 2> kStackSizes = {64 * kMiB, kNeededStack};

// The room a call may need on its caller's stack: the deepest recordings the nesting bounds
// allow (509 links of $ref, 254 of if/then/else) take about 130 KiB in a release build.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kCallStack = 16 * kMiB;
#else
constexpr std::size_t kCallStack = 1 * kMiB;
#endif

// Idle load threads kept for later loads; one beyond them ends once its load is done.
constexpr std::size_t kIdleKept = 4;

// How long the calling thread waits before it looks at the signals again.
constexpr std::chrono::milliseconds kWaitStep{20};

// How long the interpreter's exit waits for the loads it called off.
constexpr std::chrono::seconds kExitWait{5};

// One load: its work, its off switch and how it ended. Shared by the caller and the thread
// running it, so that either may let go last.
struct Load {
  explicit Load(const std::function<void()>& work) : work(work) {}

  void run() noexcept {
    const http::CancelScope scope(cancel);
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  }

  void end() {
    // Told under the lock: a caller that sees the end may go at once.
    std::lock_guard lock(mutex);
    ended = true;
    ended_changed.notify_all();
  }

  // True once the load has ended, within `step`.
  bool wait_for(std::chrono::milliseconds step) {
    std::unique_lock lock(mutex);
    return ended_changed.wait_for(lock, step, [this] { return ended; });
  }

  void wait() {
    std::unique_lock lock(mutex);
    ended_changed.wait(lock, [this] { return ended; });
  }

  const std::function<void()>& work;
  std::atomic<bool> cancel{false};
  std::exception_ptr failure;
  std::mutex mutex;
  std::condition_variable ended_changed;
  bool ended = false;
};

class Worker;

// The process's loads under way (which the interpreter's exit calls off and waits for) and
// its idle load threads. Never destroyed, since load threads may still use it while exit()
// runs destructors; a forked child starts afresh, as none of these threads exists there.
struct Loads {
  std::mutex mutex;
  std::condition_variable none_running;
  std::vector<Load*> running;
  std::vector<Worker*> idle;
  bool closing = false;

  // Counts `load` as under way (called off at once when the interpreter is closing) and
  // hands out an idle thread for it, if any.
  Worker* begin(Load& load) {
    std::lock_guard lock(mutex);
    if (closing) load.cancel.store(true, std::memory_order_relaxed);
    running.push_back(&load);
    if (idle.empty()) return nullptr;
    Worker* worker = idle.back();
    idle.pop_back();
    return worker;
  }

  // Counts `load` as done; true when `worker` is kept for a later load.
  bool finish(Load& load, Worker* worker) {
    std::lock_guard lock(mutex);
    std::erase(running, &load);
    if (running.empty()) none_running.notify_all();
    if (worker == nullptr || closing || idle.size() >= kIdleKept) return false;
    idle.push_back(worker);
    return true;
  }

  // Calls off every load and waits, for a bounded time, until none runs.
  void close() {
    std::unique_lock lock(mutex);
    closing = true;
    for (Load* load : running) load->cancel.store(true, std::memory_order_relaxed);
    none_running.wait_for(lock, kExitWait, [this] { return running.empty(); });
  }
};

std::atomic<Loads*> process_loads{nullptr};

void forget_loads_in_child() {
  // The only thread of the child: the parent's threads, loads and locks are not here.
  process_loads.store(nullptr, std::memory_order_relaxed);
}

Loads& loads() {
  Loads* found = process_loads.load(std::memory_order_acquire);
  if (found != nullptr) return *found;
  static std::once_flag fork_handler;
  std::call_once(fork_handler, [] { pthread_atfork(nullptr, nullptr, &forget_loads_in_child); });
  auto* made = new Loads;
  if (process_loads.compare_exchange_strong(found, made, std::memory_order_acq_rel)) return *made;
  delete made;
  return *found;
}

// A load thread: runs the loads handed to it, one at a time, until it is not kept.
class Worker {
 public:
  Worker(Loads& loads, std::shared_ptr<Load> first) : loads_(loads), next_(std::move(first)) {}
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // A new thread already holding `first`, or null where no thread can be started; the error
  // of the last try goes to `error`.
  static Worker* start(Loads& loads, const std::shared_ptr<Load>& first, int& error) {
    auto worker = std::make_unique<Worker>(loads, first);
    pthread_attr_t attributes;
    error = pthread_attr_init(&attributes);
    if (error != 0) return nullptr;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // Signals go to the interpreter's threads, whose handlers act on them, and never break
    // off a system call of a load; faults still reach their handlers (faulthandler).
    sigset_t blocked;
    sigset_t previous;
    sigfillset(&blocked);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) {
      sigdelset(&blocked, fault);
    }
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    bool started = false;
    for (std::size_t size : kStackSizes) {
      error = pthread_attr_setstacksize(&attributes, size);
      if (error != 0) continue;
      pthread_t thread;
      error = pthread_create(&thread, &attributes, &Worker::run, worker.get());
      if (error == 0) {
        started = true;
        break;
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attributes);
    return started ? worker.release() : nullptr;
  }

  void hand(std::shared_ptr<Load> load) {
    std::lock_guard lock(mutex_);
    next_ = std::move(load);
    wake_.notify_one();
  }

 private:
  static void* run(void* self) {
    auto* worker = static_cast<Worker*>(self);
    // Where that fails, the first exception of a load on this thread takes them then.
    static_cast<void>(claim_thread_locals());
    for (;;) {
      std::shared_ptr<Load> load;
      {
        std::unique_lock lock(worker->mutex_);
        worker->wake_.wait(lock, [worker] { return worker->next_ != nullptr; });
        load = std::move(worker->next_);
      }
      load->run();
      // Back among the idle before the caller hears of the end, so that its next load
      // finds this thread.
      const bool kept = worker->loads_.finish(*load, worker);
      load->end();
      if (!kept) {
        delete worker;
        return nullptr;
      }
    }
  }

  Loads& loads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::shared_ptr<Load> next_;
};

// Without a thread of its own, the load runs on the calling thread, on its stack where it has
// room for what the bounds allow, else on a stack of the module's own; with neither it is
// refused, as a build that outgrew the stack would crash the process. `unmapped` is the error
// of mapping the main thread's load stack, where that failed first.
void run_here(Loads& loads, Load& load, int error, int unmapped) {
  struct Finish {
    Loads& loads;
    Load& load;
    ~Finish() { loads.finish(load, nullptr); }
  } finish{loads, load};
  const std::size_t room = json::stack_room();
  bool ran = true;
  {
    // Attached again on this stack: the interpreter's exit may end the thread there.
    Detached detached;
    const auto work = [&load] {
      const http::CancelScope scope(load.cancel);
      load.work();
    };
    if (room >= kNeededStack) {
      work();
    } else {
      ran = run_on_own_stack(work);
    }
  }
  if (!ran) {
    const std::string failed =
        unmapped != 0
            ? fmt::format(
                  "no stack could be mapped for the load ({}) nor a thread "
                  "started for it ({})",
                  std::strerror(unmapped), std::strerror(error))
            : fmt::format("no thread could be started for the load ({})", std::strerror(error));
    raise(PyExc_RuntimeError,
          fmt::format("can't load: {} and this thread's stack has {} KiB left, less than the "
                      "{} KiB a load may need; load from the main thread or from a thread "
                      "started after threading.stack_size({})",
                      failed, room >> 10, kNeededStack >> 10, 2 * kNeededStack));
  }
}

// The main thread (the one Python runs signal handlers on) runs its loads itself, on a stack
// of the module's own kept for it, as a coroutine: at its looks at the off switch the load
// hands the thread back every kWaitStep at most, and the caller runs the signal handlers on
// its own stack as when it waits for a load thread. No thread hand-over, so a small load
// costs what it costs.
//
// The main thread's only: the run of its load, while one runs, and when it next pauses.
json::StackRun* inline_run = nullptr;
std::chrono::steady_clock::time_point next_look;

void pause_inline_load() {
  if (std::chrono::steady_clock::now() < next_look) return;
  inline_run->pause();
  next_look = std::chrono::steady_clock::now() + kWaitStep;
}

// The main thread's load stack, mapped on its first load and kept; none where the address
// space has no room for it (`error` says why).
std::span<std::byte> inline_stack(int& error) {
  static json::OwnStack* kept = nullptr;
  if (kept == nullptr) {
    auto* mapped = new json::OwnStack(kStackSizes);
    if (mapped->empty()) {
      error = errno;
      delete mapped;
      return {};
    }
    kept = mapped;
  }
  return kept->bytes();
}

// Runs `load` on the calling thread's own stack of the module's, if it is the main thread
// and is not in a load already (a signal handler's load); false where it cannot, with the
// mapping's error in `unmapped` where no stack could be mapped.
bool run_inline(Load& load, int& unmapped) {
  // The process's first thread, asked once per thread (a forked child's thread forked off
  // another one stays with load threads).
  thread_local const bool main_thread = syscall(SYS_gettid) == getpid();
  if (inline_run != nullptr || !main_thread) return false;
  const std::span<std::byte> stack = inline_stack(unmapped);
  if (stack.empty()) return false;
  const std::function<void()> work = [&load] {
    const http::CancelScope scope(load.cancel, &pause_inline_load);
    load.work();
  };
  json::StackRun run(stack, work);
  next_look = std::chrono::steady_clock::now() + kWaitStep;
  inline_run = &run;
  struct Done {
    ~Done() { inline_run = nullptr; }
  } done;
  bool interrupted = false;
  std::exception_ptr failure;
  {
    Detached detached;
    for (;;) {
      try {
        if (run.resume()) break;
      } catch (...) {
        failure = std::current_exception();
        break;
      }
      if (!interrupted && !detached.check_signals()) {
        interrupted = true;
        load.cancel.store(true, std::memory_order_relaxed);
      }
    }
  }
  if (interrupted) throw PythonError{};
  if (failure) std::rethrow_exception(failure);
  return true;
}

// Left early (a daemon thread unwound at exit), the load is called off and waited for: it
// uses what the caller's frames own.
struct WaitOnLeaving {
  Load& load;
  ~WaitOnLeaving() {
    load.cancel.store(true, std::memory_order_relaxed);
    load.wait();
  }
};

}  // namespace

void run_load(const std::function<void()>& work) {
  Loads& all = loads();
  auto load = std::make_shared<Load>(work);
  int unmapped = 0;
  if (run_inline(*load, unmapped)) return;
  if (Worker* idle = all.begin(*load)) {
    idle->hand(load);
  } else if (int error = 0; Worker::start(all, load, error) == nullptr) {
    run_here(all, *load, error, unmapped);
    return;
  }
  bool interrupted = false;
  {
    const WaitOnLeaving waiting{*load};
    Detached detached;
    while (!load->wait_for(kWaitStep)) {
      if (!interrupted && !detached.check_signals()) {
        interrupted = true;
        load->cancel.store(true, std::memory_order_relaxed);
      }
    }
  }
  if (interrupted) throw PythonError{};
  if (load->failure) std::rethrow_exception(load->failure);
}

bool stack_has_room() noexcept {
  return json::stack_room() >= kCallStack;
}

namespace {

// A thread's stack for calls its own stack is too small for.
struct KeptStack {
  std::unique_ptr<json::OwnStack> stack;
  bool busy = false;
  // A thread or process ended from inside a call is still on it.
  ~KeptStack() {
    if (busy) static_cast<void>(stack.release());
  }
};
json::ThreadOwned<KeptStack> kept_stacks;

}  // namespace

bool run_on_own_stack(const std::function<void()>& work) {
  KeptStack& kept = kept_stacks.get_or_throw();
  if (kept.stack == nullptr || kept.stack->empty()) {
    kept.stack.reset(new (std::nothrow) json::OwnStack(kStackSizes));
  }
  if (kept.busy || kept.stack == nullptr || kept.stack->empty()) return false;
  kept.busy = true;
  struct Done {
    bool& busy;
    ~Done() { busy = false; }
  } done{kept.busy};
  json::StackRun::run(kept.stack->bytes(), work);
  return true;
}

namespace {

// Whether the calling thread holds its blocks. Initial-exec: read without the loader's help.
constinit thread_local bool claimed [[gnu::tls_model("initial-exec")]] = false;

// The C++ runtime's block per thread (its exception globals and call_once slots), which the
// loader takes from the heap on the thread's first exception.
constexpr std::size_t kRuntimeBlock = 32;

}  // namespace

bool claim_thread_locals() noexcept {
  if (claimed) [[likely]]
    return true;
  // The loader ends the process where it cannot have the block, so the heap is asked for
  // that much first: where it has none, nothing was touched and the caller says so. Given
  // back just before, the block the loader then asks for is the one it was just given.
  void* room = std::malloc(kRuntimeBlock);
  if (room == nullptr) return false;
  std::free(room);
  // Kept by the volatile stores: both calls are declared free of side effects.
  [[maybe_unused]] volatile int exceptions = std::uncaught_exceptions();
  [[maybe_unused]] volatile bool cancelled = http::cancelled();
  claimed = true;
  return true;
}

void end_loads_at_exit() {
  if (Loads* all = process_loads.load(std::memory_order_acquire)) all->close();
}

}  // namespace palomint::python
