"""End-to-end load figures: CoverageMap.from_path time and peak RSS, each load in a fresh
subprocess so one load's memory does not hide the next one's.

Descriptions: the shared corpus ones (stripe.com.json, kubernetes.io.json; skipped when
../shared/corpus is absent) and a generated chained one, where every component refers to
the next through `anyOf` of a string and a `$ref`, as expandable fields are written.

Then what each load costs beside its work: a small description (four operations) loaded many
times in one process on the main thread, processor time per load; and a generated 12 MB
description of 1,200 operations whose bulk is examples and prose, as in GitHub's, its load
time against json.load of the same file (medians of fresh processes).

Then a request body and a response of many content keys (ranges, concrete types, both): the
load's time and peak RSS, and the time one request and response take to record (fresh
processes).

And a document model, as rich-text and page-builder APIs publish: every block type's children
are a union of every block type, written once as a named component or inline in each block;
its from_dict time with each (medians of fresh processes; a load that does not end within
--limit seconds is reported as such).

Run with the build's module on the path, e.g.
    PALOMINT_BUILD_DIR=build .venv/bin/python bench/load_bench.py [--components 2800]
"""

import argparse
import json
import os
import pathlib
import random
import statistics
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


# Runs in the child: many loads of one small description, processor and wall time per load.
MANY_CHILD = r"""
import json, sys, time
sys.path.insert(0, sys.argv[1])
from palomint_native import CoverageMap
path, loads = sys.argv[2], int(sys.argv[3])
for _ in range(20):
    CoverageMap.from_path(path)
cpu, wall = time.process_time(), time.perf_counter()
for _ in range(loads):
    CoverageMap.from_path(path)
cpu, wall = time.process_time() - cpu, time.perf_counter() - wall
print(json.dumps({"cpu": cpu / loads, "wall": wall / loads}))
"""

# Runs in the child: one load of a description of many content keys, then requests whose content
# types go to keys spread over them; load time, peak RSS and time per recorded exchange.
KEYS_CHILD = r"""
import json, resource, sys, time, types
sys.path.insert(0, sys.argv[1])
from palomint_native import CoverageMap
path, sent = sys.argv[2], json.loads(sys.argv[3])
start = time.perf_counter()
built = CoverageMap.from_path(path)
load = time.perf_counter() - start
peak_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
start = time.perf_counter()
for content_type in sent:
    headers = {"Content-Type": content_type}
    request = types.SimpleNamespace(method="POST", url="http://api.test/x", headers=headers, body=b"{}")
    reply = types.SimpleNamespace(status_code=200, elapsed=0.1, body=b"{}", headers=headers)
    built.record(request, reply, timestamp=1000.0)
record = (time.perf_counter() - start) / len(sent)
print(json.dumps({"load": load, "peak_mib": peak_kib / 1024, "record": record}))
"""

# Runs in the child: one json.load or one from_path of a file, its wall time.
ONE_CHILD = r"""
import json, sys, time
sys.path.insert(0, sys.argv[1])
from palomint_native import CoverageMap
how, path = sys.argv[2], sys.argv[3]
start = time.perf_counter()
if how == "json.load":
    with open(path, "rb") as text:
        json.load(text)
else:
    CoverageMap.from_path(path)
print(json.dumps({"seconds": time.perf_counter() - start}))
"""

# Runs in the child: from_dict of the description given on stdin, its wall time.
DICT_CHILD = r"""
import json, sys, time
sys.path.insert(0, sys.argv[1])
from palomint_native import CoverageMap
api = json.load(sys.stdin)
start = time.perf_counter()
CoverageMap.from_dict(api)
print(json.dumps({"seconds": time.perf_counter() - start}))
"""

SMALL = {
    "openapi": "3.0.3",
    "info": {"title": "users", "version": "1"},
    "paths": {
        "/users": {
            "get": {
                "parameters": [{"name": "limit", "in": "query", "schema": {"type": "integer", "maximum": 50}}],
                "responses": {"200": {"description": "all users"}},
            },
            "post": {
                "requestBody": {"content": {"application/json": {"schema": {
                    "type": "object", "required": ["name"],
                    "properties": {"name": {"type": "string", "minLength": 1}}}}}},
                "responses": {"201": {"description": "created"}, "400": {"description": "bad"}},
            },
        },
        "/users/{id}": {
            "parameters": [{"name": "id", "in": "path", "required": True, "schema": {"type": "integer"}}],
            "get": {"responses": {"200": {"description": "one user"}, "404": {"description": "none"}}},
            "delete": {"responses": {"204": {"description": "deleted"}}},
        },
    },
}


