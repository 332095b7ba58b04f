// A value of each thread's own, made on the thread's first need and destroyed when the thread
// ends. A thread_local with a destructor cannot stand in: the C library notes it on first use
// with an allocation of its own and ends the process where that fails, while here a value
// that cannot be made or noted is a null the caller sees.
#pragma once

#include <pthread.h>

#include <new>

namespace palomint::json {

template <class T>
class ThreadOwned {
 public:
  ThreadOwned() noexcept : created_(pthread_key_create(&key_, &destroy) == 0) {}
  // Kept while the process lives: threads may end after the statics are gone.
  ~ThreadOwned() = default;
  ThreadOwned(const ThreadOwned&) = delete;
  ThreadOwned& operator=(const ThreadOwned&) = delete;

  // The calling thread's value; null where memory ran out before it could be made or noted.
  T* get() noexcept {
    if (!created_) return nullptr;
    if (void* held = pthread_getspecific(key_)) return static_cast<T*>(held);
    T* made = new (std::nothrow) T();
    if (made == nullptr) return nullptr;
    if (pthread_setspecific(key_, made) != 0) {
      delete made;
      return nullptr;
    }
    return made;
  }
  // The same, with std::bad_alloc where it is null.
  T& get_or_throw() {
    T* held = get();
    if (held == nullptr) throw std::bad_alloc();
    return *held;
  }

 private:
  static void destroy(void* held) noexcept { delete static_cast<T*>(held); }

  pthread_key_t key_{};
  bool created_ = false;
};

}  // namespace palomint::json
