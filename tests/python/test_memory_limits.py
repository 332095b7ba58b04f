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
