"""A report, a save, statistic() or coverage_gaps() that runs out of memory leaves the map as it
was: each allocation of the call fails in turn (a preloaded allocator makes the n-th one of the
calling thread fail), on a map built and recorded afresh each time, and afterwards the map reads
as a map that never met the failure, by every read; a call that returned gave the full result.
Swept on a small description, and at a few points on a chain of 254 references whose recorded
body nests 126 levels, on the main thread and on threads of the default and of a 128 KiB stack
(each having made a call before, so that what is swept is the call, not the thread's first
blocks: test_first_call_memory.py sweeps those)."""

import json
import os

import pytest

import failing_malloc

pytestmark = pytest.mark.skipif(not failing_malloc.available(), reason="the failing allocator is not built")

SWEEP = r'''
import json, os, re, sys, tempfile, threading, types
import failing_malloc
from palomint_native import CoverageMap

shape, call, where, points = sys.argv[1], sys.argv[2], sys.argv[3], json.loads(sys.argv[4])
folder = tempfile.mkdtemp()

if shape == "small":
    schemas = {
        f"C{c}": {"type": "object", "required": ["id"],
                  "properties": {"id": {"type": "string", "pattern": "^c[0-9]+$"},
                                 "next": {"$ref": f"#/components/schemas/C{(c + 1) % 4}"},
                                 "tags": {"type": "array", "items": {"enum": ["a", "b"]}}}}
        for c in range(4)
    }
    paths = {
        f"/things{o}/{{id}}": {
            "parameters": [{"name": "id", "in": "path", "required": True,
                            "schema": {"type": "string", "pattern": "^[a-z0-9]+$"}}],
            "put": {"requestBody": {"content": {"application/json": {
                        "schema": {"$ref": f"#/components/schemas/C{o}"}}}},
                    "responses": {"200": {"description": "ok", "content": {"application/json": {
                        "schema": {"$ref": f"#/components/schemas/C{(o + 1) % 4}"}}}}}},
        }
        for o in range(3)
    }
    document = {"openapi": "3.1.0", "info": {"title": "t", "version": "1"}, "paths": paths,
                "components": {"schemas": schemas}}
    bodies = [("/things0/a1", {"id": "c1", "next": {"id": "c2", "next": {"id": 3}}, "tags": ["a"]}),
              ("/things1/b2", {"id": "x", "next": {"tags": ["c"]}})]
else:
    links = 254
    schemas = {f"d{i}": {"unevaluatedProperties": {"$ref": f"#/components/schemas/d{i + 1}"}}
               for i in range(links)}
    schemas[f"d{links}"] = {"type": "object", "properties": {"a": {"type": "integer"}}}
    body = {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/d0"}}}}
    document = {"openapi": "3.1.0", "info": {"title": "chain", "version": "1"},
                "paths": {"/x": {"post": {"requestBody": body,
                                          "responses": {"200": {"description": "ok"}}}}},
                "components": {"schemas": schemas}}
    deep = {"a": 1}
    for _ in range(125):
        deep = {"b": deep}
    bodies = [("/x", deep)]


def built():
    m = CoverageMap.from_dict(document, buffering=False)
    for number, (path, sent) in enumerate(bodies):
        request = types.SimpleNamespace(
            method="POST" if shape == "deep" else "PUT", url="http://api.test" + path,
            headers={"Content-Type": "application/json"}, body=json.dumps(sent))
        response = types.SimpleNamespace(
            status_code=200, elapsed=0.01, headers={"Content-Type": "application/json"},
            body=json.dumps(bodies[-1 - number][1]))
        m.record(request, response, timestamp=1000 + number)
    return m


def saved(name, suffix):
    target = os.path.join(folder, "r." + suffix)

    def save(m):
        if os.path.exists(target):
            os.remove(target)
        getattr(m, name)(output_file=target)
        return lambda: open(target, encoding="utf-8").read()
    return save


# Each call gives what it returned, or for a save a reader of what it wrote: both are turned
# into text once the allocator is disarmed.
calls = {
    "generate_text_report": lambda m: m.generate_text_report(width=100, colored=False, show_missing=["parameter"]),
    "generate_markdown_report": lambda m: m.generate_markdown_report(),
    "generate_json_report": lambda m: m.generate_json_report(),
    "generate_html_report": lambda m: m.generate_html_report(),
    "build_json_report": lambda m: m.build_json_report(),
    "save_markdown_report": saved("save_markdown_report", "md"),
    "save_json_report": saved("save_json_report", "json"),
    "save_html_report": saved("save_html_report", "html"),
    "statistic": lambda m: m.statistic(),
    "coverage_gaps": lambda m: m.coverage_gaps(),
    "uncovered_keywords": lambda m: m.uncovered_keywords(),
}


def undated(result):
    if callable(result):
        result = result()
    text = result if isinstance(result, str) else json.dumps(result, sort_keys=True, default=repr)
    # The time of the report, in the JSON and in the page.
    text = re.sub(r'"generated_at": ?"[^"]*"', "", text)
    return re.sub(r'data-iso="[^"]*"><span class="rel"></span><span class="abs">[^<]*', "", text)


def state(m):
    # Every read, so that a part the call left behind is met by one of them.
    return {name: undated(read(m)) for name, read in calls.items() if not name.startswith("save")}


results = []


def sweep():
    m = built()
    calls["statistic"](m)  # this thread's first call, made before the sweep
    expected_state = state(m)
    expected = undated(calls[call](built()))
    for n in points or range(1, 1 << 20):
        m = built()
        result, failed, fired = failing_malloc.call_failing(n, lambda: calls[call](m))
        outcome = "returned" if failed is None else f"MemoryError: {failed}"
        if result is not None:
            result = undated(result)
        wrong = [name for name, text in state(m).items() if text != expected_state[name]]
        if result is not None and result != expected:
            wrong.append("result")
        results.append([n, outcome, fired, wrong])
        if not points and outcome == "returned" and not fired:
            break


if where == "main":
    sweep()
else:
    if where == "128 KiB thread":
        threading.stack_size(128 << 10)
    thread = threading.Thread(target=sweep)
    thread.start()
    thread.join()
print(json.dumps(results))
'''

