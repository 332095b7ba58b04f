"""coverage.requests: a tracked requests session records every exchange as sent and received."""

import datetime
import io
import itertools
import struct
import time

import pytest
import requests

from loopback import SPEC, run_threads, serve, summary
from palomint_native import CoverageMap

RequestsPlugin = type(CoverageMap.from_dict(SPEC).requests)


@pytest.fixture
def session(worker):
    with requests.Session() as tracked:
        yield worker.requests.track_session(tracked)


def test_tracked_session_records_each_exchange_as_sent(api, worker, session):
    before = time.time()
    session.get(f"{api}/users", params={"limit": 5, "q": "a b"})
    session.get(f"{api}/users/1", headers={"X-Trace": "abc"})
    session.post(f"{api}/users", json={"name": "Lin"})
    session.delete(f"{api}/users/9")
    drained = worker.drain_interactions()
    assert summary(drained) == [
        ("GET", f"{api}/users?limit=5&q=a+b", 200),
        ("GET", f"{api}/users/1", 200),
        ("POST", f"{api}/users", 201),
        ("DELETE", f"{api}/users/9", 404),
    ]
    assert drained[1]["headers"]["X-Trace"] == "abc"
    assert drained[0]["body"] is None
    assert drained[2]["body"] == b'{"name": "Lin"}'
    assert drained[2]["headers"]["Content-Type"] == "application/json"
    assert drained[2]["response_body"] == b'{"id": 3, "name": "Lin"}'
    assert drained[2]["response_headers"]["Content-Type"] == "application/json"
    assert drained[3]["response_body"] == b""
    assert all(0 < e["elapsed"] < 5 for e in drained)
    assert all(before <= e["timestamp"] <= time.time() for e in drained)


def test_each_hop_of_a_redirect_is_recorded_once(api, worker, session):
    assert session.get(f"{api}/old-users").status_code == 200
    assert summary(worker.drain_interactions()) == [
        ("GET", f"{api}/old-users", 301),
        ("GET", f"{api}/users", 200),
    ]


def test_client_errors_propagate_and_record_nothing(worker, session):
    with serve() as gone:
        pass
    with pytest.raises(requests.ConnectionError):
        session.get(f"{gone}/users", timeout=2)
    assert worker.drain_interactions() == []


@pytest.mark.parametrize(
    "data",
    [lambda: iter([b'{"name": ', b'"Lin"}']), lambda: io.BytesIO(b'{"name": "Lin"}')],
    ids=["generator", "file"],
)
def test_streamed_request_body_is_recorded_without_it(api, worker, session, data):
    assert session.post(f"{api}/users", data=data()).status_code == 201
    [entry] = worker.drain_interactions()
    assert entry["body"] is None
    assert entry["response_body"] == b'{"id": 3, "name": "Lin"}'


def test_streamed_response_is_left_to_the_caller(troubles, worker, session):
    # An endless event stream: the hook must not read it; the exchange is recorded at once
    # without its body.
    started = time.monotonic()
    with session.get(f"{troubles}/endless", stream=True, timeout=5) as response:
        events = list(itertools.islice((line for line in response.iter_lines() if line), 3))
    assert events == [b"data: 0", b"data: 1", b"data: 2"]
    assert time.monotonic() - started < 5
    [entry] = worker.drain_interactions()
    assert (entry["url"], entry["status_code"], entry["response_body"]) == (f"{troubles}/endless", 200, None)


@pytest.mark.parametrize(("path", "timeout"), [("/short", 5), ("/stall", 0.2)], ids=["body cut short", "read timeout"])
def test_failing_body_read_raises_the_clients_error_and_records_nothing(troubles, worker, path, timeout):
    def failure(session):
        try:
            session.get(f"{troubles}{path}", timeout=timeout)
        except requests.RequestException as error:
            return type(error), str(error)
        return None

    untracked = failure(requests.Session())
    assert untracked is not None
    assert failure(worker.requests.track_session(requests.Session())) == untracked
    assert worker.drain_interactions() == []


