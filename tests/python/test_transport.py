import base64
import collections
import ctypes
import http.server
import json
import os
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from palomint_native import CoverageMap

MARKER = "$palomint:number"
JSON_SPEC = b'{"openapi": "3.0.0", "info": {"version": 10}, "paths": {"/users": {}}}'
YAML_SPEC = b"openapi: 3.0.0\ninfo:\n  version: 10\npaths:\n  /users: {}\n"
EXPECTED = {
    "info": {"version": {MARKER: "10"}},
    "openapi": "3.0.0",
    "paths": {"/users": {}},
}
CREDENTIALS = "Basic " + base64.b64encode(b"reader:s3cret").decode()

ROUTES = {
    "/openapi.json": (200, JSON_SPEC),
    "/openapi.yaml": (200, YAML_SPEC),
    "/yaml-in-disguise.json": (200, YAML_SPEC),
    "/garbage": (200, b"{unclosed: ["),
    "/missing.json": (404, b"{}"),
    "/broken.json": (500, b"{}"),
    "/package.json": (200, b'{"name": "app"}'),
}


class Quiet(http.server.BaseHTTPRequestHandler):
    """Answers with a whole body and logs nothing."""

    def reply(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Handler(Quiet):
    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/private.json":
            granted = self.headers.get("Authorization") == CREDENTIALS
            status, body = (200, JSON_SPEC) if granted else (401, b"")
        else:
            status, body = ROUTES.get(path, (404, b""))
        self.reply(status, body)


@pytest.fixture(scope="module")
def server():
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=httpd.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{httpd.server_address[1]}"
    httpd.shutdown()
    httpd.server_close()


def test_options_and_schema_without_buffering():
    built = CoverageMap.from_dict({"openapi": "3.0.0"}, base_path="/api", location="x", buffering=False)
    assert built.get_options() == {"base_path": None, "location": None}
    assert built.get_schema() is None


def test_options_keep_their_key_order():
    built = CoverageMap.from_dict({}, base_path="/api", buffering=True)
    assert list(built.get_options()) == ["base_path", "location"]


def test_schema_round_trips_through_from_dict(tmp_path):
    path = tmp_path / "spec.yaml"
    path.write_text(
        "openapi: 3.1.0\npaths:\n  /items/{id}:\n    get:\n      parameters:\n"
        "        - {name: id, in: path, schema: {type: integer, maximum: 10, multipleOf: 0.50}}\n"
        "      responses: {'200': {description: ok}}\n"
        "x-huge: 123456789012345678901234567890123456789012345678901234567890\n"
        "x-exp: 1.5E+300\n"
    )
    worker = CoverageMap.from_path(str(path), base_path="/v2", buffering=True)
    schema = worker.get_schema()
    parameter = schema["paths"]["/items/{id}"]["get"]["parameters"][0]
    assert parameter["schema"]["maximum"] == {MARKER: "10"}
    assert parameter["schema"]["multipleOf"] == {MARKER: "0.50"}
    options = worker.get_options()
    controller = CoverageMap.from_dict(schema, buffering=True, **options)
    assert controller.get_schema() == schema
    assert controller.get_options() == options


@pytest.mark.parametrize(
    "route", ["/openapi.json", "/openapi.yaml", "/openapi.yaml?v=1", "/yaml-in-disguise.json"]
)
def test_from_url_loads_json_and_yaml(server, route):
    built = CoverageMap.from_url(server + route, base_path="/api", buffering=True)
    assert built.get_schema() == EXPECTED
    assert built.get_options() == {"base_path": "/api", "location": server + route}


@pytest.mark.parametrize(
    ("route", "error", "message"),
    [
        (
            "/missing.json",
            OSError,
            "Failed to fetch schema: HTTP status client error (404 Not Found) for url ",
        ),
        (
            "/broken.json",
            OSError,
            "Failed to fetch schema: HTTP status server error (500 Internal Server Error) for url ",
        ),
        ("/garbage", ValueError, "Failed to parse schema: Parse error:\n  JSON: "),
    ],
)
def test_from_url_failures(server, route, error, message):
    with pytest.raises(error) as raised:
        CoverageMap.from_url(server + route)
    assert raised.type is error
    assert str(raised.value).startswith(message)


def test_from_url_unusable_url():
    with pytest.raises(OSError) as raised:
        CoverageMap.from_url("not a url")
    assert str(raised.value).startswith("Failed to fetch schema: ")


def test_from_url_refuses_what_is_no_api_description(server):
    with pytest.raises(ValueError) as raised:
        CoverageMap.from_url(with_credentials(server, "/package.json"))
    assert str(raised.value) == (
        f'{server}/package.json is not an OpenAPI or Swagger description (no "openapi" or '
        '"swagger" member): its members are "name"'
    )


def with_credentials(server, route):
    return server.replace("http://", "http://reader:s3cret@") + route


def test_from_url_sends_credentials_but_never_keeps_them(server):
    built = CoverageMap.from_url(with_credentials(server, "/private.json?v=1"), buffering=True)
    assert built.get_schema() == EXPECTED
    assert built.get_options()["location"] == server + "/private.json?v=1"


def test_from_url_error_text_hides_credentials(server):
    with pytest.raises(OSError) as raised:
        CoverageMap.from_url(with_credentials(server, "/missing.json"))
    assert "s3cret" not in str(raised.value)
    assert "reader" not in str(raised.value)


class Stalling(Quiet):
    """Answers every document only after a while, and counts what it was asked for."""

    fetched = collections.Counter()

    def do_GET(self):
        type(self).fetched[self.path] += 1
        time.sleep(0.4)
        status, body = (200, b'{"type": "object"}') if self.path == "/meta.json" else (500, b"")
        self.reply(status, body)


BUILD_WHILE_TICKING = textwrap.dedent(
    """
    import json, sys, threading, time
    from palomint_native import CoverageMap
    ticks = 0
    done = threading.Event()

    def tick():
        global ticks
        while not done.is_set():
            ticks += 1
            time.sleep(0.01)

    ticker = threading.Thread(target=tick)
    ticker.start()
    start = time.monotonic()
    CoverageMap.from_dict(json.loads(sys.argv[1]))
    elapsed = time.monotonic() - start
    done.set()
    ticker.join()
    print(json.dumps({"elapsed": elapsed, "ticks": ticks}))
    """
)


@pytest.mark.parametrize("meta", ["/meta.json", "/broken-meta.json"])
def test_remote_documents_are_fetched_once_per_build_without_the_interpreter(meta):
    # Five schemas name one slow meta-schema: the build waits for it once, whether it comes
    # or fails, and other threads run meanwhile.
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Stalling)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    Stalling.fetched.clear()
    url = f"http://127.0.0.1:{httpd.server_address[1]}{meta}"
    schema = {"$schema": url, "type": "integer"}
    paths = {
        f"/items{i}": {
            "get": {
                "parameters": [{"name": "q", "in": "query", "schema": dict(schema)}],
                "responses": {"200": {"description": "ok"}},
            }
        }
        for i in range(5)
    }
    document = {"openapi": "3.1.0", "paths": paths}
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    try:
        result = subprocess.run(
            [sys.executable, "-c", BUILD_WHILE_TICKING, json.dumps(document)],
            capture_output=True, text=True, env=env, timeout=120,
        )
    finally:
        httpd.shutdown()
        httpd.server_close()
    assert result.returncode == 0, result.stderr
    outcome = json.loads(result.stdout)
    assert Stalling.fetched == {meta: 1}
    assert outcome["elapsed"] < 2.0
    assert outcome["ticks"] >= outcome["elapsed"] / 0.01 / 4