CALLS = [
    "generate_text_report", "generate_markdown_report", "generate_json_report", "generate_html_report",
    "build_json_report", "save_markdown_report", "save_json_report", "save_html_report", "statistic",
    "coverage_gaps", "uncovered_keywords",
]
WHERE = ["main", "thread", "128 KiB thread"]


def check(result, call):
    assert result.returncode == 0, result.stderr[-3000:]
    runs = json.loads(result.stdout)
    assert runs
    for n, outcome, fired, wrong in runs:
        assert outcome == "returned" or outcome == f"MemoryError: out of memory in CoverageMap.{call}()", (n, outcome)
        assert wrong == [], (n, outcome, fired, wrong)
    return runs


@pytest.mark.parametrize("where", WHERE)
@pytest.mark.parametrize("call", CALLS)
def test_each_allocation_of_a_read_failing_leaves_the_map_as_it_was(call, where):
    runs = check(failing_malloc.run_script(SWEEP, "small", call, where, "[]"), call)
    # The sweep reached past the call's last allocation, and failed some on the way.
    assert runs[-1][1:3] == ["returned", False]
    assert any(outcome.startswith("MemoryError") for _, outcome, _, _ in runs)


# Allocations of the reads on the 254-link chain, among them those that make the map's own
# parts of the chain's segments.
DEEP_POINTS = [1, 2, 5, 20, 60, 150, 300, 420, 480, 552, 700, 1000]


@pytest.mark.parametrize("where", WHERE)
@pytest.mark.parametrize("call", ["generate_text_report", "statistic", "coverage_gaps", "build_json_report",
                                  "generate_html_report"])
def test_reads_of_a_deep_chain_failing_at_a_few_points_leave_the_map_as_it_was(call, where):
    check(failing_malloc.run_script(SWEEP, "deep", call, where, json.dumps(DEEP_POINTS)), call)


# The Markdown report reads every location of the chain's segments, writing the map's own
# part of each on the way: every one of its allocations fails in turn.
@pytest.mark.parametrize("where", WHERE)
def test_each_allocation_of_a_markdown_save_of_a_deep_chain_failing_leaves_the_map_as_it_was(where):
    runs = check(failing_malloc.run_script(SWEEP, "deep", "save_markdown_report", where, "[]"), "save_markdown_report")
    assert runs[-1][1:3] == ["returned", False]
