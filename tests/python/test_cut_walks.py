"""A walk that a reference bound cuts ends there, however many union branches lie above the
cut: recording takes about as long as one level less, names the cut and counts nothing. A body
nested past the readers' depth is named as not traced the same way."""

import json
import os
import subprocess
import sys
import types
import urllib.parse

import pytest

from palomint_native import CoverageMap

CUT = "Reference nesting exceeds 4096 targets under way"
UNDER_WAY = 4096


def chain(links):
    """R0 -> ... -> R{links - 1} -> Node: plain references between each level and the next."""
    return {f"R{i}": {"$ref": f"#/components/schemas/{f'R{i + 1}' if i + 1 < links else 'Node'}"} for i in range(links)}


def union_node(shape):
    """Node: two variants told apart by "kind", both leading through the chain to Node again."""
    child = {"$ref": "#/components/schemas/R0"}
    kinds = [
        {"type": "object", "required": ["kind"], "properties": {"kind": {"enum": [f"v{i}"]}, "child": child}}
        for i in range(2)
    ]
    if shape in ("oneOf", "anyOf"):
        return {shape: kinds}
    if shape == "not":
        return {"not": {"allOf": [{"not": kind} for kind in kinds]}}
    if shape == "if":
        return {"if": kinds[0], "then": kinds[0], "else": kinds[1]}
    if shape == "dependentSchemas":
        return {"allOf": [kinds[0]], "dependentSchemas": {"kind": {"properties": {"child": child}}}}
    return {"type": "array", "items": child, "allOf": [{"contains": child, "minContains": 0}]}


def levels_at_cut(links):
    """The fewest body levels whose walk a bound cuts: the top level enters Node, each level
    under it the chain and Node again."""
    return (UNDER_WAY - 1) // (links + 1) + 2


def union_body(levels, arrays):
    body = [] if arrays else {"kind": "v0"}
    for _ in range(levels - 1):
        body = [body] if arrays else {"kind": "v0", "child": body}
    return body


def deep_object_query(name, value, prefix=""):
    """The fields of a deepObject query parameter holding the nested object `value`."""
    fields = []
    for key, member in value.items():
        at = f"{prefix}[{key}]"
        if isinstance(member, dict):
            fields += deep_object_query(name, member, at)
        else:
            fields.append((name + at, member))
    return fields


def exchange(place, schema, components, body):
    """An API whose request body, response body or query parameter has `schema`, and one
    exchange sending `body` there."""
    operation = {"responses": {"201": {"description": "made"}}}
    request = {"method": "POST", "url": "https://api.test/items", "headers": {}, "body": None}
    response = {"status": 201, "headers": {}, "body": None}
    if place == "request":
        operation["requestBody"] = {"content": {"application/json": {"schema": schema}}}
        request["headers"] = {"Content-Type": "application/json"}
        request["body"] = json.dumps(body)
    elif place == "response":
        operation["responses"]["201"]["content"] = {"application/json": {"schema": schema}}
        response["headers"] = {"Content-Type": "application/json"}
        response["body"] = json.dumps(body)
    else:
        operation["parameters"] = [
            {"name": "q", "in": "query", "style": "deepObject", "explode": True, "schema": schema}
        ]
        request["url"] += "?" + urllib.parse.urlencode(deep_object_query("q", body))
    api = {"openapi": "3.1.0", "paths": {"/items": {"post": operation}}, "components": {"schemas": components}}
    return api, request, response


# Records each exchange given on stdin in a map of its own; prints the operation's errors and
# whether any keyword figure (of parameters or responses) moved.
RECORD_EACH = """
import json, sys, types
from palomint_native import CoverageMap
outcomes = []
for api, request, response in json.load(sys.stdin):
    built = CoverageMap.from_dict(api)
    figures = lambda: [built.statistic()[k] for k in ("keywords", "response_keywords")]
    before = figures()
    body = request["body"]
    built.record(
        types.SimpleNamespace(method=request["method"], url=request["url"], headers=request["headers"],
                              body=None if body is None else body.encode()),
        types.SimpleNamespace(status_code=response["status"], elapsed=0.25, body=response["body"],
                              headers=response["headers"]),
    )
    outcomes.append([built.operation_report("POST", "/items")["errors"], figures() != before])
print(json.dumps(outcomes))
"""


def record_each(exchanges, timeout):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    result = subprocess.run(
        [sys.executable, "-c", RECORD_EACH], input=json.dumps(exchanges), capture_output=True, text=True,
        env=env, timeout=timeout,
    )
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def untraced(place):
    return {"request": "Request body", "response": "Response body (application/json)", "parameter": "Parameter q in query"}[place]


