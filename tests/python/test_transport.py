import base64
import collections
import ctypes
import datetime
import gc
import http.server
import itertools
import json
import os
import queue
import subprocess
import sys
import textwrap
import threading
import time
import types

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
    assert built.get_options() == {"base_path": "/api", "location": server + route.split("?")[0]}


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
    assert built.get_options()["location"] == server + "/private.json"


def test_from_url_keeps_no_token_of_its_url(server, tmp_path):
    url = with_credentials(server, "/openapi.json?token=t0ken&v=2#fr4gment")
    built = CoverageMap.from_url(url, buffering=True)
    built.save_json_report(output_file=tmp_path / "coverage.json")
    built.save_html_report(output_file=tmp_path / "coverage.html")
    built.save_markdown_report(output_file=tmp_path / "coverage.md")
    shown = server + "/openapi.json"
    assert json.loads((tmp_path / "coverage.json").read_text())["schema_location"] == shown
    assert built.get_options() == {"base_path": None, "location": shown}
    for report in ["coverage.json", "coverage.html", "coverage.md"]:
        text = (tmp_path / report).read_text()
        assert not any(secret in text for secret in ["t0ken", "s3cret", "fr4gment"]), report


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


# A load whose requests stall (the server never answers them while the load runs), and one
# SIGINT sent once the first of them has reached the server.
LOAD_INTERRUPTED = textwrap.dedent(
    """
    import faulthandler, http.server, json, os, signal, sys, threading, time
    from palomint_native import CoverageMap
    faulthandler.dump_traceback_later(120, exit=True)  # a load that ignores Ctrl-C fails
    how, directory = sys.argv[1], sys.argv[2]
    # Started with SIGINT ignored (a background job of a script, some CI runners), the child
    # would inherit that: Ctrl-C must raise here whatever this process was given.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    asked = threading.Event()
    release = threading.Event()

    class Stalling(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path == "/openapi.json" and how == "from_url $schema":
                body = json.dumps(document).encode()
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            asked.set()
            release.wait(60)

        def log_message(self, *args):
            pass

    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Stalling)
    httpd.daemon_threads = True
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{httpd.server_address[1]}"
    # Five schemas, each naming its own meta-schema on the stalled server.
    paths = {
        f"/items{i}": {
            "get": {
                "parameters": [{"name": "q", "in": "query", "schema": {"$schema": f"{base}/meta{i}.json"}}],
                "responses": {"200": {"description": "ok"}},
            }
        }
        for i in range(5)
    }
    document = {"openapi": "3.1.0", "paths": paths}
    sent = []

    def interrupt():
        asked.wait()
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    threading.Thread(target=interrupt, daemon=True).start()
    try:
        if how.startswith("from_url"):
            CoverageMap.from_url(f"{base}/openapi.json")
        elif how.startswith("from_dict"):
            CoverageMap.from_dict(document)
        else:
            with open(f"{directory}/openapi.json", "w") as out:
                json.dump(document, out)
            CoverageMap.from_path(f"{directory}/openapi.json")
        print("loaded")
    except KeyboardInterrupt:
        print(json.dumps({"after": time.monotonic() - sent[0]}))
    release.set()
    # Nothing of the load called off stays behind.
    assert CoverageMap.from_dict({"openapi": "3.0.3"}).statistic() is not None
    """
)


@pytest.mark.parametrize("how", ["from_url", "from_url $schema", "from_dict $schema", "from_path $schema"])
def test_ctrl_c_ends_a_load_that_waits_for_the_network(tmp_path, how):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    result = subprocess.run(
        [sys.executable, "-c", LOAD_INTERRUPTED, how, str(tmp_path)],
        capture_output=True, text=True, env=env, timeout=180,
    )
    assert result.returncode == 0, result.stderr
    # Within about a tenth of a second where the machine is idle; each stalled fetch waited out
    # would take 30.
    assert json.loads(result.stdout)["after"] < 2.0, result.stdout


