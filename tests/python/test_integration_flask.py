"""coverage.flask: a tracked werkzeug (Flask) test client records every call."""

import pytest
import werkzeug.test
import werkzeug.wrappers

from apps import create_app
from loopback import summary


@pytest.fixture
def client(worker):
    return worker.flask.track_client(create_app().test_client())


def test_tracked_client_records_each_call(worker, client):
    assert client.get("/users?limit=5", headers={"X-Trace": "t"}).status_code == 200
    assert client.post("/users", json={"name": "Lin"}).status_code == 201
    client.delete("/users/9")
    client.get("/users", query_string={"limit": "2"})
    drained = worker.drain_interactions()
    assert summary(drained) == [
        ("GET", "http://localhost/users?limit=5", 200),
        ("POST", "http://localhost/users", 201),
        ("DELETE", "http://localhost/users/9", 404),
        ("GET", "http://localhost/users?limit=2", 200),
    ]
    assert drained[0]["headers"]["X-Trace"] == "t"
    assert drained[0]["body"] is None
    assert drained[1]["body"] == b'{"name": "Lin"}'
    assert drained[1]["headers"]["Content-Type"] == "application/json"
    assert drained[1]["response_body"] == b'{"id":3,"name":"Lin"}\n'
    assert drained[1]["response_headers"]["Content-Type"] == "application/json"
    assert drained[2]["response_body"] is None
    assert all(0 < e["elapsed"] < 5 for e in drained)


@pytest.mark.parametrize(
    ("path", "url"),
    [
        ("/users/a%3Fb", "http://localhost/users/a%3Fb"),
        ("/users/a%23b?x=1", "http://localhost/users/a%23b?x=1"),
        ("/users/a%2Fb", "http://localhost/users/a%2Fb"),
        ("/users/caf%C3%A9", "http://localhost/users/caf%C3%A9"),
    ],
    ids=["question mark", "hash", "slash", "utf-8"],
)
def test_url_is_the_raw_request_uri(worker, client, path, url):
    client.get(path)
    assert [e["url"] for e in worker.drain_interactions()] == [url]


def built(**fields):
    return werkzeug.test.EnvironBuilder(**fields)


# Every way into the client, each call recorded once: the verb methods call open(), and open()
# calls itself again for each redirect it follows.
@pytest.mark.parametrize(
    ("call", "recorded"),
    [
        (lambda c: c.get("/users"), [("GET", "/users", 200)]),
        (lambda c: c.post("/users", json={"name": "Lin"}), [("POST", "/users", 201)]),
        (lambda c: c.patch("/users/1"), [("PATCH", "/users/1", 405)]),
        (lambda c: c.open("/users"), [("GET", "/users", 200)]),
        (lambda c: c.open("/users/1", method="PATCH"), [("PATCH", "/users/1", 405)]),
        (lambda c: c.open(built(path="/users", method="POST", json={"name": "Lin"})), [("POST", "/users", 201)]),
        (lambda c: c.open(built(path="/users/2").get_environ()), [("GET", "/users/2", 200)]),
        (lambda c: c.open(built(path="/users/1", method="DELETE").get_request()), [("DELETE", "/users/1", 204)]),
        (lambda c: c.open("/old-users"), [("GET", "/old-users", 301)]),
        (lambda c: c.get("/old-users", follow_redirects=True), [("GET", "/users", 200)]),
        (lambda c: c.open("/old-users", follow_redirects=True), [("GET", "/users", 200)]),
        (lambda c: c.open(built(path="/old-users"), follow_redirects=True), [("GET", "/users", 200)]),
    ],
    ids=[
        "get", "post", "patch", "open", "open with method", "open an EnvironBuilder", "open an environ",
        "open a Request", "open a redirect", "get following redirects", "open following redirects",
        "open a builder following redirects",
    ],
)
@pytest.mark.parametrize("make", [lambda app: app.test_client(), werkzeug.test.Client], ids=["flask", "werkzeug"])
def test_every_call_is_recorded_once(worker, make, call, recorded):
    client = worker.flask.track_client(make(create_app()))
    call(client)
    assert summary(worker.drain_interactions()) == [(m, "http://localhost" + p, s) for m, p, s in recorded]


