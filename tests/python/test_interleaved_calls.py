"""Tracked test-client calls that greenlets interleave on one thread are each recorded once.

A call made while another greenlet's call is parked in its view is a call of its own, not one
nested in the parked call; only the calls a client makes inside one of its own calls (werkzeug's
verb methods calling open(), open() following a redirect) belong to that call. Whatever the
order the greenlets park, resume or are abandoned in, and whatever the thread's stack, the map
records what a serial run of the calls that returned records.
"""

import concurrent.futures
import importlib.util
import json
import textwrap

import pytest

from stacks import run_script

# Each client kind gives `make_client(coverage)`, and `get(client, path, follow)` giving the
# status and body text; its views answer /<name> with the name in capitals and /old/<name> with
# a redirect to /<name>, both after `pause()`.
CLIENTS = {
    "flask": """
        import flask
        app = flask.Flask("views")

        @app.get("/<name>")
        def view(name):
            pause()
            return name.upper()

        @app.get("/old/<name>")
        def old(name):
            pause()
            return flask.redirect("/" + name, 302)

        def make_client(coverage):
            return coverage.flask.track_client(app.test_client())

        FOLLOWED_RECORDS = 1  # a call following redirects records its final exchange

        def get(client, path, follow):
            response = client.get(path, follow_redirects=follow)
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

        def view(request, name):
            pause()
            return http.HttpResponse(name.upper())

        def old(request, name):
            pause()
            return http.HttpResponseRedirect("/" + name)

        urlpatterns = [route("<str:name>", view), route("old/<str:name>", old)]

        def make_client(coverage):
            return coverage.django.track_client(Client())

        FOLLOWED_RECORDS = 2  # Django records each exchange of a redirect chain

        def get(client, path, follow):
            response = client.get(path, follow=follow)
            return response.status_code, response.content.decode()
        """,
}

HEAD = """
import json, sys
from palomint_native import CoverageMap
from stacks import on_stack
kind, stack = sys.argv[1], int(sys.argv[2])
ok = {"200": {"description": "ok"}, "302": {"description": "moved"}}
SPEC = {"openapi": "3.0.3", "info": {"title": "t", "version": "1"},
        "paths": {"/{name}": {"get": {"responses": ok}}, "/old/{name}": {"get": {"responses": ok}}}}
switching = True
"""

