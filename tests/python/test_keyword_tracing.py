"""Values recorded through coverage.flask are traced through their schemas' validators, so the
keyword, example and response-keyword figures of statistic() move with the traffic."""

import io
import json
import types

import pytest
import requests

from apps import create_app
from loopback import serve_app
from palomint_native import CoverageMap

USERS_API = {
    "openapi": "3.0.3",
    "paths": {
        "/users": {
            "get": {
                "parameters": [{"name": "limit", "in": "query", "schema": {"type": "integer", "maximum": 10}}],
                "responses": {
                    "200": {"description": "ok", "content": {"application/json": {"schema": {"type": "array"}}}}
                },
            },
            "post": {
                "requestBody": {
                    "content": {
                        "application/json": {
                            "schema": {
                                "type": "object",
                                "required": ["name"],
                                "properties": {"name": {"type": "string", "example": "Lin"}},
                            }
                        }
                    }
                },
                "responses": {
                    "201": {
                        "description": "made",
                        "content": {
                            "application/json": {
                                "schema": {"type": "object", "properties": {"id": {"type": "integer"}}}
                            }
                        },
                    },
                    "400": {"description": "bad"},
                },
            },
        }
    },
}


def figures(section):
    return {key: value for key, value in section.items() if key != "timeline"}


def test_flask_traffic_counts_keywords_examples_and_response_keywords():
    built = CoverageMap.from_dict(USERS_API)
    client = built.flask.track_client(create_app().test_client())
    client.get("/users?limit=5")
    client.get("/users?limit=50")  # fails "maximum"
    client.post("/users", json={"name": "Lin"})
    client.post("/users", json={"name": 7})  # fails the name's "type"; answered 400
    stats = built.statistic()
    assert figures(stats["keywords"]) == {"positive": 6, "negative": 3, "partial": 3, "full": 3, "total": 6}
    assert len(stats["keywords"]["timeline"]) == 2
    assert figures(stats["examples"]) == {"seen": 1, "total": 1}
    assert stats["response_keywords"] == {"reached": 4, "violated": 0, "total": 4}


def test_untraced_traffic_counts_no_keyword():
    built = CoverageMap.from_dict(USERS_API)
    client = built.flask.track_client(create_app().test_client())
    client.get("/users")
    stats = built.statistic()
    assert stats["keywords"]["full"] == 0
    assert stats["examples"]["seen"] == 0


