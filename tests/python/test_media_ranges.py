"""A body under a media-type range ("*/*", "application/*", "text/*") is matched to the closest
content key that holds its type and read as its own type says, and a parameter described by the
one media type of its "content" is counted and its value parsed as that type says: real traffic
reads into the same figures and reports as the same description written with concrete media types
and "schema"."""

import contextlib
import json
import types
import urllib.parse

import pytest
import requests
import werkzeug.wrappers

from loopback import record_objects, serve_app
from palomint_native import CoverageMap
from test_reference_chains import views

OPENAPI_30 = {"openapi": "3.0.3", "info": {"title": "t", "version": "1"}}
OPENAPI_31 = {"openapi": "3.1.0", "info": {"title": "t", "version": "1"}}
SWAGGER = {"swagger": "2.0", "info": {"title": "t", "version": "1"}}

ITEM = {
    "type": "object",
    "required": ["id"],
    "properties": {"id": {"type": "integer", "minimum": 1}},
    "xml": {"name": "item"},
}
# One valid body and three that break the schema, as JSON and as XML.
JSON_BODIES = [b'{"id": 1}', b"{}", b'{"id": 0}', b'{"id": "a"}']
XML_BODIES = [b"<item><id>1</id></item>", b"<item/>", b"<item><id>0</id></item>", b"<item><id>a</id></item>"]

# The range each operation declares, the concrete type it stands for, and the bodies sent.
RANGED = {
    "/any": ("*/*", "application/json", JSON_BODIES),
    "/application": ("application/*", "application/json", JSON_BODIES),
    "/text": ("text/*", "text/xml", XML_BODIES),
}


def openapi(head, media_type_of):
    paths = {}
    for path, (ranged, concrete, _) in RANGED.items():
        key = media_type_of(ranged, concrete)
        paths[path] = {
            "post": {
                "requestBody": {"content": {key: {"schema": ITEM}}},
                "responses": {"200": {"description": "ok", "content": {key: {"schema": ITEM}}}},
            }
        }
    return {**head, "paths": paths}


def swagger(media_type_of):
    paths = {}
    for path, (ranged, concrete, _) in RANGED.items():
        key = media_type_of(ranged, concrete)
        paths[path] = {
            "post": {
                "consumes": [key],
                "produces": [key],
                "parameters": [{"name": "item", "in": "body", "schema": ITEM}],
                "responses": {"200": {"description": "ok", "schema": ITEM}},
            }
        }
    return {**SWAGGER, "consumes": ["*/*"], "paths": paths}


DESCRIPTIONS = {
    "3.0": lambda media_type_of: openapi(OPENAPI_30, media_type_of),
    "3.1": lambda media_type_of: openapi(OPENAPI_31, media_type_of),
    "2.0": swagger,
}


def echo(environ, start_response):
    """Answers with the status, content type and body the request asks for in its headers."""
    request = werkzeug.wrappers.Request(environ)
    reply = werkzeug.wrappers.Response(
        urllib.parse.unquote_to_bytes(request.headers.get("X-Reply-Body", "")),
        status=int(request.headers.get("X-Reply-Status", "200")),
        content_type=request.headers.get("X-Reply-Type", "application/json"),
    )
    return reply(environ, start_response)


@pytest.fixture(scope="module")
def server():
    with serve_app(echo) as base:
        yield base


def exchange(base, method, path, body=None, body_type=None, reply=b"", reply_type="application/json", headers=None):
    """Sends one real request to the echo server; the objects record() reads."""
    sent = {
        "X-Reply-Body": urllib.parse.quote_from_bytes(reply),
        "X-Reply-Type": reply_type,
        **(headers or {}),
    }
    if body_type is not None:
        sent["Content-Type"] = body_type
    response = requests.request(method, base + path, data=body, headers=sent, timeout=30)
    # One elapsed time, so that both maps read alike.
    return record_objects(response, elapsed=0.1)


