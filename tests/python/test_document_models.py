"""A document model, where every block type's children are a union of every block type (the
shape rich-text and page-builder APIs publish), loads in time that grows gently with the
number of types, whether the union is written inline in each block or once as a named
component, and a document ten levels deep records with every level traced.

Each case loads in a child with a generous limit, so a load whose time grows with the
factorial of the types fails by timing out; load times are the load bench's business."""

import json
import os
import subprocess
import sys

import pytest

UNIONS = ["oneOf", "anyOf", "allOf"]
# Where the union stands in a block: the items of its children, a property, the values of a
# children map, under "not", or nested in a union of two unions.
PLACES = ["items", "property", "additionalProperties", "not", "nested"]
VERSIONS = ["3.0.3", "3.1.0"]
SIZES = [5, 30, 100]
LEVELS = 10


def document_model(union, place, types, named, version):
    """Block types B0..B{types-1}; one operation whose request body is B0. The union "not" is
    the negation of an anyOf of every block type."""
    refs = [{"$ref": f"#/components/schemas/B{k}"} for k in range(types)]
    if place == "nested":
        whole = {union: [{union: refs[: types // 2]}, {union: refs[types // 2:]}]}
    elif union == "not":
        whole = {"not": {"anyOf": refs}}
    else:
        whole = {union: refs}
    schemas = {"Block": whole} if named else {}
    block = {"$ref": "#/components/schemas/Block"} if named else whole
    children = {
        "items": {"type": "array", "items": block},
        "property": block,
        "additionalProperties": {"type": "object", "additionalProperties": block},
        "not": {"type": "array", "items": {"not": block}},
        "nested": {"type": "array", "items": block},
    }[place]
    for k in range(types):
        schemas[f"B{k}"] = {
            "type": "object",
            "required": ["kind"],
            "properties": {"kind": {"type": "string", "enum": [f"b{k}"]}, "children": children},
        }
    operation = {
        "requestBody": {"content": {"application/json": {"schema": refs[0]}}},
        "responses": {"201": {"description": "made"}},
    }
    return {
        "openapi": version,
        "info": {"title": "documents", "version": "1"},
        "paths": {"/documents": {"post": operation}},
        "components": {"schemas": schemas},
    }


def document(place, types, levels):
    """A document `levels` deep, each level a block of the next type."""
    body = {"kind": f"b{(levels - 1) % types}"}
    for level in reversed(range(levels - 1)):
        child = {"additionalProperties": {"first": body}, "property": body}.get(place, [body])
        body = {"kind": f"b{level % types}", "children": child}
    return body


# Loads each model given on stdin and records its document; prints per model the operation's
# errors and whether the request's keyword figure moved.
LOAD_AND_RECORD = """
import json, sys, types
from palomint_native import CoverageMap
outcomes = []
for api, body in json.load(sys.stdin):
    built = CoverageMap.from_dict(api)
    before = built.statistic()["keywords"]
    built.record(
        types.SimpleNamespace(method="POST", url="https://api.test/documents",
                              headers={"Content-Type": "application/json"}, body=json.dumps(body).encode()),
        None,
    )
    outcomes.append([built.operation_report("POST", "/documents")["errors"], built.statistic()["keywords"] != before])
print(json.dumps(outcomes))
"""


def load_and_record(models, cases):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    result = subprocess.run(
        [sys.executable, "-c", LOAD_AND_RECORD], input=json.dumps(models), capture_output=True, text=True,
        env=env, timeout=60,
    )
    assert result.returncode == 0, result.stderr
    for case, (errors, counted) in zip(cases, json.loads(result.stdout)):
        assert errors == [], case
        assert counted, case


@pytest.mark.parametrize("version", VERSIONS)
@pytest.mark.parametrize("place", PLACES)
@pytest.mark.parametrize("union", UNIONS)
def test_a_document_model_loads_and_records_a_deep_document(union, place, version):
    cases = [(types, named) for types in SIZES for named in (False, True)]
    models = [
        [document_model(union, place, types, named, version), document(place, types, LEVELS)]
        for types, named in cases
    ]
    # Every model here loads in well under a second; one that takes the factorial of its
    # types does not end.
    load_and_record(models, [f"{types} types, {'named' if named else 'inline'}" for types, named in cases])


# A named union of many types: every reference to it asks about the whole union, so a load
# that works the union out anew at each reference takes the square of the types (minutes here).
MANY_TYPES = 20000


@pytest.mark.parametrize(
    "union, place",
    [("oneOf", "property"), ("anyOf", "property"), ("not", "property"), ("oneOf", "items"),
     ("anyOf", "additionalProperties"), ("oneOf", "not"), ("anyOf", "nested")],
)
def test_a_named_union_of_many_types_loads_and_records_a_deep_document(union, place):
    model = document_model(union, place, MANY_TYPES, True, "3.1.0")
    load_and_record([[model, document(place, MANY_TYPES, LEVELS)]], [f"{union} as {place}"])