class Serving(Quiet):
    document = b"{}"

    def do_GET(self):
        self.reply(200, self.document)


def opened_while(fifo, build):
    """Whether `build` opened the FIFO, as the kernel tells an inotify watch (IN_OPEN): no
    waiting thread that a busy machine could leave behind the build."""
    libc = ctypes.CDLL(None, use_errno=True)
    watch = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
    assert watch >= 0, os.strerror(ctypes.get_errno())
    try:
        assert libc.inotify_add_watch(watch, os.fsencode(fifo), 0x20) >= 0, os.strerror(ctypes.get_errno())
        build()
        try:
            return len(os.read(watch, 4096)) > 0
        except BlockingIOError:
            return False
    finally:
        os.close(watch)


def test_remote_description_reads_no_local_file(tmp_path):
    fifo = tmp_path / "secret.json"
    os.mkfifo(fifo)
    schema = {"type": "integer", "$schema": f"file://{fifo}"}
    document = {
        "openapi": "3.1.0",
        "paths": {
            "/items": {
                "get": {
                    "parameters": [{"name": "q", "in": "query", "schema": schema}],
                    "responses": {"200": {"description": "ok"}},
                }
            }
        },
    }
    Serving.document = json.dumps(document).encode()
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Serving)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{httpd.server_address[1]}/openapi.json"
    try:
        # A local description may name its files; one fetched from a URL may not.
        assert opened_while(fifo, lambda: CoverageMap.from_dict(document))
        assert not opened_while(fifo, lambda: CoverageMap.from_url(url))
        assert not opened_while(
            fifo, lambda: CoverageMap.from_dict(document, location="https://specs.test/openapi.json")
        )
    finally:
        httpd.shutdown()
        httpd.server_close()