def same_views(ranged, concrete, replacements):
    """The views of both maps, the ranged one with each range written as its concrete type."""
    read = views(ranged)
    for view, text in read.items():
        for was, now in replacements.items():
            text = text.replace(was, now)
        read[view] = text
    assert read == views(concrete)


@pytest.mark.parametrize("version", DESCRIPTIONS)
def test_a_range_traces_what_its_concrete_type_would(server, version):
    ranged = CoverageMap.from_dict(DESCRIPTIONS[version](lambda ranged, concrete: ranged))
    concrete = CoverageMap.from_dict(DESCRIPTIONS[version](lambda ranged, concrete: concrete))
    for path, (_, media_type, bodies) in RANGED.items():
        for sent, replied in zip(bodies, reversed(bodies)):
            request, reply = exchange(server, "POST", path, sent, f"{media_type}; charset=utf-8", replied, media_type)
            for built in (ranged, concrete):
                built.record(request, reply, timestamp=1000.0)
    statistic = ranged.statistic()
    if version != "2.0":
        # Swagger 2.0 response bodies are not tracked; the others reach all they declare.
        assert statistic["response_keywords"] == {"reached": 15, "violated": 12, "total": 15}
    assert statistic["keywords"]["total"] > 0
    same_views(ranged, concrete, {"*/*": "application/json", "application/*": "application/json", "text/*": "text/xml"})


# A parameter in each location, described by "content" or by "schema".
PARAMETERS = [
    ("id", "path", {"type": "integer", "minimum": 1}),
    ("filter", "query", {"type": "integer", "maximum": 3}),
    ("X-Filter", "header", {"type": "integer", "maximum": 3}),
    ("session", "cookie", {"type": "integer", "maximum": 3}),
]


def parameters_description(head, described_by):
    declared = [{"name": name, "in": where, **described_by(schema)} for name, where, schema in PARAMETERS]
    for parameter in declared:
        if parameter["in"] == "path":
            parameter["required"] = True
    operation = {"parameters": declared, "responses": {"200": {"description": "ok"}}}
    return {**head, "paths": {"/items/{id}": {"get": operation}}}


# The values sent, each read alike as JSON and by the parameter's style; None is not sent.
VALUES = [(2, 2, 2, 2), (0, 5, 5, 5), (1, 1, None, 3), (3, None, 9, None)]


@pytest.mark.parametrize("head", [OPENAPI_30, OPENAPI_31], ids=["3.0", "3.1"])
def test_a_content_parameter_counts_as_one_described_by_its_schema(server, head):
    by_content = CoverageMap.from_dict(
        parameters_description(head, lambda schema: {"content": {"application/json": {"schema": schema}}})
    )
    by_schema = CoverageMap.from_dict(parameters_description(head, lambda schema: {"schema": schema}))
    for path_value, query, header, cookie in VALUES:
        headers = {}
        if header is not None:
            headers["X-Filter"] = str(header)
        if cookie is not None:
            headers["Cookie"] = f"session={cookie}"
        url = f"/items/{path_value}" + (f"?filter={query}" if query is not None else "")
        request, reply = exchange(server, "GET", url, headers=headers)
        for built in (by_content, by_schema):
            built.record(request, reply, timestamp=1000.0)
    assert by_content.statistic()["parameters"]["total"] == 4
    assert by_content.check_thresholds(parameters=100, keywords=100)
    assert views(by_content) == views(by_schema)


def filter_map(media_type, schema=None):
    content = {media_type: {} if schema is None else {"schema": schema}}
    parameter = {"name": "filter", "in": "query", "content": content}
    operation = {"parameters": [parameter], "responses": {"200": {"description": "ok"}}}
    return CoverageMap.from_dict({**OPENAPI_31, "paths": {"/x": {"get": operation}}})


