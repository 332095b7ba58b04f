"""Scale figures for large descriptions: load time and memory against json.load of the same
file, and the JSON and HTML reports written to a file (size, time, the memory they add).

Descriptions, generated:
- "graph": shaped like Microsoft Graph's beta description: entity types that inherit from a
  base through `allOf`, refer to each other through navigation properties (cycles included),
  and tens of thousands of operations over entity sets and their navigations, each reaching
  a deep share of the component graph;
- "chained": `load_bench.py`'s chain, where every component refers to the next, at 1,000
  and 10,000 operations (components scaled with the operations).

Each figure is taken in a fresh process (`--repeat` of them, median printed), so one step's
memory does not hide the next one's. A report's memory is what the process's peak grew by
while writing it, the peak reset just before.

    PALOMINT_BUILD_DIR=build .venv/bin/python bench/scale_bench.py [--only chained-1000]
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

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from load_bench import chained_description  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("PALOMINT_BUILD_DIR", "build"))
MODULE_DIR = (BUILD if BUILD.is_absolute() else ROOT / BUILD) / "src" / "python"

# One step in the child, its figures as one JSON line. The peak is reset (clear_refs 5)
# before the measured step, so it is that step's own.
CHILD = r"""
import gc, json, os, sys, time
sys.path.insert(0, sys.argv[1])
step, path, scratch = sys.argv[2], sys.argv[3], sys.argv[4]

def status(name):
    with open("/proc/self/status") as lines:
        for line in lines:
            if line.startswith(name + ":"):
                return int(line.split()[1]) / 1024
    return 0.0

def reset_peak():
    with open("/proc/self/clear_refs", "w") as out:
        out.write("5")

figures = {}
if step == "json.load":
    base = status("VmRSS")
    reset_peak()
    start = time.perf_counter()
    with open(path, "rb") as text:
        document = json.load(text)
    figures["seconds"] = time.perf_counter() - start
    figures["peak_mib"] = status("VmHWM") - base
else:
    from palomint_native import CoverageMap
    base = status("VmRSS")
    reset_peak()
    start = time.perf_counter()
    built = CoverageMap.from_path(path)
    figures["load"] = time.perf_counter() - start
    figures["load_peak_mib"] = status("VmHWM") - base
    figures["held_mib"] = status("VmRSS") - base
    if step != "load":
        gc.collect()
        out = os.path.join(scratch, "report." + step)
        before = status("VmRSS")
        reset_peak()
        start = time.perf_counter()
        if step == "json":
            built.save_json_report(output_file=out)
        else:
            built.save_html_report(output_file=out)
        figures["seconds"] = time.perf_counter() - start
        figures["peak_mib"] = status("VmHWM") - before
        figures["bytes"] = os.path.getsize(out)
        os.unlink(out)
