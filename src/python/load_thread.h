// Where a load's work runs: on a stack or a thread of the module's own, so that neither its
// depth nor its waits depend on the thread that asked for it; and where a call runs whose
// caller's stack is too small for it.
#pragma once

#include <functional>

#include "json/own_stack.h"

namespace palomint::python {

// Runs `work` (which must not touch the interpreter) on a stack that holds the deepest build
// the nesting bounds allow, with the interpreter released: on the main thread, on a stack of
// the module's own kept for it, as a coroutine that hands the thread back at its looks at
// http::cancelled() every few tens of milliseconds at most; on any other thread (or a main
// thread already in a load), on a load thread of the module's own while the caller waits.
// Either way the caller runs the signal handlers every few tens of milliseconds; one that
// raises (Ctrl-C's KeyboardInterrupt) calls the work off, waits for it to end and raises.
// What `work` throws is thrown here. Load threads are kept for later loads. Where no stack of
// our own can be had, `work` runs on the calling thread if its stack has room for it, and
// RuntimeError is raised otherwise.
void run_load(const std::function<void()>& work);

// Whether the calling thread's stack has room for any call of ours but a load: the deepest
// recording, report or release of a map the nesting bounds allow. Asks the thread's stack
// bounds once per thread.
bool stack_has_room() noexcept;

// Runs `work` on the calling thread, on a stack of the module's own with that room, mapped on
// the thread's first need and kept while it lives; false, and `work` not run, where none can
// be mapped. What `work` throws is thrown here.
bool run_on_own_stack(const std::function<void()>& work);

// Runs `work` on the calling thread's stack where it has room, otherwise as run_on_own_stack,
// and gives back what it returns. Only the module's own work may run so: no Python code (nor
// anything that may run some, such as making a Python object that the collector tracks), so
// that none ever runs on our stack and the thread is never ended there.
template <class Work>
decltype(auto) with_stack_room(const Work& work) {
  if (stack_has_room()) [[likely]]
    return work();
  return json::run_returning(
      [](const std::function<void()>& body) {
        if (!run_on_own_stack(body)) body();
      },
      work);
}

// Takes the thread-local blocks of the C++ runtime and of the module on the thread's first
// call, while memory is still left: allocated on first use, where memory has run out by then
// the dynamic loader ends the process (the first exception a call throws, bad_alloc included,
// needs the runtime's). False, with nothing taken and no exception thrown, where the heap
// has no room for them: the call then ends in MemoryError before it starts.
[[nodiscard]] bool claim_thread_locals() noexcept;

// Calls off every load under way and waits a few seconds at most for them to end: at the
// interpreter's exit, so that none runs on while the process takes itself apart.
void end_loads_at_exit();

}  // namespace palomint::python
