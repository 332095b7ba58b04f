"""A load that runs out of memory ends in MemoryError saying so, or gives the map a load that never
failed gives: each allocation of from_path (JSON and YAML text) and of from_dict (among them the
one that rebuilds a buffering xdist worker's map from what it sends) fails in turn (a
preloaded allocator makes the n-th one fail), on the main thread and on a thread of a 128 KiB
stack (whose load runs on a load thread of the module's own: there the allocations of every
thread count), on a small description and on one with patterns, formats and references. Never a
hang (each child has a time limit), a signal, another error or another map: a pattern, a format
or a reference is never taken as refused because memory ran out."""

import json
import subprocess

import pytest

import failing_malloc

pytestmark = pytest.mark.skipif(not failing_malloc.available(), reason="the failing allocator is not built")

SWEEP = r'''
import json, os, re, sys, tempfile, threading
import failing_malloc
from palomint_native import CoverageMap

call, where, document = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])


def scalar(value):
    # Integers in hexadecimal, which YAML reads as JSON's decimal ones.
    if isinstance(value, int) and not isinstance(value, bool) and value >= 0:
        return hex(value)
    return json.dumps(value)


def yaml_text(value, indent=""):
    """Block-style YAML of a JSON value; other scalars as JSON, which YAML reads alike."""
    if isinstance(value, dict) and value:
        lines = []
        for key, item in value.items():
            if isinstance(item, (dict, list)) and item:
                lines.append(f"{indent}{json.dumps(key)}:\n{yaml_text(item, indent + '  ')}")
            else:
                lines.append(f"{indent}{json.dumps(key)}: {scalar(item)}")
        return "\n".join(lines)
    if isinstance(value, list) and value:
        return "\n".join(f"{indent}- " + yaml_text(item, indent + "  ").lstrip() for item in value)
    return indent + scalar(value)


folder = tempfile.mkdtemp()
if call == "from_path yaml":
    path = os.path.join(folder, "api.yaml")
    text = yaml_text(document) + "\n"
else:
    path = os.path.join(folder, "api.json")
    text = json.dumps(document)
with open(path, "w", encoding="utf-8") as file:
    file.write(text)
# What the description's references to another file find.
with open(os.path.join(folder, "parts.json"), "w", encoding="utf-8") as file:
    json.dump({"parameters": {"day": {"name": "day", "in": "query",
                                      "schema": {"type": "string", "format": "date", "pattern": "^2[0-9-]+$"}}}}, file)
if call == "from_dict":
    load = lambda: CoverageMap.from_dict(document, location=path, buffering=False)
elif call == "from_dict worker replay":
    # The map an xdist controller builds again from what a buffering worker sends it.
    worker = CoverageMap.from_path(path, buffering=True)
    schema, options = worker.get_schema(), worker.get_options()
    load = lambda: CoverageMap.from_dict(schema, buffering=True, **options)
else:
    load = lambda: CoverageMap.from_path(path, buffering=False)
what = re.escape("the given dict" if call.startswith("from_dict") else path)
name = call.split()[0]
expected_text = re.compile(rf"out of memory (while (reading|parsing|building the coverage map of) {what}"
                           rf"|in CoverageMap\.{name}\(\))")


def snapshot(built):
    reads = [built.statistic(), built.coverage_gaps(), built.build_json_report(), built.get_schema(),
             built.get_options()]
    text = json.dumps(reads, sort_keys=True)
    return re.sub(r'"generated_at": "[^"]*"', "", text)


# A load asked for on another thread than the main one runs on a thread of the module's own.
if where == "main":
    arm, fired_since = failing_malloc.arm, failing_malloc.fired
else:
    arm, fired_since = failing_malloc.arm_every_thread, failing_malloc.fired_on_any_thread


def sweep():
    reference = snapshot(load())  # also this thread's first load, made before the sweep
    for n in range(1, 1 << 20):
        arm(n)
        built = None
        try:
            built = load()
            outcome = "returned"
        except MemoryError as error:
            outcome = "MemoryError" if expected_text.fullmatch(str(error)) else f"MemoryError: {error}"
        except Exception as error:
            outcome = f"{type(error).__name__}: {error}"
        finally:
            fired = fired_since()
            arm(0)
        if built is not None and snapshot(built) != reference:
            outcome = "another map"
        print(json.dumps([n, outcome]), flush=True)
        if outcome == "returned" and not fired:
            break


if where == "main":
    sweep()
else:
    threading.stack_size(128 << 10)
    thread = threading.Thread(target=sweep)
    thread.start()
    thread.join()
'''

