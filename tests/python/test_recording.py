import datetime
import functools
import json
import math
import os
import subprocess
import sys
import textwrap
import time
import types

import httpx
import pytest
import requests

from loopback import SPEC, record_objects
from palomint_native import CoverageMap
from stacks import run_script

INVALID_METHOD = (
    "Invalid HTTP method: {}. Possible values: GET, PUT, POST, DELETE, OPTIONS, HEAD, PATCH, "
    "TRACE, QUERY"
)


class Text(str):
    pass


class Blob(bytes):
    pass


class Index:
    def __index__(self):
        return 201


class Seconds:
    def __float__(self):
        return 0.5


class HeaderView:
    """Not a dict, but has items()."""

    def items(self):
        return [("Accept", "*/*"), ("accept", "text/plain")]


class BrokenStr(Exception):
    def __str__(self):
        raise RuntimeError("no text")


def released_view():
    view = memoryview(b"gone")
    view.release()
    return view


def request(**overrides):
    fields = {"method": "GET", "url": "http://api.test/users/1", "headers": {}, "body": None}
    fields.update(overrides)
    return types.SimpleNamespace(**fields)


def response(**overrides):
    fields = {"status_code": 200, "elapsed": 0.25, "body": None, "headers": {}}
    fields.update(overrides)
    return types.SimpleNamespace(**fields)


def item(**overrides):
    fields = {"request": request(), "response": response(), "timestamp": 1000.0}
    fields.update(overrides)
    return types.SimpleNamespace(**fields)


@pytest.fixture
def direct():
    return CoverageMap.from_dict(SPEC, buffering=False)


def test_record_real_exchanges_through_requests(api, worker):
    with requests.Session() as session:
        exchanges = [
            session.get(f"{api}/users", params={"limit": 5}),
            session.get(f"{api}/users/1", headers={"X-Trace": "abc"}),
            session.post(f"{api}/users", json={"name": "Lin"}),
            session.delete(f"{api}/users/9"),
        ]
    for number, exchange in enumerate(exchanges):
        assert worker.record(*record_objects(exchange, elapsed=0.5), timestamp=100 + number) is None

    drained = worker.drain_interactions()
    assert [(d["method"], d["url"], d["status_code"]) for d in drained] == [
        ("GET", f"{api}/users?limit=5", 200),
        ("GET", f"{api}/users/1", 200),
        ("POST", f"{api}/users", 201),
        ("DELETE", f"{api}/users/9", 404),
    ]
    assert drained[1]["headers"]["X-Trace"] == "abc"
    assert drained[2]["body"] == b'{"name": "Lin"}'
    assert drained[2]["response_body"] == b'{"id": 3, "name": "Lin"}'
    assert drained[3]["response_body"] == b""
    assert drained[2]["response_headers"]["Content-Type"] == "application/json"
    assert [d["timestamp"] for d in drained] == [100.0, 101.0, 102.0, 103.0]


def test_direct_map_applies_exchanges_at_once(api, direct):
    exchange = requests.get(f"{api}/users/2")
    direct.record(*record_objects(exchange, elapsed=0.5), timestamp=7)
    stats = direct.statistic()
    assert stats["operations"]["seen"] == 1
    assert stats["operations"]["timeline"] == [(7.0, 1)]
    assert stats["responses"]["seen"] == 1
    assert stats["responses"]["elapsed_total_seconds"] == 0.5
    assert direct.drain_interactions() == []


def requests_pair(elapsed=0.5, content=b"{}"):
    """A request and response as the requests integration reads them."""
    sent = request(url="http://api.test/users/1")
    received = types.SimpleNamespace(
        status_code=200, elapsed=datetime.timedelta(seconds=elapsed), content=content, headers={}
    )
    return sent, received


# Without buffering, the integrations' exchanges are recorded a batch at a time; whatever
# uses the map next must still see every one of them first, in order.
@pytest.mark.parametrize(
    "follow",
    [
        lambda m: m.record(request(), response(), timestamp=3),
        lambda m: m.record_fathomline_interactions("GET", "/users/{id}", [item(timestamp=3.0)]),
        lambda m: None,
    ],
    ids=["record", "fathomline batch", "read"],
)
def test_pending_exchanges_count_before_what_follows(direct, follow):
    direct.requests.record(*requests_pair(), 5)
    follow(direct)
    assert direct.statistic()["operations"]["timeline"] == [(5.0, 1)]


