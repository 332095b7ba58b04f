"""Scripts run in a fresh interpreter, their work on a thread of a given stack size or on a main
thread whose stack the process limit sets: what the module does must not depend on the stack
of the thread that calls it."""

import os
import resource
import subprocess
import sys
import threading


def on_stack(stack, work):
    """In the script: runs `work` on a new thread of `stack` bytes of stack, or with 0 on the
    main thread."""
    if stack:
        threading.stack_size(stack)
        thread = threading.Thread(target=work)
        thread.start()
        thread.join()
    else:
        work()


def run_script(script, *args, main_stack_kib=0, timeout=300):
    """Runs `script` with `args` in a fresh interpreter that finds this module and this folder,
    its main thread's stack limited to `main_stack_kib` where given; gives the finished process,
    its output as text."""
    limit = None
    if main_stack_kib:
        def limit():
            resource.setrlimit(resource.RLIMIT_STACK, (main_stack_kib << 10, main_stack_kib << 10))

    return subprocess.run(
        [sys.executable, "-c", script, *map(str, args)],
        capture_output=True, text=True, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
        timeout=timeout, preexec_fn=limit,
    )
