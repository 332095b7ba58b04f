"""coverage.django: tracked Django test clients, sync and async, record every exchange."""

import asyncio
import json

import django
import pytest
from django.conf import settings

from loopback import USERS, summary

if not settings.configured:
    settings.configure(
        DEBUG=False,
        SECRET_KEY="tests",
        ROOT_URLCONF=__name__,
        ALLOWED_HOSTS=["testserver"],
        MIDDLEWARE=[],
        INSTALLED_APPS=[],
        DATABASES={},
    )
    django.setup()

from django import http  # noqa: E402
from django.test import AsyncClient, Client  # noqa: E402
from django.urls import path, re_path  # noqa: E402


def users(request):
    if request.method == "POST":
        data = json.loads(request.body or b"null")
        if isinstance(data, dict) and data.get("name"):
            return http.JsonResponse({"id": 3, "name": data["name"]}, status=201)
        return http.JsonResponse({"error": "name required"}, status=400)
    return http.JsonResponse(list(USERS.values()), safe=False)


def user(request, key):
    found = USERS.get(int(key)) if key.isdigit() else None
    return http.JsonResponse(found or {"error": "not found"}, status=200 if found else 404)


def upload(request):
    return http.JsonResponse({"fields": sorted(request.POST)}, status=201)


def stream(request):
    return http.StreamingHttpResponse(iter([b"[", b"]"]), content_type="application/json")


def boom(request):
    raise LookupError("view failed")


urlpatterns = [
    path("users", users),
    re_path(r"^users/(?P<key>.+)$", user),
    path("upload", upload),
    path("stream", stream),
    path("boom", boom),
    path("old-users", lambda request: http.HttpResponsePermanentRedirect("/users")),
    path("oldest-users", lambda request: http.HttpResponseRedirect("/old-users")),
    path("moved-user", lambda request: http.HttpResponseRedirect("/users/a%2Fb")),
]


def test_client_records_each_exchange(worker):
    client = worker.django.track_client(Client())
    client.get("/users?limit=5", headers={"X-Trace": "t"})
    client.post("/users", {"name": "Lin"}, content_type="application/json")
    client.delete("/users/9")
    drained = worker.drain_interactions()
    assert summary(drained) == [
        ("GET", "http://testserver/users?limit=5", 200),
        ("POST", "http://testserver/users", 201),
        ("DELETE", "http://testserver/users/9", 404),
    ]
    assert drained[0]["headers"]["X-TRACE"] == "t"
    assert drained[0]["body"] is None
    assert drained[1]["body"] == b'{"name": "Lin"}'
    assert drained[1]["headers"]["CONTENT-TYPE"] == "application/json"
    assert drained[1]["response_body"] == b'{"id": 3, "name": "Lin"}'
    assert drained[1]["response_headers"]["Content-Type"] == "application/json"
    assert all(0 < e["elapsed"] < 5 for e in drained)
    assert "SERVER-NAME" not in drained[0]["headers"]


def test_async_client_records_when_awaited(worker):
    client = worker.django.track_client(AsyncClient())

    async def run():
        first = await client.post("/users", {"name": "Lin"}, content_type="application/json")
        second = await client.get("/oldest-users", follow=True)
        return first, second

    first, second = asyncio.run(run())
    assert (first.status_code, second.status_code) == (201, 200)
    drained = worker.drain_interactions()
    assert summary(drained) == [
        ("POST", "http://testserver/users", 201),
        ("GET", "http://testserver/oldest-users", 302),
        ("GET", "http://testserver/old-users", 301),
        ("GET", "http://testserver/users", 200),
    ]
    assert drained[0]["response_body"] == b'{"id": 3, "name": "Lin"}'
    assert all(e["elapsed"] > 0 for e in drained)


def test_followed_redirects_record_every_hop_once_in_order(worker):
    client = worker.django.track_client(Client())
    assert client.get("/oldest-users", follow=True).status_code == 200
    assert client.get("/moved-user", follow=True).status_code == 404
    assert summary(worker.drain_interactions()) == [
        ("GET", "http://testserver/oldest-users", 302),
        ("GET", "http://testserver/old-users", 301),
        ("GET", "http://testserver/users", 200),
        ("GET", "http://testserver/moved-user", 302),
        ("GET", "http://testserver/users/a%2Fb", 404),
    ]


