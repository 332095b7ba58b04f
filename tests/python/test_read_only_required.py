"""A request body's read-only properties are never sent, so they leave its schema and its
"required" list before it is traced. The body is then traced exactly as the same schema written
without them, inline or through "$ref", in every version: a "required" they leave empty goes,
and nothing valid as written is left out."""

import json
import types

import pytest

from palomint_native import CoverageMap

READ_ONLY = {"type": "string", "readOnly": True}
NAME = {"type": "string"}


def pet(required, **properties):
    schema = {"type": "object", "properties": properties}
    if required:
        schema["required"] = required
    return schema


# (schema as written, the same schema without its read-only properties).
CASES = {
    "a read-only property alone in required": (
        pet(["id"], id=READ_ONLY, name=NAME),
        pet([], name=NAME),
    ),
    "a read-only property beside another in required": (
        pet(["id", "name"], id=READ_ONLY, name=NAME),
        pet(["name"], name=NAME),
    ),
    "every required property read-only": (
        pet(["id", "key"], id=READ_ONLY, key=READ_ONLY, name=NAME),
        pet([], name=NAME),
    ),
    "a read-only property of a nested object": (
        pet(["owner"], owner=pet(["id"], id=READ_ONLY, name=NAME)),
        pet(["owner"], owner=pet([], name=NAME)),
    ),
}

VERSIONS = {"3.0": "3.0.3", "3.1": "3.1.0", "2.0": "2.0"}
VALUES = [{"name": "a", "owner": {"name": "b"}}, {}, {"name": 1, "owner": {"name": 2}}, []]


def document(version, schema, by_ref):
    named = "#/definitions/Pet" if version == "2.0" else "#/components/schemas/Pet"
    used = {"$ref": named} if by_ref else schema
    if version == "2.0":
        operation = {
            "consumes": ["application/json"],
            "parameters": [{"name": "pet", "in": "body", "schema": used}],
            "responses": {"200": {"description": "ok"}},
        }
        return {"swagger": "2.0", "info": {"title": "t", "version": "1"}, "paths": {"/x": {"post": operation}},
                "definitions": {"Pet": schema}}
    operation = {
        "requestBody": {"content": {"application/json": {"schema": used}}},
        "responses": {"200": {"description": "ok"}},
    }
    return {"openapi": VERSIONS[version], "info": {"title": "t", "version": "1"}, "paths": {"/x": {"post": operation}},
            "components": {"schemas": {"Pet": schema}}}


def figures(version, schema, by_ref):
    """What the body shows after VALUES were sent, the reference target's locations written as
    the inline schema's and the "$ref" that is the whole schema left out."""
    built = CoverageMap.from_dict(document(version, schema, by_ref))
    for value in VALUES:
        request = types.SimpleNamespace(
            method="POST", url="http://api.test/x", headers={"Content-Type": "application/json"},
            body=json.dumps(value).encode(),
        )
        built.record(request, types.SimpleNamespace(status_code=200, elapsed=0.1, body=None, headers={}))
    operation = built.operation_report("POST", "/x")
    prefix = "/definitions/Pet" if version == "2.0" else "/components/schemas/Pet"
    (body,) = operation["parameters"]
    rows = sorted(
        (k["schema_path"].removeprefix(prefix) if by_ref else k["schema_path"], k["state"], k.get("valid"), k.get("invalid"))
        for k in body.get("keywords", [])
        if not (by_ref and k["schema_path"] == "/$ref")
    )
    statistic = built.statistic()
    totals = {dimension: {k: v for k, v in statistic[dimension].items() if k != "timeline"} for dimension in ("parameters", "keywords")}
    return operation.get("warnings", []), rows, totals


@pytest.mark.parametrize("by_ref", [False, True], ids=["inline", "through $ref"])
@pytest.mark.parametrize("version", VERSIONS)
@pytest.mark.parametrize("written, without", CASES.values(), ids=CASES)
def test_read_only_properties_leave_the_body_as_written_without_them(written, without, version, by_ref):
    traced = figures(version, written, by_ref)
    assert traced[0] == [], traced[0]
    assert traced == figures(version, without, by_ref)
    assert traced == figures(version, written, not by_ref)
