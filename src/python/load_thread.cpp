#include "python/load_thread.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>

#include "http/cancel.h"
#include "python/binding.h"

namespace palomint::python {
namespace {

// The deepest builds the nesting bounds allow (a 509-link reference chain, 254 levels of
// properties) take about 1.2 MiB of stack; the rest is room. Only the pages a build touches
// are ever committed.
constexpr std::size_t kStackBytes = std::size_t{64} << 20;

// How long the calling thread waits before it looks at the signals again.
constexpr std::chrono::milliseconds kWaitStep{20};

class LoadThread {
 public:
  explicit LoadThread(const std::function<void()>& work) : work_(work) {}
  // Left early (an unwinding daemon thread at exit), the work is called off and waited for:
  // it uses what the caller's frames own.
  ~LoadThread() {
    if (!running_) return;
    call_off();
    join();
  }
  LoadThread(const LoadThread&) = delete;
  LoadThread& operator=(const LoadThread&) = delete;

  bool start() {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    if (pthread_attr_setstacksize(&attributes, kStackBytes) != 0) {
      pthread_attr_destroy(&attributes);
      return false;
    }
    // Signals go to the interpreter's threads, whose handlers act on them, and never break
    // off a system call of the load; faults still reach their handlers (faulthandler).
    sigset_t blocked;
    sigset_t previous;
    sigfillset(&blocked);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) {
      sigdelset(&blocked, fault);
    }
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    running_ = pthread_create(&thread_, &attributes, &LoadThread::run, this) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attributes);
    return running_;
  }

  // True once the work has ended, within `step`.
  bool wait_for(std::chrono::milliseconds step) {
    std::unique_lock lock(mutex_);
    return finished_changed_.wait_for(lock, step, [this] { return finished_; });
  }

  void call_off() noexcept { cancel_.store(true, std::memory_order_relaxed); }

  void join() noexcept {
    pthread_join(thread_, nullptr);
    running_ = false;
  }

  std::exception_ptr failure() const noexcept { return failure_; }

 private:
  static void* run(void* self) {
    auto& load = *static_cast<LoadThread*>(self);
    {
      const http::CancelScope scope(load.cancel_);
      try {
        load.work_();
      } catch (...) {
        load.failure_ = std::current_exception();
      }
    }
    {
      std::lock_guard lock(load.mutex_);
      load.finished_ = true;
    }
    // The owner joins before it goes, so it is still there.
    load.finished_changed_.notify_all();
    return nullptr;
  }

  const std::function<void()>& work_;
  std::atomic<bool> cancel_{false};
  std::mutex mutex_;
  std::condition_variable finished_changed_;
  bool finished_ = false;
  bool running_ = false;
  pthread_t thread_{};
  std::exception_ptr failure_;
};

}  // namespace

void run_load(const std::function<void()>& work) {
  LoadThread load(work);
  if (!load.start()) {
    // No thread to be had (a limit on threads or on address space): as before, here.
    Detached detached;
    work();
    return;
  }
  bool interrupted = false;
  {
    Detached detached;
    while (!load.wait_for(kWaitStep)) {
      if (!interrupted && !detached.check_signals()) {
        interrupted = true;
        load.call_off();
      }
    }
    load.join();
  }
  if (interrupted) throw PythonError{};
  if (std::exception_ptr failure = load.failure()) std::rethrow_exception(failure);
}

}  // namespace palomint::python