def test_eight_threads_streaming_and_failing_on_one_session(api, troubles, worker, session):
    def calls():
        for _ in range(5):
            assert session.get(f"{api}/users/1").json() == {"id": 1, "name": "Ada"}
            with session.get(f"{api}/users", stream=True) as response:
                assert len(response.json()) == 2
            with pytest.raises(requests.exceptions.ChunkedEncodingError):
                session.get(f"{troubles}/short")

    assert run_threads(8, calls) == []
    drained = worker.drain_interactions()
    assert sorted((e["url"], e["response_body"] is None) for e in drained) == sorted(
        [(f"{api}/users/1", False), (f"{api}/users", True)] * 40
    )


def test_session_statistics_match_the_exchanges(api):
    coverage = CoverageMap.from_dict(SPEC)
    with coverage.requests.track_session(requests.Session()) as tracked:
        tracked.get(f"{api}/users")
        tracked.get(f"{api}/users/2")
    assert coverage.statistic()["operations"]["seen"] == 2


def test_hooks_already_installed_stay_first(api, worker):
    seen = []
    with requests.Session() as plain:
        plain.hooks["response"] = [lambda response, **kwargs: seen.append(response.status_code)]
        tracked = worker.requests.track_session(plain)
        assert tracked is plain
        assert len(plain.hooks["response"]) == 2
        plain.get(f"{api}/users")
    assert seen == [200]
    assert len(worker.drain_interactions()) == 1


# The tracking hook reads the body when it runs: a hook of the user's that raises after it
# fails the call, and the exchange stays recorded, body and all.
@pytest.mark.parametrize(("position", "recorded"), [("before", []), ("after", [b'{"id": 1, "name": "Ada"}'])])
def test_own_hook_that_raises(api, worker, position, recorded):
    def refuse(response, **kwargs):
        raise LookupError(response.status_code)

    with requests.Session() as plain:
        plain.hooks["response"] = [refuse] if position == "before" else []
        worker.requests.track_session(plain)
        if position == "after":
            plain.hooks["response"].append(refuse)
        with pytest.raises(LookupError):
            plain.get(f"{api}/users/1")
    assert [entry["response_body"] for entry in worker.drain_interactions()] == recorded


def test_session_without_response_hooks_gets_a_list(worker):
    with requests.Session() as plain:
        del plain.hooks["response"]
        worker.requests.track_session(plain)
        assert isinstance(plain.hooks["response"], list)


def test_tracking_twice_records_twice(api, worker, session):
    worker.requests.track_session(session)
    session.get(f"{api}/users")
    assert len(worker.drain_interactions()) == 2


class LooksLikeSession:
    hooks = {"response": []}


@pytest.mark.parametrize(
    ("make", "message"),
    [
        (lambda: LooksLikeSession(), "Expected a `requests.Session` instance"),
        (lambda: _with_hooks({"response": ()}), "Session response hooks must be a list"),
        (lambda: _with_hooks([]), "Session hooks must be a dictionary"),
    ],
    ids=["not a session", "hooks tuple", "hooks not a dict"],
)
def test_track_session_refuses(worker, make, message):
    target = make()
    before = getattr(target, "hooks", None)
    with pytest.raises(TypeError, match=f"^{message}$"):
        worker.requests.track_session(target)
    assert getattr(target, "hooks", None) == before


def _with_hooks(hooks):
    session = requests.Session()
    session.hooks = hooks
    return session


def test_record_reads_a_real_response(api, worker):
    response = requests.get(f"{api}/users/1", timeout=5)
    assert worker.requests.record(response.request, response, 7) is None
    assert worker.requests.record(response.request, None) is None
    first, second = worker.drain_interactions()
    assert (first["status_code"], first["timestamp"]) == (200, 7.0)
    assert first["response_body"] == b'{"id": 1, "name": "Ada"}'
    assert second["status_code"] is None


def test_response_hook_ignores_send_options(api, worker):
    response = requests.get(f"{api}/users", timeout=5)
    hook = worker.requests.response_hook()
    assert hook is not worker.requests.response_hook()
    options = dict(timeout=1, verify=True, proxies={}, stream=False, cert=None)
    assert hook(response, **options) is None
    assert summary(worker.drain_interactions()) == [("GET", f"{api}/users", 200)]


