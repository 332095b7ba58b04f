"""A parameter or request body reads full, partial or not reached by one rule in every view, and a
response's body keywords read alike wherever they are counted: a piece sent that holds no keyword
that can be traced (a media type read nowhere, the schema {}) reads full once sent; request bodies
and responses list the keywords of a key under which nothing is read as unsupported alike; a body
that does not parse is counted and untraced under JSON and XML keys alike; and a content key that
is no media type, nor a range that holds one, is named and counted, as a Swagger 2.0 parameter
without "type" is. One exchange counts once, and a worker's map merged by replay reads the same."""

import types
import urllib.parse

import pytest

from one_answer import assert_merge_reads_alike, one_answer
from palomint_native import CoverageMap

VERSIONS = {
    "3.0": {"openapi": "3.0.3", "info": {"title": "t", "version": "1"}},
    "3.1": {"openapi": "3.1.0", "info": {"title": "t", "version": "1"}},
}
SWAGGER = {"swagger": "2.0", "info": {"title": "t", "version": "1"}}
OK = {"200": {"description": "ok"}}
LIMITED = {"type": "integer", "maximum": 3}
RANGE = 'its key "{}" is a range that holds no media type'


def request(path, headers=None, body=None, method="GET"):
    return types.SimpleNamespace(method=method, url="http://api.test" + path, headers=headers or {}, body=body)


def reply(body=None, content_type=None, status=200):
    headers = {"Content-Type": content_type} if content_type else {}
    return types.SimpleNamespace(status_code=status, elapsed=0.1, body=body, headers=headers)


# A parameter described by "content", in each location: its path template and how a value is
# sent there (percent-encoded in the path and the query, as it is in a header or a cookie).
TEMPLATES = {"path": "/items/{h}", "query": "/items", "header": "/items", "cookie": "/items"}


def sent_in(location, value):
    quoted = urllib.parse.quote(value, safe="")
    if location == "path":
        return request(f"/items/{quoted}")
    if location == "query":
        return request(f"/items?h={quoted}")
    if location == "header":
        return request("/items", {"H": value})
    return request("/items", {"Cookie": f"h={value}"})


def content_operation(location, key):
    parameter = {"name": "h", "in": location, "content": {key: {"schema": LIMITED}}}
    if location == "path":
        parameter["required"] = True
    return {TEMPLATES[location]: {"get": {"parameters": [parameter], "responses": OK}}}


# What the values sent under a content key read as: JSON that meets both verdicts of both
# keywords, and JSON that does not parse.
VALUES = {"JSON": ["2", "5", "true"], "a value that does not parse": ["{2"], "never sent": []}

# The content key, and what the piece reads after each kind of values: (reading, keywords full,
# keywords total); none of its keywords is left partly covered.
CONTENT_KEYS = {
    "application/json": {"JSON": ("full", 2, 2), "a value that does not parse": ("partial", 0, 2)},
    "text/plain": {"JSON": ("full", 0, 0), "a value that does not parse": ("full", 0, 0)},
    "application/*": {"JSON": ("full", 0, 0), "a value that does not parse": ("full", 0, 0)},
    "*/json": {"JSON": ("partial", 0, 0), "a value that does not parse": ("partial", 0, 0)},
}


def content_cases():
    for version in VERSIONS:
        for location in ("path", "query", "header", "cookie"):
            for key, read in CONTENT_KEYS.items():
                for values in VALUES:
                    reading, full, total = read.get(values, ("not reached", 0, read["JSON"][2]))
                    yield pytest.param(version, location, key, values, reading, full, total, id=f"{version} {location} {key}, {values}")


def traffic_of(exchanges):
    def send(built):
        for number, (sent, answered) in enumerate(exchanges):
            built.record(sent, answered, timestamp=1_700_000_000 + number)

    return send


