"""A daemon thread inside a tracked call when the interpreter exits: the process still exits 0.

The interpreter ends such a thread by unwinding it as it takes the interpreter back; that
unwinding crosses the module's frames, which must let it pass.
"""

import os
import subprocess
import sys
import textwrap

import pytest

import palomint_native

TESTS = os.path.dirname(os.path.abspath(__file__))

# Each script starts a daemon thread that is inside a tracked call, waits until it is, and
# leaves the interpreter; the thread keeps taking the interpreter back until then.
SCRIPTS = {
    "requests hook reading a body": """
        import requests
        session = coverage.requests.track_session(requests.Session())
        def call():
            session.get(f"{base}/trickle")
        """,
    "httpx tap passing a body on": """
        import httpx
        client = coverage.httpx.track_client(httpx.Client())
        def call():
            client.get(f"{base}/trickle")
        """,
    "flask wrapper running a view": """
        import flask
        app = flask.Flask("busy")
        @app.get("/busy")
        def busy():
            inside.set()
            while True:
                sum(range(100))
        client = coverage.flask.track_client(app.test_client())
        def call():
            client.get("/busy")
        """,
}


@pytest.mark.parametrize("script", list(SCRIPTS.values()), ids=list(SCRIPTS))
def test_exit_with_a_daemon_thread_inside_a_tracked_call(troubles, script):
    program = textwrap.dedent(
        """
        import sys, threading, time
        sys.path[:0] = [{module!r}, {tests!r}]
        from loopback import SPEC
        from palomint_native import CoverageMap
        coverage = CoverageMap.from_dict(SPEC)
        base = {base!r}
        inside = threading.Event()
        """
    ).format(module=os.path.dirname(palomint_native.__file__), tests=TESTS, base=troubles)
    program += textwrap.dedent(script)
    program += textwrap.dedent(
        """
        threading.Thread(target=call, daemon=True).start()
        inside.wait(0.3)
        time.sleep(0.2)
        print("leaving", flush=True)
        """
    )
    for _ in range(3):
        done = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=120)
        assert (done.returncode, done.stdout, done.stderr) == (0, "leaving\n", "")
