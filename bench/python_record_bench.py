"""End-to-end figures of the Python face: one record() call and one statistic() call.

Run with the build's module on the path, e.g.
    PALOMINT_BUILD_DIR=build .venv/bin/python bench/python_record_bench.py
"""

import os
import pathlib
import sys
import time
import types

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("PALOMINT_BUILD_DIR", "build"))
sys.path.insert(0, str((BUILD if BUILD.is_absolute() else ROOT / BUILD) / "src" / "python"))

from palomint_native import CoverageMap  # noqa: E402


def operation(index):
    return {
        "operationId": f"op{index}",
        "parameters": [
            {"name": "id", "in": "path", "required": True, "schema": {"type": "integer", "minimum": 1}},
            {"name": "limit", "in": "query", "schema": {"type": "integer", "maximum": 100}},
            {"name": "X-Request-Id", "in": "header", "schema": {"type": "string", "maxLength": 64}},
        ],
        "responses": {
            "200": {
                "description": "ok",
                "content": {
                    "application/json": {
                        "schema": {
                            "type": "object",
                            "properties": {"id": {"type": "integer"}, "name": {"type": "string"}},
                        }
                    }
                },
            },
            "404": {"description": "missing"},
        },
    }


def specification(operations):
    paths = {}
    for index in range(0, operations, 2):
        paths[f"/resource{index}/{{id}}"] = {"get": operation(index), "delete": operation(index + 1)}
    return {"openapi": "3.0.3", "info": {"title": "bench", "version": "1"}, "paths": paths}


def best_of(rounds, count, body):
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(count):
            body()
        best = min(best, (time.perf_counter() - start) / count)
    return best


def main():
    built = CoverageMap.from_dict(specification(1000), buffering=False)
    request = types.SimpleNamespace(
        method="GET",
        url="http://api.example.com/resource10/42?limit=5",
        headers={"Accept": "application/json", "User-Agent": "bench/1.0", "X-Request-Id": "abc"},
        body=None,
    )
    response = types.SimpleNamespace(status_code=200, elapsed=0.01, body=None, headers={})
    record = best_of(5, 20000, lambda: built.record(request, response, 1.0))
    record_alone = best_of(5, 20000, lambda: built.record(request, None, 1.0))
    statistic = best_of(5, 50, built.statistic)
    print(f"record, GET with three headers and a response: {record * 1e6:.2f} us per call")
    print(f"record, GET with three headers, no response:   {record_alone * 1e6:.2f} us per call")
    print(f"statistic on 1,000 operations:                  {statistic * 1e3:.3f} ms per call")


if __name__ == "__main__":
    main()