@pytest.mark.parametrize(
    ("count", "content"),
    [(2100, b"{}"), (3, b"x" * (1 << 20))],
    ids=["several batches", "bodies filling a batch"],
)
def test_every_pending_exchange_is_recorded_once(direct, count, content):
    for number in range(count):
        direct.requests.record(*requests_pair(content=content), 10 + number)
    stats = direct.statistic()
    assert stats["responses"]["elapsed_total_seconds"] == count * 0.5
    assert stats["operations"]["timeline"] == [(10.0, 1)]
    assert direct.statistic() == stats


# A client library's own response says which plugin reads it. (httpx's request is refused for
# its URL object before its response is read.)
@pytest.mark.parametrize(
    ("get", "request_of", "kind", "plugin"),
    [
        (requests.get, lambda exchange: exchange.request, "a requests.Response", "requests"),
        (httpx.get, lambda exchange: request(), "an httpx.Response", "httpx"),
    ],
    ids=["requests", "httpx"],
)
def test_client_library_response_itself_is_refused(api, worker, get, request_of, kind, plugin):
    exchange = get(f"{api}/users/2")
    with pytest.raises(TypeError) as raised:
        worker.record(request_of(exchange), exchange)
    assert str(raised.value) == (
        f"response.elapsed must be seconds as a number, not datetime.timedelta: {kind} is recorded through "
        f"the {plugin} plugin, which reads the library's own objects: coverage.{plugin}.record(response.request, response)"
    )
    assert worker.drain_interactions() == []


# httpx's request holds its URL as an httpx.URL: it is refused first, naming the plugin, with
# or without its response beside it.
@pytest.mark.parametrize("with_response", [True, False], ids=["with response", "alone"])
def test_httpx_request_itself_is_refused(api, worker, with_response):
    exchange = httpx.get(f"{api}/users/2")
    with pytest.raises(TypeError) as raised:
        worker.record(exchange.request, exchange if with_response else None)
    assert str(raised.value) == (
        "request.url must be a str, not URL: an httpx.Request is recorded through the httpx plugin, "
        "which reads the library's own objects: coverage.httpx.record(response.request, response)"
    )
    assert worker.drain_interactions() == []
    # What the text says works.
    worker.httpx.record(exchange.request, exchange)
    assert [item["url"] for item in worker.drain_interactions()] == [f"{api}/users/2"]


def test_drained_interaction_keys_and_values(worker):
    worker.record(request(method="get", headers={"A": "1"}), None, 5)
    (drained,) = worker.drain_interactions()
    assert list(drained) == [
        "path",
        "method",
        "url",
        "body",
        "headers",
        "status_code",
        "elapsed",
        "response_body",
        "response_headers",
        "timestamp",
    ]
    assert drained == {
        "path": None,
        "method": "GET",
        "url": "http://api.test/users/1",
        "body": None,
        "headers": {"A": "1"},
        "status_code": None,
        "elapsed": None,
        "response_body": None,
        "response_headers": {},
        "timestamp": 5.0,
    }
    assert worker.drain_interactions() == []


@pytest.mark.parametrize(
    ("body", "recorded"),
    [
        (None, None),
        (b"", b""),
        (b"\x00\xff", b"\x00\xff"),
        (Blob(b"sub"), b"sub"),
        ("", b""),
        ("h\u00e9", "h\u00e9".encode()),
        (Text("t"), b"t"),
        (True, b"true"),
        (False, b"false"),
        (42, b"42"),
        (bytearray(b"ab"), b"ab"),
        (memoryview(b"abc")[1:], b"bc"),
        (memoryview(b"abcdef")[::2], b"ace"),
        (memoryview(bytearray(b"xy")), b"xy"),
    ],
)
def test_body_conversion(worker, body, recorded):
    worker.record(request(body=body), response(body=body))
    (drained,) = worker.drain_interactions()
    assert drained["body"] == recorded
    assert drained["response_body"] == recorded