def example_heavy_description(operations=1200, schemas=300, seed=3):
    """About 12 MB: each operation answers with a component and a large example of it, and
    every property is described in prose."""
    rng = random.Random(seed)
    words = ["repository", "owner", "commit", "branch", "the", "of", "is", "returned", "when", "a",
             "pull", "request", "review", "issue", "label", "milestone", "user", "team", "URL", "API"]

    def prose(count):
        return " ".join(rng.choice(words) for _ in range(count)).capitalize() + "."

    def example(depth=0):
        value = {f"field_{i}": prose(8) if i % 3 else rng.randint(0, 10**9) for i in range(14)}
        if depth < 2:
            value["nested"] = [example(depth + 1) for _ in range(3)]
        return value

    components = {}
    for c in range(schemas):
        properties = {f"p{i}": {"type": ["string", "integer", "boolean"][i % 3], "description": prose(18)}
                      for i in range(16)}
        properties["owner"] = {"$ref": f"#/components/schemas/S{(c + 1) % schemas}"} if c % 4 == 0 else {"type": "object"}
        components[f"S{c}"] = {"type": "object", "description": prose(30), "properties": properties}
    paths = {}
    for o in range(operations):
        ok = {"description": prose(10), "content": {"application/json": {
            "schema": {"$ref": f"#/components/schemas/S{o % schemas}"},
            "examples": {"default": {"value": example()}}}}}
        parameters = [{"name": "owner", "in": "path", "required": True, "schema": {"type": "string"}},
                      {"name": "per_page", "in": "query", "description": prose(12), "schema": {"type": "integer", "default": 30}}]
        paths[f"/repos/{{owner}}/things{o}"] = {"get": {"summary": prose(6), "description": prose(60),
                                                        "operationId": f"things/get-{o}", "parameters": parameters,
                                                        "responses": {"200": ok}}}
    return {"openapi": "3.0.3", "info": {"title": "example heavy", "version": "1"}, "paths": paths,
            "components": {"schemas": components}}


