"""Serves the bookshop on 127.0.0.1, calls it with requests, records every exchange with
CoverageMap.record, then prints the statistics and the coverage gaps.

With PALOMINT_BUILD_DIR set, the module is taken from that build directory; otherwise the
installed palomint_native is used.
"""

import json
import logging
import os
import pathlib
import sys
import threading
import time
import types

import requests
from werkzeug.serving import make_server

HERE = pathlib.Path(__file__).resolve().parent
if "PALOMINT_BUILD_DIR" in os.environ:
    build = pathlib.Path(os.environ["PALOMINT_BUILD_DIR"])
    if not build.is_absolute():
        build = HERE.parent / build
    sys.path.insert(0, str(build / "src" / "python"))
sys.path.insert(0, str(HERE))

from app import API_KEY, create_app  # noqa: E402
from palomint_native import CoverageMap  # noqa: E402


def record(coverage, response):
    """Hands one requests exchange to the map: the prepared request as it went out, and the
    response's status, elapsed seconds, body and headers."""
    reply = types.SimpleNamespace(
        status_code=response.status_code,
        elapsed=response.elapsed.total_seconds(),
        body=response.content,
        headers=dict(response.headers),
    )
    coverage.record(response.request, reply, time.time())


def exercise(base, coverage):
    key = {"X-Api-Key": API_KEY}
    with requests.Session() as session:
        calls = [
            session.get(f"{base}/books"),
            session.get(f"{base}/books", params={"limit": 1, "genre": "science"}),
            session.get(f"{base}/books/1", headers={"Accept-Language": "en"}),
            session.get(f"{base}/books/99"),
            session.post(f"{base}/books", json={"title": "Dune", "genre": "fiction"}, headers=key),
            session.post(f"{base}/books", json={"title": ""}, headers=key),
            session.delete(f"{base}/books/2", headers=key),
        ]
        for response in calls:
            record(coverage, response)
            print(f"{response.request.method:6} {response.request.path_url:36} -> {response.status_code}")


def main():
    logging.getLogger("werkzeug").setLevel(logging.ERROR)
    server = make_server("127.0.0.1", 0, create_app())
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        coverage = CoverageMap.from_path(str(HERE / "openapi.yaml"))
        exercise(f"http://127.0.0.1:{server.server_port}", coverage)
    finally:
        server.shutdown()
        thread.join()

    # The reports: a terminal table here, JSON and Markdown files beside the example.
    out = pathlib.Path(os.environ.get("PALOMINT_EXAMPLE_OUT", HERE / "reports"))
    out.mkdir(parents=True, exist_ok=True)
    coverage.save_json_report(output_file=str(out / "coverage.json"))
    coverage.save_markdown_report(output_file=str(out / "coverage.md"))
    print("\n" + coverage.generate_text_report(width=100, colored=False, show_missing=["parameter"]))
    print(f"reports written to {out}")

    print("\nstatistic():")
    for dimension, counts in coverage.statistic().items():
        print(f"  {dimension}: {json.dumps(counts)}")
    print("\ncoverage_gaps():")
    for gap in coverage.coverage_gaps():
        print("  " + json.dumps(gap))


if __name__ == "__main__":
    main()