print(json.dumps(figures))
"""


def graph_description(operations, seed=7):
    """Entity types with a shared base, scalar and navigation properties, collection
    responses, OData query options and shared error responses; entity sets with their
    items, navigations and navigation items until `operations` operations are written."""
    rng = random.Random(seed)
    entities = max(50, operations // 7)
    schemas = {
        "graph.entity": {
            "title": "entity",
            "type": "object",
            "properties": {"id": {"type": "string", "description": "The unique identifier."},
                           "@odata.type": {"type": "string"}},
            "required": ["@odata.type"],
        },
        "graph.ODataError": {
            "type": "object",
            "required": ["error"],
            "properties": {"error": {"$ref": "#/components/schemas/graph.MainError"}},
        },
        "graph.MainError": {
            "type": "object",
            "required": ["code", "message"],
            "properties": {
                "code": {"type": "string"},
                "message": {"type": "string"},
                "target": {"type": "string", "nullable": True},
                "details": {"type": "array", "items": {"$ref": "#/components/schemas/graph.ErrorDetails"}},
            },
        },
        "graph.ErrorDetails": {
            "type": "object",
            "required": ["code", "message"],
            "properties": {"code": {"type": "string"}, "message": {"type": "string"},
                           "target": {"type": "string", "nullable": True}},
        },
    }
    complex_types = max(10, entities // 4)
    for c in range(complex_types):
        schemas[f"graph.complex{c}"] = {
            "title": f"complex{c}",
            "type": "object",
            "properties": {
                "displayName": {"type": "string", "nullable": True},
                "count": {"type": "integer", "format": "int32", "nullable": True},
                "kind": {"anyOf": [{"$ref": f"#/components/schemas/graph.kind{c % 40}"}],
                         "nullable": True},
            },
        }
    for k in range(40):
        schemas[f"graph.kind{k}"] = {"title": f"kind{k}", "type": "string",
                                     "enum": [f"value{v}" for v in range(6)] + ["unknownFutureValue"]}
    names = [f"graph.type{e}" for e in range(entities)]
    # Hubs (directory objects, identity sets and the like) refer only to hubs before them;
    # the others sit in families of 100 whose members refer forward within the family and to
    # hubs, so a schema reaches some tens of components, as most of Graph's do.
    hubs = 30
    family = 100

    def navigation_target(e):
        if e < hubs:
            return names[rng.randrange(e)] if e > 0 else "graph.entity"
        if rng.random() < 0.3:
            return names[rng.randrange(hubs)]
        end = min(entities, hubs + ((e - hubs) // family + 1) * family)
        return names[rng.randrange(e + 1, end)] if e + 1 < end else names[rng.randrange(hubs)]

    for e, name in enumerate(names):
        # A quarter derive from a hub, the rest from the base: allOf chains two or three deep.
        parent = names[rng.randrange(min(e, hubs))] if e > 0 and rng.random() < 0.25 else "graph.entity"
        properties = {
            "displayName": {"type": "string", "nullable": True},
            "createdDateTime": {"pattern": r"^[0-9]{4,}-(0[1-9]|1[012])-(0[1-9]|[12][0-9]|3[01])T",
                                "type": "string", "format": "date-time", "nullable": True},
            "isEnabled": {"type": "boolean", "nullable": True},
            "size": {"type": "integer", "format": "int64", "nullable": True},
            "tags": {"type": "array", "items": {"type": "string", "nullable": True}},
            "settings": {"anyOf": [{"$ref": f"#/components/schemas/graph.complex{rng.randrange(complex_types)}"}],
                         "nullable": True},
        }
        for n in range(3):
            target = navigation_target(e)
            if n == 0:
                properties[f"nav{n}"] = {"anyOf": [{"$ref": f"#/components/schemas/{target}"}],
                                         "nullable": True, "x-ms-navigationProperty": True}
            else:
                properties[f"nav{n}"] = {"type": "array", "items": {"$ref": f"#/components/schemas/{target}"},
                                         "x-ms-navigationProperty": True}
        schemas[name] = {
            "allOf": [{"$ref": f"#/components/schemas/{parent}"},
                      {"title": name[6:], "type": "object", "properties": properties}],
        }
        schemas[f"{name}CollectionResponse"] = {
            "title": "Collection",
            "type": "object",
            "properties": {"value": {"type": "array", "items": {"$ref": f"#/components/schemas/{name}"}},
                           "@odata.nextLink": {"type": "string", "nullable": True}},
        }
    def select(name):
        return {"name": "$select", "in": "query", "style": "form", "explode": False,
                "schema": {"uniqueItems": True, "type": "array",
                           "items": {"type": "string", "enum": ["id", "displayName", "createdDateTime",
                                                                 "isEnabled", "size", "tags", "settings"]}}}
    def expand():
        return {"name": "$expand", "in": "query", "style": "form", "explode": False,
                "schema": {"uniqueItems": True, "type": "array",
                           "items": {"type": "string", "enum": ["*", "nav0", "nav1", "nav2"]}}}
    common = {
        "top": {"name": "$top", "in": "query", "schema": {"minimum": 0, "type": "integer"}},
        "skip": {"name": "$skip", "in": "query", "schema": {"minimum": 0, "type": "integer"}},
        "search": {"name": "$search", "in": "query", "schema": {"type": "string"}},
        "filter": {"name": "$filter", "in": "query", "schema": {"type": "string"}},
        "count": {"name": "$count", "in": "query", "schema": {"type": "boolean"}},
    }
    parameters = {key: value for key, value in common.items()}
    refs = [{"$ref": f"#/components/parameters/{key}"} for key in common]
    error = {"$ref": "#/components/responses/error"}
    responses = {"error": {"description": "error",
                           "content": {"application/json": {"schema": {"$ref": "#/components/schemas/graph.ODataError"}}}}}

    def body(name):
        return {"content": {"application/json": {"schema": {"$ref": f"#/components/schemas/{name}"}}},
                "required": True}

    def ok(name, status="200"):
        return {status: {"description": "ok", "content": {"application/json": {"schema": {"$ref": f"#/components/schemas/{name}"}}}},
                "4XX": error, "5XX": error}

    paths = {}
    count = 0
    e = 0
    while count < operations:
        name = names[e % entities]
        base = f"/set{e}"
        key = {"name": f"type{e}-id", "in": "path", "required": True, "schema": {"type": "string"}}
        paths[base] = {
            "get": {"operationId": f"set{e}.list", "parameters": refs + [select(name), expand()],
                    "responses": ok(name + "CollectionResponse")},
            "post": {"operationId": f"set{e}.create", "requestBody": body(name), "responses": ok(name, "201")},
        }
        paths[base + f"/{{type{e}-id}}"] = {
            "parameters": [key],
            "get": {"operationId": f"set{e}.get", "parameters": [select(name), expand()], "responses": ok(name)},
            "patch": {"operationId": f"set{e}.update", "requestBody": body(name), "responses": {"204": {"description": "ok"}, "4XX": error}},
            "delete": {"operationId": f"set{e}.delete", "responses": {"204": {"description": "ok"}, "4XX": error}},
        }
        count += 5
        # Navigations: Graph's paths walk entity to entity, each hop reaching the target's graph.
        for hop in range(2):
            if count >= operations:
                break
            target = names[rng.randrange(entities)]
            nav = f"{base}/{{type{e}-id}}/nav{hop + 1}"
            nav_key = {"name": f"nav{hop}-id", "in": "path", "required": True, "schema": {"type": "string"}}
            paths[nav] = {
                "parameters": [key],
                "get": {"operationId": f"set{e}.nav{hop}.list", "parameters": refs + [select(target), expand()],
                        "responses": ok(target + "CollectionResponse")},
                "post": {"operationId": f"set{e}.nav{hop}.create", "requestBody": body(target), "responses": ok(target, "201")},
            }
            paths[nav + f"/{{nav{hop}-id}}"] = {
                "parameters": [key, nav_key],
                "get": {"operationId": f"set{e}.nav{hop}.get", "parameters": [select(target)], "responses": ok(target)},
                "patch": {"operationId": f"set{e}.nav{hop}.update", "requestBody": body(target),
                          "responses": {"204": {"description": "ok"}, "4XX": error}},
            }
            count += 4
        e += 1
    return {"openapi": "3.0.4", "info": {"title": "graph-shaped", "version": "beta"},
            "paths": paths,
            "components": {"schemas": schemas, "parameters": parameters, "responses": responses}}


DESCRIPTIONS = {
    "graph-20000": lambda: graph_description(20000),
    "chained-1000": lambda: chained_description(2800, 250),
    "chained-10000": lambda: chained_description(28000, 2500),
}


def run(step, path, scratch, timeout):
    try:
        done = subprocess.run([sys.executable, "-c", CHILD, str(MODULE_DIR), step, str(path), scratch],
                              capture_output=True, text=True, check=False, timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"error": f"over {timeout} s"}
    if done.returncode != 0:
        return {"error": (done.stderr.strip().splitlines() or ["exit %d" % done.returncode])[-1]}
    return json.loads(done.stdout)


def median_of(step, path, scratch, repeat, timeout):
    runs = []
    for _ in range(repeat):
        figures = run(step, path, scratch, timeout)
        if "error" in figures:
            return figures
        runs.append(figures)
    return {key: statistics.median(run[key] for run in runs) for key in runs[0]}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--only", action="append", choices=sorted(DESCRIPTIONS))
    parser.add_argument("--steps", default="json.load,load,json,html",
                        help="comma-separated: json.load, load, json, html")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=600)
    args = parser.parse_args()
    steps = args.steps.split(",")
    with tempfile.TemporaryDirectory() as scratch:
        for name in args.only or DESCRIPTIONS:
            path = pathlib.Path(scratch) / f"{name}.json"
            document = DESCRIPTIONS[name]()
            path.write_text(json.dumps(document))
            operations = sum(1 for item in document["paths"].values() for key in item if key != "parameters")
            size = path.stat().st_size / (1 << 20)
            print(f"{name}: {operations} operations, {len(document['components']['schemas'])} schemas, "
                  f"{size:.1f} MB", flush=True)
            del document
            for step in steps:
                figures = median_of(step, path, scratch, args.repeat, args.timeout)
                if "error" in figures:
                    print(f"  {step:9s} failed: {figures['error']}", flush=True)
                elif step == "json.load":
                    print(f"  json.load {figures['seconds']:8.3f} s  peak +{figures['peak_mib']:8.1f} MiB", flush=True)
                elif step == "load":
                    print(f"  from_path {figures['load']:8.3f} s  peak +{figures['load_peak_mib']:8.1f} MiB  "
                          f"held {figures['held_mib']:8.1f} MiB", flush=True)
                else:
                    print(f"  {step:4s} report {figures['seconds']:8.3f} s  {figures['bytes'] / (1 << 20):9.1f} MB  "
                          f"peak +{figures['peak_mib']:8.1f} MiB  (load {figures['load']:.3f} s)", flush=True)


if __name__ == "__main__":
    main()
