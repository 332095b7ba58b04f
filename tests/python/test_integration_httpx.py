"""coverage.httpx: tracked httpx clients, synchronous and asynchronous, record every exchange."""

import asyncio
import gzip
import itertools
import time

import anyio
import httpx
import pytest

from apps import asgi_app, create_app
from loopback import run_threads, summary


def exchange(entry):
    return entry["body"], entry["response_body"]


def test_sync_client_records_each_exchange(api, worker):
    with worker.httpx.track_client(httpx.Client()) as client:
        client.get(f"{api}/users", params={"limit": 5}, headers={"X-Trace": "t"})
        client.post(f"{api}/users", json={"name": "Lin"})
        client.delete(f"{api}/users/9")
        client.get(f"{api}/old-users", follow_redirects=True)
    drained = worker.drain_interactions()
    assert summary(drained) == [
        ("GET", f"{api}/users?limit=5", 200),
        ("POST", f"{api}/users", 201),
        ("DELETE", f"{api}/users/9", 404),
        ("GET", f"{api}/old-users", 301),
        ("GET", f"{api}/users", 200),
    ]
    assert drained[0]["headers"]["x-trace"] == "t"
    assert exchange(drained[1]) == (b'{"name":"Lin"}', b'{"id": 3, "name": "Lin"}')
    assert drained[1]["response_headers"]["content-type"] == "application/json"
    assert all(entry["elapsed"] > 0 for entry in drained)


def test_async_client_records_bodies_and_elapsed(api, worker):
    async def run():
        async with worker.httpx.track_client(httpx.AsyncClient()) as client:
            first = await client.post(f"{api}/users", json={"name": "Lin"})
            async with client.stream("GET", f"{api}/users/1") as streamed:
                chunks = [chunk async for chunk in streamed.aiter_bytes()]
            await client.get(f"{api}/old-users", follow_redirects=True)
            return first.json(), b"".join(chunks)

    created, streamed = asyncio.run(run())
    assert created == {"id": 3, "name": "Lin"}
    assert streamed == b'{"id": 1, "name": "Ada"}'
    drained = worker.drain_interactions()
    assert summary(drained) == [
        ("POST", f"{api}/users", 201),
        ("GET", f"{api}/users/1", 200),
        ("GET", f"{api}/old-users", 301),
        ("GET", f"{api}/users", 200),
    ]
    assert exchange(drained[0]) == (b'{"name":"Lin"}', b'{"id": 3, "name": "Lin"}')
    assert drained[1]["response_body"] == streamed
    assert all(entry["elapsed"] > 0 for entry in drained)


def test_wsgi_and_asgi_transports(worker):
    with worker.httpx.track_client(httpx.Client(transport=httpx.WSGITransport(app=create_app()))) as client:
        client.get("http://flask.test/users/2")

    async def run():
        transport = httpx.ASGITransport(app=asgi_app)
        async with worker.httpx.track_client(httpx.AsyncClient(transport=transport)) as client:
            await client.put("http://asgi.test/users/a%3Fb", content=b"payload")

    asyncio.run(run())
    first, second = worker.drain_interactions()
    assert (first["url"], first["response_body"]) == ("http://flask.test/users/2", b'{"id":2,"name":"Grace"}\n')
    assert second["url"] == "http://asgi.test/users/a%3Fb"
    assert exchange(second) == (b"payload", b"/users/a?b payload")


def test_mock_transport_without_elapsed_records_zero(worker):
    transport = httpx.MockTransport(lambda request: httpx.Response(200, json=[]))
    with worker.httpx.track_client(httpx.Client(transport=transport)) as client:
        client.get("http://api.test/users")
    request = httpx.Request("GET", "http://api.test/users")
    worker.httpx.record(request, httpx.Response(200, content=b"[]", request=request))
    drained = worker.drain_interactions()
    assert [(e["elapsed"], e["response_body"]) for e in drained] == [(0.0, b"[]"), (0.0, b"[]")]


class BrokenStream(httpx.SyncByteStream, httpx.AsyncByteStream):
    def __init__(self, error):
        self.error = error

    def __iter__(self):
        yield b"["
        raise self.error

    async def __aiter__(self):
        yield b"["
        raise self.error


def broken(error):
    return httpx.MockTransport(lambda request: httpx.Response(200, stream=BrokenStream(error)))


# Clients whose body read fails, each made afresh for a tracked and an untracked run.
FAILING = {
    "raising stream": lambda base, kind: kind(transport=broken(ValueError("no more"))),
    "read error": lambda base, kind: kind(transport=broken(httpx.ReadError("connection reset"))),
    "body cut short": lambda base, kind: kind(base_url=base),
    "read timeout": lambda base, kind: kind(base_url=base, timeout=httpx.Timeout(5, read=0.2)),
}
FAILING_PATHS = {"body cut short": "/short", "read timeout": "/stall"}