SHAPES = ["oneOf", "anyOf", "if", "not", "contains", "dependentSchemas"]
PLACES = ["request", "response", "parameter"]
# References between the levels: the fewest levels at the cut (122) up to a few (12).
LINKS = [33, 120, 400]


@pytest.mark.parametrize("place", PLACES)
@pytest.mark.parametrize("shape", SHAPES)
def test_a_cut_under_a_recursive_union_ends_the_walk(shape, place):
    if place == "parameter" and shape == "contains":
        pytest.skip("a query parameter holds no nested arrays")
    cases, exchanges = [], []
    for links in LINKS:
        components = {"Node": union_node(shape), **chain(links)}
        for levels in (levels_at_cut(links) - 1, levels_at_cut(links)):
            for negated in (False, True):
                reference = {"$ref": "#/components/schemas/Node"}
                schema = {"not": reference} if negated else reference
                cases.append((links, levels, negated))
                exchanges.append(exchange(place, schema, components, union_body(levels, shape == "contains")))
    # Each exchange takes milliseconds; a walk that traces each branch again under a cut
    # doubles its time with every level and takes minutes.
    outcomes = record_each(exchanges, timeout=60)
    for (links, levels, negated), (errors, counted) in zip(cases, outcomes):
        case = f"{links} links, {levels} levels, {'not ' if negated else ''}$ref"
        if levels == levels_at_cut(links):
            assert errors == [f"{untraced(place)} not traced: {CUT}"], case
            assert not counted, case
        else:
            assert errors == [], case
            assert counted, case


def nested_text(media, levels):
    return "[" * levels + "]" * levels if media == "json" else "<a>" * levels + "</a>" * levels


def body_exchange(dialect, place, media, text):
    """An API whose request or response body is any array or object (OpenAPI 3.1, or a Swagger
    2.0 body parameter), and an exchange sending `text` there as JSON or XML."""
    schema = {"type": "array" if media == "json" else "object"}
    media_type = f"application/{media}"
    if dialect == "swagger":
        operation = {
            "consumes": [media_type],
            "parameters": [{"name": "payload", "in": "body", "schema": schema}],
            "responses": {"201": {"description": "made"}},
        }
        api = {"swagger": "2.0", "paths": {"/items": {"post": operation}}}
    else:
        operation = {"responses": {"201": {"description": "made"}}}
        content = {"content": {media_type: {"schema": schema}}}
        if place == "request":
            operation["requestBody"] = content
        else:
            operation["responses"]["201"].update(content)
        api = {"openapi": "3.1.0", "paths": {"/items": {"post": operation}}}
    typed = {"Content-Type": media_type}
    request = types.SimpleNamespace(
        method="POST", url="https://api.test/items", headers=typed if place == "request" else {},
        body=text.encode() if place == "request" else None,
    )
    response = types.SimpleNamespace(
        status_code=201, elapsed=0.25, body=text if place == "response" else None,
        headers=typed if place == "response" else {},
    )
    return api, request, response


# (body, the text sent, whether it is named as past the readers' depth): 127 levels are read,
# 128 and more are past the bound; a body that does not parse is counted and untraced in silence.
DEEP_BODIES = [
    (f"{media} {name}", media, text, too_deep)
    for media in ("json", "xml")
    for name, text, too_deep in [
        ("127 levels", nested_text(media, 127), False),
        ("128 levels", nested_text(media, 128), True),
        ("200 levels", nested_text(media, 200), True),
        ("malformed", nested_text(media, 10)[:-1], False),
    ]
]
# Where the body goes: an OpenAPI request or response body, or a Swagger 2.0 body parameter.
BODY_PLACES = [("openapi", "request"), ("openapi", "response"), ("swagger", "request")]


@pytest.mark.parametrize("dialect, place", BODY_PLACES, ids=["request body", "response body", "body parameter"])
@pytest.mark.parametrize("name, media, text, too_deep", DEEP_BODIES, ids=[case[0] for case in DEEP_BODIES])
def test_a_body_past_the_readers_depth_is_named_as_not_traced(dialect, place, name, media, text, too_deep):
    api, request, response = body_exchange(dialect, place, media, text)
    built = CoverageMap.from_dict(api)
    figures = lambda: [built.statistic()[k] for k in ("keywords", "response_keywords")]
    before = figures()
    built.record(request, response)
    report = built.operation_report("POST", "/items")
    what = "Request body" if place == "request" else f"Response body (application/{media})"
    assert report["errors"] == ([f"{what} not traced: Body nesting exceeds 127 levels"] if too_deep else [])
    # Counted as sent, traced only when read.
    assert (figures() != before) == name.endswith("127 levels")
    counted = report["parameters"] if place == "request" else report["responses"]
    assert [entry["hits"] for entry in counted] == [1]
