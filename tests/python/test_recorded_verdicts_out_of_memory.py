"""A value is judged only for what it is: each allocation of record(), record_error(), a read
that records buffered exchanges and record_fathomline_interactions() fails in turn, in a child
with a preloaded allocator, over a body whose values are valid under pattern,
patternProperties, propertyNames and every format, sent to a host of international letters.
Where a regular-expression search, a host-name conversion or a case mapping runs out of memory
(the first search of a thread makes its match block), the call ends in MemoryError with the map
as before, or returns with the map a call that never failed gives; never another verdict."""

import json
import textwrap

import pytest

import failing_malloc

pytestmark = pytest.mark.skipif(not failing_malloc.available(), reason="the failing allocator is not built")

# Each attempt runs on the main thread, or on a new thread of its own: a thread's first search
# and its first recording are made in the attempt. The reference is made after the sweep, so
# that what is made once per process (the host-name processors) is first made under failing
# allocations; the test compares it with a reference made in a child where nothing failed.
SWEEP = textwrap.dedent(
    r"""
    import json, re, sys, threading, types
    import failing_malloc
    from palomint_native import CoverageMap

    call, where, document, body, sweeping = sys.argv[1], sys.argv[2], json.loads(sys.argv[3]), sys.argv[4], sys.argv[5]
    headers = {"content-type": "application/json", "x-tag": "ab-12", "x-bücher": "x"}

    def snapshot(built):
        text = json.dumps([built.build_json_report(), built.statistic()], sort_keys=True)
        return re.sub(r'"generated_at": "[^"]*"', "", text)

    def exchange(stamp):
        sent = types.SimpleNamespace(method="POST", url="http://bücher.de/items/ab-12?host=b%C3%BCcher.de",
                                     headers=headers, body=body)
        received = types.SimpleNamespace(status_code=200, elapsed=0.5, headers=headers, body=body)
        return sent, received

    def prepare():
        if call == "record":
            built = CoverageMap.from_dict(document, buffering=False)
            return built, lambda: built.record(*exchange(7), timestamp=7)
        if call == "record_error":
            built = CoverageMap.from_dict(document, buffering=True)
            return built, lambda: built.record_error("POST", "/items/ab-12", "a failing test")
        if call == "buffered read":
            built = CoverageMap.from_dict(document, buffering=True)
            for stamp in (5, 6):
                built.record(*exchange(stamp), timestamp=stamp)
            return built, built.statistic
        if call == "fathomline":
            built = CoverageMap.from_dict(document, buffering=False)
            sent, received = exchange(7)
            item = types.SimpleNamespace(request=sent, response=received, timestamp=7.0)
            return built, lambda: built.record_fathomline_interactions("POST", "/items/{code}", [item, item])
        raise ValueError(call)

    def effect_of(built, use):
        use()
        drained = built.drain_errors() if call == "record_error" else []
        return snapshot(built), len(drained)

    name = {"buffered read": "statistic", "fathomline": "record_fathomline_interactions"}.get(call, call)
    outcomes = []

    def attempt(n):
        built, use = prepare()
        before = None if call == "buffered read" else snapshot(built)
        try:
            _, failed, fired = failing_malloc.call_failing(n, use)
        except Exception as error:
            # Any other fault is named; whether the allocation failed does not matter then.
            failed, fired = f"{type(error).__name__}: {error}", None
        if failed is None:
            outcomes.append([n, "returned", fired, effect_of(built, lambda: None)])
            return not fired
        if failed != f"out of memory in CoverageMap.{name}()":
            outcomes.append([n, failed])
        elif before is not None and snapshot(built) != before:
            # A batch's outcome list is made once the batch has counted, and may run out then.
            late = call == "fathomline"
            outcomes.append([n, "MemoryError once counted" if late else "changed by a failed call", True,
                             effect_of(built, lambda: None)])
        else:
            # Every later call works and gives what it would have given.
            outcomes.append([n, "MemoryError", True, effect_of(built, use)])
        return False

    def on_place(work):
        if where == "main":
            return work()
        if where == "128 KiB thread":
            threading.stack_size(128 * 1024)
        result = []
        thread = threading.Thread(target=lambda: result.append(work()))
        thread.start()
        thread.join()
        return result[0]

    for n in range(1, 100000) if sweeping == "sweep" else ():
        if on_place(lambda: attempt(n)):
            break
    reference = on_place(lambda: effect_of(*prepare()))
    print(json.dumps({"reference": reference, "outcomes": outcomes}))
    """
)