def sent(text):
    request = types.SimpleNamespace(method="GET", url="http://api.test/x?" + urllib.parse.urlencode({"filter": text}), headers={}, body=None)
    reply = types.SimpleNamespace(status_code=200, elapsed=0.1, body=None, headers={})
    return request, reply


def filter_report(built):
    (operation,) = built.build_json_report()["operations"]
    (parameter,) = operation["parameters"]
    return parameter


# What a value reads as under its media type: the keyword states of the parameter after it.
READINGS = {
    "JSON that breaks the schema": ("application/json", '{"a": 5}', {"/properties/a/maximum": ("partial", 0, 1), "/type": ("partial", 1, 0)}),
    "JSON-like, percent-encoded": ("application/vnd.a+json", '{"a": 1}', {"/properties/a/maximum": ("partial", 1, 0), "/type": ("partial", 1, 0)}),
    "JSON that does not parse": ("application/json", "{a: 1", {"/properties/a/maximum": ("miss", None, None), "/type": ("miss", None, None)}),
    "plain text": ("text/plain", '{"a": 1}', {"/properties/a/maximum": ("unsupported", None, None), "/type": ("unsupported", None, None)}),
    "a range": ("application/*", '{"a": 1}', {"/properties/a/maximum": ("unsupported", None, None), "/type": ("unsupported", None, None)}),
}


@pytest.mark.parametrize("media_type, text, states", READINGS.values(), ids=READINGS)
def test_a_content_parameter_is_sent_whatever_its_value_reads_as(media_type, text, states):
    built = filter_map(media_type, {"type": "object", "properties": {"a": {"maximum": 3}}})
    assert filter_report(built)["hits"] == 0
    built.record(*sent(text), timestamp=1000.0)
    parameter = filter_report(built)
    assert parameter["hits"] == 1
    read = {k["schema_path"]: (k["state"], k.get("valid"), k.get("invalid")) for k in parameter["keywords"]}
    assert {location: read.get(location, ("miss", None, None)) for location in states} == states
    assert built.statistic()["parameters"]["total"] == 1


def test_a_content_parameter_without_a_schema_is_counted_as_sent():
    built = filter_map("application/json")
    assert built.check_thresholds(parameters=100)
    built.record(*sent("1"), timestamp=1000.0)
    assert built.check_thresholds(parameters=100) == []
    assert filter_report(built)["hits"] == 1


# The content types sent and the key each is read under, beside one another in one request body
# and one response.
CLOSEST = {
    "application/json; charset=utf-8": "application/json",
    "application/problem+json": "application/*",
    "text/plain": "text/*",
    "image/png": "*/*",
}


def test_each_body_goes_to_the_closest_key_that_holds_its_type():
    content = {key: {"schema": {"type": "object"}} for key in ("*/*", "application/*", "application/json", "text/*")}
    operation = {"requestBody": {"content": content}, "responses": {"200": {"description": "ok", "content": content}}}
    built = CoverageMap.from_dict({**OPENAPI_31, "paths": {"/x": {"post": operation}}})
    for media_type in CLOSEST:
        request = types.SimpleNamespace(method="POST", url="http://api.test/x", headers={"Content-Type": media_type}, body=b"{}")
        reply = types.SimpleNamespace(status_code=200, elapsed=0.1, body=b"{}", headers={"Content-Type": media_type})
        built.record(request, reply, timestamp=1000.0)
    (operation,) = built.build_json_report()["operations"]
    expected = {key: 1 for key in CLOSEST.values()}
    assert {p["media_type"]: p["hits"] for p in operation["parameters"]} == expected
    assert {b["media_type"]: b["hits"] for b in operation["responses"][0]["bodies"]} == expected
    # Only the JSON bodies are traced, under whichever key took them.
    reached = {b["media_type"]: b["coverage"]["reached"] for b in operation["responses"][0]["bodies"]}
    assert reached == {"application/json": 1, "application/*": 1, "text/*": 0, "*/*": 0}