def failure(call):
    try:
        call()
    except Exception as error:  # noqa: BLE001 - the test compares what was raised
        return type(error), str(error)
    return None


@pytest.mark.parametrize("case", list(FAILING), ids=list(FAILING))
def test_failing_body_read_raises_the_clients_error_and_records_nothing(troubles, worker, case):
    path = FAILING_PATHS.get(case, "/users")

    def sync(tracked):
        with FAILING[case](troubles, httpx.Client) as client:
            if tracked:
                worker.httpx.track_client(client)
            return failure(lambda: client.get(f"{troubles}{path}"))

    def asynchronous(tracked):
        async def run():
            async with FAILING[case](troubles, httpx.AsyncClient) as client:
                if tracked:
                    worker.httpx.track_client(client)
                try:
                    await client.get(f"{troubles}{path}")
                except Exception as error:  # noqa: BLE001
                    return type(error), str(error)

        return asyncio.run(run())

    for run in (sync, asynchronous):
        untracked = run(False)
        assert untracked is not None and run(True) == untracked
    assert worker.drain_interactions() == []


class Refused(Exception):
    pass


def refuse(response):
    raise Refused(response.status_code)


async def refuse_async(response):
    raise Refused(response.status_code)


# A hook of the user's that raises before the tracking one leaves nothing; one that raises
# after it fails the call too, but the client then closes the response unread: recorded
# without its body.
@pytest.mark.parametrize(("position", "recorded"), [("before", []), ("after", [None])])
@pytest.mark.parametrize("kind", ["sync", "async"])
def test_own_hook_that_raises(api, worker, kind, position, recorded):
    def install(client, hook):
        if position == "before":
            client.event_hooks["response"].append(hook)
        worker.httpx.track_client(client)
        if position == "after":
            client.event_hooks["response"].append(hook)
        return client

    if kind == "sync":
        with install(httpx.Client(), refuse) as client, pytest.raises(Refused):
            client.get(f"{api}/users/1")
    else:

        async def run():
            async with install(httpx.AsyncClient(), refuse_async) as client:
                with pytest.raises(Refused):
                    await client.get(f"{api}/users/1")

        asyncio.run(run())
    assert [entry["response_body"] for entry in worker.drain_interactions()] == recorded


def test_record_raises_what_reading_the_response_raises(worker):
    request = httpx.Request("GET", "http://api.test/users")
    response = httpx.Response(200, stream=BrokenStream(httpx.ReadError("connection reset")), request=request)
    with pytest.raises(httpx.ReadError, match="^connection reset$"):
        worker.httpx.record(request, response)
    assert worker.drain_interactions() == []


def test_streamed_response_is_left_to_the_caller(troubles, worker):
    # An endless event stream: the hook must not read it, and the exchange is recorded without
    # its body once the response is closed.
    started = time.monotonic()
    with worker.httpx.track_client(httpx.Client()) as client:
        with client.stream("GET", f"{troubles}/endless") as response:
            events = list(itertools.islice((line for line in response.iter_lines() if line), 3))
        assert worker.drain_interactions()[0]["response_body"] is None
        with client.stream("GET", f"{troubles}/short") as response:
            assert response.status_code == 200
    assert events == ["data: 0", "data: 1", "data: 2"]
    assert time.monotonic() - started < 5
    [entry] = worker.drain_interactions()
    assert (entry["url"], entry["response_body"]) == (f"{troubles}/short", None)


def test_streamed_request_body_that_cannot_be_read_again(api, worker):
    with worker.httpx.track_client(httpx.Client()) as client:
        client.post(f"{api}/users", content=(part for part in [b'{"name": ', b'"Lin"}']))
    [entry] = worker.drain_interactions()
    assert (entry["status_code"], entry["body"]) == (201, None)


def test_hooks_by_client_kind(worker):
    plugin = worker.httpx
    client, async_client = httpx.Client(), httpx.AsyncClient()
    earlier = lambda response: None  # noqa: E731
    client.event_hooks["response"] = [earlier]
    plugin.track_client(client)
    plugin.track_client(async_client)
    assert client.event_hooks["response"][0] is earlier
    assert type(client.event_hooks["response"][-1]).__name__ == "SyncResponseHook"
    assert type(async_client.event_hooks["response"][-1]).__name__ == "AsyncResponseHook"
    assert type(plugin.response_hook()).__name__ == "SyncResponseHook"
    assert type(plugin.async_response_hook()).__name__ == "AsyncResponseHook"
    with pytest.raises(TypeError, match="^Expected a `Client` or `AsyncClient` instance from `httpx2` or `httpx`$"):
        plugin.track_client(object())


