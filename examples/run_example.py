"""Serves the bookshop on 127.0.0.1, calls it through a requests session that the coverage map
tracks (so every exchange is recorded as it happens), writes the HTML, JSON and Markdown
reports, then prints what it did first and the details after: the exchanges, the terminal
report, the statistics and the coverage gaps.

With PALOMINT_BUILD_DIR set, the module is taken from that build directory; otherwise the
installed palomint_native is used.
"""

import json
import logging
import os
import pathlib
import sys
import threading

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


def exercise(base, coverage):
    """Makes the calls through the tracked session and returns a line per exchange."""
    key = {"X-Api-Key": API_KEY}
    with coverage.requests.track_session(requests.Session()) as session:
        calls = [
            session.get(f"{base}/books"),
            session.get(f"{base}/books", params={"limit": 1, "genre": "science"}),
            session.get(f"{base}/books/1", headers={"Accept-Language": "en"}),
            session.get(f"{base}/books/99"),
            session.post(f"{base}/books", json={"title": "Dune", "genre": "fiction"}, headers=key),
            session.post(f"{base}/books", json={"title": ""}, headers=key),
            session.delete(f"{base}/books/2", headers=key),
        ]
        lines = []
        for response in calls:
            lines.append(
                f"  {response.request.method:6} {response.request.path_url:36} -> {response.status_code}"
            )
        return lines


def main():
    logging.getLogger("werkzeug").setLevel(logging.ERROR)
    server = make_server("127.0.0.1", 0, create_app())
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    description = HERE / "openapi.yaml"
    try:
        coverage = CoverageMap.from_path(str(description))
        exchanges = exercise(f"http://127.0.0.1:{server.server_port}", coverage)
    finally:
        server.shutdown()
        thread.join()

    # The reports: HTML, JSON and Markdown files beside the example, a terminal table below.
    out = pathlib.Path(os.environ.get("PALOMINT_EXAMPLE_OUT", HERE / "reports"))
    out.mkdir(parents=True, exist_ok=True)
    coverage.save_report(output_file=str(out / "coverage.html"), title="Bookshop API")
    coverage.save_json_report(output_file=str(out / "coverage.json"))
    coverage.save_markdown_report(output_file=str(out / "coverage.md"))

    # What was measured, first; the details follow.
    summary = coverage.build_json_report()["summary"]
    operations, responses = summary["operations"], summary["responses"]
    print(f"Measured the Bookshop API described by {description.relative_to(HERE.parent)} (a Flask app on 127.0.0.1).")
    print(
        f"Recorded {len(exchanges)} exchanges through coverage.requests (a tracked requests.Session): "
        f"{operations['covered']} of {operations['total']} operations called, "
        f"{responses['covered']} of {responses['total']} documented responses seen."
    )
    print(
        f"Reports written: {out / 'coverage.html'} (open it in a browser), "
        f"{out / 'coverage.json'} and {out / 'coverage.md'}."
    )
    statistic = coverage.statistic()
    keywords, parameters = statistic["keywords"], statistic["parameters"]
    print(
        f"Every request value was traced through its schema: {keywords['full']} of "
        f"{keywords['total']} schema keywords were tested both ways (with a passing and a failing "
        f"value), and {parameters['full']} of {parameters['total']} parameters fully covered."
    )

    print("\nExchanges:")
    print("\n".join(exchanges))
    print("\n" + coverage.generate_text_report(width=100, colored=False, show_missing=["parameter"]))

    print("\nstatistic():")
    for dimension, counts in statistic.items():
        print(f"  {dimension}: {json.dumps(counts)}")
    print("\ncoverage_gaps():")
    for gap in coverage.coverage_gaps():
        print("  " + json.dumps(gap))


if __name__ == "__main__":
    main()