# The description of the report: one header parameter whose pattern needs an engine.
SMALL = {
    "openapi": "3.0.3",
    "info": {"title": "t", "version": "1"},
    "paths": {"/a": {"get": {
        "parameters": [{"name": "X-Tag", "in": "header", "schema": {"type": "string", "pattern": "^[a-z]+$"}}],
        "responses": {"200": {"description": "ok"}}}}},
}

# Checked against its own draft's meta-schema, whose formats read "$id" as a URI reference and a
# look-ahead as a pattern that only the backtracking engine builds.
LEGACY = {"$schema": "http://json-schema.org/draft-07/schema#", "$id": "https://api.test/legacy",
          "type": "object", "properties": {"ref": {"type": "string", "pattern": "^(?=x)x+$"}}}

# Patterns of every place a load compiles one (a parameter's, a body's, patternProperties,
# propertyNames), formats, references to schemas, parameters, responses and another file.
RICH = {
    "openapi": "3.1.0",
    "info": {"title": "t", "version": "1"},
    "paths": {"/items/{id}": {
        "parameters": [{"$ref": "#/components/parameters/id"}, {"$ref": "parts.json#/parameters/day"}],
        "put": {
            "parameters": [{"name": "when", "in": "query", "schema": {"type": "string", "format": "date-time"}},
                           {"name": "X-Mail", "in": "header", "schema": {"type": "string", "format": "email"}}],
            "requestBody": {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/item"}}}},
            "responses": {"200": {"$ref": "#/components/responses/item"},
                          "404": {"description": "none", "content": {"application/json": {"schema": LEGACY}}}}}}},
    "components": {
        "parameters": {"id": {"name": "id", "in": "path", "required": True,
                              "schema": {"type": "string", "pattern": "^[a-z][a-z0-9-]{2,}$"}}},
        "responses": {"item": {"description": "ok", "content": {"application/json": {
            "schema": {"$ref": "#/components/schemas/item"}}}}},
        "schemas": {"item": {
            "type": "object", "required": ["code"],
            "properties": {"code": {"type": "string", "pattern": "^(?:[A-Z]{2}|\\d{3})-\\w+$", "maxLength": 24},
                           "count": {"type": "integer", "minimum": 0, "maximum": 18446744073709551615},
                           "site": {"type": "string", "format": "uri"},
                           "id": {"type": "string", "format": "uuid"},
                           "rule": {"type": "string", "format": "regex"},
                           "next": {"$ref": "#/components/schemas/item"}},
            "patternProperties": {"^x-[a-z]+$": {"type": "string"}},
            "propertyNames": {"pattern": "^[a-z-]+$"},
            "additionalProperties": False}},
    },
}

CALLS = ["from_path json", "from_path yaml", "from_dict", "from_dict worker replay"]
PLACES = ["main", "128 KiB thread"]


def sweep(call, where, document):
    """(n, outcome) of each failing allocation; a child that ran over its time ends the list with
    the allocation after its last line, as a hang."""
    try:
        result = failing_malloc.run_script(SWEEP, call, where, json.dumps(document), timeout=120)
        output, status = result.stdout, result.returncode
    except subprocess.TimeoutExpired as expired:
        output, status = expired.stdout or "", "hang"
    if isinstance(output, bytes):
        output = output.decode()
    lines = [json.loads(line) for line in output.splitlines()]
    if status != 0:
        lines.append([lines[-1][0] + 1 if lines else 1, f"ended: {status}"])
    return lines


@pytest.mark.parametrize("where", PLACES)
@pytest.mark.parametrize("call", CALLS)
@pytest.mark.parametrize("shape", ["small", "rich"])
def test_each_failing_allocation_of_a_load_ends_in_memory_error_or_the_same_map(shape, call, where):
    outcomes = sweep(call, where, SMALL if shape == "small" else RICH)
    wrong = [(n, outcome) for n, outcome in outcomes if outcome not in ("MemoryError", "returned")]
    assert wrong == []
    # The sweep reached past the load's last allocation, and failed some on the way.
    assert outcomes[-1][1] == "returned"
    assert any(outcome == "MemoryError" for _, outcome in outcomes)
