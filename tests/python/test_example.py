import json
import os
import pathlib
import subprocess
import sys

import palomint_native

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "examples" / "run_example.py"


def test_readme_example_runs(tmp_path):
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(palomint_native.__file__).parent))
    env["PALOMINT_EXAMPLE_OUT"] = str(tmp_path)
    env.pop("PALOMINT_BUILD_DIR", None)
    env.pop("_PALOMINT_XDIST", None)
    finished = subprocess.run(
        [sys.executable, str(SCRIPT)], env=env, capture_output=True, text=True, timeout=120
    )
    assert finished.returncode == 0, finished.stderr
    lines = finished.stdout.splitlines()
    operations = next(line for line in lines if line.startswith("  operations: "))
    assert json.loads(operations.split(": ", 1)[1])["seen"] == 4
    # The summary says how it recorded and what the keyword figures are, as measured.
    assert "Recorded 7 exchanges through coverage.requests" in finished.stdout
    keywords = json.loads(next(line for line in lines if line.startswith("  keywords: ")).split(": ", 1)[1])
    assert keywords["full"] > 0
    assert f"{keywords['full']} of {keywords['total']} schema keywords were tested both ways" in finished.stdout
    gaps = [json.loads(line) for line in lines[lines.index("coverage_gaps():") + 1 :]]
    assert {"kind": "response_uncovered", "method": "POST", "path": "/books", "status_code": "401"} in gaps
    assert not any(gap["kind"] == "operation_unseen" for gap in gaps)
    assert json.loads((tmp_path / "coverage.json").read_text())["version"] == "1.0"
    assert (tmp_path / "coverage.md").read_text().startswith("<!-- palomint-coverage-report -->")
    assert "TOTAL" in finished.stdout
    assert "<title>Bookshop API</title>" in (tmp_path / "coverage.html").read_text()