@pytest.mark.parametrize(
    ("req", "resp", "timestamp", "error", "message"),
    [
        (request(method="FETCH"), None, None, ValueError, INVALID_METHOD.format("FETCH")),
        (request(method="GET "), None, None, ValueError, INVALID_METHOD.format("GET ")),
        (request(method=b"GET"), None, None, TypeError, "'bytes' object is not an instance of 'str'"),
        (request(method=None), None, None, TypeError, "'None' is not an instance of 'str'"),
        (request(url="/users/1"), None, None, ValueError, "Invalid URL: relative URL without a base"),
        (request(url=b"http://a/"), None, None, TypeError, "'bytes' object is not an instance of 'str'"),
        (request(headers=[("A", "b")]), None, None, TypeError, "Expected a dictionary for `headers` attribute"),
        (request(headers={"A": 1}), None, None, TypeError, "'int' object is not an instance of 'str'"),
        (request(headers={Text("A"): "b"}), None, None, TypeError, "'Text' object is not an instance of 'str'"),
        (request(), response(status_code=70000), None, OverflowError, "status_code must be from 0 to 65535, got 70000"),
        (request(), response(status_code=-1), None, OverflowError, "status_code must be from 0 to 65535, got -1"),
        (request(), response(status_code=2**80), None, OverflowError, "status_code must be from 0 to 65535"),
        (request(), response(status_code=200.0), None, TypeError, "'float' object cannot be interpreted as an integer"),
        (request(), response(elapsed=datetime.timedelta(seconds=1)), None, TypeError, "response.elapsed must be seconds as a number, not datetime.timedelta"),
        (request(), response(elapsed=None), None, TypeError, "response.elapsed must be seconds as a number, not NoneType"),
        (request(), response(headers=None), None, TypeError, "Expected a dictionary for `headers` attribute"),
        (request(), None, True, TypeError, "timestamp must be an int or a float (seconds since the Unix epoch), not 'bool'"),
        (request(), None, "1", TypeError, "timestamp must be an int or a float (seconds since the Unix epoch), not 'str'"),
        (request(), None, 10**400, OverflowError, "int too large to convert to float"),
        (request(), None, math.nan, ValueError, "timestamp must be a finite number of seconds, not nan"),
        (request(), None, math.inf, ValueError, "timestamp must be a finite number of seconds, not inf"),
        (request(), None, -math.inf, ValueError, "timestamp must be a finite number of seconds, not -inf"),
        (request(url="http://a/\ud800"), None, None, UnicodeEncodeError, None),
        (types.SimpleNamespace(method="GET", url="http://a/", headers={}), None, None, AttributeError, None),
        (request(body=released_view()), None, None, ValueError, "operation forbidden on released memoryview object"),
        (request(), types.SimpleNamespace(status_code=200), None, AttributeError, None),
    ],
)
def test_record_errors_leave_nothing_behind(worker, req, resp, timestamp, error, message):
    with pytest.raises(error) as raised:
        worker.record(req, resp, timestamp)
    assert raised.type is error
    if message is not None:
        assert str(raised.value) == message
    assert worker.drain_interactions() == []


def test_unknown_method_is_reported_before_the_url_is_read(worker):
    class Request:
        method = "CONNECT"
        headers = {}
        body = None

        @property
        def url(self):
            raise AssertionError("url read")

    with pytest.raises(ValueError, match="Invalid HTTP method: CONNECT"):
        worker.record(Request(), None)


@pytest.mark.parametrize(
    ("overrides", "field", "expected"),
    [
        ({"status_code": True}, "status_code", 1),
        ({"status_code": Index()}, "status_code", 201),
        ({"elapsed": 2}, "elapsed", 2.0),
        ({"elapsed": Seconds()}, "elapsed", 0.5),
        ({"elapsed": 0.1}, "elapsed", 0.10000000149011612),
        ({"headers": HeaderView()}, "response_headers", {"Accept": "text/plain"}),
        ({"headers": {"V": "a\udc80b"}}, "response_headers", {"V": "a\ufffdb"}),
        ({"headers": requests.structures.CaseInsensitiveDict({"K": "v"})}, "response_headers", {"K": "v"}),
    ],
)
def test_response_conversions(worker, overrides, field, expected):
    worker.record(request(url=Text("http://api.test/users")), response(**overrides))
    (drained,) = worker.drain_interactions()
    assert drained[field] == expected


@pytest.mark.parametrize("timestamp", [12, 12.5, 2**60])
def test_given_timestamp_is_recorded(worker, timestamp):
    worker.record(request(), None, timestamp=timestamp)
    assert worker.drain_interactions()[0]["timestamp"] == float(timestamp)