def test_classes_and_constructors(worker):
    assert RequestsPlugin.__text_signature__ == "(coverage)"
    assert RequestsPlugin.__doc__ is None
    assert RequestsPlugin.record.__text_signature__ == "($self, request, response, timestamp=None)"
    hook_type = type(worker.requests.response_hook())
    assert hook_type.__name__ == "ResponseHook"
    assert isinstance(RequestsPlugin(coverage=worker), RequestsPlugin)
    assert isinstance(hook_type(worker), hook_type)
    for cls in (RequestsPlugin, hook_type):
        with pytest.raises(TypeError, match="^argument 'coverage': 'dict' object is not an instance of 'CoverageMap'$"):
            cls({})
    assert worker.requests is not worker.requests


class Fake:
    def __init__(self, **fields):
        self.__dict__.update(fields)


def fake_request(**fields):
    base = dict(method="GET", url="http://api.test/users", headers={}, body=None)
    return Fake(**{**base, **fields})


def fake_response(**fields):
    base = dict(status_code=200, elapsed=datetime.timedelta(seconds=0.5), content=b"[]", headers={})
    return Fake(**{**base, **fields})


@pytest.mark.parametrize(
    ("request_fields", "response_fields", "error", "message"),
    [
        ({"method": "FETCH"}, {}, ValueError, "^Invalid HTTP method: FETCH\\. "),
        ({"url": "/users"}, {}, ValueError, "^Invalid URL: relative URL without a base$"),
        ({"headers": {"X-A": b"1"}}, {}, TypeError, "^'bytes' object is not an instance of 'str'$"),
        ({"headers": {1: "1"}}, {}, TypeError, "^'int' object is not an instance of 'str'$"),
        ({"headers": 3}, {}, TypeError, "^Expected a dictionary for `headers` attribute$"),
        ({"body": 12}, {}, TypeError, "^'int' object is not an instance of 'str'$"),
        ({}, {"status_code": 70000}, OverflowError, "^status_code must be from 0 to 65535, got 70000$"),
        ({}, {"status_code": 200.0}, TypeError, "integer"),
        ({}, {"content": bytearray(b"x")}, TypeError, "^'bytearray' object is not an instance of 'bytes'$"),
        ({}, {"elapsed": 0.5}, AttributeError, "total_seconds"),
    ],
    ids=["method", "relative url", "bytes header", "int header name", "headers without items",
         "int body", "status too large", "float status", "bytearray content", "float elapsed"],
)
def test_bad_input_raises_and_the_next_exchange_records(worker, request_fields, response_fields, error, message):
    plugin = worker.requests
    with pytest.raises(error, match=message):
        plugin.record(fake_request(**request_fields), fake_response(**response_fields))
    plugin.record(fake_request(), fake_response())
    [entry] = worker.drain_interactions()
    assert (entry["status_code"], entry["elapsed"], entry["response_body"]) == (200, 0.5, b"[]")


def edited_store():
    headers = requests.structures.CaseInsensitiveDict()
    headers._store["x"] = ("Y", "1")  # items() then looks "y" up and fails
    return headers


def werkzeug_headers(*pairs, extra=None, items=None):
    from werkzeug.datastructures import Headers

    headers = Headers(list(pairs))
    if extra is not None:
        headers._list.append(extra)
    if items is not None:
        headers.items = items
    return headers


def recorded_response_headers(worker, headers):
    try:
        worker.requests.record(fake_request(), fake_response(headers=headers))
    except Exception as error:  # noqa: BLE001 - the outcome is compared, not raised
        return type(error), str(error)
    return worker.drain_interactions()[0]["response_headers"]