# One operation whose request and response share one schema of 100,000 properties: nearly
# all of the load goes into that one path item (hydration, keyword maps, compiles, and XML
# hints for an XML body). SIGINT comes at random moments in the first third of the time a
# whole load takes; a load that looked only between path items would run to its end.
LOAD_OF_ONE_WIDE_OPERATION = textwrap.dedent(
    """
    import faulthandler, json, os, random, signal, sys, threading, time
    from palomint_native import CoverageMap
    faulthandler.dump_traceback_later(600, exit=True)
    signal.signal(signal.SIGINT, signal.default_int_handler)
    version, media_type, path = sys.argv[1:4]
    schema = {"type": "object", "properties": {f"p{i}": {"type": "string", "maxLength": i} for i in range(100_000)}}
    content = lambda media: {"content": {media: {"schema": schema}}}
    operation = {"requestBody": content(media_type), "responses": {"200": dict(content("application/json"), description="ok")}}
    with open(path, "w") as out:
        json.dump({"openapi": version, "paths": {"/items": {"post": operation}}}, out)

    def summary(built):
        return built.statistic(), len(built.uncovered_keywords())

    def timed_load():
        start = time.monotonic()
        built = CoverageMap.from_path(path)
        return time.monotonic() - start, built

    full, first = max(timed_load(), timed_load(), key=lambda timed: timed[0])
    expected = summary(first)
    del first
    outcomes = []
    for fraction in [random.uniform(0.05, 0.35) for _ in range(7)]:
        sent = []
        def interrupt():
            time.sleep(fraction * full)  # the moment, not a wait for something
            sent.append(time.monotonic())
            os.kill(os.getpid(), signal.SIGINT)
        sender = threading.Thread(target=interrupt)
        sender.start()
        try:
            CoverageMap.from_path(path)
            try:
                sender.join()  # the signal comes after the load ended: not counted
                time.sleep(60)
            except KeyboardInterrupt:
                outcomes.append(None)
        except KeyboardInterrupt:
            outcomes.append(time.monotonic() - sent[0])
        sender.join()
    # Loads called off leave nothing behind that changes a later one.
    print(json.dumps({"full": full, "after": outcomes, "same": summary(timed_load()[1]) == expected}))
    """
)


