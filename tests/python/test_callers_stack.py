"""The caller's Python code runs on the caller's stack.

A tracked call runs the wrapped client's own call, the application's view and hooks where the
caller runs them: greenlets switched inside them, or parked in one call and resumed in a later
one, work as with the untracked client, whatever the thread's stack; so do gevent's patched
clients in many greenlets at once. A daemon thread ended at the interpreter's exit inside a
tracked call ends cleanly.
"""

import collections
import concurrent.futures
import json
import textwrap

import pytest

from stacks import run_script

ANSWERING_TRANSPORT = """
        import httpx
        transport = httpx.MockTransport(lambda request: httpx.Response(200, text=answer(request.url.path)))
        """

# One client per integration, each answering /a and /b through `answer(path)`, the caller's
# own code inside the call; `call(path)` gives (status, body text).
CLIENTS = {
    "flask": """
        import flask
        app = flask.Flask("views")
        app.get("/<name>")(lambda name: answer("/" + name))
        client = app.test_client()
        if tracked:
            client = coverage.flask.track_client(client)
        def call(path):
            response = client.get(path)
            return response.status_code, response.get_data(as_text=True)
        """,
    "django": """
        import django
        from django.conf import settings
        settings.configure(DEBUG=False, SECRET_KEY="t", ROOT_URLCONF=__name__, ALLOWED_HOSTS=["testserver"],
                           MIDDLEWARE=[], INSTALLED_APPS=[], DATABASES={})
        django.setup()
        from django import http
        from django.test import Client
        from django.urls import path as route
        urlpatterns = [route("<str:name>", lambda request, name: http.HttpResponse(answer("/" + name)))]
        client = Client()
        if tracked:
            client = coverage.django.track_client(client)
        def call(path):
            response = client.get(path)
            return response.status_code, response.content.decode()
        """,
    "requests": """
        import requests
        class Answering(requests.adapters.BaseAdapter):
            def send(self, request, **kwargs):
                response = requests.Response()
                response.status_code, response.url, response.request = 200, request.url, request
                response._content = answer(request.path_url).encode()
                return response
            def close(self):
                pass
        session = requests.Session()
        session.mount("http://api.test/", Answering())
        if tracked:
            session = coverage.requests.track_session(session)
        def call(path):
            response = session.get("http://api.test" + path)
            return response.status_code, response.text
        """,
    "httpx": ANSWERING_TRANSPORT + """
        client = httpx.Client(transport=transport)
        if tracked:
            client = coverage.httpx.track_client(client)
        def call(path):
            response = client.get("http://api.test" + path)
            return response.status_code, response.text
        """,
    "httpx async": ANSWERING_TRANSPORT + """
        import asyncio
        def call(path):
            async def fetch():
                client = httpx.AsyncClient(transport=transport)
                if tracked:
                    client = coverage.httpx.track_client(client)
                async with client:
                    response = await client.get("http://api.test" + path)
                return response.status_code, response.text
            return asyncio.run(fetch())
        """,
}

# Each script is its head, the client's lines, and its tail.
GREENLETS = (textwrap.dedent(
    """
    import json, sys
    from greenlet import getcurrent, greenlet
    from palomint_native import CoverageMap
    from stacks import on_stack
    kind, stack, tracked = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "tracked"
    ok = {"200": {"description": "ok"}}
    coverage = CoverageMap.from_dict({"openapi": "3.0.3", "info": {"title": "t", "version": "1"},
                                      "paths": {"/a": {"get": {"responses": ok}}, "/b": {"get": {"responses": ok}}}})
    seen = []
    parked = []

    def echo():
        # Started on the thread's own stack, before any call: each switch into it comes from a view.
        text = getcurrent().parent.switch()
        while True:
            text = getcurrent().parent.switch(text.upper())

    def resumed_later():
        getcurrent().parent.switch()
        seen.append(call("/b"))

    def answer(path):
        if path == "/a":
            parked.append(greenlet(resumed_later))
            parked[-1].switch()
            return helper.switch("answered " + path)
        return "plain " + path
    """
), textwrap.dedent(
    """
    def work():
        global helper
        helper = greenlet(echo)
        helper.switch()
        for _ in range(3):
            seen.append(call("/a"))
        for waiting in parked:
            waiting.switch()
        seen.append(coverage.statistic()["operations"]["seen"] if tracked else 2)

    on_stack(stack, work)
    print(json.dumps(seen))
    """
))

