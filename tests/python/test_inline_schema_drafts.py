"""An OpenAPI 3.1 schema written inline whose own "$schema" names a draft is traced under that
draft, exactly as the same schema reached through "$ref" is, whatever jsonSchemaDialect says."""

import json
import types

import pytest

from palomint_native import CoverageMap

DRAFTS = {
    "4": "http://json-schema.org/draft-04/schema#",
    "6": "http://json-schema.org/draft-06/schema#",
    "7": "http://json-schema.org/draft-07/schema#",
    "2019-09": "https://json-schema.org/draft/2019-09/schema",
    "2020-12": "https://json-schema.org/draft/2020-12/schema",
}
DIALECT_7 = "http://json-schema.org/draft-07/schema#"
TARGET = "/components/schemas/S"


def short_string(uri):
    return {"$schema": uri, "type": "string", "maxLength": 3}


def dependent_object(uri):
    return {"$schema": uri, "type": "object", "dependencies": {"a": ["b"]}, "dependentRequired": {"a": ["c"]}}


def document(place, schema, by_ref, dialect):
    used = {"$ref": "#" + TARGET} if by_ref else schema
    operation = {"responses": {"200": {"description": "ok"}}}
    if place == "parameter":
        operation["parameters"] = [{"name": "p", "in": "query", "schema": used}]
    elif place == "request body":
        operation["requestBody"] = {"content": {"application/json": {"schema": used}}}
    else:
        operation["responses"]["200"]["content"] = {"application/json": {"schema": used}}
    doc = {"openapi": "3.1.0", "paths": {"/x": {"post": operation}}, "components": {"schemas": {"S": schema}}}
    if dialect:
        doc["jsonSchemaDialect"] = dialect
    return doc


def record(built, place, value):
    text = json.dumps(value)
    query = "?p=" + (value if isinstance(value, str) else text) if place == "parameter" else ""
    body = text.encode() if place == "request body" else None
    request = types.SimpleNamespace(
        method="POST", url="http://api.test/x" + query, headers={"Content-Type": "application/json"}, body=body
    )
    reply = types.SimpleNamespace(
        status_code=200,
        elapsed=0.1,
        body=text.encode() if place == "response" else None,
        headers={"Content-Type": "application/json"},
    )
    built.record(request, reply, timestamp=1_700_000_000)


def figures(built, place, by_ref):
    """The keyword states the operation lists, the totals of its keyword dimensions and its
    uncovered keywords, with the reference target's locations written as the inline schema's
    and the "$ref" keyword itself left out."""
    operation = built.operation_report("POST", "/x")
    assert "warnings" not in operation
    listed = [k for p in operation.get("parameters", []) for k in p.get("keywords", [])]
    listed += [k for r in operation["responses"] for b in r.get("bodies", []) for k in b.get("keywords", [])]

    def inline_path(path):
        return path.removeprefix(TARGET) if by_ref else path

    states = {
        inline_path(k["schema_path"]): (k["state"], k.get("valid"), k.get("invalid"))
        for k in listed
        if not (by_ref and k["schema_path"] == "/$ref")
    }
    dimension = "response_keywords" if place == "response" else "keywords"
    # A "$ref" that is the whole schema is no keyword of the figures.
    totals = {dimension: operation["coverage"][dimension]["total"]}
    uncovered = {
        (inline_path(k["schema_path"]), k["state"])
        for k in built.uncovered_keywords()
        if not (by_ref and k["schema_path"] == "/$ref")
    }
    return states, totals, uncovered


# (place, values sent, what the inline schema's figures must show).
CASES = [
    ("response", [12345, "ab"], {"violated": 1}),
    ("parameter", ["abcdef", "ab"], {"/maxLength": "covered"}),
    ("request body", ["abcdef", 5], {"/maxLength": "partial", "/type": "covered"}),
]


@pytest.mark.parametrize("dialect", [None, DIALECT_7], ids=["no dialect", "dialect 7"])
@pytest.mark.parametrize("draft", DRAFTS)
@pytest.mark.parametrize("place, values, shown", CASES, ids=[c[0] for c in CASES])
def test_inline_schema_is_traced_as_through_its_reference(place, values, shown, draft, dialect):
    built = {}
    for by_ref in (False, True):
        built[by_ref] = CoverageMap.from_dict(document(place, short_string(DRAFTS[draft]), by_ref, dialect))
        for value in values:
            record(built[by_ref], place, value)
    inline = figures(built[False], place, False)
    assert inline == figures(built[True], place, True)
    if "violated" in shown:
        assert built[False].statistic()["response_keywords"]["violated"] == shown["violated"]
    for path, state in shown.items():
        if path.startswith("/"):
            assert inline[0].get(path, ("covered",))[0] == state, path