# The scenarios, one function each: `call(index, path, follow=False)` makes a call on the
# scenario's client of that index and notes it once it returns; `pause` is what the views do.
GREENLET_SCENARIOS = """
from greenlet import getcurrent, greenlet

def park():
    # Back to whoever switched into the greenlet; the thread's main greenlet goes on.
    if switching and getcurrent().parent is not None:
        getcurrent().parent.switch()

def round_robin(greenlets):
    while any(not each.dead for each in greenlets):
        for each in greenlets:
            if not each.dead:
                each.switch()

def one_parked_another_meanwhile(call):
    parked = greenlet(lambda: call(0, "/a"))
    parked.switch()
    call(0, "/b")
    parked.switch()

def abandoned_inside_a_call(call):
    abandoned = greenlet(lambda: call(0, "/a"))
    abandoned.switch()
    for _ in range(5):
        call(0, "/b")
    return abandoned

def resumed_out_of_order(call):
    parked = [greenlet(lambda path=path: call(0, path)) for path in ("/a", "/b", "/c")]
    for each in parked:
        each.switch()
    call(0, "/d")
    for index in (2, 0, 1):
        parked[index].switch()

def twelve_greenlets_one_client(call):
    round_robin([greenlet(lambda n=n: [call(0, f"/g{n}c{k}") for k in range(4)]) for n in range(12)])

def twelve_greenlets_a_client_each(call):
    round_robin([greenlet(lambda n=n: [call(n, f"/g{n}c{k}") for k in range(4)]) for n in range(12)])

def redirects_followed_in_greenlets(call):
    round_robin([greenlet(lambda n=n: [call(n % 3, f"/old/g{n}c{k}", True) for k in range(2)])
                 for n in range(12)])

def once_in_a_view(run):
    # The first view to pause runs `run` inside its call.
    done = []

    def pausing():
        if switching and not done:
            done.append(True)
            run()
    return pausing

def call_from_a_greenlet():
    greenlet(lambda: current_call(0, "/inside")).switch()

def call_from_a_thread_in_the_views_context():
    # As asgiref runs a view's synchronous code: on another thread, in a copy of the context.
    import contextvars, threading
    thread = threading.Thread(target=contextvars.copy_context().run, args=(current_call, 0, "/inside"))
    thread.start()
    thread.join()

def one_call(call):
    call(0, "/outer")

SCENARIOS = {"one parked, another meanwhile": (park, one_parked_another_meanwhile, 2),
             "a greenlet started in a view calls": (once_in_a_view(call_from_a_greenlet), one_call, 2),
             "a thread in the view's context calls": (once_in_a_view(call_from_a_thread_in_the_views_context),
                                                      one_call, 2),
             "abandoned inside a call": (park, abandoned_inside_a_call, 5),
             "resumed out of order": (park, resumed_out_of_order, 4),
             "12 greenlets, one client": (park, twelve_greenlets_one_client, 48),
             "12 greenlets, a client each": (park, twelve_greenlets_a_client_each, 48),
             "redirects followed in greenlets": (park, redirects_followed_in_greenlets, 24)}

try:
    import gevent
except ImportError:
    gevent = None
if gevent is not None:
    def hub_turn():
        if switching:
            gevent.sleep(0)

    def gevent_pairs(clients):
        def run(call):
            gevent.joinall([gevent.spawn(lambda n=n: [call(n % clients, f"/g{n}c{k}") for k in range(2)])
                            for n in range(2)], raise_error=True)
        return run

    def gevent_twelve(call):
        gevent.joinall([gevent.spawn(lambda n=n: [call(n % 2, f"/g{n}c{k}") for k in range(4)])
                        for n in range(12)], raise_error=True)

    SCENARIOS.update({"gevent, 2 greenlets sharing a client": (hub_turn, gevent_pairs(1), 4),
                      "gevent, 2 greenlets with a client each": (hub_turn, gevent_pairs(2), 4),
                      "gevent, 12 greenlets, 2 clients": (hub_turn, gevent_twelve, 48)})
"""

# After monkey-patching, `spawn_all(functions)` runs each in a green thread of the library and
# waits for them all; `hub_turn()` lets the others run.
PATCHING = {
    "gevent": """
from gevent import monkey
monkey.patch_all()
import gevent
original = monkey.get_original

def hub_turn():
    if switching:
        gevent.sleep(0)

def spawn_all(functions):
    gevent.joinall([gevent.spawn(function) for function in functions], raise_error=True)
""",
    "eventlet": """
import eventlet
eventlet.monkey_patch()
original = lambda module, name: getattr(eventlet.patcher.original(module), name)

def hub_turn():
    if switching:
        eventlet.sleep(0)

def spawn_all(functions):
    for each in [eventlet.spawn(function) for function in functions]:
        each.wait()
""",
}

PATCHED_SCENARIOS = """
def twelve_green_threads(clients):
    def run(call):
        spawn_all([lambda n=n: [call(n % clients, f"/g{n}c{k}") for k in range(4)] for n in range(12)])
    return run

def redirects_followed(call):
    spawn_all([lambda n=n: [call(n % 3, f"/old/g{n}c{k}", True) for k in range(2)] for n in range(12)])

SCENARIOS = {"12 green threads, one client": (hub_turn, twelve_green_threads(1), 48),
             "12 green threads, a client each": (hub_turn, twelve_green_threads(12), 48),
             "redirects followed in green threads": (hub_turn, redirects_followed, 24)}
"""

