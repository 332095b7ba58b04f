"""End-to-end load figures: CoverageMap.from_path time and peak RSS, each load in a fresh
subprocess so one load's memory does not hide the next one's.

Descriptions: the shared corpus ones (stripe.com.json, kubernetes.io.json; skipped when
../shared/corpus is absent) and a generated chained one, where every component refers to
the next through `anyOf` of a string and a `$ref`, as expandable fields are written.

Run with the build's module on the path, e.g.
    PALOMINT_BUILD_DIR=build .venv/bin/python bench/load_bench.py [--components 2800]
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("PALOMINT_BUILD_DIR", "build"))
MODULE_DIR = (BUILD if BUILD.is_absolute() else ROOT / BUILD) / "src" / "python"
# ../shared/corpus beside the checkout; a worktree one level further down finds it too.
CORPUS = next((path for path in (pathlib.Path(os.environ.get("PALOMINT_CORPUS", "")),
                                 ROOT.parent / "shared" / "corpus",
                                 ROOT.parent.parent / "shared" / "corpus") if path.name and path.is_dir()),
              ROOT.parent / "shared" / "corpus")

# Runs in the child: one load, then the figures as one JSON line.
CHILD = r"""
import json, resource, sys, time
sys.path.insert(0, sys.argv[1])
from palomint_native import CoverageMap
start = time.perf_counter()
built = CoverageMap.from_path(sys.argv[2])
load = time.perf_counter() - start
load_peak_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
start = time.perf_counter()
built.statistic()
statistic = time.perf_counter() - start
start = time.perf_counter()
report = built.generate_json_report()
report_seconds = time.perf_counter() - start
peak_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(json.dumps({"load": load, "statistic": statistic, "report": report_seconds,
                  "report_bytes": len(report), "load_peak_mib": load_peak_kib / 1024,
                  "peak_mib": peak_kib / 1024}))
"""


def chained_description(components, resources):
    """Every component refers to the next; operations use components spread over the chain."""
    schemas = {}
    for c in range(components):
        properties = {
            "id": {"type": "string", "maxLength": 64},
            "created": {"type": "integer", "minimum": 0},
            "status": {"type": "string", "enum": ["active", "inactive"]},
            "metadata": {"type": "object", "additionalProperties": {"type": "string"}},
        }
        if c + 1 < components:
            properties["next"] = {
                "anyOf": [{"type": "string", "maxLength": 5000}, {"$ref": f"#/components/schemas/C{c + 1}"}],
                "nullable": True,
            }
        schemas[f"C{c}"] = {"type": "object", "required": ["id"], "properties": properties}
    paths = {}
    for r in range(resources):
        model = {"$ref": f"#/components/schemas/C{(r * 7) % components}"}
        body = {"content": {"application/json": {"schema": model}}}
        ok = {"description": "ok", "content": {"application/json": {"schema": model}}}
        paths[f"/r{r}"] = {
            "get": {
                "parameters": [{"name": "expand", "in": "query", "schema": {"type": "array", "items": {"type": "string"}}}],
                "responses": {"200": ok},
            },
            "post": {"requestBody": body, "responses": {"200": ok}},
        }
        paths[f"/r{r}/{{id}}"] = {
            "parameters": [{"name": "id", "in": "path", "required": True, "schema": {"type": "string"}}],
            "get": {"responses": {"200": ok}},
            "delete": {"responses": {"200": ok}},
        }
    return {"openapi": "3.0.3", "info": {"title": "chained", "version": "1"}, "paths": paths,
            "components": {"schemas": schemas}}


def measure(path):
    done = subprocess.run([sys.executable, "-c", CHILD, str(MODULE_DIR), str(path)],
                          capture_output=True, text=True, check=False)
    if done.returncode != 0:
        return {"error": done.stderr.strip().splitlines()[-1:] or ["exit %d" % done.returncode]}
    return json.loads(done.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--components", type=int, default=2800)
    parser.add_argument("--resources", type=int, default=250)
    args = parser.parse_args()
    targets = []
    for name in ("stripe.com.json", "kubernetes.io.json"):
        if (CORPUS / name).is_file():
            targets.append((name, CORPUS / name))
    with tempfile.TemporaryDirectory() as scratch:
        chained = pathlib.Path(scratch) / "chained.json"
        chained.write_text(json.dumps(chained_description(args.components, args.resources)))
        targets.append((f"chained ({args.components} components)", chained))
        for name, path in targets:
            size = path.stat().st_size / (1 << 20)
            figures = measure(path)
            if "error" in figures:
                print(f"{name:32s} {size:6.1f} MB  failed: {figures['error']}")
                continue
            print(f"{name:32s} {size:6.1f} MB  from_path {figures['load']:7.3f} s  "
                  f"peak {figures['load_peak_mib']:7.1f} MiB  statistic {figures['statistic'] * 1e3:7.2f} ms  "
                  f"json report {figures['report'] * 1e3:8.2f} ms ({figures['report_bytes'] / (1 << 20):.1f} MB, "
                  f"peak with it {figures['peak_mib']:.0f} MiB)")


if __name__ == "__main__":
    main()