STACKS = {"main": (0, 0), "main under ulimit -s 256": (0, 256), "64 KiB thread": (64, 0),
          "128 KiB thread": (128, 0), "256 KiB thread": (256, 0)}


def greenlet_run(kind, stack, tracked):
    thread_kib, main_kib = STACKS[stack]
    script = textwrap.dedent(CLIENTS[kind]).join(GREENLETS)
    done = run_script(script, kind, thread_kib * 1024, "tracked" if tracked else "untracked",
                      main_stack_kib=main_kib)
    return done.returncode, done.stdout, done.stderr[-2000:]


@pytest.mark.parametrize("kind", list(CLIENTS))
def test_greenlets_switched_inside_tracked_calls_work_on_any_stack(kind):
    pytest.importorskip("greenlet")
    untracked = greenlet_run(kind, "main", False)
    assert untracked[0] == 0, untracked
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        runs = dict(zip(STACKS, pool.map(lambda stack: greenlet_run(kind, stack, True), STACKS)))
    assert {stack: run for stack, run in runs.items() if run != untracked} == {}
    assert json.loads(untracked[1]) == [[200, "ANSWERED /A"]] * 3 + [[200, "plain /b"]] * 3 + [2]


# Daemon threads make tracked calls over and over until the interpreter exits. One interpreter
# forks the runs, four at a time, so a run costs no imports; each child exits as a program does.
EXIT_RUNS = (textwrap.dedent(
    """
    import collections, json, os, sys, threading
    from palomint_native import CoverageMap
    kind, stack, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    tracked = True
    ok = {"200": {"description": "ok"}}
    coverage = CoverageMap.from_dict({"openapi": "3.0.3", "info": {"title": "t", "version": "1"},
                                      "paths": {"/a": {"get": {"responses": ok}}, "/b": {"get": {"responses": ok}}}})

    def answer(path):
        return json.dumps({"path": path, "items": list(range(20))})
    """
), textwrap.dedent(
    """
    def exit_while_calling():
        calling = [threading.Event() for _ in range(4)]

        def keep_calling(event):
            while True:
                call("/a")
                event.set()

        if stack:
            threading.stack_size(stack)
        for event in calling:
            threading.Thread(target=keep_calling, args=(event,), daemon=True).start()
        for event in calling:
            event.wait()
        sys.exit(0)

    statuses = collections.Counter()
    for batch in range(0, runs, 4):
        children = []
        for _ in range(min(4, runs - batch)):
            children.append(os.fork())
            if children[-1] == 0:
                exit_while_calling()
        for child in children:
            statuses[os.waitstatus_to_exitcode(os.waitpid(child, 0)[1])] += 1
    print(json.dumps(statuses))
    """
))


@pytest.mark.parametrize("stack_kib", [0, 128], ids=["default stack", "128 KiB threads"])
@pytest.mark.parametrize("kind", list(CLIENTS))
def test_exit_while_daemon_threads_make_tracked_calls(kind, stack_kib):
    runs = 60
    script = textwrap.dedent(CLIENTS[kind]).join(EXIT_RUNS)
    done = run_script(script, kind, stack_kib * 1024, runs, timeout=600)
    assert done.returncode == 0, done.stderr[-2000:]
    assert collections.Counter(json.loads(done.stdout)) == {"0": runs}


# gevent's monkey-patched clients: several greenlets at once make tracked calls, each switching
# to the hub while it waits on the loopback API, the views' own calls to it included. Each client
# gives `call(method, path, body)` as (status, body text).
NETWORK_CLIENT = """
        client = {made}
        if tracked:
            client = coverage.{tracker}(client)
        def call(method, path, body):
            response = client.request(method, base + path, json=body)
            return response.status_code, response.text
        """
