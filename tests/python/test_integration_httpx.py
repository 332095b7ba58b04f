"""coverage.httpx: tracked httpx clients, synchronous and asynchronous, record every exchange."""

import asyncio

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
    def __iter__(self):
        raise httpx.ReadError("connection reset")
        yield b""

    async def __aiter__(self):
        raise httpx.ReadError("connection reset")
        yield b""


def broken(request):
    return httpx.Response(200, headers={"X-Kind": "broken"}, stream=BrokenStream())


def test_unreadable_response_is_recorded_without_body(worker):
    # The client then fails as it would untracked, with the read error or the consumed stream.
    with worker.httpx.track_client(httpx.Client(transport=httpx.MockTransport(broken))) as client:
        with pytest.raises((httpx.ReadError, httpx.StreamConsumed)):
            client.get("http://api.test/users")

    async def run():
        transport = httpx.MockTransport(broken)
        async with worker.httpx.track_client(httpx.AsyncClient(transport=transport)) as client:
            with pytest.raises((httpx.ReadError, httpx.StreamConsumed)):
                await client.get("http://api.test/users")

    asyncio.run(run())
    drained = worker.drain_interactions()
    assert [(e["status_code"], e["response_body"], e["response_headers"]["x-kind"]) for e in drained] == [
        (200, None, "broken"),
        (200, None, "broken"),
    ]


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
