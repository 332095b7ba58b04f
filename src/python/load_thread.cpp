#include "python/load_thread.h"

#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "http/cancel.h"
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

// The thread-local blocks of the libraries a load uses are allocated on a thread's first use
// of them, and where memory has run out by then the dynamic loader ends the process: the
// first exception a load throws (bad_alloc included) uses the C++ runtime's, the load's off
// switch the module's. Taken here, before the load has used any memory.
void claim_thread_locals() noexcept {
  // Kept by the volatile stores: both calls are declared free of side effects.
  [[maybe_unused]] volatile int exceptions = std::uncaught_exceptions();
  [[maybe_unused]] volatile bool cancelled = http::cancelled();
}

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
    claim_thread_locals();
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

// Room left on the calling thread's stack, or none where it cannot be told.
std::size_t stack_room() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  void* low = nullptr;
  std::size_t size = 0;
  std::size_t guard = 0;
  const bool known = pthread_attr_getstack(&attributes, &low, &size) == 0 &&
                     pthread_attr_getguardsize(&attributes, &guard) == 0;
  pthread_attr_destroy(&attributes);
  if (!known) return 0;
  const char here = 0;
  const auto top = reinterpret_cast<std::uintptr_t>(&here);
  const auto bottom = reinterpret_cast<std::uintptr_t>(low) + guard;
  return top > bottom ? top - bottom : 0;
}

// Without a thread of its own, the load runs here, on a stack with room for what the bounds
// allow; on a smaller one it is refused, as a build that outgrew it would crash the process.
void run_here(Loads& loads, Load& load, int error) {
  const std::size_t room = stack_room();
  if (room < kNeededStack) {
    loads.finish(load, nullptr);
    raise(PyExc_RuntimeError,
          fmt::format("can't load: no thread could be started for the load ({}) and this "
                      "thread's stack has {} KiB left, less than the {} KiB a load may need; "
                      "load from the main thread or from a thread started after "
                      "threading.stack_size({})",
                      std::strerror(error), room >> 10, kNeededStack >> 10, 2 * kNeededStack));
  }
  struct Finish {
    Loads& loads;
    Load& load;
    ~Finish() { loads.finish(load, nullptr); }
  } finish{loads, load};
  claim_thread_locals();
  Detached detached;
  const http::CancelScope scope(load.cancel);
  load.work();
}

// The main thread (the one Python runs signal handlers on) runs its loads itself, on a stack
// of the module's own kept for it, as a coroutine: at its looks at the off switch the load
// hands the thread back every kWaitStep at most, and the caller runs the signal handlers on
// its own stack as when it waits for a load thread. No thread hand-over, so a small load
// costs what it costs.
struct InlineLoad {
  Load* load = nullptr;
  ucontext_t caller;
  ucontext_t own;
  std::chrono::steady_clock::time_point next_look;
  bool ended = false;
};

// The main thread's only: set while its load runs.
InlineLoad* inline_load = nullptr;

void pause_inline_load() {
  InlineLoad& run = *inline_load;
  if (std::chrono::steady_clock::now() < run.next_look) return;
  swapcontext(&run.own, &run.caller);
  run.next_look = std::chrono::steady_clock::now() + kWaitStep;
}

void start_inline_load() {
  InlineLoad& run = *inline_load;
  {
    const http::CancelScope scope(run.load->cancel, &pause_inline_load);
    try {
      run.load->work();
    } catch (...) {
      run.load->failure = std::current_exception();
    }
  }
  run.ended = true;
  swapcontext(&run.own, &run.caller);  // never resumed
}

// The main thread's load stack, mapped on its first load and kept; none where the address
// space has no room for it.
std::span<std::byte> inline_stack() {
  static std::span<std::byte> stack;
  if (!stack.empty()) return stack;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  for (std::size_t size : kStackSizes) {
    void* mapped = mmap(nullptr, size + page, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapped == MAP_FAILED) continue;
    // A build that outgrew it faults on the guard page instead of writing past it.
    if (mprotect(mapped, page, PROT_NONE) != 0) {
      munmap(mapped, size + page);
      continue;
    }
    stack = std::span(static_cast<std::byte*>(mapped) + page, size);
    break;
  }
  return stack;
}

// Runs `load` on the calling thread's own stack of the module's, if it is the main thread
// and is not in a load already (a signal handler's load); false where it cannot.
bool run_inline(Load& load) {
  // The process's first thread, asked once per thread (a forked child's thread forked off
  // another one stays with load threads).
  thread_local const bool main_thread = syscall(SYS_gettid) == getpid();
  if (inline_load != nullptr || !main_thread) return false;
  const std::span<std::byte> stack = inline_stack();
  if (stack.empty()) return false;
  InlineLoad run;
  run.load = &load;
  if (getcontext(&run.own) != 0) return false;
  run.own.uc_stack.ss_sp = stack.data();
  run.own.uc_stack.ss_size = stack.size();
  run.own.uc_link = nullptr;
  makecontext(&run.own, &start_inline_load, 0);
  run.next_look = std::chrono::steady_clock::now() + kWaitStep;
  inline_load = &run;
  struct Done {
    ~Done() { inline_load = nullptr; }
  } done;
  bool interrupted = false;
  {
    Detached detached;
    for (;;) {
      swapcontext(&run.caller, &run.own);
      if (run.ended) break;
      if (!interrupted && !detached.check_signals()) {
        interrupted = true;
        load.cancel.store(true, std::memory_order_relaxed);
      }
    }
  }
  if (interrupted) throw PythonError{};
  if (load.failure) std::rethrow_exception(load.failure);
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
  if (run_inline(*load)) return;
  if (Worker* idle = all.begin(*load)) {
    idle->hand(load);
  } else if (int error = 0; Worker::start(all, load, error) == nullptr) {
    run_here(all, *load, error);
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

void end_loads_at_exit() {
  if (Loads* all = process_loads.load(std::memory_order_acquire)) all->close();
}

}  // namespace palomint::python
