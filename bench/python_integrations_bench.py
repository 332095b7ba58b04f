"""Overhead of the test-client integrations: the same exchanges through a tracked and an
untracked client in one run, the difference being what tracking costs (CPU time of the
calling thread; means over paired rounds, so run it several times on a quiet machine).

- requests against a loopback HTTP server: microseconds per exchange;
- a Flask test client calling a typical JSON endpoint, one that reads and checks its paging
  parameters and returns a page of records its description details: percent of the untracked
  time; and the same for the least a JSON endpoint can do (two fixed records, undescribed),
  where reading the exchange during the call is most of what tracking costs.

Recording is counted whole: the map's pending exchanges are recorded and timed after every
round, apart from it, and each call is charged its share.

Run with the build's module on the path, e.g.
    PALOMINT_BUILD_DIR=build .venv/bin/python bench/python_integrations_bench.py
"""

import argparse
import contextlib
import os
import pathlib
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("PALOMINT_BUILD_DIR", "build"))
sys.path.insert(0, str((BUILD if BUILD.is_absolute() else ROOT / BUILD) / "src" / "python"))
sys.path.insert(0, str(ROOT / "tests" / "python"))

import flask  # noqa: E402
import requests  # noqa: E402

from apps import create_app  # noqa: E402
from loopback import SPEC as USERS_API  # noqa: E402
from palomint_native import CoverageMap  # noqa: E402


def per_call(count, body):
    # CPU time of the calling thread: the loopback server's threads and other load on the
    # machine stay out of it, while the hook and the wrapper run right here.
    start = time.thread_time()
    for _ in range(count):
        body()
    return (time.thread_time() - start) / count


def robust_mean(values):
    """The mean with values beyond five median deviations of the median pulled back to that
    bound: a round stalled by another process moves it little."""
    middle = statistics.median(values)
    spread = 5 * statistics.median(abs(v - middle) for v in values)
    return statistics.fmean(min(max(v, middle - spread), middle + spread) for v in values)


def recording_cost(coverage):
    """CPU time to record the map's pending exchanges: a statistic() call records them first,
    and a second one, with none pending, is what the call costs besides."""
    start = time.thread_time()
    coverage.statistic()
    middle = time.thread_time()
    coverage.statistic()
    return max(0.0, (middle - start) - (time.thread_time() - middle))


def compare(rounds, count, plain, tracked, coverage):
    """Time per call of each, what tracking adds to it and the ratio of that to the plain time.

    The two run in alternating short rounds, the order swapped every round, so that load from
    elsewhere on the machine and drift (caches, clock speed) hit both alike, while what a
    tracked call leaves behind (evicted caches) stays mostly within its own round. The map
    records its pending exchanges in batches: after each round the pending ones are recorded
    and timed apart, so that every call pays its whole share of recording, which a round that
    happened to record a batch would make an outlier of."""
    for _ in range(2):  # warm both paths up
        plain()
        tracked()
    coverage.statistic()
    plain_times, tracked_times, recording_times = [], [], []
    for index in range(rounds):
        first, second = (plain, tracked) if index % 2 == 0 else (tracked, plain)
        a, b = per_call(count, first), per_call(count, second)
        plain_times.append(a if first is plain else b)
        tracked_times.append(b if first is plain else a)
        recording_times.append(recording_cost(coverage) / count)
    untracked = robust_mean(plain_times)
    overhead = robust_mean([t - p for p, t in zip(plain_times, tracked_times)])
    overhead += robust_mean(recording_times)
    return untracked, untracked + overhead, overhead, overhead / untracked


# The server runs in a process of its own: in this one, its threads would take turns with
# the measured thread for the interpreter and blur the figures. It writes each reply in one
# piece, as servers do for small replies: with the head and body written apart, a hook that
# reads the body as soon as the head is in waits for the second write.
SERVER = """
import http.server
import os
import sys
sys.path.insert(0, sys.argv[1])
if len(sys.argv) > 2:
    os.sched_setaffinity(0, {int(sys.argv[2])})
import loopback

class Handler(loopback.Handler):
    wbufsize = 1 << 16  # flushed once the reply is complete

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with loopback._serving(server) as base:
    print(base, flush=True)
    sys.stdin.read()
"""


def pin_apart():
    """Pins this process to one processor and gives another for the server, when there are
    two: the scheduler moving either around, or running both on one processor, makes each
    exchange's cost vary several times more than tracking adds to it."""
    processors = sorted(os.sched_getaffinity(0))
    if len(processors) < 2:
        return None
    os.sched_setaffinity(0, {processors[-2]})
    return processors[-1]


