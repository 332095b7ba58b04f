"""A small JSON API on a loopback port, and the objects CoverageMap.record reads."""

import contextlib
import http.server
import json
import threading
import time
import types
import urllib.parse

import werkzeug.serving

USERS = {1: {"id": 1, "name": "Ada"}, 2: {"id": 2, "name": "Grace"}}

SPEC = {
    "openapi": "3.0.3",
    "info": {"title": "users", "version": "1"},
    "paths": {
        "/users": {
            "get": {
                "parameters": [
                    {"name": "limit", "in": "query", "schema": {"type": "integer", "maximum": 50}}
                ],
                "responses": {"200": {"description": "all users"}},
            },
            "post": {
                "requestBody": {
                    "content": {
                        "application/json": {
                            "schema": {
                                "type": "object",
                                "required": ["name"],
                                "properties": {"name": {"type": "string", "minLength": 1}},
                            }
                        }
                    }
                },
                "responses": {"201": {"description": "created"}, "400": {"description": "bad"}},
            },
        },
        "/users/{id}": {
            "get": {
                "parameters": [
                    {"name": "id", "in": "path", "required": True, "schema": {"type": "integer"}},
                    {"name": "X-Trace", "in": "header", "schema": {"type": "string"}},
                ],
                "responses": {
                    "200": {"description": "one user"},
                    "404": {"description": "no such user"},
                    "default": {"description": "failure"},
                },
            },
            "delete": {
                "parameters": [
                    {"name": "id", "in": "path", "required": True, "schema": {"type": "integer"}}
                ],
                "responses": {"204": {"description": "deleted"}},
            },
        },
    },
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in separate writes: without this, delayed ACKs stall each reply.
    disable_nagle_algorithm = True

    def _reply(self, status, payload=None):
        body = b"" if payload is None else json.dumps(payload).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _user(self):
        parts = urllib.parse.urlsplit(self.path).path.split("/")
        if len(parts) == 3 and parts[1] == "users" and parts[2].isdigit():
            return int(parts[2])
        return None

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        if path == "/users":
            self._reply(200, list(USERS.values()))
        elif path == "/teapot":
            self._reply(418, {"error": "teapot"})
        elif path == "/old-users":
            self.send_response(301)
            self.send_header("Location", "/users")
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            user = USERS.get(self._user())
            self._reply(200 if user else 404, user or {"error": "not found"})

    def _body(self):
        if self.headers.get("Transfer-Encoding") == "chunked":
            data = b""
            while (size := int(self.rfile.readline().strip(), 16)) > 0:
                data += self.rfile.read(size)
                self.rfile.readline()
            self.rfile.readline()
            return data
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))

    def do_POST(self):
        try:
            data = json.loads(self._body() or b"null")
        except ValueError:
            data = None
        if isinstance(data, dict) and data.get("name"):
            self._reply(201, {"id": 3, "name": data["name"]})
        else:
            self._reply(400, {"error": "name required"})

    def do_DELETE(self):
        self._reply(204 if self._user() in USERS else 404)

    def log_message(self, *args):
        pass


class TroubleHandler(http.server.BaseHTTPRequestHandler):
    """Replies that misbehave, each bounded in time: /endless streams events (for 20 s at
    most), /short cuts a body short, /stall waits 2 s before its body, /trickle sends one
    byte every 5 ms (for 30 s at most)."""

    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def _head(self, length=None, kind="application/json"):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        if length is None:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(length))
        self.end_headers()

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        try:
            if path == "/endless":
                self._head(kind="text/event-stream")
                deadline = time.monotonic() + 20
                count = 0
                while time.monotonic() < deadline:
                    event = f"data: {count}\n\n".encode()
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(event), event))
                    self.wfile.flush()
                    count += 1
                    time.sleep(0.02)
            elif path == "/short":
                self._head(100)
                self.wfile.write(b'{"cut": ')
                self.wfile.flush()
            elif path == "/stall":
                self._head(2)
                self.wfile.flush()
                time.sleep(2)
                self.wfile.write(b"[]")
            elif path == "/trickle":
                self._head(6000)
                for _ in range(6000):
                    self.wfile.write(b" ")
                    self.wfile.flush()
                    time.sleep(0.005)
        except OSError:
            pass  # the client went away
        self.close_connection = True

    def log_message(self, *args):
        pass


class _Server(http.server.ThreadingHTTPServer):
    # Clients that connect many at a time (greenlets, parallel scripts) overflow the default
    # backlog of 5, and the connections past it are reset.
    request_queue_size = 128


@contextlib.contextmanager
def _serving(httpd):
    thread = threading.Thread(target=httpd.serve_forever, daemon=True)
    thread.start()
    try:
        yield f"http://127.0.0.1:{httpd.server_address[1]}"
    finally:
        httpd.shutdown()
        httpd.server_close()


def serve():
    """Serves the API on 127.0.0.1 and yields its base URL."""
    return _serving(_Server(("127.0.0.1", 0), Handler))


def serve_troubles():
    """Serves TroubleHandler on 127.0.0.1 and yields its base URL."""
    return _serving(_Server(("127.0.0.1", 0), TroubleHandler))


def serve_app(app):
    """Serves a WSGI app (apps.create_app()) on 127.0.0.1 and yields its base URL."""
    return _serving(werkzeug.serving.make_server("127.0.0.1", 0, app, threaded=True))


def record_objects(response, elapsed=None):
    """The request and response objects record() reads, from a requests response."""
    request = response.request
    reply = types.SimpleNamespace(
        status_code=response.status_code,
        elapsed=response.elapsed.total_seconds() if elapsed is None else elapsed,
        body=response.content,
        headers=dict(response.headers),
    )
    return request, reply


def run_threads(count, body):
    """Runs body() on `count` threads started together; returns what they raised."""
    errors = []
    start = threading.Barrier(count)

    def run():
        start.wait()
        try:
            body()
        except BaseException as error:  # noqa: BLE001 - the caller fails on any of them
            errors.append(error)

    threads = [threading.Thread(target=run) for _ in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return errors


def summary(entries):
    """(method, URL, status) of each drained interaction."""
    return [(e["method"], e["url"], e["status_code"]) for e in entries]
