"""A daemon thread inside a tracked call or a load when the interpreter exits: the process
still exits 0.

The interpreter ends such a thread by unwinding it as it takes the interpreter back; that
unwinding crosses the module's frames, which must let it pass. A load goes on on a thread of
the module's own meanwhile, and must find nothing it uses destroyed under it.
"""

import collections
import concurrent.futures
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

import palomint_native

TESTS = os.path.dirname(os.path.abspath(__file__))
ROOT = pathlib.Path(TESTS).parents[1]
STRIPE = next(
    (
        path / "stripe.com.json"
        for path in (ROOT.parent / "shared" / "corpus", ROOT.parent.parent / "shared" / "corpus")
        if (path / "stripe.com.json").is_file()
    ),
    None,
)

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


# Daemon threads load Stripe's description over and over (read from its file, given as a
# dict, or fetched from a loopback listener that never answers), two more record, and the
# interpreter exits at a chosen moment while they do.
LOADS_AT_EXIT = textwrap.dedent(
    """
    import gc, json, socket, sys, threading, time, types
    sys.path[:0] = [{module!r}]
    from palomint_native import CoverageMap
    threads, first, delay, stripe = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
    # Connections wait in the backlog of a listener that never accepts: every fetch stalls.
    stalled = socket.socket()
    stalled.bind(("127.0.0.1", 0))
    stalled.listen(64)
    url = f"http://127.0.0.1:{{stalled.getsockname()[1]}}/openapi.json"
    body = {{"content": {{"application/json": {{"schema": {{"type": "object", "required": ["name"]}}}}}}}}
    coverage = CoverageMap.from_dict(
        {{"openapi": "3.0.3", "paths": {{"/users": {{"post": {{"requestBody": body, "responses": {{"201": body}}}}}}}}}}
    )
    request = types.SimpleNamespace(
        method="POST", url="http://api.test/users", headers={{"Content-Type": "application/json"}},
        body=b'{{"name": "Ada"}}',
    )
    reply = types.SimpleNamespace(
        status_code=201, elapsed=0.01, body=b'{{"name": "Ada"}}', headers={{"Content-Type": "application/json"}}
    )
    loading = [threading.Event() for _ in range(threads)]

    def load(i):
        # What a daemon thread holds is never freed: the interpreter's exit stays quick.
        with open(stripe) as source:
            document = json.load(source)
        kinds = [
            lambda: CoverageMap.from_path(stripe),
            lambda: CoverageMap.from_dict(document),
            lambda: CoverageMap.from_url(url),
        ]
        loading[i].set()
        while True:
            kinds[(first + i) % 3]()

    def record():
        while True:
            coverage.record(request, reply)

    for i in range(threads):
        threading.Thread(target=load, args=(i,), daemon=True).start()
    for _ in range(2):
        threading.Thread(target=record, daemon=True).start()
    for event in loading:
        event.wait()
    # The interpreter's last collection would walk the documents and give the loads time to end.
    gc.freeze()
    time.sleep(delay)
    sys.exit(0)
    """
)


@pytest.mark.skipif(STRIPE is None, reason="the shared corpus is absent")
@pytest.mark.parametrize("threads", [1, 3, 8])
def test_exit_while_daemon_threads_load(threads):
    # 24 runs, four at a time, exits spread from 0.05 to 1.5 s into the loads: about 15 s (longer
    # on a busy machine). Before static tables were kept past exit, one run in three to eight
    # crashed (SIGSEGV).
    program = LOADS_AT_EXIT.format(module=os.path.dirname(palomint_native.__file__))
    runs = 24

    def run(number):
        delay = 0.05 + 1.45 * number / (runs - 1)
        arguments = [str(threads), str(number % 3), f"{delay:.3f}", str(STRIPE)]
        done = subprocess.run([sys.executable, "-c", program, *arguments], capture_output=True, text=True, timeout=300)
        return done.returncode, done.stderr

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        outcomes = list(pool.map(run, range(runs)))
    statuses = collections.Counter(status for status, _ in outcomes)
    failures = [stderr for status, stderr in outcomes if status != 0]
    assert statuses == {0: runs}, (statuses, failures[:1])
