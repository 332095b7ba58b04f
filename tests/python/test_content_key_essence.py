"""A body goes to exactly one content key. Among keys of its essence (`application/json` beside
`application/json; charset=utf-8`, or `;version=1` beside `;version=2`), the one whose parameters
the body's media type carries wins, the key with most such parameters first, then the key that
sorts first; a range beside them takes nothing. Real traffic reads into the same figures and reports
as the same description written with a distinct media type for each key, every key of a response
kept and counted, and a worker's map merged by replay reads the same."""

import sys
import urllib.parse
from pathlib import Path

import pytest
import requests

from loopback import record_objects
from palomint_native import CoverageMap
from test_media_ranges import OPENAPI_30, OPENAPI_31, SWAGGER, server  # noqa: F401 - a fixture
from test_reference_chains import views

sys.path.insert(0, str(Path(__file__).resolve().parent / "xdist_replay"))
from replay_plugin import replay, worker_output  # noqa: E402

# Each key has a schema of its own, so that the views tell which one traced a body.
SCHEMAS = [
    {"type": "object", "required": ["a"], "properties": {"a": {"type": "integer", "minimum": 1}}},
    {"type": "object", "required": ["b"], "properties": {"b": {"type": "string", "maxLength": 3}}},
]
RANGE_SCHEMA = {"type": "object", "required": ["c"]}
BODY = b'{"a": 2}'

# Two keys of one essence, and each content type sent with the key it goes to.
PAIRS = {
    "charset": (
        ("application/json", "application/json; charset=utf-8"),
        {
            "application/json": 0,
            "application/json; charset=UTF-8": 1,
            "application/json;charset=latin1": 0,
        },
    ),
    "version": (
        ("application/json;version=1", "application/json;version=2"),
        {
            "application/json;version=2": 1,
            "application/json; version=1; charset=utf-8": 0,
            "application/json": 0,
            "application/json;version=3": 0,
        },
    ),
    "without and with a parameter": (
        ("application/json", "application/json;version=2"),
        {"application/json;version=2": 1, "application/json": 0, "application/json;version=9": 0},
    ),
    "most parameters": (
        ("application/json;a=1", "application/json;a=1;b=2"),
        {"application/json;b=2;a=1": 1, "application/json;a=1": 0, "application/json;b=2": 0},
    ),
}
# The same keys written with distinct essences, in the same byte order.
DISTINCT = ("application/vnd.k0+json", "application/vnd.k1+json")


def description(head, side, keys, schemas, beside):
    content = {key: {"schema": schema} for key, schema in zip(keys, schemas)}
    if beside is not None:
        content[beside] = {"schema": RANGE_SCHEMA}
    operation = {"responses": {"200": {"description": "ok"}}}
    if side == "request":
        operation["requestBody"] = {"content": content}
    else:
        operation["responses"]["200"]["content"] = content
    return {**head, "paths": {"/x": {"post": operation}}}


def exchange(base, side, content_type):
    """One real exchange whose request or response carries the body under `content_type`."""
    headers = {"X-Reply-Body": "", "X-Reply-Type": "application/json"}
    body = None
    if side == "request":
        headers["Content-Type"] = content_type
        body = BODY
    else:
        headers["X-Reply-Body"] = urllib.parse.quote_from_bytes(BODY)
        headers["X-Reply-Type"] = content_type
    response = requests.post(base + "/x", data=body, headers=headers, timeout=30)
    return record_objects(response, elapsed=0.1)


def cases():
    for version, head in (("3.0", OPENAPI_30), ("3.1", OPENAPI_31)):
        for side in ("request", "response"):
            for pair, (keys, sent) in PAIRS.items():
                for order in ("in order", "reversed"):
                    for beside in (None, "*/*", "application/*"):
                        for content_type, chosen in sent.items():
                            yield pytest.param(
                                head, side, keys, order, beside, content_type, chosen,
                                id=f"{version} {side}: {pair} {order}{f' beside {beside}' if beside else ''}, sent {content_type}",
                            )


def named_alike(read, keys):
    """The views of the map of one essence, each key written as its distinct media type."""
    page_script = '<script type="application/json"'  # the HTML page's own, no key
    for view, text in read.items():
        text = text.replace(page_script, "\0")
        for key in sorted(keys, key=len, reverse=True):
            text = text.replace(key, DISTINCT[keys.index(key)])
        read[view] = text.replace("\0", page_script)
    return read


@pytest.mark.parametrize("head, side, keys, order, beside, content_type, chosen", list(cases()))
def test_a_body_goes_to_one_key_of_its_essence(server, head, side, keys, order, beside, content_type, chosen):  # noqa: F811
    written = keys if order == "in order" else keys[::-1]
    schemas = SCHEMAS if order == "in order" else SCHEMAS[::-1]
    built = CoverageMap.from_dict(description(head, side, written, schemas, beside))
    worker = CoverageMap.from_dict(description(head, side, written, schemas, beside), buffering=True)
    distinct = CoverageMap.from_dict(description(head, side, DISTINCT, SCHEMAS, beside))
    request, reply = exchange(server, side, content_type)
    for each in (built, worker):
        each.record(request, reply, timestamp=1000.0)
    distinct.record(*exchange(server, side, DISTINCT[chosen]), timestamp=1000.0)

    # One exchange, one count, under the chosen key alone.
    (operation,) = built.build_json_report()["operations"]
    if side == "request":
        hits = {p["media_type"]: p["hits"] for p in operation["parameters"]}
    else:
        hits = {b["media_type"]: b["hits"] for b in operation["responses"][0]["bodies"]}
    assert hits == {**dict.fromkeys(keys, 0), **({beside: 0} if beside else {}), keys[chosen]: 1}

    expected = views(distinct)
    assert named_alike(views(built), keys) == expected
    assert named_alike(views(replay([worker_output(worker)])), keys) == expected


def test_a_swagger_body_counts_once_whatever_consumes_lists(server):  # noqa: F811
    def swagger(consumes):
        operation = {
            "consumes": consumes,
            "parameters": [{"name": "item", "in": "body", "schema": SCHEMAS[0]}],
            "responses": {"200": {"description": "ok"}},
        }
        return CoverageMap.from_dict({**SWAGGER, "paths": {"/x": {"post": operation}}})

    both = swagger(["application/json", "application/json; charset=utf-8"])
    one = swagger(["application/json"])
    for content_type in ("application/json", "application/json; charset=utf-8"):
        request, reply = exchange(server, "request", content_type)
        for built in (both, one):
            built.record(request, reply, timestamp=1000.0)
    (operation,) = both.build_json_report()["operations"]
    assert [p["hits"] for p in operation["parameters"]] == [2]
    assert views(both) == views(one)