@contextlib.contextmanager
def loopback_server(processor):
    process = subprocess.Popen(
        [sys.executable, "-c", SERVER, str(ROOT / "tests" / "python")]
        + ([] if processor is None else [str(processor)]),
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        text=True,
    )
    try:
        yield process.stdout.readline().strip()
    finally:
        process.stdin.close()
        process.wait()


def bench_requests(rounds, processor):
    coverage = CoverageMap.from_dict(USERS_API)
    with loopback_server(processor) as base, requests.Session() as plain, requests.Session() as tracked:
        coverage.requests.track_session(tracked)
        url = f"{base}/users/1"
        untracked, with_hook, overhead, _ = compare(
            rounds, 64, lambda: plain.get(url), lambda: tracked.get(url), coverage
        )
        response = plain.get(url)
    hook = coverage.requests.response_hook()
    alone = statistics.median(per_call(2000, lambda: hook(response)) for _ in range(9))
    print(f"requests, loopback GET untracked: {untracked * 1e6:9.1f} us CPU per exchange")
    print(f"requests, loopback GET tracked:   {with_hook * 1e6:9.1f} us CPU per exchange")
    print(f"  overhead of tracking:           {overhead * 1e6:9.1f} us CPU per exchange")
    print(f"  the response hook alone:        {alone * 1e6:9.1f} us CPU per exchange")


PAGE = {"type": "integer", "minimum": 0}
TYPICAL_API = {
    "openapi": "3.0.3",
    "info": {"title": "users", "version": "1"},
    "paths": {
        "/users": {
            "get": {
                "parameters": [
                    {"name": "limit", "in": "query", "schema": {**PAGE, "minimum": 1, "maximum": 100}},
                    {"name": "offset", "in": "query", "schema": PAGE},
                ],
                "responses": {
                    "200": {
                        "description": "a page of users",
                        "content": {
                            "application/json": {
                                "schema": {"type": "array", "items": {"$ref": "#/components/schemas/User"}}
                            }
                        },
                    },
                    "400": {"description": "bad paging"},
                },
            }
        }
    },
    "components": {
        "schemas": {
            "User": {
                "type": "object",
                "required": ["id", "name", "email"],
                "properties": {
                    "id": {"type": "integer", "minimum": 1},
                    "name": {"type": "string", "minLength": 1},
                    "email": {"type": "string", "format": "email"},
                    "active": {"type": "boolean"},
                    "created": {"type": "string", "format": "date-time"},
                    "roles": {"type": "array", "items": {"type": "string", "enum": ["reader", "admin"]}},
                },
            }
        }
    },
}


def typical_app():
    """An endpoint doing what a typical JSON endpoint does: it reads and checks its paging
    parameters, picks that page of its records and serialises it."""
    users = [
        {
            "id": i,
            "name": f"User {i}",
            "email": f"user{i}@example.com",
            "active": i % 3 != 0,
            "created": f"2026-01-{i % 28 + 1:02d}T09:00:00Z",
            "roles": ["reader", "admin"] if i % 10 == 0 else ["reader"],
        }
        for i in range(1, 101)
    ]
    app = flask.Flask("typical")
    app.testing = True

    @app.get("/users")
    def list_users():
        limit = flask.request.args.get("limit", 20, type=int)
        offset = flask.request.args.get("offset", 0, type=int)
        if limit is None or offset is None or not 1 <= limit <= 100 or offset < 0:
            return flask.jsonify({"error": "bad paging"}), 400
        return flask.jsonify(users[offset : offset + limit])

    return app


def bench_flask(rounds, name, api, make_app, path):
    coverage = CoverageMap.from_dict(api)
    plain = make_app().test_client()
    tracked = coverage.flask.track_client(make_app().test_client())
    # A test reads the JSON it got back, which the tracked client has then already buffered.
    untracked, wrapped, _, overhead = compare(
        rounds,
        128,
        lambda: plain.get(path).get_json(),
        lambda: tracked.get(path).get_json(),
        coverage,
    )
    print(f"Flask test client, {name} untracked: {untracked * 1e6:8.1f} us CPU per call")
    print(f"Flask test client, {name} tracked:   {wrapped * 1e6:8.1f} us CPU per call")
    print(f"  overhead of tracking: {overhead * 100:8.2f} %")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=301, help="paired rounds per figure")
    arguments = parser.parse_args()
    bench_requests(arguments.rounds, pin_apart())
    bench_flask(arguments.rounds, "typical JSON endpoint", TYPICAL_API, typical_app, "/users?limit=5&offset=10")
    bench_flask(arguments.rounds, "least JSON endpoint", USERS_API, create_app, "/users?limit=5")
