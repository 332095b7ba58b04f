"""A load that runs out of address space ends in MemoryError (or builds), never in a signal, and
leaves the process able to load the same map again. Each load runs in a fresh child under
RLIMIT_AS set to its size plus some headroom: swept in 2 MiB steps up to 46 MiB, where loads
run out, and at a few points up to 200 MiB (PALOMINT_FULL_MEMORY_SWEEP=1 takes 2 MiB steps
throughout).
"""

import concurrent.futures
import hashlib
import json
import os
import pathlib
import re
import textwrap

import pytest

from palomint_native import CoverageMap
from stacks import run_script

ROOT = pathlib.Path(__file__).resolve().parents[2]
CORPUS = next(
    (path for path in (ROOT.parent / "shared" / "corpus", ROOT.parent.parent / "shared" / "corpus") if path.is_dir()),
    None,
)

LIMITED_LOAD = textwrap.dedent(
    """
    import hashlib, json, re, resource, sys, threading
    from palomint_native import CoverageMap
    path, headroom, warm, where = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "warm", sys.argv[4]

    def digest(built):
        text = json.dumps(built.build_json_report(), sort_keys=True)
        return hashlib.sha256(re.sub(r'"generated_at": "[^"]*"', "", text).encode()).hexdigest()

    def vm_size():
        with open("/proc/self/status") as status:
            line = next(line for line in status if line.startswith("VmSize:"))
        return int(line.split()[1]) * 1024

    outcome = []

    def load():
        if warm:
            CoverageMap.from_dict({"openapi": "3.0.3", "info": {"title": "t", "version": "1"},
                                   "paths": {"/a": {"get": {"responses": {"200": {"description": "ok"}}}}}})
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        room = vm_size() + (headroom << 20)
        resource.setrlimit(resource.RLIMIT_AS, (room, hard))
        try:
            built = CoverageMap.from_path(path)
            outcome.append("built")
        except MemoryError as error:
            outcome.append(f"MemoryError: {error}")
        except RuntimeError as error:
            outcome.append(f"RuntimeError: {error}")
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        built = None
        outcome.append(digest(CoverageMap.from_path(path)))

    if where != "main":
        if where == "128 KiB thread":
            threading.stack_size(128 * 1024)
        thread = threading.Thread(target=load)
        thread.start()
        thread.join()
    else:
        load()
    print(json.dumps(outcome))
    """
)


def headrooms():
    if os.environ.get("PALOMINT_FULL_MEMORY_SWEEP") == "1":
        return list(range(0, 201, 2))
    return list(range(0, 48, 2)) + [75, 125, 200]


def digest(built):
    text = json.dumps(built.build_json_report(), sort_keys=True)
    return hashlib.sha256(re.sub(r'"generated_at": "[^"]*"', "", text).encode()).hexdigest()


def generated_description(operations=1000, components=120):
    """Operations over shared components that refer to each other, with parameters and 3.1
    keywords, so a load fills compile caches, keyword maps and reference tables."""
    schemas = {}
    for c in range(components):
        schemas[f"C{c}"] = {
            "type": "object",
            "required": ["id"],
            "properties": {
                "id": {"type": "string", "pattern": f"^c{c}-[0-9]+$"},
                "size": {"type": "integer", "minimum": 0, "maximum": 1000 + c},
                "next": {"$ref": f"#/components/schemas/C{(c + 1) % components}"},
                "tags": {"type": "array", "items": {"type": "string", "enum": [f"t{c}", f"u{c}"]}},
            },
            "unevaluatedProperties": False,
        }
    paths = {}
    for o in range(0, operations, 2):
        component = {"$ref": f"#/components/schemas/C{o % components}"}
        paths[f"/things{o}/{{id}}"] = {
            "parameters": [{"name": "id", "in": "path", "required": True, "schema": {"type": "string"}}],
            "get": {
                "operationId": f"get{o}",
                "parameters": [{"name": f"q{o % 7}", "in": "query", "schema": {"type": "integer", "minimum": o % 5}}],
                "responses": {"200": {"description": "ok", "content": {"application/json": {"schema": component}}}},
            },
            "put": {
                "operationId": f"put{o}",
                "requestBody": {"content": {"application/json": {"schema": {
                    "type": "object",
                    "properties": {
                        **{f"field{f}": {"type": "string", "minLength": f, "maxLength": 40 + o,
                                         "description": f"Field {f} of operation {o}. " * 4}
                           for f in range(12)},
                        "count": {"type": "integer", "multipleOf": 1 + o % 3, "exclusiveMaximum": o + 10},
                        "item": component,
                    },
                    "required": ["field0", "count"],
                    "additionalProperties": {"type": "number"},
                }}}},
                "responses": {"204": {"description": "done"}},
            },
        }
    return {
        "openapi": "3.1.0",
        "info": {"title": "generated", "version": "1"},
        "paths": paths,
        "components": {"schemas": schemas},
    }


