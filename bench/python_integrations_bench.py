"""Overhead of the test-client integrations: the same exchanges through a tracked and an
untracked client in one run, the difference being what tracking costs (CPU time of the
calling thread).

- requests against a loopback HTTP server: microseconds per exchange;
- a Flask test client calling a typical JSON endpoint: percent of the untracked time.

Run with the build's module on the path, e.g.
    PALOMINT_BUILD_DIR=build .venv/bin/python bench/python_integrations_bench.py
"""

import os
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("PALOMINT_BUILD_DIR", "build"))
sys.path.insert(0, str((BUILD if BUILD.is_absolute() else ROOT / BUILD) / "src" / "python"))
sys.path.insert(0, str(ROOT / "tests" / "python"))

import requests  # noqa: E402

from apps import create_app  # noqa: E402
from loopback import SPEC, serve  # noqa: E402
from palomint_native import CoverageMap  # noqa: E402


def per_call(count, body):
    # CPU time of the calling thread: the loopback server's threads and other load on the
    # machine stay out of it, while the hook and the wrapper run right here.
    start = time.thread_time()
    for _ in range(count):
        body()
    return (time.thread_time() - start) / count


def compare(rounds, count, plain, tracked):
    """Best time per call of each, the two measured in alternating short rounds so that load
    from elsewhere on the machine hits both alike."""
    best_plain = best_tracked = float("inf")
    for _ in range(rounds):
        best_plain = min(best_plain, per_call(count, plain))
        best_tracked = min(best_tracked, per_call(count, tracked))
    return best_plain, best_tracked


def bench_requests():
    coverage = CoverageMap.from_dict(SPEC)
    with serve() as base, requests.Session() as plain, requests.Session() as tracked:
        coverage.requests.track_session(tracked)
        url = f"{base}/users/1"
        untracked, with_hook = compare(30, 100, lambda: plain.get(url), lambda: tracked.get(url))
        response = plain.get(url)
    hook = coverage.requests.response_hook()
    alone = min(per_call(2000, lambda: hook(response)) for _ in range(9))
    print(f"requests, loopback GET untracked: {untracked * 1e6:9.1f} us CPU per exchange")
    print(f"requests, loopback GET tracked:   {with_hook * 1e6:9.1f} us CPU per exchange")
    print(f"  overhead of tracking:           {(with_hook - untracked) * 1e6:9.1f} us CPU per exchange")
    print(f"  the response hook alone:        {alone * 1e6:9.1f} us CPU per exchange")


def bench_flask():
    coverage = CoverageMap.from_dict(SPEC)
    plain = create_app().test_client()
    tracked = coverage.flask.track_client(create_app().test_client())
    # A test reads the JSON it got back, which the tracked client has then already buffered.
    untracked, wrapped = compare(
        40,
        200,
        lambda: plain.get("/users?limit=5").get_json(),
        lambda: tracked.get("/users?limit=5").get_json(),
    )
    print(f"Flask test client, JSON GET untracked: {untracked * 1e6:8.1f} us CPU per call")
    print(f"Flask test client, JSON GET tracked:   {wrapped * 1e6:8.1f} us CPU per call")
    print(f"  overhead of tracking:                {(wrapped / untracked - 1) * 100:8.2f} %")


if __name__ == "__main__":
    bench_requests()
    bench_flask()