GEVENT_CLIENTS = {
    "requests": NETWORK_CLIENT.format(made="requests.Session()", tracker="requests.track_session"),
    "httpx": NETWORK_CLIENT.format(made="__import__('httpx').Client()", tracker="httpx.track_client"),
    "flask": """
        import flask
        app = flask.Flask("views")
        @app.route("/<path:rest>", methods=["GET", "POST", "DELETE"])
        def view(rest):
            status, text = forward(flask.request.method, flask.request.full_path.rstrip("?"),
                                   flask.request.get_data())
            return flask.Response(text, status, content_type="application/json")
        client = app.test_client()
        if tracked:
            client = coverage.flask.track_client(client)
        def call(method, path, body):
            response = client.open(path, method=method, json=body)
            return response.status_code, response.get_data(as_text=True)
        """,
    "django": """
        import django
        from django.conf import settings
        settings.configure(DEBUG=False, SECRET_KEY="t", ROOT_URLCONF=__name__, ALLOWED_HOSTS=["testserver"],
                           MIDDLEWARE=[], INSTALLED_APPS=[], DATABASES={})
        django.setup()
        from django import http
        from django.test import Client
        from django.urls import re_path
        def view(request):
            status, text = forward(request.method, request.get_full_path(), request.body)
            return http.HttpResponse(text, status=status, content_type="application/json")
        urlpatterns = [re_path(r"^users", view)]
        client = Client()
        if tracked:
            client = coverage.django.track_client(client)
        def call(method, path, body):
            response = client.generic(method, path, json.dumps(body) if body else "",
                                      content_type="application/json")
            return response.status_code, response.content.decode()
        """,
}

GEVENT_RUNS = (textwrap.dedent(
    """
    from gevent import monkey
    monkey.patch_all()
    import json, sys
    import gevent
    import requests
    from palomint_native import CoverageMap
    from loopback import SPEC
    kind, stack, tracked, base = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "tracked", sys.argv[4]
    at_once = sys.argv[5] == "at once"
    coverage = CoverageMap.from_dict(SPEC)
    CALLS = [("GET", "/users?limit=3", None), ("GET", "/users/1", None), ("GET", "/users/9", None),
             ("POST", "/users", {"name": "Lin"}), ("POST", "/users", {"name": ""}),
             ("DELETE", "/users/2", None)]

    def forward(method, path, body):
        # A view's own call to the API: the hub runs other greenlets inside the tracked call.
        response = requests.request(method, base + path, data=body,
                                    headers={"Content-Type": "application/json"})
        return response.status_code, response.text
    """
), textwrap.dedent(
    """
    def calls(first):
        return [call(*CALLS[(first + step) % len(CALLS)]) for step in range(len(CALLS))]

    def work():
        if at_once:
            greenlets = [gevent.spawn(calls, first) for first in range(len(CALLS))]
            gevent.joinall(greenlets, raise_error=True)
            answers = [each.value for each in greenlets]
        else:
            answers = [calls(first) for first in range(len(CALLS))]
        figures = {name: {key: value for key, value in figure.items()
                          if key not in ("timeline", "elapsed_total_seconds")}
                   for name, figure in coverage.statistic().items()}
        return answers, figures if tracked else None, coverage.coverage_gaps() if tracked else None

    def on_thread(stack, work):
        # A real thread: once patched, threading's threads are greenlets of the calling one.
        start, stack_size, lock = (monkey.get_original("_thread", name)
                                   for name in ("start_new_thread", "stack_size", "allocate_lock"))
        done, outcome = lock(), []
        done.acquire()

        def run():
            try:
                outcome.append(work())
            except BaseException as error:
                outcome.append(error)
            done.release()

        stack_size(stack)
        start(run, ())
        done.acquire()
        if isinstance(outcome[0], BaseException):
            raise outcome[0]
        return outcome[0]

    print(json.dumps(on_thread(stack, work) if stack else work()))
    """
))


def gevent_run(kind, stack, tracked, base, at_once=True):
    thread_kib, main_kib = STACKS[stack]
    script = textwrap.dedent(GEVENT_CLIENTS[kind]).join(GEVENT_RUNS)
    done = run_script(script, kind, thread_kib * 1024, "tracked" if tracked else "untracked", base,
                      "at once" if at_once else "one by one", main_stack_kib=main_kib)
    return done.returncode, done.stdout, done.stderr[-2000:]


@pytest.mark.parametrize("kind", list(GEVENT_CLIENTS))
def test_gevent_patched_clients_in_many_greenlets_at_once_on_any_stack(kind, api):
    pytest.importorskip("gevent")
    untracked = gevent_run(kind, "main", False, api)
    one_by_one = gevent_run(kind, "main", True, api, at_once=False)
    assert untracked[0] == 0 and one_by_one[0] == 0, (untracked, one_by_one)
    answers, figures, _ = json.loads(one_by_one[1])
    assert answers == json.loads(untracked[1])[0]
    assert figures["operations"]["seen"] == 4 and figures["responses"]["seen"] == 6
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        runs = dict(zip(STACKS, pool.map(lambda stack: gevent_run(kind, stack, True, api), STACKS)))
    assert {stack: run for stack, run in runs.items() if run != one_by_one} == {}