@pytest.mark.parametrize(("version", "media_type"), [("3.0.3", "application/xml"), ("3.1.0", "application/json")])
def test_ctrl_c_ends_a_load_inside_one_path_item(tmp_path, version, media_type):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    result = subprocess.run(
        [sys.executable, "-c", LOAD_OF_ONE_WIDE_OPERATION, version, media_type, str(tmp_path / "wide.json")],
        capture_output=True, text=True, env=env, timeout=900,
    )
    assert result.returncode == 0, result.stderr
    outcome = json.loads(result.stdout)
    assert outcome["same"], outcome
    interrupted = sorted(after for after in outcome["after"] if after is not None)
    assert interrupted, outcome
    # The load stops within hundredths of a second and frees what it built; one that ran on to
    # its end would take two thirds of a whole load or more after each signal. The median
    # keeps a busy machine's pauses in a trial or two from deciding.
    assert interrupted[len(interrupted) // 2] < outcome["full"] / 2, outcome


class Serving(Quiet):
    document = b"{}"

    def do_GET(self):
        self.reply(200, self.document)


def opened_while(path, build):
    """Whether `build` opened the file, as the kernel tells an inotify watch (IN_OPEN): no
    waiting thread that a busy machine could leave behind the build."""
    libc = ctypes.CDLL(None, use_errno=True)
    watch = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
    assert watch >= 0, os.strerror(ctypes.get_errno())
    try:
        assert libc.inotify_add_watch(watch, os.fsencode(path), 0x20) >= 0, os.strerror(ctypes.get_errno())
        build()
        try:
            return len(os.read(watch, 4096)) > 0
        except BlockingIOError:
            return False
    finally:
        os.close(watch)


def test_remote_description_reads_no_local_file(tmp_path):
    secret = tmp_path / "secret.json"
    secret.write_text("{}")
    schema = {"type": "integer", "$schema": f"file://{secret}"}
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
        assert opened_while(secret, lambda: CoverageMap.from_dict(document))
        assert not opened_while(secret, lambda: CoverageMap.from_url(url))
        assert not opened_while(
            secret, lambda: CoverageMap.from_dict(document, location="https://specs.test/openapi.json")
        )
    finally:
        httpd.shutdown()
        httpd.server_close()


def plain_exchange():
    request = types.SimpleNamespace(method="GET", url="http://h.test/users", headers={}, body=None)
    response = types.SimpleNamespace(status_code=200, elapsed=0.5, body=b"[]", headers={})
    return request, response


def requests_exchange():
    request = types.SimpleNamespace(method="GET", url="http://h.test/users", headers={}, body=None)
    response = types.SimpleNamespace(
        status_code=200, elapsed=datetime.timedelta(seconds=0.5), content=b"[]", headers={}
    )
    return request, response


# Each records one exchange, named by its timestamp: through record(), or as the requests
# hook does.
RECORDERS = {
    "record": lambda built, stamp: built.record(*plain_exchange(), stamp),
    "requests hook": lambda built, stamp: built.requests.record(*requests_exchange(), stamp),
}


class Helper:
    """A thread that runs what it is handed and waits meanwhile, as a finalizer that closes
    a socket lets other threads run."""

    def __init__(self):
        self.work = queue.Queue()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while (job := self.work.get()) is not None:
            call, done, failures = job
            try:
                call()
            except BaseException as error:  # noqa: BLE001 - the test fails on any of them
                failures.append(error)
            done.set()

    def run(self, call, failures):
        done = threading.Event()
        self.work.put((call, done, failures))
        assert done.wait(120), "the helper thread did not run"

    def stop(self):
        self.work.put(None)
        self.thread.join()


class Cycle:
    """Garbage that only the collector frees; its finalizer calls `on_del`."""

    def __init__(self, on_del):
        self.me = self
        self.on_del = on_del

    def __del__(self):
        self.on_del()


@pytest.mark.parametrize("recorder", sorted(RECORDERS))
@pytest.mark.parametrize("thread", ["same thread", "other thread"])
@pytest.mark.parametrize("trigger", ["gc callback", "finalizer"])
def test_drains_let_collections_record_and_hand_out_each_entry_once(trigger, thread, recorder):
    built = CoverageMap.from_dict({"openapi": "3.0.3", "paths": {}}, buffering=True)
    record = RECORDERS[recorder]
    stamps = itertools.count(1)
    recorded = []
    during = []  # stamps recorded while a drain ran
    failures = []
    helper = Helper() if thread == "other thread" else None
    draining = False

    def record_one():
        stamp = float(next(stamps))
        record(built, stamp)
        recorded.append(stamp)
        built.record_error("GET", "/users", f"error {stamp}")
        if draining:
            during.append(stamp)

    def collected():
        if not draining or len(during) >= 100:
            return
        if helper is not None:
            helper.run(record_one, failures)
        else:
            try:
                record_one()
            except BaseException as error:  # noqa: BLE001 - the test fails on any of them
                failures.append(error)

    def on_callback(phase, _info):
        if phase == "start":
            collected()

    threshold = gc.get_threshold()
    drained = []
    drained_errors = []
    try:
        gc.set_threshold(50)
        if trigger == "gc callback":
            gc.callbacks.append(on_callback)
        for _ in range(4):
            for _ in range(100):
                record_one()
            if trigger == "finalizer":
                gc.collect()
                gc.disable()  # until the drain: it must be the drain's own objects that start it
                for _ in range(20):
                    Cycle(collected)
                gc.enable()
            draining = True
            drained += built.drain_interactions()
            drained_errors += built.drain_errors()
            draining = False
    finally:
        gc.enable()
        gc.set_threshold(*threshold)
        if on_callback in gc.callbacks:
            gc.callbacks.remove(on_callback)
        if helper is not None:
            helper.stop()
    drained += built.drain_interactions()
    drained_errors += built.drain_errors()

    assert failures == []
    assert during, "nothing was recorded while a drain ran"
    assert sorted(entry["timestamp"] for entry in drained) == sorted(recorded)
    assert sorted(float(e["message"].split()[1]) for e in drained_errors) == sorted(recorded)


@pytest.mark.parametrize("drain", ["drain_interactions", "drain_errors"])
def test_a_drain_that_runs_out_of_memory_keeps_its_entries(drain):
    testcapi = pytest.importorskip("_testcapi", reason="needs CPython's _testcapi")
    if not hasattr(testcapi, "set_nomemory"):
        pytest.skip("this interpreter's _testcapi cannot make allocations fail")
    built = CoverageMap.from_dict({"openapi": "3.0.3", "paths": {}}, buffering=True)
    stamps = itertools.count(1)
    recorded = []
    handed_out = []
    failed = 0
    # Allocation number `after` of the drain fails, at every moment until none does; a plain
    # drain then takes what the failed one left.
    for after in range(10_000):
        for _ in range(3):
            stamp = float(next(stamps))
            built.record(*plain_exchange(), stamp)
            built.record_error("GET", "/users", f"error {stamp}")
            recorded.append(stamp)
        call = getattr(built, drain)
        testcapi.set_nomemory(after, 0)
        try:
            entries = call()
        except MemoryError:
            entries = None
        finally:
            testcapi.remove_mem_hooks()
        completed = entries is not None
        if not completed:
            failed += 1
            entries = call()
        if drain == "drain_interactions":
            handed_out += [entry["timestamp"] for entry in entries]
        else:
            handed_out += [float(entry["message"].split()[1]) for entry in entries]
        if completed:
            break
    assert failed > 0
    # In order: what a failed drain put back comes before what was recorded after it.
    assert handed_out == recorded
