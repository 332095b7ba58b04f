// Where a load's work runs: on a thread of the module's own, so that neither its depth nor
// its waits depend on the thread that asked for it.
#pragma once

#include <functional>

namespace palomint::python {

// Runs `work` (which must not touch the interpreter) on a thread of the module's own whose
// stack holds the deepest build the nesting bounds allow, while the calling thread waits with
// the interpreter released and runs the signal handlers every few tens of milliseconds. A
// handler that raises (Ctrl-C's KeyboardInterrupt) calls the work off (the fetches and the
// model build look at http::cancelled()), waits for it to end and raises; what `work` throws
// is thrown here. Load threads are kept for later loads. Where no thread can be started,
// `work` runs on the calling thread if its stack has room for it, and RuntimeError is raised
// otherwise.
void run_load(const std::function<void()>& work);

// Calls off every load under way and waits a few seconds at most for them to end: at the
// interpreter's exit, so that none runs on while the process takes itself apart.
void end_loads_at_exit();

}  // namespace palomint::python