def test_awaitable_protocol(worker):
    awaitable_type = type(worker.httpx.async_response_hook()(httpx.Response(200, request=httpx.Request("GET", "http://a.test/users"))))
    assert awaitable_type.__text_signature__ == "(coverage, request, response, result)"
    request = httpx.Request("GET", "http://api.test/users")
    response = httpx.Response(200, content=b"[]", request=request)

    async def run():
        return await awaitable_type(worker, request, response, 42)

    assert asyncio.run(run()) == 42
    finished = awaitable_type(worker, request, response, None)
    with pytest.raises(StopIteration):
        next(finished)
    with pytest.raises(StopIteration):
        next(finished)
    assert len(worker.drain_interactions()) == 2


def test_awaitable_send_throw_and_close(worker):
    # A coroutine-like object: the event loop may send into it, throw into it or close it.
    request = httpx.Request("GET", "http://api.test/users")
    response = httpx.Response(200, content=b"[]", request=request)
    awaitable_type = type(worker.httpx.async_response_hook()(response))
    sent = awaitable_type(worker, request, response, 7)
    with pytest.raises(StopIteration) as stopped:
        sent.send(None)
    assert stopped.value.value == 7
    thrown = awaitable_type(worker, request, response, None)
    with pytest.raises(KeyError, match="stop"):
        thrown.throw(KeyError("stop"))
    closed = awaitable_type(worker, request, response, None)
    closed.close()
    for finished in (thrown, closed):
        with pytest.raises(StopIteration):
            next(finished)
    assert len(worker.drain_interactions()) == 1


def test_record_without_response(worker):
    worker.httpx.record(httpx.Request("POST", "http://api.test/users", json={"name": "x"}))
    [entry] = worker.drain_interactions()
    assert (entry["status_code"], entry["body"]) == (None, b'{"name":"x"}')


class BytesLike(bytes):
    pass


@pytest.mark.parametrize(
    ("content", "recorded", "error"),
    [(None, None, None), (b"", b"", None), (BytesLike(b"x"), None, "^'BytesLike' object is not an instance of 'bytes'$")],
    ids=["none", "empty bytes", "bytes subclass"],
)
def test_request_content(worker, content, recorded, error):
    class Request:
        method = "GET"
        url = "http://api.test/users"
        headers = {}

        def read(self):
            return None

    Request.content = content
    if error:
        with pytest.raises(TypeError, match=error):
            worker.httpx.record(Request())
        assert worker.drain_interactions() == []
    else:
        worker.httpx.record(Request())
        assert worker.drain_interactions()[0]["body"] == recorded


def test_threads_on_one_tracked_client(api, worker):
    with worker.httpx.track_client(httpx.Client()) as client:

        def calls():
            for _ in range(10):
                client.get(f"{api}/users/1")

        assert run_threads(4, calls) == []
    assert len(worker.drain_interactions()) == 40


def test_encoded_body_is_recorded_decoded(worker):
    packed = gzip.compress(b'[{"id": 1}]')
    reply = lambda request: httpx.Response(200, headers={"Content-Encoding": "gzip"}, stream=httpx.ByteStream(packed))  # noqa: E731
    with worker.httpx.track_client(httpx.Client(transport=httpx.MockTransport(reply))) as client:
        assert client.get("http://api.test/users").json() == [{"id": 1}]
        with client.stream("GET", "http://api.test/users") as response:
            assert b"".join(response.iter_raw()) == packed
    assert [entry["response_body"] for entry in worker.drain_interactions()] == [b'[{"id": 1}]'] * 2


@pytest.fixture(params=["asyncio", "trio"])
def anyio_backend(request):
    return request.param


@pytest.mark.anyio
async def test_async_client_under_each_event_loop(api, troubles, worker):
    async with worker.httpx.track_client(httpx.AsyncClient()) as client:
        created = await client.post(f"{api}/users", json={"name": "Lin"})
        async with client.stream("GET", f"{troubles}/endless") as response:
            raw = []
            async for chunk in response.aiter_raw():
                raw.append(chunk)
                if b"data: 2" in b"".join(raw):
                    break
        with anyio.move_on_after(0.3) as scope:
            await client.get(f"{troubles}/stall")
        assert scope.cancelled_caught
        with pytest.raises(httpx.ReadTimeout):
            await client.get(f"{troubles}/stall", timeout=httpx.Timeout(5, read=0.2))
        await client.get(f"{api}/users/1")
    assert created.json() == {"id": 3, "name": "Lin"}
    assert [(e["url"], e["response_body"]) for e in worker.drain_interactions()] == [
        (f"{api}/users", b'{"id": 3, "name": "Lin"}'),
        (f"{troubles}/endless", None),
        (f"{api}/users/1", b'{"id": 1, "name": "Ada"}'),
    ]