@pytest.mark.parametrize("dialect", [None, DIALECT_7], ids=["no dialect", "dialect 7"])
@pytest.mark.parametrize("draft", DRAFTS)
def test_inline_schema_asserts_what_its_draft_asserts(draft, dialect):
    built = CoverageMap.from_dict(document("request body", dependent_object(DRAFTS[draft]), False, dialect))
    record(built, "request body", {"a": 1})
    states = figures(built, "request body", False)[0]
    # "dependencies" is read in every draft, "dependentRequired" from 2019-09 on.
    expected = {"/dependencies": ("partial", 0, 1), "/type": ("partial", 1, 0)}
    if draft in ("2019-09", "2020-12"):
        expected["/dependentRequired"] = ("partial", 0, 1)
    assert states == expected


def referring_body(uri, component):
    schema = {"$ref": "#/components/schemas/N"}
    if uri:
        schema["$schema"] = uri
    return {
        "openapi": "3.1.0",
        "paths": {"/x": {"post": {"requestBody": {"content": {"application/json": {"schema": schema}}}}}},
        "components": {"schemas": {"N": component}},
    }


# A component that an inline schema refers to keeps the document's dialect, 2020-12, whatever
# draft the inline "$schema" names: (component, values it accepts, values it rejects, the
# keywords of its inventory, each covered by those values).
REFERENCED = [
    ({"type": "number", "exclusiveMinimum": 5}, [6], [4, 5, "x"], ["/exclusiveMinimum", "/type"]),
    (
        {"type": "array", "prefixItems": [{"type": "string"}]},
        [["a"], []],
        [[1], "x"],
        ["/prefixItems", "/prefixItems/0/type", "/type"],
    ),
]


@pytest.mark.parametrize("draft", [None, *DRAFTS])
@pytest.mark.parametrize("component, accepted, rejected, keywords", REFERENCED)
def test_referenced_component_keeps_the_documents_dialect(draft, component, accepted, rejected, keywords):
    built = CoverageMap.from_dict(referring_body(DRAFTS.get(draft), component))
    for value in accepted:
        record(built, "request body", value)
    assert built.operation_report("POST", "/x")["coverage"]["keywords"]["partial"] == len(keywords)
    for value in rejected:
        record(built, "request body", value)
    operation = built.operation_report("POST", "/x")
    assert operation["coverage"]["keywords"] == {
        "covered": len(keywords),
        "partial": 0,
        "total": len(keywords),
        "percent": 100.0,
    }


@pytest.mark.parametrize("draft", [None, *DRAFTS])
def test_component_written_for_draft_4_is_read_as_the_document_reads_it(draft):
    # A boolean exclusiveMinimum is no 2020-12 schema, whichever schema reaches it.
    built = CoverageMap.from_dict(
        referring_body(DRAFTS.get(draft), {"type": "number", "minimum": 5, "exclusiveMinimum": True})
    )
    operation = built.operation_report("POST", "/x")
    assert [w["type"] for w in operation["warnings"]] == ["untraced_schema"]
    # Left out, the body stays as declared, with no keyword counted.
    assert [parameter["coverage"]["total"] for parameter in operation["parameters"]] == [0]


NOT_URIS = {
    "a leading space": " http://json-schema.org/draft-07/schema#",
    "a space inside": "http://json-schema.org/draft 07/schema#",
}
# What a component's "$schema" holds, none of which is read.
COMPONENT_DIALECTS = {**NOT_URIS, "a number": 5, "draft 4": DRAFTS["4"], "an unknown URI": "urn:example:dialect"}


@pytest.mark.parametrize("version", ["3.1.0", "3.0.3"])
@pytest.mark.parametrize("place, values, shown", CASES, ids=[c[0] for c in CASES])
@pytest.mark.parametrize("dialect", COMPONENT_DIALECTS.values(), ids=COMPONENT_DIALECTS)
def test_a_components_dialect_is_not_read(dialect, place, values, shown, version):
    def traced(component):
        described = document(place, component, True, None)
        described["openapi"] = version
        built = CoverageMap.from_dict(described)
        for value in values:
            record(built, place, value)
        return figures(built, place, True)

    written = short_string(dialect)
    del written["$schema"]
    assert traced(short_string(dialect)) == traced(written)


@pytest.mark.parametrize("place, values, shown", CASES, ids=[c[0] for c in CASES])
@pytest.mark.parametrize("uri", NOT_URIS.values(), ids=NOT_URIS)
def test_an_inline_dialect_that_is_no_uri_leaves_its_schema_out(uri, place, values, shown):
    operation = CoverageMap.from_dict(document(place, short_string(uri), False, None)).operation_report("POST", "/x")
    (warning,) = operation["warnings"]
    assert warning["type"] == "untraced_schema" and repr(uri) in warning["reason"], warning