def check(load, exchanges, expected_pieces, parameters, keywords, response_keywords, named):
    built = load()
    send = traffic_of(exchanges)
    send(built)
    answer = one_answer(built)
    assert answer["pieces"] == expected_pieces
    assert answer["parameters"] == parameters
    assert answer["keywords"] == keywords
    assert answer["response_keywords"] == response_keywords
    # Each piece that reads full completed at a moment of the parameters' timeline.
    assert sum(count for _, count in built.statistic()["parameters"]["timeline"]) == parameters[0]
    assert [(gap["target"], gap["reason"]) for gap in built.coverage_gaps() if gap["kind"] == "untraced_schema"] == named
    # One exchange counts once: the operation and each piece it reached.
    (operation,) = built.build_json_report()["operations"]
    assert operation["hits"] == len(exchanges)
    assert_merge_reads_alike(built, load, send)
    return built


@pytest.mark.parametrize("version, location, key, values, reading, full, total", list(content_cases()))
def test_a_content_parameter_reads_alike_in_every_view(version, location, key, values, reading, full, total):
    document = {**VERSIONS[version], "paths": content_operation(location, key)}
    exchanges = [(sent_in(location, value), reply()) for value in VALUES[values]]
    if not exchanges and location != "path":
        # A call without it; a path parameter's operation is never called without one.
        exchanges = [(request("/items"), reply())]
    named = [(f"{location} parameter h", RANGE.format(key))] if key == "*/json" else []
    parameters = {"full": (1, 0, 1), "partial": (0, 1, 1), "not reached": (0, 0, 1)}[reading]
    built = check(
        lambda **options: CoverageMap.from_dict(document, **options),
        exchanges,
        {("GET", TEMPLATES[location], location, "h"): reading},
        parameters,
        (full, 0, total),
        (0, 0, 0),
        named,
    )
    (parameter,) = built.build_json_report()["operations"][0]["parameters"]
    assert parameter["hits"] == len(VALUES[values])


XML_ITEM = {"type": "object", "required": ["id"], "properties": {"id": {"type": "integer"}}}

# Request bodies: (content key, schema, content type and bodies sent, the reading, keywords
# (full, partial, total), the key's reason when it is named). A key named is no body: it counts as one
# never sent.
BODIES = {
    "image/* sent a picture": ("image/*", LIMITED, "image/png", [b"\x89PNG"], "full", (0, 0, 0), None),
    "image/png sent a picture": ("image/png", LIMITED, "image/png", [b"\x89PNG"], "full", (0, 0, 0), None),
    "image/* never sent": ("image/*", LIMITED, None, [], "not reached", (0, 0, 0), None),
    # Under a range a body may be XML, so "type" waits for a value that is no string.
    "text/* sent text": ("text/*", {"type": "string", "maxLength": 3}, "text/plain", [b"ab", b"abcd"], "partial", (1, 1, 2), None),
    "text/plain sent text": ("text/plain", {"type": "string", "maxLength": 3}, "text/plain", [b"ab", b"abcd"], "full", (2, 0, 2), None),
    "*/*+json sent JSON": ("*/*+json", LIMITED, "application/json", [b"2"], None, (0, 0, 0), RANGE.format("*/*+json")),
    "*/json sent JSON": ("*/json", LIMITED, "application/json", [b"2"], None, (0, 0, 0), RANGE.format("*/json")),
    "XML that does not parse": ("application/xml", XML_ITEM, "application/xml", [b"not xml", b'{"id": 1}', b""], "partial", (0, 0, 4), None),
    "XML that parses": ("application/xml", XML_ITEM, "application/xml", [b"<i><id>1</id></i>", b"<i/>"], "partial", (1, 3, 4), None),
    "JSON that does not parse": ("application/json", LIMITED, "application/json", [b"{2"], "partial", (0, 0, 2), None),
    "the schema {} sent JSON": ("application/json", {}, "application/json", [b"2"], "full", (0, 0, 0), None),
    "the schema {} sent what does not parse": ("application/json", {}, "application/json", [b"{2"], "full", (0, 0, 0), None),
}