def test_streamed_response_is_left_to_the_caller(worker, client):
    response = client.get("/events")
    assert [next(response.response) for _ in range(3)] == [b"data: 0\n\n", b"data: 1\n\n", b"data: 2\n\n"]
    response.close()
    [entry] = worker.drain_interactions()
    assert (entry["url"], entry["status_code"], entry["response_body"]) == ("http://localhost/events", 200, None)


def test_view_error_propagates_and_records_nothing(worker, client):
    with pytest.raises(LookupError):
        client.get("/boom")
    assert worker.drain_interactions() == []


def test_wrappers_show_the_wrapped_method(worker):
    plain = create_app().test_client()
    original = plain.get
    worker.flask.track_client(plain)
    assert plain.get.__name__ == "get"
    assert plain.get.__wrapped__ == original
    assert plain.get.__doc__ == original.__doc__
    assert type(plain.get).__name__ == "MethodWrapper"
    assert plain.open.__name__ == "open"


def test_track_client_refuses_other_clients(worker):
    with pytest.raises(TypeError, match=r"^Expected an instance of `werkzeug\.test\.Client` or its subclass"):
        worker.flask.track_client(object())
    assert isinstance(worker.flask.track_client(werkzeug.test.Client(create_app())), werkzeug.test.Client)


def test_tracking_twice_records_twice(worker, client):
    worker.flask.track_client(client)
    client.get("/users")
    assert len(worker.drain_interactions()) == 2


def test_record_explicit_pairs(worker, client):
    plain = create_app().test_client()
    response = plain.get("/users/1")
    plugin = worker.flask
    plugin.record(response.request, response, elapsed=None)
    plugin.record(response.request, response, 9, 1)
    plugin.record(response.request)
    with pytest.raises(TypeError, match="^argument 'elapsed': "):
        plugin.record(response.request, response, elapsed="x")
    first, second, third = worker.drain_interactions()
    assert (first["elapsed"], first["response_body"]) == (0.0, b'{"id":1,"name":"Ada"}\n')
    assert (second["elapsed"], second["timestamp"]) == (1.0, 9.0)
    assert third["status_code"] is None


def test_status_comes_from_a_class_that_redefines_it(worker):
    class Teapot(werkzeug.wrappers.Response):
        @property
        def status_code(self):
            return 418

    request = create_app().test_client().get("/users/1").request
    worker.flask.record(request, Teapot(b"{}", status=200))
    assert worker.drain_interactions()[0]["status_code"] == 418


class Environ:
    def __init__(self, **fields):
        self.__dict__.update(fields)


def duck_request(**fields):
    base = dict(method="GET", path="/users", query_string=b"", headers={})
    base.update(fields)
    request = Environ(**base)
    request.get_data = lambda: b""
    return request


@pytest.mark.parametrize(
    ("fields", "url"),
    [
        ({"query_string": b"q=\xff"}, "http://localhost/users?q=%EF%BF%BD"),
        ({"path": "/a?b#c"}, "http://localhost/a%3Fb%23c"),
    ],
    ids=["invalid utf-8 query", "decoded path without raw uri"],
)
def test_composed_urls(worker, fields, url):
    worker.flask.record(duck_request(**fields))
    assert worker.drain_interactions()[0]["url"] == url


def test_header_items_that_are_not_text_pairs_are_skipped(worker):
    class Headers:
        def items(self):
            return [("X-A", "1"), ("X-B", b"2"), ("only",), 3]

    worker.flask.record(duck_request(headers=Headers()))
    assert worker.drain_interactions()[0]["headers"] == {"X-A": "1"}


def test_query_string_must_be_bytes(worker):
    with pytest.raises(TypeError, match="^'str' object is not an instance of 'bytes'$"):
        worker.flask.record(duck_request(query_string="q=1"))


def test_raising_get_data_records_without_body(worker):
    request = duck_request()

    def fail():
        raise OSError("closed")

    request.get_data = fail
    worker.flask.record(request)
    assert worker.drain_interactions()[0]["body"] is None


def test_tracked_client_is_collected(worker):
    import gc
    import weakref

    tracked = worker.flask.track_client(create_app().test_client())
    tracked.get("/users")
    alive = weakref.ref(tracked)
    del tracked
    gc.collect()
    assert alive() is None