TAIL = """
pause = None

def play(scenario):
    # Plays `scenario` on fresh clients of a fresh map: the calls that returned and what it recorded.
    coverage = CoverageMap.from_dict(SPEC, buffering=True)
    clients = {}
    made = []

    def call(index, path, follow=False):
        if index not in clients:
            clients[index] = make_client(coverage)
        answer = get(clients[index], path, follow)
        made.append([index, path, follow, answer])

    global current_call
    current_call = call

    kept = scenario(call)
    recorded = sorted((e["method"], e["url"], e["status_code"]) for e in coverage.drain_interactions())
    del kept
    return made, recorded

def serially(made):
    global switching
    switching = False
    try:
        return play(lambda call: [call(*each[:3]) for each in made])
    finally:
        switching = True

def work():
    global pause
    for name, (pausing, scenario, expected) in SCENARIOS.items():
        pause = pausing
        made, recorded = play(scenario)
        replayed, serial = serially(made)
        outcome[name] = {"calls": len(made), "expected calls": expected, "recorded": len(recorded),
                         "expected records": sum(FOLLOWED_RECORDS if follow else 1 for _, _, follow, _ in made),
                         "as serial": recorded == serial and sorted(made) == sorted(replayed)}

outcome = {}
"""

RUN = """
on_stack(stack, work)
print(json.dumps(outcome))
"""

# A patched interpreter's threads are green: a real thread comes from the original module.
PATCHED_RUN = """
def on_real_thread(stack, work):
    start, stack_size, lock = (original("_thread", name)
                               for name in ("start_new_thread", "stack_size", "allocate_lock"))
    done = lock()
    done.acquire()

    def run():
        try:
            work()
        finally:
            done.release()

    stack_size(stack)
    start(run, ())
    done.acquire()

on_real_thread(stack, work) if stack else work()
print(json.dumps(outcome))
"""

STACKS = {"main": (0, 0), "main under ulimit -s 256": (0, 256), "64 KiB thread": (64, 0),
          "128 KiB thread": (128, 0), "256 KiB thread": (256, 0)}


def run(kind, stack, patching=None):
    thread_kib, main_kib = STACKS[stack]
    head = PATCHING[patching] + HEAD if patching else HEAD
    scenarios, ending = (PATCHED_SCENARIOS, PATCHED_RUN) if patching else (GREENLET_SCENARIOS, RUN)
    script = head + textwrap.dedent(CLIENTS[kind]) + scenarios + TAIL + ending
    done = run_script(script, kind, thread_kib * 1024, main_stack_kib=main_kib)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout)


def misses(outcome):
    """The scenarios whose calls did not each record once, as a serial run records them."""
    return {name: figures for name, figures in outcome.items()
            if not (figures["calls"] == figures["expected calls"] and figures["as serial"]
                    and figures["recorded"] == figures["expected records"])}


@pytest.mark.parametrize("kind", list(CLIENTS))
def test_interleaved_greenlet_calls_each_record_once_on_any_stack(kind):
    pytest.importorskip("greenlet")
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        outcomes = dict(zip(STACKS, pool.map(lambda stack: run(kind, stack), STACKS)))
    assert {stack: misses(outcome) for stack, outcome in outcomes.items() if misses(outcome)} == {}
    assert len(outcomes["main"]) >= 6


@pytest.mark.parametrize("patching", list(PATCHING))
@pytest.mark.parametrize("kind", list(CLIENTS))
def test_monkey_patched_green_thread_calls_each_record_once_on_any_stack(kind, patching):
    if importlib.util.find_spec(patching) is None:  # imported only by the scripts, which patch
        pytest.skip(f"{patching} is not installed")
    stacks = ["main", "64 KiB thread", "128 KiB thread", "256 KiB thread"]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        outcomes = dict(zip(stacks, pool.map(lambda stack: run(kind, stack, patching), stacks)))
    assert {stack: misses(outcome) for stack, outcome in outcomes.items() if misses(outcome)} == {}
