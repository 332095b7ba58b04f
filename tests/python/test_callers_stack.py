"""The caller's Python code runs on the caller's stack.

A tracked call runs the wrapped client's own call, the application's view and hooks where the
caller runs them: greenlets switched inside them, or parked in one call and resumed in a later
one, work as with the untracked client, whatever the thread's stack. A daemon thread ended at
the interpreter's exit inside a tracked call ends cleanly.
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