@pytest.mark.parametrize("timestamp", [None, "absent"])
def test_missing_timestamp_is_the_current_time(worker, timestamp):
    before = time.time()
    if timestamp is None:
        worker.record(request(), None, None)
    else:
        worker.record(request(), None)
    after = time.time()
    assert before - 0.01 <= worker.drain_interactions()[0]["timestamp"] <= after + 0.01


def test_buffered_record_is_never_applied_once_drained(worker):
    worker.record(request(), response())
    assert len(worker.drain_interactions()) == 1
    assert worker.statistic()["operations"]["seen"] == 0


def test_statistic_before_drain_does_not_change_it(worker):
    worker.record(request(), response(), 3)
    assert worker.statistic()["operations"]["seen"] == 1
    assert [d["timestamp"] for d in worker.drain_interactions()] == [3.0]


DRAIN_WITHOUT_MEMORY = textwrap.dedent(
    """
    import json, sys, types
    import _testcapi
    from palomint_native import CoverageMap
    sys.path[:0] = sys.argv[1:]
    from loopback import SPEC

    def exchange(i):
        req = types.SimpleNamespace(method="GET", url=f"http://api.test/users?i={i}",
                                    headers={"X-I": str(i)}, body=b"b" * i)
        resp = types.SimpleNamespace(status_code=200, elapsed=0.5, body=b"{}", headers={})
        return req, resp

    outcomes = []
    for start in range(400):
        built = CoverageMap.from_dict(SPEC, buffering=True)
        for i in range(3):
            built.record(*exchange(i), float(i))
            built.record_error("GET", "/users", f"error {i}")
        failed = {}
        for name in ("drain_interactions", "drain_errors"):
            drain = getattr(built, name)
            first = None
            _testcapi.set_nomemory(start, start + 1)
            try:
                first = drain()
            except BaseException as error:
                failure = error
            finally:
                _testcapi.remove_mem_hooks()
            if first is None and not isinstance(failure, MemoryError):
                outcomes.append(f"{name} at {start}: {failure!r}")
            # A failed drain leaves every entry for the next one.
            after = drain()
            failed[name] = first is None
            drained = first if first is not None else after
            if first is not None and after:
                outcomes.append(f"{name} at {start}: handed out twice")
            if len(drained) != 3:
                outcomes.append(f"{name} at {start}: {len(drained)} of 3")
        if not any(failed.values()):
            break
    print(json.dumps({"failing_starts": start, "problems": outcomes}))
    """
)


def test_drain_loses_nothing_when_memory_runs_out():
    # Allocation number `start` of the drain fails, for every `start` until one gets through.
    capi = pytest.importorskip("_testcapi")
    if not hasattr(capi, "set_nomemory"):
        pytest.skip("this interpreter cannot make allocations fail")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    here = os.path.dirname(__file__)
    result = subprocess.run(
        [sys.executable, "-c", DRAIN_WITHOUT_MEMORY, here],
        capture_output=True, text=True, env=env, timeout=120,
    )
    assert result.returncode == 0, result.stderr
    outcome = json.loads(result.stdout)
    assert outcome["failing_starts"] > 10
    assert outcome["problems"] == []


def test_getter_calling_back_into_the_map_succeeds(worker):
    # The arguments are read before the map is taken, so a getter may use the same map.
    class Request:
        method = "GET"
        headers = {}
        body = None

        @property
        def url(self):
            worker.statistic()
            return "http://api.test/users"

    worker.record(Request(), None)
    assert len(worker.drain_interactions()) == 1


@pytest.mark.parametrize(
    ("request_object", "error", "message"),
    [
        (types.SimpleNamespace(method=1, url="", headers={}, body=None), TypeError, "^'int' object is not an instance of 'str'$"),
        (types.SimpleNamespace(method="GET", url="http://api.test/users", headers={}, body=None), RuntimeError, "^Already borrowed$"),
    ],
    ids=["argument error first", "then the busy map"],
)
def test_record_on_a_busy_map(worker, request_object, error, message):
    raised = []

    class Threshold:
        def __float__(self):
            # check_thresholds holds the map while it converts its arguments.
            with pytest.raises(error, match=message):
                worker.record(request_object, None)
            raised.append(True)
            return 1.0

    worker.check_thresholds(operations=Threshold())
    assert raised == [True]
    assert worker.drain_interactions() == []


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda m: m.record(), "CoverageMap.record() missing 2 required positional arguments: 'request' and 'response'"),
        (lambda m: m.record(request()), "CoverageMap.record() missing 1 required positional argument: 'response'"),
        (lambda m: m.record(1, 2, 3, 4), "CoverageMap.record() takes from 2 to 3 positional arguments but 4 were given"),
        (lambda m: m.record_error("GET", "/users"), "CoverageMap.record_error() missing 1 required positional argument: 'message'"),
        (lambda m: m.record_fathomline_interactions("GET", "/users", [], x=1), "CoverageMap.record_fathomline_interactions() got an unexpected keyword argument 'x'"),
    ],
)
def test_binding_errors(worker, call, message):
    with pytest.raises(TypeError) as raised:
        call(worker)
    assert str(raised.value) == message


