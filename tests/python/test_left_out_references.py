"""A parameter, request body or response left out for a "$ref" that is not followed (another file
inside a schema; a file that is missing, not a regular file or not JSON) is named once in its
operation's warnings, with the reference as written and why; what is followed stays traced."""

import json
import os
import types

import pytest

from palomint_native import CoverageMap

INTEGER_Q = {"name": "q", "in": "query", "schema": {"type": "integer"}}
JSON_BODY = {"content": {"application/json": {"schema": {"type": "object", "required": ["name"]}}}}
OK = {"description": "ok"}


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    root = tmp_path_factory.mktemp("refs")
    (root / "schemas.json").write_text(json.dumps({"Pet": {"type": "object"}, "Id": {"type": "integer"}}))
    (root / "parts.json").write_text(json.dumps({"p": INTEGER_Q, "b": JSON_BODY, "r": OK}))
    (root / "parts.yaml").write_text("p:\n  name: q\n  in: query\n")
    (root / "dir").mkdir()
    os.mkfifo(root / "fifo")
    return root


def missing(path):
    return f"{json.dumps(str(path))} is missing or not a regular file"


# Files a reference may name, with why each is not followed (None: followed).
FILES = {
    "a JSON file": ("parts.json", None),
    "a missing file": ("missing.json", lambda root: missing(root / "missing.json")),
    "a directory": ("dir", lambda root: missing(root / "dir")),
    "a FIFO": ("fifo", lambda root: missing(root / "fifo")),
    "standard input": ("/dev/stdin", lambda root: missing("/dev/stdin")),
    "a YAML file": ("parts.yaml", lambda root: f"{json.dumps(str(root / 'parts.yaml'))} is not JSON"),
}

# Where the reference stands: the operation it makes, the part of the file it names, and the
# warning's target and reason prefix.
HOLDERS = {
    "parameter": (lambda ref: {"parameters": [{"$ref": ref}], "responses": {"200": OK}}, "p", "parameter", ""),
    "request body": (lambda ref: {"requestBody": {"$ref": ref}, "responses": {"200": OK}}, "b", "request body", ""),
    "response": (lambda ref: {"responses": {"200": {"$ref": ref}}}, "r", "response 200", ""),
}

ANOTHER_FILE = "it names another file or document inside a schema"
ONLY_POINTERS = 'inside a schema only pointers into the description ("#/...") are followed'

# Schemas that refer to another file, whatever that file is (it is never opened), with the
# warning's target.
SCHEMA_HOLDERS = {
    "parameter schema": (
        lambda ref: {"parameters": [{"name": "id", "in": "query", "schema": {"$ref": ref}}], "responses": {"200": OK}},
        "query parameter id",
    ),
    "request body schema": (
        lambda ref: {"requestBody": {"content": {"application/json": {"schema": {"$ref": ref}}}}, "responses": {"200": OK}},
        "request body application/json",
    ),
    "response schema": (
        lambda ref: {"responses": {"200": {"description": "ok", "content": {"application/json": {"schema": {"$ref": ref}}}}}},
        "response 200 application/json",
    ),
}