@pytest.fixture(scope="module")
def descriptions(tmp_path_factory):
    generated = tmp_path_factory.mktemp("described") / "generated.json"
    generated.write_text(json.dumps(generated_description()))
    found = {"1,000 generated operations": generated}
    if CORPUS is not None:
        found["Stripe"] = CORPUS / "stripe.com.json"
    return found


def limited_load(path, headroom, warm, where):
    return headroom, run_script(LIMITED_LOAD, path, headroom, warm, where, timeout=600)


@pytest.mark.parametrize("where", ["main", "thread"])
@pytest.mark.parametrize("warm", ["cold", "warm"])
@pytest.mark.parametrize("name", ["Stripe", "1,000 generated operations"])
def test_a_load_out_of_memory_raises_memory_error_and_the_next_load_builds(descriptions, name, warm, where):
    if name not in descriptions:
        pytest.skip("the shared corpus is absent")
    path = descriptions[name]
    expected = digest(CoverageMap.from_path(str(path)))
    workers = max(1, min(4, (os.cpu_count() or 2) // 2))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        runs = list(pool.map(lambda headroom: limited_load(path, headroom, warm, where), headrooms()))
    signalled = [(headroom, -result.returncode) for headroom, result in runs if result.returncode < 0]
    assert signalled == [], f"ended by a signal at (headroom MiB, signal): {signalled}"
    failed = [(headroom, result.returncode, result.stderr[-2000:]) for headroom, result in runs if result.returncode]
    assert failed == []
    outcomes = {headroom: json.loads(result.stdout) for headroom, result in runs}
    for headroom, (first, later) in outcomes.items():
        assert first == "built" or first.startswith("MemoryError: out of memory while "), (headroom, first)
        assert later == expected, headroom
    assert outcomes[200][0] == "built"


def test_a_deep_chain_loaded_from_a_small_thread_out_of_memory_raises(tmp_path):
    """A 254-link unevaluatedProperties chain, loaded from a thread with musl's 128 KiB stack: with
    too little room for a load thread the load is refused with RuntimeError, as it is without a
    limit."""
    links = 254
    schemas = {f"d{i}": {"unevaluatedProperties": {"$ref": f"#/components/schemas/d{i + 1}"}} for i in range(links)}
    schemas[f"d{links}"] = {"type": "object", "properties": {"a": {"type": "integer"}}}
    body = {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/d0"}}}}
    path = tmp_path / "chain.json"
    path.write_text(json.dumps({
        "openapi": "3.1.0",
        "info": {"title": "chain", "version": "1"},
        "paths": {"/x": {"post": {"requestBody": body, "responses": {"200": {"description": "ok"}}}}},
        "components": {"schemas": schemas},
    }))
    expected = digest(CoverageMap.from_path(str(path)))
    workers = max(1, min(4, (os.cpu_count() or 2) // 2))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        runs = list(pool.map(lambda headroom: limited_load(path, headroom, "cold", "128 KiB thread"),
                             range(0, 61, 2)))
    signalled = [(headroom, -result.returncode) for headroom, result in runs if result.returncode < 0]
    assert signalled == [], f"ended by a signal at (headroom MiB, signal): {signalled}"
    assert [(headroom, result.stderr[-2000:]) for headroom, result in runs if result.returncode] == []
    for headroom, result in runs:
        first, later = json.loads(result.stdout)
        assert (first == "built" or first.startswith("MemoryError: out of memory while ")
                or first.startswith("RuntimeError: can't load: ")), (headroom, first)
        assert later == expected, headroom


# Each call of a built map runs with the address space and the heap used up but for `headroom`
# MiB, on a thread started for it before (one that has never raised an exception) or on the
# main thread: it returns or raises MemoryError saying what ran out.
LIMITED_CALLS = textwrap.dedent(
    """
    import ctypes, json, os, resource, sys, tempfile, threading, types
    from palomint_native import CoverageMap
    path, headroom, where = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    built = CoverageMap.from_path(path, buffering=False)
    folder = tempfile.mkdtemp()
    sent = types.SimpleNamespace(method="PUT", url="http://api.test/things4/x", body=b'{"count": 3}',
                                 headers={"Content-Type": "application/json"})
    calls = {
        "record": lambda: built.record(sent, None, timestamp=7),
        "record_error": lambda: built.record_error("GET", "/things0/x", "reset " * 1000),
        "statistic": built.statistic,
        "check_thresholds": lambda: built.check_thresholds(operations=50),
        "coverage_gaps": built.coverage_gaps,
        "uncovered_keywords": built.uncovered_keywords,
        "build_json_report": built.build_json_report,
        "operation_reports": built.operation_reports,
        "generate_text_report": lambda: built.generate_text_report(width=100),
        "generate_markdown_report": built.generate_markdown_report,
        "generate_html_report": built.generate_html_report,
        "generate_json_report": built.generate_json_report,
        "save_html_report": lambda: built.save_html_report(output_file=os.path.join(folder, "r.html")),
        "save_json_report": lambda: built.save_json_report(output_file=os.path.join(folder, "r.json")),
        "save_markdown_report": lambda: built.save_markdown_report(output_file=os.path.join(folder, "r.md")),
    }

    def vm_size():
        with open("/proc/self/status") as status:
            line = next(line for line in status if line.startswith("VmSize:"))
        return int(line.split()[1]) * 1024

    outcomes = {}

    libc = ctypes.CDLL(None)
    libc.malloc.restype = ctypes.c_void_p
    libc.free.argtypes = [ctypes.c_void_p]
    held = (ctypes.c_void_p * (1 << 21))()

    def limited(name):
        # No room for mappings, and what the heap holds free taken, large blocks first: then
        # `headroom` of the 1 MiB blocks are given back.
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (vm_size(), hard))
        count = 0
        for size in (1 << 20, 1 << 14, 1 << 10, 64, 16):
            while count < len(held) and (block := libc.malloc(size)):
                held[count] = block
                count += 1
        for given_back in range(min(headroom, count)):
            libc.free(held[given_back])
        try:
            calls[name]()
            outcomes[name] = "returned"
        except MemoryError as error:
            outcomes[name] = f"MemoryError: {error}"
        finally:
            for index in range(min(headroom, count), count):
                libc.free(held[index])
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))

    for name in calls:
        if where == "thread":
            thread = threading.Thread(target=limited, args=(name,))
            thread.start()
            thread.join()
        else:
            limited(name)
    print(json.dumps(outcomes))
    """
)


@pytest.mark.parametrize("where", ["main", "thread"])
@pytest.mark.parametrize("name", ["Stripe", "1,000 generated operations"])
def test_calls_out_of_memory_raise_memory_error_saying_which(descriptions, name, where):
    if name not in descriptions:
        pytest.skip("the shared corpus is absent")
    path = descriptions[name]
    # From 1 MiB: with none at all, not even the call's first steps could be taken.
    sweep = range(1, 41, 2)
    workers = max(1, min(4, (os.cpu_count() or 2) // 2))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        runs = list(pool.map(lambda headroom: (headroom, run_script(LIMITED_CALLS, path, headroom, where)), sweep))
    statuses = {headroom: result.returncode for headroom, result in runs}
    assert statuses == dict.fromkeys(sweep, 0), [result.stderr[-500:] for _, result in runs if result.returncode]
    seen = set()
    for headroom, result in runs:
        for name, outcome in json.loads(result.stdout).items():
            seen.add(outcome.split(":")[0])
            assert outcome == "returned" or outcome.startswith(f"MemoryError: out of memory in CoverageMap.{name}()"), (
                headroom, outcome)
    assert seen == {"returned", "MemoryError"}
