"""A recording that runs out of memory counts nothing: each allocation of record(), record_error()
and of the read that records waiting exchanges fails in turn, in a child with a preloaded
allocator; the call ends in MemoryError with the map as it was, or succeeds with the map as a
call that never failed leaves it, and the next read gives what it would have given."""

import json
import textwrap

import pytest

import failing_malloc
from stacks import run_script

needs_failing_malloc = pytest.mark.skipif(not failing_malloc.available(), reason="the failing allocator is not built")

SWEEP = textwrap.dedent(
    r"""
    import json, re, sys, threading, types
    import failing_malloc
    from palomint_native import CoverageMap

    call, where, document, body, points = sys.argv[1], sys.argv[2], json.loads(sys.argv[3]), sys.argv[4], json.loads(sys.argv[5])
    headers = {"content-type": "application/json"}

    def snapshot(built):
        text = json.dumps([built.build_json_report(), built.statistic()], sort_keys=True)
        text = re.sub(r'"generated_at": "[^"]*"', "", text)
        if call != "flask read":
            return text
        # The tracked client stamps its exchanges with the time they were made and took.
        return re.sub(r'\d{9,}\.\d+', "T", re.sub(r'"[a-z_]*elapsed[a-z_]*": [^,}]*', "", text))

    def exchange(url, method="POST", status=200):
        sent = types.SimpleNamespace(method=method, url="http://api.test" + url, headers=headers, body=body)
        received = types.SimpleNamespace(status_code=status, elapsed=0.5, headers=headers, body=body)
        return sent, received

    def flask_client(built):
        import flask
        app = flask.Flask("oom")

        @app.route("/a", methods=["POST"])
        def post():
            return flask.Response(body, status=200, content_type="application/json")

        @app.route("/a/<item>", methods=["GET"])
        def get(item):
            return flask.Response(body, status=200 if item == "1" else 418, content_type="application/json")

        return built.flask.track_client(app.test_client())

    # Each case: how to make the map and what was done to it before, the armed call, and what
    # takes the place of the call's effect in a map that never failed.
    def prepare():
        if call == "record one":
            built = CoverageMap.from_dict(document, buffering=False)
            return built, lambda: built.record(*exchange("/a?v=2"), timestamp=7)
        if call == "record":
            # After others, with a status the operation does not declare.
            built = CoverageMap.from_dict(document, buffering=False)
            built.record(*exchange("/a?v=2"), timestamp=5)
            built.record(*exchange("/a/1", "GET"), timestamp=6)
            return built, lambda: built.record(*exchange("/a/2", "GET", 418), timestamp=7)
        if call == "record_error":
            built = CoverageMap.from_dict(document, buffering=True)
            return built, lambda: built.record_error("POST", "/a", "a failing test")
        if call == "buffered read":
            built = CoverageMap.from_dict(document, buffering=True)
            for stamp in (5, 6, 7):
                built.record(*exchange("/a?v=2"), timestamp=stamp)
            return built, built.statistic
        if call == "flask read":
            built = CoverageMap.from_dict(document, buffering=False)
            client = flask_client(built)
            client.post("/a?v=2", data=body, content_type="application/json")
            client.get("/a/1")
            client.get("/a/2")
            return built, built.statistic
        raise ValueError(call)

    def effect_of(built, use):
        use()
        drained = built.drain_errors() if call == "record_error" else []
        return snapshot(built), len(drained)

    reference = effect_of(*prepare())
    problems, counts = [], {"raised": 0, "passed": 0}

    def attempt(n):
        built, use = prepare()
        before = None if call.endswith("read") else snapshot(built)
        _, failed, fired = failing_malloc.call_failing(n, use)
        name = "statistic" if call.endswith("read") else call.split()[0]
        if failed is not None:
            counts["raised"] += 1
            if failed and f"CoverageMap.{name}()" not in failed:
                problems.append([n, "text", failed])
            if before is not None:
                drained = len(built.drain_errors()) if call == "record_error" else 0
                if [snapshot(built), drained] != [before, 0]:
                    problems.append([n, "changed by a failed call"])
            # Every later call works and gives what it would have given.
            if effect_of(built, use) != reference:
                problems.append([n, "the call again gives another map"])
        else:
            counts["passed"] += 1
            if effect_of(built, lambda: None) != reference:
                problems.append([n, "a call that returned gives another map"])
        return failed is None and not fired

    def sweep():
        for n in points or range(1, 100000):
            if attempt(n) and not points:
                break

    if where == "main":
        sweep()
    else:
        if where == "128 KiB thread":
            threading.stack_size(128 * 1024)
        thread = threading.Thread(target=sweep)
        thread.start()
        thread.join()
    print(json.dumps({"problems": problems, **counts}))
    """
)

