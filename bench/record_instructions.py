"""Instructions per record() call, counted by callgrind: each exchange is recorded in two runs of
different lengths in fresh processes, and the difference of their totals is divided by the
difference of their calls, so that start-up, the load and the first calls cancel out.

The exchanges are python_record_bench.py's:
    typical  the traced PUT of a flat record, with its response
    github   the traced GET of a GitHub repository, with its response
    traffic  GitHub traffic: 800 different repositories, each recorded in turn
    headers  the GET with three headers, with a response

Run with the build's module on the path and valgrind installed, e.g.
    PALOMINT_BUILD_DIR=build .venv/bin/python bench/record_instructions.py [--jobs 3]
        [--only typical,headers]
PALOMINT_BUILD_DIR may name another checkout's build (an absolute path) to count a landing
before a change with the same exchanges.
"""

import argparse
import concurrent.futures
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import types

BENCH = pathlib.Path(__file__).resolve().parent

# Calls in the short and the long run of each exchange; traffic counts passes over its 800.
RUNS = {"typical": (200, 1200), "github": (50, 300), "traffic": (1, 3), "headers": (500, 5500)}
TRAFFIC = 800


def exchanges(name):
    """The list of (request, response) pairs one pass records, in order."""
    sys.path.insert(0, str(BENCH))
    import python_record_bench as bench  # noqa: E402  (puts the module on the path)

    if name == "typical":
        request, _, response, _ = bench.exchange(
            "PUT", "http://api.example.com/users/7/profile?notify=true&lang=en",
            bench.profile_body(45), 200, bench.profile_body(115))
        return bench, [(request, response)]
    if name == "github":
        request, _, response, _ = bench.github_exchange()
        return bench, [(request, response)]
    if name == "traffic":
        pairs = []
        for n in range(TRAFFIC):
            owner, repo = f"org{n % 97}", f"repo{n}"
            value = bench.github_full_repository()
            value.update(bench.github_repository(owner, repo, 1000000 + n))
            value["private"] = n % 5 == 0
            value["topics"] = value["topics"][: n % 5]
            request, _, response, _ = bench.exchange(
                "GET", f"http://api.example.com/repos/{owner}/{repo}", None, 200, value)
            pairs.append((request, response))
        return bench, pairs
    request = types.SimpleNamespace(
        method="GET", url="http://api.example.com/resource10/42?limit=5",
        headers={"Accept": "application/json", "User-Agent": "bench/1.0", "X-Request-Id": "abc"},
        body=None)
    response = types.SimpleNamespace(status_code=200, elapsed=0.01, body=None, headers={})
    return bench, [(request, response)]


def child(name, length):
    bench, pairs = exchanges(name)
    built = bench.CoverageMap.from_dict(bench.specification(1000), buffering=False)
    for request, response in pairs:  # the first calls, the same in both runs
        built.record(request, response, 1.0)
    record = built.record
    if len(pairs) == 1:
        request, response = pairs[0]
        for _ in range(length):
            record(request, response, 1.0)
    else:
        for _ in range(length):
            for request, response in pairs:
                record(request, response, 1.0)


def count(name, length, directory):
    out = pathlib.Path(directory) / f"{name}.{length}.out"
    environment = dict(os.environ, PYTHONHASHSEED="0")
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                    sys.executable, __file__, "--child", name, str(length)],
                   check=True, env=environment, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    totals = re.search(r"^(?:summary|totals): (\d+)", out.read_text(), re.MULTILINE)
    return int(totals.group(1))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--only", default=",".join(RUNS), help="exchanges, comma-separated")
    parser.add_argument("--jobs", type=int, default=2, help="valgrind runs at once")
    parser.add_argument("--child", nargs=2, help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.child:
        child(arguments.child[0], int(arguments.child[1]))
        return
    if shutil.which("valgrind") is None:
        sys.exit("valgrind is not installed (apt-get install valgrind)")
    names = arguments.only.split(",")
    with tempfile.TemporaryDirectory() as directory, \
            concurrent.futures.ThreadPoolExecutor(arguments.jobs) as pool:
        runs = {(name, length): pool.submit(count, name, length, directory)
                for name in names for length in RUNS[name]}
        for name in names:
            short, long = RUNS[name]
            calls = (long - short) * (TRAFFIC if name == "traffic" else 1)
            per_call = (runs[name, long].result() - runs[name, short].result()) / calls
            print(f"{name:8} {per_call:12,.0f} instructions per record() call")


if __name__ == "__main__":
    main()