@pytest.mark.parametrize(
    ("name", "signature"),
    [
        ("record", "($self, request, response, timestamp=None)"),
        ("record_error", "($self, method, path, message)"),
        ("record_fathomline_interactions", "($self, method, path, interactions)"),
        ("drain_interactions", "($self)"),
        ("drain_errors", "($self)"),
    ],
)
def test_signatures(name, signature):
    assert getattr(CoverageMap, name).__text_signature__ == signature


@pytest.mark.parametrize(
    ("args", "error", "message"),
    [
        ((1, "/users", "m"), TypeError, "argument 'method': 'int' object is not an instance of 'str'"),
        (("GET", None, "m"), TypeError, "argument 'path': 'None' is not an instance of 'str'"),
        (("GET", "/users", 7), TypeError, "argument 'message': 'int' object is not an instance of 'str'"),
        ((b"GET", b"/users", 7), TypeError, "argument 'method': 'bytes' object is not an instance of 'str'"),
        (("FETCH", "/users", "m"), ValueError, INVALID_METHOD.format("FETCH")),
    ],
)
def test_record_error_refusals(worker, args, error, message):
    with pytest.raises(error) as raised:
        worker.record_error(*args)
    assert str(raised.value) == message
    assert worker.drain_errors() == []


def test_record_error_buffers_every_call(worker):
    worker.record_error("get", "/users/{id}", "boom")
    worker.record_error(Text("DELETE"), "/nowhere", "lost \ud800 half")
    assert worker.drain_errors() == [
        {"method": "GET", "path": "/users/{id}", "message": "boom"},
        {"method": "DELETE", "path": "/nowhere", "message": "lost \ufffd half"},
    ]
    assert worker.drain_errors() == []


def test_record_error_without_buffering_keeps_nothing(direct):
    assert direct.record_error("GET", "/nowhere", "boom") is None
    assert direct.drain_errors() == []


@pytest.mark.parametrize(
    ("items", "message"),
    [
        (
            [item(), item(), types.SimpleNamespace(request=request(), response=None)],
            "Error parsing interaction at index 2: AttributeError: "
            "'types.SimpleNamespace' object has no attribute 'timestamp'",
        ),
        (
            [item(request=request(url=Text("http://api.test/users/1")))],
            "Error parsing interaction at index 0: TypeError: 'Text' object is not an instance of 'str'",
        ),
        (
            [item(), item(request=request(url="users/1"))],
            "Error parsing interaction at index 1: ValueError: Invalid request URL: relative URL without a base",
        ),
        (
            [item(timestamp=None)],
            "Error parsing interaction at index 0: TypeError: timestamp must be an int or a float (seconds since the Unix epoch), not None",
        ),
        (
            [item(response=response(status_code=1 << 20))],
            "Error parsing interaction at index 0: OverflowError: status_code must be from 0 to 65535, got 1048576",
        ),
        (
            [item(response=response(headers=None))],
            "Error parsing interaction at index 0: TypeError: Expected a dictionary for `headers` attribute",
        ),
    ],
)
def test_fathomline_item_errors_record_nothing(worker, items, message):
    with pytest.raises(ValueError) as raised:
        worker.record_fathomline_interactions("GET", "/users/{id}", items)
    assert raised.type is ValueError
    assert str(raised.value) == message
    assert worker.drain_interactions() == []
    assert worker.statistic()["operations"]["seen"] == 0


def test_fathomline_item_error_whose_text_fails(worker):
    class Item:
        @property
        def request(self):
            raise BrokenStr()

    with pytest.raises(ValueError) as raised:
        worker.record_fathomline_interactions("GET", "/users/{id}", [Item()])
    assert str(raised.value) == "Error parsing interaction at index 0: BrokenStr: <exception str() failed>"