@pytest.mark.parametrize(
    ("path", "url"),
    [
        ("/users/a%3Fb", "http://testserver/users/a%3Fb"),
        ("/users/a%23b?x=1", "http://testserver/users/a%23b?x=1"),
        ("/users/caf%C3%A9", "http://testserver/users/caf%C3%A9"),
        ("/users/100%25", "http://testserver/users/100%25"),
        ("/users/a%2Fb", "http://testserver/users/a%2Fb"),
        ("/users/a b", "http://testserver/users/a%20b"),
        ("http://testserver/users/1?x=2#top", "http://testserver/users/1?x=2"),
        ("/users/1;v=2", "http://testserver/users/1"),
    ],
    ids=["question mark", "hash", "utf-8", "percent", "slash", "space", "full url", "parameters"],
)
def test_url_is_the_path_as_written(worker, path, url):
    worker.django.track_client(Client()).get(path)
    asyncio.run(worker.django.track_client(AsyncClient()).get(path))
    assert [e["url"] for e in worker.drain_interactions()] == [url, url]


def test_unreadable_bodies_are_left_out(worker):
    client = worker.django.track_client(Client())
    assert client.post("/upload", {"name": "Lin"}).status_code == 201
    assert b"".join(client.get("/stream").streaming_content) == b"[]"
    upload, streamed = worker.drain_interactions()
    assert (upload["status_code"], upload["body"]) == (201, None)
    assert (streamed["status_code"], streamed["response_body"]) == (200, None)


def test_view_error_propagates_and_records_nothing(worker):
    client = worker.django.track_client(Client())
    with pytest.raises(LookupError):
        client.get("/boom")
    assert worker.drain_interactions() == []


def test_track_client_kinds(worker):
    plugin = worker.django
    sync, asynchronous = Client(), AsyncClient()
    original = sync.generic
    plugin.track_client(sync)
    plugin.track_client(asynchronous)
    assert type(sync.generic).__name__ == "MethodWrapper"
    assert sync.generic.__wrapped__ == original
    assert sync.generic.__name__ == "generic"
    assert type(asynchronous.generic).__name__ == "AsyncMethodWrapper"
    with pytest.raises(TypeError, match=r"^Expected an instance of `django\.test\.Client`, `django\.test\.AsyncClient`, or their subclasses$"):
        plugin.track_client(object())
    with pytest.raises(TypeError, match=r"^Expected an instance of `werkzeug\.test\.Client`"):
        worker.flask.track_client(Client())


def test_thrown_exception_propagates_unchanged(worker):
    client = worker.django.track_client(AsyncClient())
    awaitable = client.get("/users")
    with pytest.raises(KeyError, match="stop"):
        awaitable.throw(KeyError("stop"))
    assert worker.drain_interactions() == []


def test_closing_the_awaitable_closes_the_clients_coroutine(worker):
    client = worker.django.track_client(AsyncClient())
    awaitable = client.generic("GET", "/users")
    awaitable.close()
    with pytest.raises(RuntimeError, match="cannot reuse already awaited coroutine"):
        next(awaitable)
    assert worker.drain_interactions() == []


class Request:
    method = "GET"
    path = "/users"
    body = b""

    def __init__(self, meta):
        self.META = meta


@pytest.mark.parametrize(
    ("meta", "url", "headers"),
    [
        ({"QUERY_STRING": "a=1", "HTTP_X_API_KEY": "k", "CONTENT_TYPE": "text/plain", "SERVER_NAME": "x"},
         "http://testserver/users?a=1", {"X-API-KEY": "k", "CONTENT-TYPE": "text/plain"}),
        ({"QUERY_STRING": 5, "HTTP_": "empty", "CONTENT_LENGTH": "0"}, "http://testserver/users", {"": "empty", "CONTENT-LENGTH": "0"}),
    ],
    ids=["query and headers", "non-text query"],
)
def test_record_reads_meta(worker, meta, url, headers):
    worker.django.record(Request(meta))
    [entry] = worker.drain_interactions()
    assert (entry["url"], entry["headers"]) == (url, headers)


def test_meta_without_query_string_raises_key_error(worker):
    with pytest.raises(KeyError):
        worker.django.record(Request({}))
    with pytest.raises(TypeError, match="^argument 'elapsed': "):
        worker.django.record(Request({"QUERY_STRING": ""}), elapsed="x")
    assert worker.drain_interactions() == []