VALUES = {
    "code": "AB-x1",
    "host": "bücher.de",
    "mail": "jürgen@bücher.de",
    "email": "a.b@example.com",
    "name": "xn--bcher-kva.de",
    "site": "https://bücher.de/straße?q=ä",
    "iref": "straße/ä#ö",
    "link": "https://example.com/a?b=1#c",
    "ref": "../a/b?c",
    "tmpl": "/items/{code}{?q*}",
    "rule": "^(?<y>[0-9]{4})-\\k<y>(?=x)$",
    "when": "2024-02-29T23:59:60Z",
    "day": "2024-02-29",
    "time": "12:30:00+01:00",
    "span": "P1Y2M3DT4H5M6S",
    "ip4": "192.0.2.1",
    "ip6": "2001:db8::1",
    "id": "123e4567-e89b-12d3-a456-426614174000",
    "ptr": "/a~1b/0",
    "rptr": "1/a",
    "x-tag": "a1",
}
FORMATS = {
    "host": "idn-hostname", "mail": "idn-email", "email": "email", "name": "hostname", "site": "iri",
    "iref": "iri-reference", "link": "uri", "ref": "uri-reference", "tmpl": "uri-template", "rule": "regex",
    "when": "date-time", "day": "date", "time": "time", "span": "duration", "ip4": "ipv4", "ip6": "ipv6",
    "id": "uuid", "ptr": "json-pointer", "rptr": "relative-json-pointer",
}
ITEM = {
    "type": "object",
    "required": ["code", "host"],
    "properties": {
        "code": {"type": "string", "pattern": "^(?:[A-Z]{2}|\\d{3})-\\w+$"},
        **{key: {"type": "string", "format": name} for key, name in FORMATS.items()},
    },
    "patternProperties": {"^x-[a-z]+$": {"type": "string", "pattern": "[a-z](?=[0-9])"}},
    "propertyNames": {"pattern": "^(?!_)[a-z0-9-]+$"},
}
DESCRIPTION = {
    "openapi": "3.1.0",
    "info": {"title": "t", "version": "1"},
    "paths": {"/items/{code}": {"post": {
        "parameters": [
            {"name": "code", "in": "path", "required": True, "schema": {"type": "string", "pattern": "^[a-z]+-(?=\\d)\\d+$"}},
            {"name": "host", "in": "query", "schema": {"type": "string", "format": "idn-hostname"}},
            {"name": "X-Tag", "in": "header", "schema": {"type": "string", "pattern": "^[a-z]{2}-\\d+$"}},
            {"name": "X-Bücher", "in": "header", "schema": {"type": "string"}},
        ],
        "requestBody": {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/item"}}}},
        "responses": {"200": {"description": "ok", "content": {"application/json": {
            "schema": {"$ref": "#/components/schemas/item"}}}}},
    }}},
    "components": {"schemas": {"item": ITEM}},
}


def swept(call, where, sweeping):
    result = failing_malloc.run_script(SWEEP, call, where, json.dumps(DESCRIPTION), json.dumps(VALUES), sweeping)
    assert result.returncode == 0, (result.returncode, result.stderr[-3000:])
    return json.loads(result.stdout)


CALLS = ["record", "record_error", "buffered read", "fathomline"]
PLACES = ["main", "fresh thread", "128 KiB thread"]


@pytest.mark.parametrize("where", PLACES)
@pytest.mark.parametrize("call", CALLS)
def test_a_value_whose_check_runs_out_of_memory_ends_in_memory_error_never_in_a_verdict(call, where):
    outcomes = swept(call, where, "sweep")
    reference = outcomes["reference"]
    # As in a process in which nothing failed: what a failed first use made is not left broken.
    assert reference == swept(call, where, "reference")["reference"]
    ends = ("MemoryError", "returned", "MemoryError once counted")
    wrong = [outcome[:2] for outcome in outcomes["outcomes"] if outcome[1] not in ends or outcome[3] != reference]
    assert wrong == []
    assert outcomes["outcomes"][-1][1] == "returned"
    assert any(outcome[1] == "MemoryError" for outcome in outcomes["outcomes"])