# A recursive component closed to unknown members beside its reference back to itself, as
# OpenAPI 3.1 trees and lists are written.
NODES_31 = {
    "openapi": "3.1.0",
    "info": {"title": "nodes", "version": "1"},
    "paths": {
        "/nodes": {
            "post": {
                "requestBody": {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/N"}}}},
                "responses": {"201": {"description": "stored"}},
            }
        }
    },
    "components": {
        "schemas": {
            "N": {
                "allOf": [{"properties": {"a": {"$ref": "#/components/schemas/N", "unevaluatedProperties": False}}}]
            }
        }
    },
}


def test_recursive_unevaluated_component_is_traced():
    built = CoverageMap.from_dict(NODES_31)
    for body in ({"a": {"a": {}}}, {"a": {"b": 1}}):
        request = types.SimpleNamespace(
            method="POST",
            url="https://api.test/nodes",
            headers={"Content-Type": "application/json"},
            body=json.dumps(body).encode(),
        )
        response = types.SimpleNamespace(status_code=201, elapsed=0.25, body=None, headers={})
        built.record(request, response)
    # The member b of the second body is unevaluated below a: "properties" sees a failing
    # value; the reference passes both times, so it still wants a failing one.
    assert figures(built.statistic()["keywords"]) == {
        "positive": 3,
        "negative": 1,
        "partial": 1,
        "full": 2,
        "total": 3,
    }
    assert uncovered(built) == [
        needs_invalid("body", "application/json", "/components/schemas/N/allOf/0/properties/a/$ref")
    ]


# Three small pet APIs, one per dialect, alike in what they declare: a path, a query and a
# header parameter, a JSON body referring to the Pet schema, a JSON 200 answer of the same
# schema, an example on the name and a nullable tag. The figures below are the same for
# both transports: the Flask test client and requests against the app on a loopback port.


def pet(tag):
    return {
        "type": "object",
        "required": ["name"],
        "properties": {"name": {"type": "string", "example": "Rex"}, "tag": tag},
    }


def openapi3(version, tag, pet_id):
    body = {"application/json": {"schema": {"$ref": "#/components/schemas/Pet"}}}
    return {
        "openapi": version,
        "info": {"title": "pets", "version": "1"},
        "paths": {
            "/pets/{petId}": {
                "put": {
                    "parameters": [
                        {"name": "petId", "in": "path", "required": True, "schema": pet_id},
                        {"name": "mode", "in": "query", "schema": {"type": "string", "enum": ["fast", "safe"]}},
                        {"name": "X-Trace", "in": "header", "schema": {"type": "string", "maxLength": 8}},
                    ],
                    "requestBody": {"content": body},
                    "responses": {
                        "200": {"description": "stored", "content": body},
                        "400": {"description": "refused"},
                    },
                }
            }
        },
        "components": {"schemas": {"Pet": pet(tag)}},
    }


PETS_30 = openapi3("3.0.3", {"type": "string", "nullable": True}, {"type": "integer", "minimum": 1})
PETS_31 = openapi3("3.1.0", {"type": ["string", "null"]}, {"type": "integer", "exclusiveMinimum": 0})

PETS_20 = {
    "swagger": "2.0",
    "info": {"title": "pets", "version": "1"},
    "consumes": ["application/json"],
    "produces": ["application/json"],
    "paths": {
        "/pets/{petId}": {
            "put": {
                "parameters": [
                    {"name": "petId", "in": "path", "required": True, "type": "integer", "minimum": 1},
                    {"name": "mode", "in": "query", "type": "string", "enum": ["fast", "safe"]},
                    {"name": "X-Trace", "in": "header", "type": "string", "maxLength": 8},
                    {"name": "pet", "in": "body", "schema": {"$ref": "#/definitions/Pet"}},
                ],
                "responses": {
                    "200": {"description": "stored", "schema": {"$ref": "#/definitions/Pet"}},
                    "400": {"description": "refused"},
                },
            }
        },
        "/pets/{petId}/photo": {
            "post": {
                "consumes": ["multipart/form-data"],
                "parameters": [
                    {"name": "petId", "in": "path", "required": True, "type": "integer"},
                    {"name": "photo", "in": "formData", "type": "file"},
                ],
                "responses": {"201": {"description": "stored"}},
            }
        },
    },
    "definitions": {"Pet": pet({"type": "string", "x-nullable": True})},
}


@pytest.fixture(scope="module")
def pets_url():
    with serve_app(create_app()) as base:
        yield base


def flask_sender(built, base):
    client = built.flask.track_client(create_app().test_client())

    def send(method, path, upload=None, **kwargs):
        if upload is not None:
            name, filename, content = upload
            kwargs["data"] = {name: (io.BytesIO(content), filename)}
        return getattr(client, method.lower())(path, **kwargs)  # open() is not tracked

    return send


def requests_sender(built, base):
    session = built.requests.track_session(requests.Session())

    def send(method, path, upload=None, **kwargs):
        if upload is not None:
            name, filename, content = upload
            kwargs["files"] = {name: (filename, content)}
        return session.request(method, base + path, **kwargs)

    return send


@pytest.fixture(params=[flask_sender, requests_sender], ids=["flask", "requests"])
def sender(request, pets_url):
    return lambda built: request.param(built, pets_url)


def put_pets(send):
    """A: all valid, a null tag. B: petId below its bound, a mode outside the enum, a header too
    long, no name and a number tag (answered 400). C: valid parameters, no header, a name that
    is not the example and a number tag, echoed back with 200."""
    codes = [
        send("PUT", "/pets/7?mode=fast", headers={"X-Trace": "abc"}, json={"name": "Rex", "tag": None}),
        send("PUT", "/pets/0?mode=slow", headers={"X-Trace": "toolongvalue"}, json={"tag": 5}),
        send("PUT", "/pets/3?mode=safe", json={"name": "Bo", "tag": 5}),
    ]
    assert [response.status_code for response in codes] == [200, 400, 200]


def uncovered(built):
    return [(k["location"], k["parameter"], k["schema_path"], k["state"], k["satisfiability"])
            for k in built.uncovered_keywords()]


def totals(built):
    """The figures of statistic(), each timeline summed: a timeline point counts the items
    first covered at that time, so the keyword timeline sums to "full", the example timeline
    to the examples seen with both a matching and a differing value, the parameter timeline to
    the complete parameters."""
    stats = built.statistic()
    result = {}
    for group in ("parameters", "keywords", "examples", "response_keywords"):
        result[group] = figures(stats[group])
        if "timeline" in stats[group]:
            result[group]["timeline"] = sum(count for _, count in stats[group]["timeline"])
    return result


# Where the request figures of the OpenAPI 3.0 and Swagger 2.0 descriptions come from (12
# counted keyword locations; the "/$ref" at a body's root is never counted):
#   petId  /type (integer: 7, 0, 3 all pass: needs an invalid one) and /minimum (0 fails);
#   mode   /type (a text is always a string: Positive) and /enum ("slow" fails);
#   X-Trace /type (Positive) and /maxLength ("toolongvalue" fails; C sends no header);
#   body   Pet /type (three objects: needs an invalid one), /required (B has no name),
#          /properties (B and C fail through tag), name /type (needs an invalid one),
#          tag /type (null passes: nullable lets it through; 5 fails) and the nullable
#          keyword itself (Positive, passed by every tag).
# So 12 positive; 6 negative (minimum, enum, maxLength, required, properties, tag type);
# 3 partial (petId type, Pet type, name type), the other 9 full.
# Parameters: mode and X-Trace are complete (full); petId and the body are not (partial);
# all four saw a passing (A) and a failing (B) value. The name's example saw "Rex" (A) and
# "Bo" (C): seen, and covered on both sides, so it is on the example timeline.
# Response: the six locations of Pet, reached by the echoes of A and C; C's number tag
# violates tag /type and Pet /properties.
REQUEST_FIGURES = {
    "parameters": {"positive": 4, "negative": 4, "partial": 2, "full": 2, "total": 4, "timeline": 2},
    "keywords": {"positive": 12, "negative": 6, "partial": 3, "full": 9, "total": 12, "timeline": 9},
    "examples": {"seen": 1, "total": 1, "timeline": 1},
    "response_keywords": {"reached": 6, "violated": 2, "total": 6},
}


def needs_invalid(location, parameter, schema_path):
    return (location, parameter, schema_path, "needs_invalid", "Normal")


@pytest.mark.parametrize(
    ("api", "expected"),
    [
        (PETS_30, REQUEST_FIGURES),
        # As in 3.0, less the nullable keyword: tag's type ["string", "null"] lets null
        # through itself (its members are list entries, never counted), and petId's
        # exclusiveMinimum 0 fails 0 as minimum 1 did. One location less in the body and in
        # the response.
        (
            PETS_31,
            {
                "parameters": REQUEST_FIGURES["parameters"],
                "keywords": {"positive": 11, "negative": 6, "partial": 3, "full": 8, "total": 11, "timeline": 8},
                "examples": REQUEST_FIGURES["examples"],
                "response_keywords": {"reached": 5, "violated": 2, "total": 5},
            },
        ),
    ],
    ids=["3.0", "3.1"],
)
def test_openapi3_figures_are_exact(sender, api, expected):
    built = CoverageMap.from_dict(api)
    put_pets(sender(built))
    assert totals(built) == expected
    assert uncovered(built) == [
        needs_invalid("body", "application/json", "/components/schemas/Pet/properties/name/type"),
        needs_invalid("body", "application/json", "/components/schemas/Pet/type"),
        needs_invalid("path", "petId", "/type"),
    ]


def test_swagger20_figures_are_exact(sender):
    built = CoverageMap.from_dict(PETS_20)
    put_pets(sender(built))
    # The request figures of 3.0 (x-nullable in place of nullable), plus the upload
    # operation, not called: its petId /type and the file's /type (Positive: a file field
    # always passes) are counted and missed, its two parameters count in the total only.
    # A Swagger 2.0 response declares a "schema", not a "content" object: no response body
    # is tracked, so there are no response keywords.
    assert totals(built) == {
        "parameters": {**REQUEST_FIGURES["parameters"], "total": 6},
        "keywords": {**REQUEST_FIGURES["keywords"], "total": 14},
        "examples": REQUEST_FIGURES["examples"],
        "response_keywords": {"reached": 0, "violated": 0, "total": 0},
    }
    assert uncovered(built) == [
        # A body is listed under its media type, the first of "consumes".
        needs_invalid("body", "application/json", "/definitions/Pet/properties/name/type"),
        needs_invalid("body", "application/json", "/definitions/Pet/type"),
        needs_invalid("path", "petId", "/type"),
        ("path", "petId", "/type", "miss", "Normal"),
        ("form_data", "photo", "/type", "miss", "Positive"),
    ]


@pytest.mark.parametrize(
    "upload",
    [{"upload": ("photo", "photo.txt", b"hello")}, {"data": {"photo": "hello"}}],
    ids=["multipart", "form-encoded"],
)
def test_swagger20_file_upload_credits_the_file_type(sender, upload):
    built = CoverageMap.from_dict(PETS_20)
    assert sender(built)("POST", "/pets/7/photo", **upload).status_code == 201
    # petId 7 passes its /type (partial). The field is read with every type (the text hello
    # as ["hello"] from a multipart part; as "hello", ["hello"] and ["hello"] from a form
    # pair) and traced through the schema compiled without "type": the schema root passes.
    # The field's arrival credits the file's /type (Positive: full), which completes the
    # parameter. Nothing of the PUT operation moves.
    assert totals(built) == {
        "parameters": {"positive": 2, "negative": 0, "partial": 1, "full": 1, "total": 6, "timeline": 1},
        "keywords": {"positive": 2, "negative": 0, "partial": 1, "full": 1, "total": 14, "timeline": 1},
        "examples": {"seen": 0, "total": 1, "timeline": 0},
        "response_keywords": {"reached": 0, "violated": 0, "total": 0},
    }
    photo = [k for k in built.uncovered_keywords() if k["path"] == "/pets/{petId}/photo"]
    assert [(k["parameter"], k["schema_path"], k["state"]) for k in photo] == [("petId", "/type", "needs_invalid")]


def test_swagger20_file_field_is_traced_through_its_validator(sender):
    built = CoverageMap.from_dict(PETS_20)
    assert sender(built)("POST", "/pets/7/photo", data={"photo": "hello"}).status_code == 201
    # The file's schema compiles without its "type" and every reading of a form field
    # passes it: both parameters of the upload reached their schema root with a passing value.
    assert built.statistic()["parameters"]["positive"] == 2
    gaps = [g for g in built.coverage_gaps() if g["path"] == "/pets/{petId}/photo"]
    assert not [g for g in gaps if g["kind"] in ("operation_unseen", "parameter_uncovered")]


def body_api(version, schema, components=None):
    return {
        "openapi": version,
        "paths": {
            "/items": {
                "post": {
                    "requestBody": {"content": {"application/json": {"schema": schema}}},
                    "responses": {"201": {"description": "made"}},
                }
            }
        },
        "components": {"schemas": components or {}},
    }


def record_body(built, body):
    request = types.SimpleNamespace(
        method="POST",
        url="https://api.test/items",
        headers={"Content-Type": "application/json"},
        body=json.dumps(body).encode(),
    )
    built.record(request, types.SimpleNamespace(status_code=201, elapsed=0.25, body=None, headers={}))


def body_keywords(built):
    """State and counts of the body's keywords that are not covered yet, by location."""
    (body,) = built.operation_report("POST", "/items")["parameters"]
    return {k["schema_path"]: (k["state"], k.get("valid", 0), k.get("invalid", 0)) for k in body.get("keywords", [])}


def chain_to_recursive_array(links, hops):
    """C0 -> ... -> C{links-1} -> T, where T's items reach T again through `hops` references."""
    components = {"T": {"type": "array", "items": {"$ref": "#/components/schemas/" + ("H1" if hops > 1 else "T")}}}
    for i in range(1, hops):
        components[f"H{i}"] = {"$ref": "#/components/schemas/" + (f"H{i + 1}" if i + 1 < hops else "T")}
    for i in range(links):
        components[f"C{i}"] = {"$ref": "#/components/schemas/" + (f"C{i + 1}" if i + 1 < links else "T")}
    return components


@pytest.mark.parametrize("version", ["3.0.3", "3.1.0"])
@pytest.mark.parametrize("applicator, accepted", [("anyOf", True), ("allOf", True), ("oneOf", False)])
@pytest.mark.parametrize("long_first", [True, False], ids=["long chain first", "short first"])
def test_long_reference_chain_beside_a_direct_one_traces_one_verdict(version, applicator, accepted, long_first):
    # A 150-link chain and four references a level over 120 levels stay far within the bound.
    branches = [{"$ref": "#/components/schemas/C0"}, {"$ref": "#/components/schemas/T"}]
    if not long_first:
        branches.reverse()
    built = CoverageMap.from_dict(body_api(version, {applicator: branches}, chain_to_recursive_array(150, 4)))
    body = []
    for _ in range(120):
        body = [body]
    record_body(built, body)
    keywords = body_keywords(built)
    assert keywords["/" + applicator][1:] == ((1, 0) if accepted else (0, 1))
    assert keywords["/" + applicator + "/0/$ref"][1:] == keywords["/" + applicator + "/1/$ref"][1:] == (1, 0)


NODE = {"$ref": "#/components/schemas/Node"}


def union_components(shape, variants):
    """Node: a union of `variants` objects told apart by "kind", each leading to Node again."""
    kinds = [
        {"type": "object", "required": ["kind"], "properties": {"kind": {"type": "string", "enum": [f"v{i}"]}, "child": NODE}}
        for i in range(variants)
    ]
    components = {}
    if shape in ("oneOf", "anyOf"):
        node = {shape: kinds}
    elif shape == "not":
        node = {"not": {"allOf": [{"not": kind} for kind in kinds]}}
    elif shape == "if":
        node = kinds[-1]
        for kind in reversed(kinds[:-1]):
            node = {"if": kind, "then": kind, "else": node}
    elif shape == "dependentSchemas":
        node = {"allOf": [kinds[0]], "dependentSchemas": {"kind": {"allOf": [{"properties": {"child": NODE}}] * (variants - 1)}}}
    elif shape == "contains":
        node = {"type": "array", "items": NODE, "allOf": [{"contains": NODE, "minContains": 0}] * (variants - 1)}
    else:
        node = {"allOf": [{"$ref": "#/components/schemas/V"}] * variants}
        components["V"] = kinds[0]
    components["Node"] = node
    return components


def union_body(levels, valid, arrays):
    """`levels` nested nodes of kind v0, the last one no variant's when invalid."""
    body = ([] if valid else {}) if arrays else {"kind": "v0" if valid else "zz"}
    for _ in range(levels - 1):
        body = [body] if arrays else {"kind": "v0", "child": body}
    return body


# (version, shape): the applicators OpenAPI 3.0 reads, and all of them under 3.1.
UNION_SHAPES = [("3.0.3", shape) for shape in ("oneOf", "anyOf", "not", "allOf")] + [
    ("3.1.0", shape) for shape in ("oneOf", "anyOf", "not", "allOf", "if", "dependentSchemas", "contains")
]


def union_counts(version, shape, variants, bodies):
    """(valid, invalid) by keyword location after recording each body, and the body's verdicts."""
    built = CoverageMap.from_dict(body_api(version, NODE, union_components(shape, variants)))
    for body in bodies:
        record_body(built, body)
    (parameter,) = built.operation_report("POST", "/items")["parameters"]
    counts = {k["schema_path"]: (k.get("valid", 0), k.get("invalid", 0)) for k in parameter.get("keywords", [])}
    parameters = built.statistic()["parameters"]
    return counts, (parameters["positive"], parameters["negative"])


@pytest.mark.parametrize("version, shape", UNION_SHAPES)
@pytest.mark.parametrize("variants", [2, 3])
@pytest.mark.parametrize("levels", [1, 3, 24, 100])
@pytest.mark.parametrize("valid", [True, False], ids=["valid", "invalid"])
def test_recursive_union_counts_each_node_once(version, shape, variants, levels, valid):
    counts, verdicts = union_counts(version, shape, variants, [union_body(levels, valid, shape == "contains")])
    assert verdicts == ((1, 0) if valid else (0, 1))
    # Every level's value reaches Node once, whichever variants of the level above lead to it.
    node = [sum(pair) for location, pair in counts.items() if location.startswith("/components/schemas/Node/")]
    assert node and max(node) <= levels


@pytest.mark.parametrize("version, shape", UNION_SHAPES)
def test_recursive_union_figures_are_the_sum_of_each_body_alone(version, shape):
    arrays = shape == "contains"
    bodies = [union_body(24, True, arrays), union_body(3, False, arrays), union_body(1, True, arrays)]
    alone = [union_counts(version, shape, 3, [body])[0] for body in bodies]
    together, verdicts = union_counts(version, shape, 3, bodies)
    assert verdicts == (1, 1)
    assert together == {
        location: tuple(map(sum, zip(*(counts.get(location, (0, 0)) for counts in alone)))) for location in together
    }


# Keyword figures after a one-level valid body and two-level invalid and valid ones, whose
# nodes two variants reach: as they were when each path to a node traced it again.
SHALLOW_UNION_FIGURES = [
    ("3.0.3", "oneOf", {"positive": 11, "negative": 7, "partial": 8, "full": 5, "total": 13}),
    ("3.0.3", "anyOf", {"positive": 11, "negative": 7, "partial": 8, "full": 5, "total": 13}),
    ("3.0.3", "not", {"positive": 11, "negative": 7, "partial": 8, "full": 5, "total": 13}),
    ("3.0.3", "allOf", {"positive": 9, "negative": 6, "partial": 3, "full": 6, "total": 9}),
    ("3.1.0", "oneOf", {"positive": 11, "negative": 7, "partial": 8, "full": 5, "total": 13}),
    ("3.1.0", "anyOf", {"positive": 11, "negative": 7, "partial": 8, "full": 5, "total": 13}),
    ("3.1.0", "not", {"positive": 11, "negative": 7, "partial": 8, "full": 5, "total": 13}),
    ("3.1.0", "allOf", {"positive": 9, "negative": 6, "partial": 3, "full": 6, "total": 9}),
    ("3.1.0", "if", {"positive": 15, "negative": 6, "partial": 15, "full": 3, "total": 18}),
    ("3.1.0", "dependentSchemas", {"positive": 11, "negative": 6, "partial": 3, "full": 8, "total": 11}),
    ("3.1.0", "contains", {"positive": 5, "negative": 3, "partial": 1, "full": 4, "total": 5}),
]


@pytest.mark.parametrize("version, shape, expected", SHALLOW_UNION_FIGURES)
def test_shallow_union_keyword_figures_are_unchanged(version, shape, expected):
    arrays = shape == "contains"
    built = CoverageMap.from_dict(body_api(version, NODE, union_components(shape, 2)))
    for body in (union_body(1, True, arrays), union_body(2, False, arrays), union_body(2, True, arrays)):
        record_body(built, body)
    assert figures(built.statistic()["keywords"]) == expected


# Keywords that assert nothing in a draft count for nothing in what a location takes either:
# (version, body schema, values sent, keyword location, its state).
ANY_OF_CONST = {"anyOf": [{"not": {"type": "string", "const": 1}}, {"type": "integer"}]}
ONE_OF_CONTAINS = {"properties": {"p": {"oneOf": [{"contains": False}, {"not": {}}]}}}
NOT_NAMES = {"anyOf": [{"not": {"not": {"propertyNames": False, "dependentRequired": {"a": ["b"]}}}}, {"type": "integer"}]}
SILENT_KEYWORDS = [
    # Draft 4 has no "const": the "not" fails strings, so the "anyOf" can fail.
    ("3.0.3", ANY_OF_CONST, [1], "/anyOf", "partial"),
    ("3.0.3", ANY_OF_CONST, [1, "a"], "/anyOf", "covered"),
    ("3.1.0", ANY_OF_CONST, [1], "/anyOf", "covered"),
    # Nor "contains": its branch accepts everything and the other nothing.
    ("3.0.3", ONE_OF_CONTAINS, [{"p": 1}], "/properties", "covered"),
    ("3.1.0", ONE_OF_CONTAINS, [{"p": 1}], "/properties", "partial"),
    # Nor "propertyNames" or "dependentRequired": the inner "not" rejects everything.
    ("3.0.3", NOT_NAMES, [1], "/anyOf", "covered"),
    ("3.1.0", NOT_NAMES, [1], "/anyOf", "partial"),
]


@pytest.mark.parametrize("version, schema, values, location, state", SILENT_KEYWORDS)
def test_keywords_a_draft_does_not_read_count_for_nothing_in_applicators(version, schema, values, location, state):
    built = CoverageMap.from_dict(body_api(version, schema))
    for value in values:
        record_body(built, value)
    assert body_keywords(built).get(location, ("covered",))[0] == state


def plain_cycle(links):
    """U0 -> ... -> U{links - 1}, plain references, the last an object whose "a" refers to U0."""
    components = {f"U{i}": {"$ref": f"#/components/schemas/U{i + 1}"} for i in range(links - 1)}
    components[f"U{links - 1}"] = {"type": "object", "properties": {"a": {"$ref": "#/components/schemas/U0"}}}
    return components


def nested_body(depth, innermost):
    body = innermost
    for _ in range(depth):
        body = {"a": body}
    return body


# (links per body level, body depth, whether the walk outgrows the 4,096 targets under way):
# links times the body's levels (depth + 1) just under, at and over the bound.
TARGET_BOUND_CASES = [(33, 122, False), (33, 123, False), (33, 124, True), (64, 62, False), (64, 63, False), (64, 64, True)]


@pytest.mark.parametrize("links, depth, cut", TARGET_BOUND_CASES)
@pytest.mark.parametrize("negated", [False, True], ids=["ref", "not ref"])
@pytest.mark.parametrize("valid", [True, False], ids=["valid", "invalid"])
def test_a_walk_cut_by_a_bound_is_no_verdict(links, depth, cut, negated, valid):
    reference = {"$ref": "#/components/schemas/U0"}
    built = CoverageMap.from_dict(body_api("3.0.3", {"not": reference} if negated else reference, plain_cycle(links)))
    untouched = body_keywords(built)
    record_body(built, nested_body(depth, {} if valid else 1))
    errors = built.operation_report("POST", "/items")["errors"]
    if cut:
        # Named for the exchange, and nothing taken from the walk: not even the "not" above it.
        assert errors == ["Request body not traced: Reference nesting exceeds 4096 targets under way"]
        assert body_keywords(built) == untouched
    else:
        assert errors == []
        keywords = body_keywords(built)
        # U0 is entered once on each level of the body, all passing or all failing.
        assert keywords["/components/schemas/U0/$ref"][1:] == ((depth + 1, 0) if valid else (0, depth + 1))
        if negated:
            assert keywords["/not/$ref"][1:] == ((1, 0) if valid else (0, 1))