def test_fathomline_lets_interrupts_through(worker):
    class Item:
        @property
        def request(self):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        worker.record_fathomline_interactions("GET", "/users/{id}", [Item()])


@pytest.mark.parametrize(
    ("args", "error", "message"),
    [
        (("GET", "/users", ()), TypeError, "argument 'interactions': 'tuple' object is not an instance of 'list'"),
        ((None, "/users", []), TypeError, "argument 'method': 'None' is not an instance of 'str'"),
        (("GET", 5, []), TypeError, "argument 'path': 'int' object is not an instance of 'str'"),
        (("BREW", "/users", [item()]), ValueError, INVALID_METHOD.format("BREW")),
    ],
)
def test_fathomline_argument_refusals(worker, args, error, message):
    with pytest.raises(error) as raised:
        worker.record_fathomline_interactions(*args)
    assert str(raised.value) == message


def test_fathomline_batch_is_buffered_as_applied(worker):
    result = worker.record_fathomline_interactions("get", "/users/{id}", [item(), item(timestamp=5)])
    assert isinstance(result, list)
    assert all(isinstance(pair, tuple) and len(pair) == 2 for pair in result)
    stats = worker.statistic()
    assert stats["operations"]["seen"] == 1
    assert stats["responses"]["elapsed_total_seconds"] == 0.5
    drained = worker.drain_interactions()
    assert [(d["path"], d["method"], d["timestamp"]) for d in drained] == [
        ("/users/{id}", "GET", 1000.0),
        ("/users/{id}", "GET", 5.0),
    ]


def test_fathomline_first_replays_the_buffer(worker):
    worker.record(request(url="http://api.test/users"), response(), 1)
    assert worker.record_fathomline_interactions("GET", "/users", []) == []
    # Applied by the replay above; a drain cannot take it back any more.
    worker.drain_interactions()
    assert worker.statistic()["operations"]["seen"] == 1


@pytest.mark.parametrize(("change", "read"), [("append", 3), ("pop", 2)])
def test_fathomline_list_changed_while_read(worker, change, read):
    items = []

    class Changing:
        response = None
        timestamp = 1.0

        @property
        def request(self):
            if change == "append":
                items.append(item())
            else:
                items.pop()
            return request()

    items.extend([types.SimpleNamespace(request=request(), response=None, timestamp=1.0), Changing(), item()])
    worker.record_fathomline_interactions("GET", "/users/{id}", items)
    assert len(worker.drain_interactions()) == read


@pytest.mark.parametrize("self_value", [42, None, "map"])
@pytest.mark.parametrize(
    "call",
    [
        lambda s: CoverageMap.record(s, request(), None),
        lambda s: CoverageMap.record_error(s, "GET", "/", "m"),
        lambda s: CoverageMap.record_fathomline_interactions(s, "GET", "/", []),
        lambda s: CoverageMap.drain_interactions(s),
        lambda s: CoverageMap.drain_errors(s),
    ],
)
def test_foreign_self(call, self_value):
    with pytest.raises(TypeError):
        call(self_value)


SMALL_STACK_RECORD = textwrap.dedent(
    """
    import json, os, sys, tempfile, types
    import flask
    from palomint_native import CoverageMap
    from stacks import on_stack
    stack, document, body = int(sys.argv[1]), json.loads(sys.argv[2]), sys.argv[3]
    built = CoverageMap.from_dict(document, buffering=False)
    seen = []

    def use():
        global built
        sent = types.SimpleNamespace(
            method="POST", url="http://api.test/a", headers={"content-type": "application/json"}, body=body
        )
        received = types.SimpleNamespace(
            status_code=200, elapsed=0.5, headers={"content-type": "application/json"}, body=body
        )
        built.record(sent, received, timestamp=7)
        built.record_error("POST", "/a", "connection reset")
        app = flask.Flask("echo")
        app.post("/a")(lambda: (flask.request.get_data(), 200, {"content-type": "application/json"}))
        built.flask.track_client(app.test_client()).post("/a", data=body, content_type="application/json")
        with tempfile.TemporaryDirectory() as folder:
            for kind in ("html", "json"):
                built.save_report(output_file=os.path.join(folder, "report." + kind), format=kind)
            built.save_markdown_report(output_file=os.path.join(folder, "report.md"))
        figures = built.statistic()
        seen.append({
            "dimensions": {name: {k: v for k, v in dimension.items() if k not in ("timeline", "elapsed_total_seconds")}
                           for name, dimension in figures.items() if isinstance(dimension, dict)},
            "uncovered": built.uncovered_keywords(),
            "gaps": len(built.coverage_gaps()),
        })
        built = None  # the deep model is released on this thread

    on_stack(stack, use)
    print(json.dumps(seen[0]))
    """
)


