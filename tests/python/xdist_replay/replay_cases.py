"""Exchanges recorded by the xdist replay test, in one process or spread over workers."""

import datetime
import types

import pytest
import requests

from loopback import record_objects, serve

EPOCH = 1_700_000_000


@pytest.fixture(scope="session")
def api():
    with serve() as base:
        yield base


@pytest.mark.parametrize(
    ("stamp", "method", "path", "payload"),
    [
        (1, "GET", "/users?limit=3", None),
        (2, "GET", "/users/1", None),
        (3, "GET", "/users/7", None),
        (4, "POST", "/users", {"name": "Lin"}),
        (5, "POST", "/users", {}),
        (6, "DELETE", "/users/2", None),
        (7, "GET", "/teapot", None),
        (8, "GET", "/users/2", None),
    ],
)
def test_exchange(api, coverage, stamp, method, path, payload):
    # Through the requests integration, with a fixed stamp and elapsed time, so that the
    # timeline and elapsed totals do not depend on how the tests were spread.
    response = requests.request(method, api + path, json=payload, timeout=10)
    response.elapsed = datetime.timedelta(seconds=0.125)
    coverage.requests.record(response.request, response, EPOCH + stamp)


def test_tool_batch(api, coverage):
    response = requests.get(api + "/users/2", headers={"X-Trace": "t"}, timeout=10)
    request, reply = record_objects(response, elapsed=0.25)
    item = types.SimpleNamespace(request=request, response=reply, timestamp=EPOCH + 9.5)
    coverage.record_fathomline_interactions("GET", "/users/{id}", [item])


def test_operation_error(coverage):
    coverage.record_error("DELETE", "/users/{id}", "gone twice")