# The header classes of requests and werkzeug are read from their storage; each must give
# what the dict of its items() gives.
@pytest.mark.parametrize(
    "make",
    [
        lambda: requests.structures.CaseInsensitiveDict({"X-A": "1", "content-type": "text/plain"}),
        lambda: requests.structures.CaseInsensitiveDict({"X-A": b"1"}),
        lambda: requests.structures.CaseInsensitiveDict([("Straße", "1"), ("STRASSE", "2")]),
        edited_store,
        lambda: werkzeug_headers(("X-A", "1"), ("Content-Type", "text/plain")),
        lambda: werkzeug_headers(("Set-Cookie", "a=1"), ("Set-Cookie", "b=2")),
        lambda: werkzeug_headers(("X-A", "1"), ("x-a", "2"), ("X-A", "3")),
        lambda: werkzeug_headers(("X-A", "1"), extra=("X-B", 2)),
        lambda: werkzeug_headers(("X-A", "1"), extra=["X-B", "2"]),
        lambda: werkzeug_headers(("X-A", "1"), items=lambda: [("X-B", "2")]),
    ],
    ids=["requests", "requests bytes value", "requests names folding alike", "requests edited store",
         "werkzeug", "werkzeug repeated name", "werkzeug names differing in case",
         "werkzeug int value", "werkzeug list pair", "werkzeug items shadowed"],
)
def test_header_classes_read_as_their_items(worker, make):
    try:
        expected = recorded_response_headers(worker, dict(make().items()))
    except Exception as error:  # noqa: BLE001
        expected = type(error), str(error)
    assert recorded_response_headers(worker, make()) == expected


@pytest.mark.parametrize(
    "elapsed",
    [
        datetime.timedelta(microseconds=1),
        datetime.timedelta(days=3, seconds=5, microseconds=7),
        datetime.timedelta(microseconds=-1),
        datetime.timedelta(days=200_000, microseconds=1),
    ],
    ids=["microsecond", "days", "negative", "beyond exact doubles"],
)
def test_elapsed_is_total_seconds_in_single_precision(worker, elapsed):
    worker.requests.record(fake_request(), fake_response(elapsed=elapsed))
    single = struct.unpack("f", struct.pack("f", elapsed.total_seconds()))[0]
    assert worker.drain_interactions()[0]["elapsed"] == single


@pytest.mark.parametrize(
    ("body", "recorded"),
    [("", b""), (b"", b""), (None, None), ("é", "é".encode())],
    ids=["empty str", "empty bytes", "none", "text"],
)
def test_request_bodies(worker, body, recorded):
    worker.requests.record(fake_request(body=body), None)
    assert worker.drain_interactions()[0]["body"] == recorded


def test_timestamp_types(worker):
    plugin = worker.requests
    plugin.record(fake_request(), None, 5)
    plugin.record(fake_request(), None, 5.5)
    for bad in (True, Float(1.0)):
        with pytest.raises(TypeError, match=r"^timestamp must be an int or a float \(seconds since the Unix epoch\), not '(bool|Float)'$"):
            plugin.record(fake_request(), None, bad)
    assert [e["timestamp"] for e in worker.drain_interactions()] == [5.0, 5.5]


class Float(float):
    pass


def test_threads_on_one_tracked_session(api, worker, session):
    def calls():
        for _ in range(10):
            session.get(f"{api}/users/1")

    assert run_threads(4, calls) == []
    assert len(worker.drain_interactions()) == 40


def test_four_threads_calling_record_at_once(worker):
    class Slow:
        """A getter that runs Python code, so threads switch while the objects are read."""

        method = "GET"
        headers = {}
        body = None

        @property
        def url(self):
            time.sleep(0.001)
            return "http://api.test/users"

    def calls():
        for _ in range(25):
            worker.record(Slow(), None)

    assert run_threads(4, calls) == []
    assert len(worker.drain_interactions()) == 100


def test_hand_over_to_a_busy_map_aborts_and_records_nothing(api, worker):
    response = requests.get(f"{api}/users", timeout=5)
    plugin = worker.requests
    raised = []

    class Threshold:
        def __float__(self):
            # check_thresholds holds the map while it converts its arguments.
            try:
                plugin.record(response.request, response)
            except BaseException as error:  # noqa: BLE001 - the abort is a BaseException
                raised.append(error)
            return 1.0

    worker.check_thresholds(operations=Threshold())
    [error] = raised
    assert not isinstance(error, Exception)
    assert type(error).__name__ == "InternalError"
    assert str(error).startswith("Already borrowed")
    assert worker.drain_interactions() == []