def chained(links, link, version="3.0.3"):
    """A body and response schema naming d0 of components d0 ... d{links}, each d{i} holding its
    link to d{i + 1}, the last an integer."""
    schemas = {f"d{i}": link({"$ref": f"#/components/schemas/d{i + 1}"}) for i in range(links)}
    schemas[f"d{links}"] = {"type": "integer"}
    named = {"schema": {"$ref": "#/components/schemas/d0"}}
    operation = {
        "requestBody": {"content": {"application/json": named}},
        "responses": {"200": {"description": "ok", "content": {"application/json": named}}},
    }
    return {"openapi": version, "paths": {"/a": {"post": operation}}, "components": {"schemas": schemas}}


def nested(levels, wrap, value):
    for _ in range(levels):
        value = wrap(value)
    return value


def recursive_body_document():
    node = {"type": "object", "properties": {"x": {"$ref": "#/components/schemas/d0"}, "v": {"type": "integer"}}}
    document = chained(0, None)
    document["components"]["schemas"]["d0"] = node
    return document


# The deepest shapes the nesting bounds allow: the longest chains within the 512-level bound,
# and bodies at the readers' 127-level bound, each with its body.
DEEP_RECORDINGS = {
    "509 $ref links": (lambda: chained(509, lambda link: link), 1),
    "254 if/then/else links": (
        lambda: chained(254, lambda link: {"if": {"type": "integer"}, "then": link, "else": link}, "3.1.0"),
        1,
    ),
    "254 properties levels": (
        lambda: chained(254, lambda link: {"type": "object", "properties": {"x": link}}),
        nested(126, lambda inner: {"x": inner}, 1),
    ),
    "recursive body 126 levels": (recursive_body_document, nested(125, lambda inner: {"x": inner, "v": 1}, {"v": 1})),
}


def record_deeply(name, stack):
    make, body = DEEP_RECORDINGS[name]
    main_stack_kib = 0
    if stack == "main 128":
        stack, main_stack_kib = 0, 128
    result = run_script(SMALL_STACK_RECORD, stack * 1024, json.dumps(make()), json.dumps(body),
                        main_stack_kib=main_stack_kib)
    assert result.returncode == 0, (result.returncode, result.stderr[-2000:])
    return json.loads(result.stdout)


@pytest.mark.parametrize("stack_kib", [64, 128, 256, "main 128"])
@pytest.mark.parametrize("name", list(DEEP_RECORDINGS))
def test_recording_does_not_depend_on_the_callers_stack(name, stack_kib):
    # The default thread stack of musl-based Pythons is 128 KiB; validating these nests deeper.
    seen = record_deeply(name, stack_kib)
    assert seen == record_deeply(name, 0)
    assert seen["dimensions"]["operations"]["seen"] == 1 and seen["dimensions"]["keywords"]["positive"] > 0


DEEP_WALK = textwrap.dedent(
    """
    import json, resource, sys, types
    from palomint_native import CoverageMap
    from stacks import on_stack
    stack, headroom_mib, document, body = int(sys.argv[1]), int(sys.argv[2]), json.loads(sys.argv[3]), sys.argv[4]
    built = CoverageMap.from_dict(document, buffering=False)
    seen = []

    def vm_size():
        with open("/proc/self/status") as status:
            return int(next(line for line in status if line.startswith("VmSize:")).split()[1]) * 1024

    def use():
        headers = {"content-type": "application/json"}
        sent = types.SimpleNamespace(method="POST", url="http://api.test/a", headers=headers, body=body)
        received = types.SimpleNamespace(status_code=200, elapsed=0.5, headers=headers, body=body)
        built.record(sent, received, timestamp=7)
        seen.append([built.statistic()["keywords"]["partial"], built.uncovered_keywords(),
                     built.operation_report("POST", "/a")["errors"]])

    if headroom_mib:
        # Too little address space for the usual stack of the module's own: the smaller one.
        room = vm_size() + (headroom_mib << 20)
        resource.setrlimit(resource.RLIMIT_AS, (room, room))
    on_stack(stack, use)
    print(json.dumps(seen[0]))
    """
)