SMALL = {
    "openapi": "3.0.3",
    "paths": {
        "/a": {
            "post": {
                "parameters": [{"name": "v", "in": "query", "schema": {"type": "integer", "enum": [1, 2]}}],
                "requestBody": {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/item"}}}},
                "responses": {"200": {"description": "ok", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/item"}}}}},
            }
        },
        "/a/{item}": {
            "get": {
                "parameters": [{"name": "item", "in": "path", "required": True, "schema": {"type": "integer", "minimum": 2}}],
                "responses": {"200": {"description": "ok", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/item"}}}}},
            }
        },
    },
    "components": {
        "schemas": {
            "item": {
                "type": "object",
                "required": ["id"],
                "properties": {"id": {"type": ["integer", "string"], "enum": [1, "x"]}, "tag": {"type": "string", "maxLength": 3}},
            }
        }
    },
}
SMALL_BODY = json.dumps({"id": 1, "tag": "long"})


def chained_properties(links):
    """A body and response schema naming d0 of d0 ... d{links}, each an object whose "x" is the
    next, the last an integer."""
    schemas = {f"d{i}": {"type": "object", "properties": {"x": {"$ref": f"#/components/schemas/d{i + 1}"}}} for i in range(links)}
    schemas[f"d{links}"] = {"type": "integer"}
    named = {"schema": {"$ref": "#/components/schemas/d0"}}
    operation = {
        "requestBody": {"content": {"application/json": named}},
        "responses": {"200": {"description": "ok", "content": {"application/json": named}}},
    }
    return {"openapi": "3.0.3", "paths": {"/a": {"post": operation}}, "components": {"schemas": schemas}}


def nested_body(levels):
    value = 1
    for _ in range(levels):
        value = {"x": value}
    return json.dumps(value)


CALLS = ["record one", "record", "record_error", "buffered read", "flask read"]
PLACES = ["main", "thread", "128 KiB thread"]


@needs_failing_malloc
@pytest.mark.parametrize("where", PLACES)
@pytest.mark.parametrize("call", CALLS)
def test_each_failing_allocation_leaves_the_map_as_before(call, where):
    result = failing_malloc.run_script(SWEEP, call, where, json.dumps(SMALL), SMALL_BODY, "[]")
    assert result.returncode == 0, (result.returncode, result.stderr[-3000:])
    outcome = json.loads(result.stdout)
    assert outcome["problems"] == []
    assert outcome["raised"] > 0 and outcome["passed"] > 0


# A few allocations along the deepest walk the bounds allow: a body 126 levels deep through
# 254 links.
DEEP_POINTS = [1, 40, 400, 1200, 2500, 4000, 6000]


@needs_failing_malloc
@pytest.mark.parametrize("where", PLACES)
@pytest.mark.parametrize("call", ["record one", "buffered read"])
def test_a_deep_recording_cut_by_memory_leaves_the_map_as_before(call, where):
    document = json.dumps(chained_properties(254))
    result = failing_malloc.run_script(SWEEP, call, where, document, nested_body(126), json.dumps(DEEP_POINTS))
    assert result.returncode == 0, (result.returncode, result.stderr[-3000:])
    outcome = json.loads(result.stdout)
    assert outcome["problems"] == []
    assert outcome["raised"] > 0


# The deep recording again, each on a fresh 128 KiB thread with the heap's free blocks taken and
# the address space used up but for `headroom` MiB: the walk's own stacks and its allocations
# run out at different points.
LIMITED_DEEP_RECORD = textwrap.dedent(
    """
    import ctypes, json, re, resource, sys, threading, types
    from palomint_native import CoverageMap
    document, body, headrooms = json.loads(sys.argv[1]), sys.argv[2], json.loads(sys.argv[3])
    headers = {"content-type": "application/json"}
    sent = types.SimpleNamespace(method="POST", url="http://api.test/a", headers=headers, body=body)
    received = types.SimpleNamespace(status_code=200, elapsed=0.5, headers=headers, body=body)

    def snapshot(built):
        text = json.dumps([built.build_json_report(), built.statistic()], sort_keys=True)
        return re.sub(r'"generated_at": "[^"]*"', "", text)

    def vm_size():
        with open("/proc/self/status") as status:
            return int(next(line for line in status if line.startswith("VmSize:")).split()[1]) * 1024

    libc = ctypes.CDLL(None)
    libc.malloc.restype = ctypes.c_void_p
    libc.free.argtypes = [ctypes.c_void_p]
    held = (ctypes.c_void_p * (1 << 21))()
    # musl's default: the walk needs stacks of the module's own, mapped under the limit.
    threading.stack_size(128 * 1024)
    reference = CoverageMap.from_dict(document, buffering=False)
    reference.record(sent, received, timestamp=7)
    expected = snapshot(reference)
    outcomes, problems = [], []
    for headroom in headrooms:
        built = CoverageMap.from_dict(document, buffering=False)
        before = snapshot(built)
        outcome = []

        def limited():
            # What the heap holds free taken, large blocks first, with no room for mappings;
            # then room for `headroom` MiB of them.
            soft, hard = resource.getrlimit(resource.RLIMIT_AS)
            room = vm_size()
            resource.setrlimit(resource.RLIMIT_AS, (room, hard))
            count = 0
            for size in (1 << 20, 1 << 14, 1 << 10, 64, 16):
                while count < len(held) and (block := libc.malloc(size)):
                    held[count] = block
                    count += 1
            resource.setrlimit(resource.RLIMIT_AS, (room + (headroom << 20), hard))
            try:
                built.record(sent, received, timestamp=7)
                outcome.append("returned")
            except MemoryError as error:
                outcome.append(f"MemoryError: {error}")
            finally:
                for index in range(count):
                    libc.free(held[index])
                resource.setrlimit(resource.RLIMIT_AS, (soft, hard))

        thread = threading.Thread(target=limited)
        thread.start()
        thread.join()
        outcomes.append(outcome[0].split(":")[0])
        if outcome[0] != "returned" and (not outcome[0].startswith("MemoryError: out of memory in CoverageMap.record()")
                                         or snapshot(built) != before):
            problems.append([headroom, outcome[0]])
        if outcome[0] != "returned":
            built.record(sent, received, timestamp=7)
        if snapshot(built) != expected:
            problems.append([headroom, "another map"])
    print(json.dumps({"problems": problems, "outcomes": outcomes}))
    """
)


def test_a_deep_recording_out_of_address_space_on_a_fresh_thread_leaves_the_map_as_before():
    headrooms = list(range(0, 17)) + [24, 40]
    result = run_script(LIMITED_DEEP_RECORD, json.dumps(chained_properties(254)), nested_body(126), json.dumps(headrooms))
    assert result.returncode == 0, (result.returncode, result.stderr[-3000:])
    outcome = json.loads(result.stdout)
    assert outcome["problems"] == []
    assert set(outcome["outcomes"]) == {"returned", "MemoryError"}