# Other schemas, with the warning's target, the reference named and why.
IN_SCHEMAS = {
    "component schema": (
        {"requestBody": {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/Wrap"}}}}, "responses": {"200": OK}},
        "request body application/json",
        "schemas.json#/Pet",
        ANOTHER_FILE,
    ),
    "schema of a parameter read from a file": (
        {"parameters": [{"$ref": "parts.json#/p"}, {"name": "a", "in": "header", "schema": {"$ref": "#Anchor"}}], "responses": {"200": OK}},
        "header parameter a",
        "#Anchor",
        ONLY_POINTERS,
    ),
}


def reference_cases():
    for holder in HOLDERS:
        for kind in FILES:
            yield f"{holder} in {kind}", holder, kind


def schema_cases():
    for holder in SCHEMA_HOLDERS:
        for kind in FILES:
            yield f"{holder} in {kind}", holder, kind


def build(folder, paths):
    document = {
        "openapi": "3.1.0",
        "paths": paths,
        "components": {"schemas": {"Wrap": {"properties": {"pet": {"$ref": "schemas.json#/Pet"}}}}},
    }
    (folder / "openapi.json").write_text(json.dumps(document))
    return CoverageMap.from_path(folder / "openapi.json")


def warnings(built, path, method="GET"):
    return built.operation_report(method, path).get("warnings", [])


def warning(target, reason):
    return {"type": "untraced_schema", "target": target, "reason": reason}


def test_references_left_out_are_named_once_with_why(folder):
    cases = list(reference_cases())
    in_schemas = list(schema_cases())
    paths = {}
    for i, (_, holder, kind) in enumerate(cases):
        make, part, _, _ = HOLDERS[holder]
        paths[f"/ref{i}"] = {"get": make(f"{FILES[kind][0]}#/{part}")}
    for i, (_, holder, kind) in enumerate(in_schemas):
        paths[f"/in{i}"] = {"get": SCHEMA_HOLDERS[holder][0](f"{FILES[kind][0]}#/Pet")}
    for i, (operation, _, _, _) in enumerate(IN_SCHEMAS.values()):
        paths[f"/schema{i}"] = {"get": operation}
    built = build(folder, paths)

    for i, (label, holder, kind) in enumerate(cases):
        _, part, target, prefix = HOLDERS[holder]
        name, why = FILES[kind]
        expected = []
        if why is not None:
            reason = f"{prefix}$ref {json.dumps(f'{name}#/{part}')} not followed: {why(folder)}"
            expected = [warning(target, reason)]
        assert warnings(built, f"/ref{i}") == expected, label
    for i, (label, holder, kind) in enumerate(in_schemas):
        reason = f"$ref {json.dumps(FILES[kind][0] + '#/Pet')} not followed: {ANOTHER_FILE}"
        assert warnings(built, f"/in{i}") == [warning(SCHEMA_HOLDERS[holder][1], reason)], label
    for i, (label, (_, target, ref, why)) in enumerate(IN_SCHEMAS.items()):
        reason = f"$ref {json.dumps(ref)} not followed: {why}"
        assert warnings(built, f"/schema{i}") == [warning(target, reason)], label


def test_swagger20_pieces_left_out_are_named(folder):
    document = {
        "swagger": "2.0",
        "paths": {
            "/pets": {
                "post": {
                    "parameters": [
                        {"$ref": "missing.json#/p"},
                        {"name": "pet", "in": "body", "schema": {"$ref": "schemas.json#/Pet"}},
                        {"name": "tags", "in": "query", "type": "array", "items": {"$ref": "schemas.json#/Id"}},
                    ],
                    "responses": {"200": {"$ref": "parts.yaml#/r"}},
                }
            }
        },
    }
    (folder / "swagger.json").write_text(json.dumps(document))
    built = CoverageMap.from_path(folder / "swagger.json")
    yaml = json.dumps(str(folder / "parts.yaml"))
    assert warnings(built, "/pets", "POST") == [
        warning("parameter", f'$ref "missing.json#/p" not followed: {missing(folder / "missing.json")}'),
        warning("body parameter pet", f'$ref "schemas.json#/Pet" not followed: {ANOTHER_FILE}'),
        warning("query parameter tags", f'$ref "schemas.json#/Id" not followed: {ANOTHER_FILE}'),
        warning("response 200", f'$ref "parts.yaml#/r" not followed: {yaml} is not JSON'),
    ]


def test_what_a_followed_file_holds_is_traced(folder):
    built = build(folder, {"/x": {"post": {"parameters": [{"$ref": "parts.json#/p"}], "requestBody": {"$ref": "parts.json#/b"}, "responses": {"200": {"$ref": "parts.json#/r"}}}}})
    operation = built.operation_report("POST", "/x")
    assert "warnings" not in operation
    assert [p.get("name", p.get("media_type")) for p in operation["parameters"]] == ["q", "application/json"]
    assert [r["status"] for r in operation["responses"]] == ["200"]


def test_a_piece_met_twice_is_named_once(folder):
    broken = {"$ref": "missing.json#/p"}
    built = build(
        folder,
        {
            "/shared": {
                "parameters": [broken],
                "get": {"parameters": [broken], "responses": {"200": OK}},
                "post": {"responses": {"200": OK}},
            }
        },
    )
    reason = f'$ref "missing.json#/p" not followed: {missing(folder / "missing.json")}'
    for method in ("GET", "POST"):
        assert warnings(built, "/shared", method) == [warning("parameter", reason)], method


def test_every_report_names_a_body_left_out_after_traffic(folder):
    built = build(folder, {"/pets": {"post": SCHEMA_HOLDERS["request body schema"][0]("schemas.json#/Pet")}})
    request = types.SimpleNamespace(
        method="POST", url="http://api.test/pets", headers={"Content-Type": "application/json"}, body=b"[1]"
    )
    built.record(request, types.SimpleNamespace(status_code=200, elapsed=0.1, body=None, headers={}))
    reason = f'$ref "schemas.json#/Pet" not followed: {ANOTHER_FILE}'
    expected = warning("request body application/json", reason)
    (operation,) = json.loads(built.generate_json_report())["operations"]
    assert operation["hits"] == 1
    assert operation["warnings"] == [expected]
    assert built.build_json_report()["operations"][0]["warnings"] == [expected]
    html = built.generate_html_report()
    assert 'Not traced: request body application/json ($ref "schemas.json#/Pet" not followed' in html