def reference_cycle(links, wrap, body_depth, container="object"):
    """Components d0 ... d{links - 1}, each `wrap` of its $ref to the next, the last an object (or
    array) whose "a" property (or items) refers to d0 again; a valid body `body_depth` levels deep."""
    def to(i):
        return {"$ref": f"#/components/schemas/d{(i + 1) % links}"}

    schemas = {f"d{i}": wrap(to(i)) for i in range(links - 1)}
    if container == "object":
        schemas[f"d{links - 1}"] = {"type": "object", "properties": {"a": wrap(to(links - 1))}}
        body = nested(body_depth, lambda inner: {"a": inner}, {})
    else:
        schemas[f"d{links - 1}"] = {"type": "array", "items": wrap(to(links - 1))}
        body = nested(body_depth, lambda inner: [inner], [])
    document = chained(0, None)
    document["components"]["schemas"] = schemas
    return document, body


def wrapped(keyword, levels):
    def wrap(link):
        for _ in range(levels):
            link = {keyword: link} if keyword == "not" else {keyword: [link]}
        return link

    return wrap


# The deepest walks the bounds allow: up to 4,096 targets under way (links times the body's
# levels), and a cycle of nearly the 512 schema levels per level of the body.
DEEPEST_WALKS = {
    "8 links in 60 allOf levels, 126 body levels": lambda: reference_cycle(8, wrapped("allOf", 60), 125),
    "40 links in 10 allOf levels, 102 body levels": lambda: reference_cycle(40, wrapped("allOf", 10), 101),
    "32 plain links, 126 body levels": lambda: reference_cycle(32, lambda link: link, 125),
    "8 links in 60 anyOf levels, items 126 levels": lambda: reference_cycle(8, wrapped("anyOf", 60), 125, "array"),
    "8 links in 60 not levels, 126 body levels": lambda: reference_cycle(8, wrapped("not", 60), 125),
}

# Threads of these sizes (KiB), the main thread, and a thread whose calls get the smaller stack
# of the module's own, for want of address space for the usual one.
WALK_STACKS = {"main": (0, 0), **{f"{kib} KiB": (kib << 10, 0) for kib in (64, 128, 1024, 1100, 2048)},
               "fallback": (128 << 10, 40)}


@functools.cache
def walk_figures(name, stack, headroom_mib):
    document, body = DEEPEST_WALKS[name]()
    result = run_script(DEEP_WALK, stack, headroom_mib, json.dumps(document), json.dumps(body))
    assert result.returncode == 0, (result.returncode, result.stderr[-2000:])
    return json.loads(result.stdout)


@pytest.mark.parametrize("where", list(WALK_STACKS))
@pytest.mark.parametrize("name", list(DEEPEST_WALKS))
def test_the_deepest_walks_record_on_any_stack(name, where):
    seen = walk_figures(name, *WALK_STACKS[where])
    assert seen == walk_figures(name, 64 << 20, 0)
    assert seen[0] > 0 and seen[2] == []


EXIT_WHILE_RECORDING = textwrap.dedent(
    """
    import json, sys, threading
    from palomint_native import CoverageMap
    built = CoverageMap.from_dict(json.loads(sys.argv[1]), buffering=False)
    recorded = threading.Event()

    class Sent:
        method, headers, body = "POST", {"content-type": "application/json"}, "1"

        @property
        def url(self):
            # Python code inside the call, where a daemon thread is ended at exit.
            return "http://api.test/" + "".join(["a"][:1])

    def record():
        while True:
            built.record(Sent(), None, timestamp=7)
            recorded.set()

    threading.stack_size(128 * 1024)
    for _ in range(4):
        threading.Thread(target=record, daemon=True).start()
    recorded.wait()
    """
)


def test_exit_while_small_threads_record_deeply_ends_cleanly():
    # Each daemon thread is ended inside record(), on the stack it was switched onto.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    document = json.dumps(DEEP_RECORDINGS["509 $ref links"][0]())
    statuses = [
        subprocess.run(
            [sys.executable, "-c", EXIT_WHILE_RECORDING, document], capture_output=True, env=env, timeout=300
        ).returncode
        for _ in range(5)
    ]
    assert statuses == [0] * 5
