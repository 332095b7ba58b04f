"""The first call a thread makes ends in MemoryError saying which call ran out, or in its result,
whichever of its allocations fails: never in an abort. Each n runs on a thread started for it,
whose first call has its n-th allocation fail (a preloaded allocator), on threads of the default
and of a 128 KiB stack; exit statuses are counted over children, one started again after any
that ended.

One allocation cannot be made to fail softly: the C++ runtime's block of the thread, which the
dynamic loader takes from the heap on its first use and ends the process (exit 127) where it
cannot. A first call asks the heap for that much just before and ends in MemoryError where it
has none; the block the loader then asks for is the one just given back, which only an
allocator that fails on purpose refuses. So at most one n per call may end that way, with the
loader's message."""

import json

import pytest

import failing_malloc

pytestmark = pytest.mark.skipif(not failing_malloc.available(), reason="the failing allocator is not built")

FIRST_CALLS = r'''
import json, sys, threading, types
import failing_malloc
from palomint_native import CoverageMap

call, where, start = sys.argv[1], sys.argv[2], int(sys.argv[3])
document = {
    "openapi": "3.0.3", "info": {"title": "t", "version": "1"},
    "paths": {"/a/{id}": {"get": {
        "parameters": [{"name": "id", "in": "path", "required": True,
                        "schema": {"type": "string", "pattern": "^[a-z]+$", "maxLength": 8}}],
        "responses": {"200": {"description": "ok", "content": {"application/json": {
            "schema": {"type": "object", "properties": {"n": {"type": "integer"}}}}}}}}}},
}
m = CoverageMap.from_dict(document, buffering=False)
request = types.SimpleNamespace(method="GET", url="http://api.test/a/abc", headers={}, body=None)
response = types.SimpleNamespace(status_code=200, elapsed=0.01, headers={"Content-Type": "application/json"},
                                 body=b'{"n": 1}')
calls = {
    "record": lambda: m.record(request, response, timestamp=5),
    "record_error": lambda: m.record_error("GET", "/a/x", "reset"),
    "statistic": m.statistic,
    "coverage_gaps": m.coverage_gaps,
    "generate_text_report": lambda: m.generate_text_report(width=100),
    "generate_markdown_report": m.generate_markdown_report,
    "generate_json_report": m.generate_json_report,
    "generate_html_report": m.generate_html_report,
}
if where == "128 KiB thread":
    threading.stack_size(128 << 10)


def first_call(n, seen):
    _, failed, fired = failing_malloc.call_failing(n, calls[call])
    outcome = "returned" if failed is None else f"MemoryError: {failed}"
    seen.append((outcome, fired))


for n in range(start, 1 << 20):
    seen = []
    thread = threading.Thread(target=first_call, args=(n, seen))
    thread.start()
    thread.join()
    print(json.dumps([n, *seen[0]]), flush=True)
    if seen[0] == ("returned", False):
        break
'''


def first_calls(call, where):
    """(n, outcome) for n from 1 until the first call no longer meets the failure; a child that
    ended is counted as ("ended", its status, the last line it wrote on stderr) and the next one
    goes on from the n after."""
    outcomes = []
    start = 1
    while True:
        result = failing_malloc.run_script(FIRST_CALLS, call, where, start)
        lines = [json.loads(line) for line in result.stdout.splitlines()]
        outcomes += [(n, outcome) for n, outcome, _ in lines]
        if result.returncode == 0:
            return outcomes
        ended = lines[-1][0] + 1 if lines else start
        last = result.stderr.strip().splitlines()[-1:] or [""]
        outcomes.append((ended, ("ended", result.returncode, last[0])))
        start = ended + 1


CALLS = ["record", "record_error", "statistic", "coverage_gaps", "generate_text_report", "generate_markdown_report",
         "generate_json_report", "generate_html_report"]


@pytest.mark.parametrize("where", ["thread", "128 KiB thread"])
@pytest.mark.parametrize("call", CALLS)
def test_a_threads_first_call_ends_in_memory_error_or_its_result(call, where):
    outcomes = first_calls(call, where)
    ended = [(n, outcome) for n, outcome in outcomes if isinstance(outcome, tuple)]
    signalled = [(n, outcome) for n, outcome in ended if outcome[1] < 0]
    assert signalled == [], signalled
    # The thread's first allocation failing is the case the loader would otherwise meet.
    assert outcomes[0] == (1, f"MemoryError: out of memory in CoverageMap.{call}()")
    assert all(outcome == ("ended", 127, "cannot allocate memory for thread-local data: ABORT")
               for _, outcome in ended), ended
    assert len(ended) <= 1, ended
    for n, outcome in outcomes:
        if not isinstance(outcome, tuple):
            assert outcome in ("returned", f"MemoryError: out of memory in CoverageMap.{call}()"), (n, outcome)
    assert outcomes[-1][1] == "returned"