def run_child(child, *arguments):
    done = subprocess.run([sys.executable, "-c", child, str(MODULE_DIR), *map(str, arguments)],
                          capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise RuntimeError(done.stderr.strip().splitlines()[-1:] or ["exit %d" % done.returncode])
    return json.loads(done.stdout)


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


# Content keys of each kind: x{i}/* ranges, x{i}/y concrete types, or the two taking turns.
KEY_KINDS = {
    "ranges": lambda i: f"x{i}/*",
    "concrete": lambda i: f"x{i}/y",
    "mixed": lambda i: f"x{i}/*" if i % 2 == 0 else f"x{i}/y",
}


def many_keys(kind, keys):
    """One operation whose request body and response each hold `keys` content keys."""
    content = {KEY_KINDS[kind](i): {"schema": {"type": "object"}} for i in range(keys)}
    operation = {"requestBody": {"content": content},
                 "responses": {"200": {"description": "ok", "content": content}}}
    return {"openapi": "3.0.3", "info": {"title": "keys", "version": "1"}, "paths": {"/x": {"post": operation}}}


# Named-union shapes: the union of every block type, and where a block's children read it
# (as they are, the items of an array, the values of a map, under "not").
UNION_SHAPES = [("oneOf", "property"), ("anyOf", "property"), ("not", "property"),
                ("oneOf", "items"), ("oneOf", "additionalProperties"), ("oneOf", "not")]


def document_model(types, named, union="oneOf", place="items"):
    """Blocks B0..B{types-1}, each with a kind and children that are any block; a request body B0.
    A "not" union is the negation of an anyOf of every block type."""
    refs = [{"$ref": f"#/components/schemas/B{k}"} for k in range(types)]
    whole = {"not": {"anyOf": refs}} if union == "not" else {union: refs}
    schemas = {"Block": whole} if named else {}
    block = {"$ref": "#/components/schemas/Block"} if named else whole
    children = {"property": block, "items": {"type": "array", "items": block},
                "additionalProperties": {"type": "object", "additionalProperties": block},
                "not": {"not": block}}[place]
    for k in range(types):
        schemas[f"B{k}"] = {"type": "object", "properties": {
            "kind": {"type": "string", "enum": [f"b{k}"]}, "children": children}}
    operation = {"requestBody": {"content": {"application/json": {"schema": refs[0]}}},
                 "responses": {"201": {"description": "made"}}}
    return {"openapi": "3.0.3", "info": {"title": "documents", "version": "1"},
            "paths": {"/documents": {"post": operation}}, "components": {"schemas": schemas}}


def document_load(types, named, limit, union="oneOf", place="items"):
    """Seconds from_dict of the document model takes, or None past the limit."""
    try:
        done = subprocess.run([sys.executable, "-c", DICT_CHILD, str(MODULE_DIR)],
                              input=json.dumps(document_model(types, named, union, place)), capture_output=True,
                              text=True, check=True, timeout=limit)
    except subprocess.TimeoutExpired:
        return None
    return json.loads(done.stdout)["seconds"]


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
    parser.add_argument("--loads", type=int, default=3000, help="loads of the small description")
    parser.add_argument("--repeat", type=int, default=5, help="fresh processes per median")
    parser.add_argument("--types", type=int, action="append", help="block types of the document model")
    parser.add_argument("--limit", type=float, default=60, help="seconds a document model load may take")
    parser.add_argument("--keys", type=int, default=10000, help="content keys of the many-keys lines")
    parser.add_argument("--union-types", type=int, action="append",
                        help="block types of the named unions (default 200, 800, 3200)")
    parser.add_argument("--only", action="append",
                        choices=["descriptions", "small", "heavy", "keys", "documents", "unions"])
    args = parser.parse_args()
    sections = args.only or ["descriptions", "small", "heavy", "keys", "documents", "unions"]
    targets = []
    for name in ("stripe.com.json", "kubernetes.io.json") if "descriptions" in sections else ():
        if (CORPUS / name).is_file():
            targets.append((name, CORPUS / name))
    with tempfile.TemporaryDirectory() as scratch:
        if "descriptions" in sections:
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
        if "small" in sections:
            small = pathlib.Path(scratch) / "small.json"
            small.write_text(json.dumps(SMALL))
            runs = [run_child(MANY_CHILD, small, args.loads) for _ in range(args.repeat)]
            print(f"small (4 operations) x {args.loads}: processor time per load "
                  f"{statistics.median(r['cpu'] for r in runs) * 1e6:7.1f} us (least "
                  f"{min(r['cpu'] for r in runs) * 1e6:.1f}), wall {statistics.median(r['wall'] for r in runs) * 1e6:7.1f} us")
        if "heavy" in sections:
            heavy = pathlib.Path(scratch) / "heavy.json"
            heavy.write_text(json.dumps(example_heavy_description()))
            parsed = statistics.median(run_child(ONE_CHILD, "json.load", heavy)["seconds"] for _ in range(args.repeat))
            loaded = statistics.median(run_child(ONE_CHILD, "load", heavy)["seconds"] for _ in range(args.repeat))
            print(f"example-heavy ({heavy.stat().st_size / (1 << 20):.1f} MB, 1200 operations): from_path "
                  f"{loaded:.3f} s, json.load {parsed:.3f} s, {loaded / parsed:.2f} x json.load")
        if "keys" in sections:
            step = max(1, args.keys // 100)
            sent = [f"x{i}/y" for i in range(0, args.keys, step)]
            for kind in KEY_KINDS:
                path = pathlib.Path(scratch) / f"keys-{kind}.json"
                path.write_text(json.dumps(many_keys(kind, args.keys)))
                runs = [run_child(KEYS_CHILD, path, json.dumps(sent)) for _ in range(args.repeat)]
                print(f"{args.keys} content keys, {kind:8s}: from_path "
                      f"{statistics.median(r['load'] for r in runs):7.3f} s  peak "
                      f"{statistics.median(r['peak_mib'] for r in runs):7.1f} MiB  record "
                      f"{statistics.median(r['record'] for r in runs) * 1e3:8.3f} ms per exchange")
    if "documents" in sections:
        for types in args.types or [100]:
            for named in (True, False):
                runs = []
                for _ in range(args.repeat):
                    runs.append(document_load(types, named, args.limit))
                    if runs[-1] is None:
                        break
                how = "named union   " if named else "inline unions "
                figure = (f"not done in {args.limit:.0f} s" if None in runs
                          else f"{statistics.median(runs) * 1e3:8.1f} ms")
                print(f"document model, {types} block types, {how}: from_dict {figure}")
    if "unions" in sections:
        for union, place in UNION_SHAPES:
            for types in args.union_types or [200, 800, 3200]:
                runs = []
                for _ in range(args.repeat):
                    runs.append(document_load(types, True, args.limit, union, place))
                    if runs[-1] is None:
                        break
                figure = (f"not done in {args.limit:.0f} s" if None in runs
                          else f"{statistics.median(runs) * 1e3:8.1f} ms")
                print(f"named {union:5s} union as {place:20s} {types:5d} block types: from_dict {figure}")


if __name__ == "__main__":
    main()
