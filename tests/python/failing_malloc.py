"""Scripts run in a fresh interpreter into which a library is preloaded that makes one chosen
allocation fail: in the script, arm(n) makes the n-th allocation the calling thread asks for
from then on fail, and fired() tells whether it came before the call ended; arm_every_thread(n)
and fired_on_any_thread() do the same counting the allocations of every thread; call_failing(n,
use) makes one call with the n-th allocation failing."""

import ctypes
import os
import pathlib
import subprocess
import sys

_build = pathlib.Path(os.environ.get("PALOMINT_BUILD_DIR", "build"))
if not _build.is_absolute():
    _build = pathlib.Path(__file__).resolve().parents[2] / _build
LIBRARY = _build / "tests" / "cpp" / "libpalomint_failing_malloc.so"


def available():
    return LIBRARY.is_file()


def run_script(script, *args, timeout=300):
    """Runs `script` with `args` in a fresh interpreter with the library preloaded, finding this
    module and this folder; gives the finished process, its output as text."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), LD_PRELOAD=str(LIBRARY))
    return subprocess.run(
        [sys.executable, "-c", script, *map(str, args)],
        capture_output=True, text=True, env=env, timeout=timeout,
    )


# Only inside a child that run_script started: the preloaded library is in the global scope.
if os.environ.get("LD_PRELOAD") == str(LIBRARY):
    _library = ctypes.CDLL(None)

    def _bound(name, argtypes, restype):
        function = getattr(_library, name)
        function.argtypes = argtypes
        function.restype = restype
        return function

    _arm = _bound("failing_malloc_arm", [ctypes.c_size_t], None)
    _fired = _bound("failing_malloc_fired", [], ctypes.c_int)
    _arm_every_thread = _bound("failing_malloc_arm_every_thread", [ctypes.c_size_t], None)
    _fired_on_any_thread = _bound("failing_malloc_fired_on_any_thread", [], ctypes.c_int)

    def arm(n):
        """The n-th allocation of this thread from now on fails; 0 makes none fail."""
        _arm(n)

    def fired():
        """Whether the armed allocation has failed since arm()."""
        return bool(_fired())

    def arm_every_thread(n):
        """The n-th allocation of any thread from now on fails, for work handed to a thread of
        the module's own while this one waits; 0 makes none fail."""
        _arm_every_thread(n)

    def fired_on_any_thread():
        """Whether the allocation armed by arm_every_thread() has failed since."""
        return bool(_fired_on_any_thread())

    def call_failing(n, use):
        """Calls use() with the n-th allocation of this thread from then on failing: gives what
        it returned, the text of the MemoryError it raised instead (else None), and whether the
        allocation failed before it ended. Any other exception passes on, nothing left armed."""
        result = failed = None
        arm(n)
        try:
            result = use()
        except MemoryError as error:
            failed = str(error)
        finally:
            hit = fired()
            arm(0)
        return result, failed, hit