@pytest.mark.parametrize("version", VERSIONS)
@pytest.mark.parametrize("key, schema, content_type, bodies, reading, keywords, reason", BODIES.values(), ids=list(BODIES))
def test_a_request_body_reads_alike_in_every_view(version, key, schema, content_type, bodies, reading, keywords, reason):
    operation = {"requestBody": {"content": {key: {"schema": schema}}}, "responses": OK}
    document = {**VERSIONS[version], "paths": {"/x": {"post": operation}}}
    exchanges = [(request("/x", {"Content-Type": content_type}, body, "POST"), reply()) for body in bodies]
    pieces = {} if reading is None else {("POST", "/x", "body", key): reading}
    parameters = {"full": (1, 0, 1), "partial": (0, 1, 1), "not reached": (0, 0, 1), None: (0, 0, 1)}[reading]
    named = [] if reason is None else [(f"request body {key}", reason)]
    built = check(lambda **options: CoverageMap.from_dict(document, **options), exchanges, pieces, parameters, keywords, (0, 0, 0), named)
    for parameter in built.build_json_report()["operations"][0].get("parameters", []):
        assert parameter["hits"] == len(bodies)
        # Keywords under a key that reads nothing are listed, unsupported, and counted nowhere.
        unsupported = [k for k in parameter.get("keywords", []) if k["state"] == "unsupported"]
        assert bool(unsupported) == key.startswith("image/")
        assert all(k["reason"] == "untraceable_media_type" for k in unsupported)


# Responses: (content key, schema, content type and body answered, response keywords (reached,
# violated, total), the key's reason when it is named). A key named counts as one response
# keyword never reached.
RESPONSES = {
    "image/* answered a picture": ("image/*", {"type": "string"}, "image/png", b"\x89PNG", (0, 0, 0), None),
    "text/* answered text": ("text/*", {"type": "string"}, "text/plain", b"a", (0, 0, 1), None),
    "*/*+json answered JSON": ("*/*+json", {"type": "object"}, "application/json", b"{}", (0, 0, 1), RANGE.format("*/*+json")),
    "*/json answered JSON": ("*/json", {"type": "object"}, "application/json", b"{}", (0, 0, 1), RANGE.format("*/json")),
    "XML that does not parse": ("application/xml", {"type": "object"}, "application/xml", b"not xml", (0, 0, 1), None),
    "XML that parses": ("application/xml", {"type": "object"}, "application/xml", b"<a><b>1</b></a>", (1, 0, 1), None),
}


@pytest.mark.parametrize("version", VERSIONS)
@pytest.mark.parametrize("key, schema, content_type, body, response_keywords, reason", RESPONSES.values(), ids=list(RESPONSES))
def test_a_response_body_reads_alike_in_every_view(version, key, schema, content_type, body, response_keywords, reason):
    operation = {"responses": {"200": {"description": "ok", "content": {key: {"schema": schema}}}}}
    document = {**VERSIONS[version], "paths": {"/x": {"get": operation}}}
    exchanges = [(request("/x"), reply(body, content_type))]
    named = [] if reason is None else [(f"response 200 {key}", reason)]
    built = check(lambda **options: CoverageMap.from_dict(document, **options), exchanges, {}, (0, 0, 0), (0, 0, 0), response_keywords, named)
    failed = [v["dimension"] for v in built.check_thresholds(response_keywords=100)]
    assert failed == ([] if response_keywords[0] == response_keywords[2] else ["response_keywords"])


# A Swagger 2.0 parameter other than a body describes its value by "type": without one it is
# named as an OpenAPI 3 parameter without "schema" is, and never reads covered.
SWAGGER_SENT = {
    "query, sent": ("query", request("/x?q=1"), "partial"),
    "header, sent": ("header", request("/x", {"q": "1"}), "partial"),
    "query, never sent": ("query", request("/x"), "not reached"),
}


@pytest.mark.parametrize("location, sent, reading", SWAGGER_SENT.values(), ids=list(SWAGGER_SENT))
def test_a_swagger_parameter_without_type_is_named(location, sent, reading):
    operation = {"parameters": [{"name": "q", "in": location}], "responses": OK}
    document = {**SWAGGER, "paths": {"/x": {"get": operation}}}
    check(
        lambda **options: CoverageMap.from_dict(document, **options),
        [(sent, reply())],
        {("GET", "/x", location, "q"): reading},
        (0, 1 if reading == "partial" else 0, 1),
        (0, 0, 0),
        (0, 0, 0),
        [(f"{location} parameter q", 'it has no "type"')],
    )
