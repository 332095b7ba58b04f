"""A declared parameter, request body or response whose schema is not traced stays in the figures
as declared and is never covered: sent it is partial, never sent it is missed, its keywords count as
none, and the gaps, the thresholds and every report show that something was not measured."""

import json
import os
import types

import pytest

from palomint_native import CoverageMap

OK = {"description": "ok"}
NO = {"description": "no"}
DEPTH = 300  # components in a chain whose copy nests deeper than any schema is traced


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    root = tmp_path_factory.mktemp("left-out")
    (root / "schemas.json").write_text(json.dumps({"Pet": {"type": "object"}}))
    (root / "parts.yaml").write_text("x:\n  name: q\n  in: query\n")
    os.mkfifo(root / "fifo")
    return root


# Schemas that are not traced, by what they name; the argument is the description's root of
# named schemas.
SCHEMAS = {
    "another file": lambda named: {"$ref": "schemas.json#/Pet"},
    "a YAML file": lambda named: {"$ref": "schemas/Pet.yaml"},
    "a bad pointer": lambda named: {"$ref": f"{named}/Nope"},
    "the nesting bound": lambda named: {"$ref": f"{named}/S0"},
}

# Whole pieces behind a reference that is not read.
REFERENCES = {
    "a YAML file": "parts.yaml#/x",
    "a missing file": "missing.json#/x",
    "a FIFO": "fifo#/x",
    "a bad pointer": "#/x-parts/nothing",
}


def sent(value, invalid):
    return value[1] if invalid else value[0]


# Where the schema stands: (version, operation from the schema, the warning's target, whether it
# is a parameter of the figures, the request and response of a sent and a sent-invalid exchange).
def query(schema):
    return {"parameters": [{"name": "q", "in": "query", "schema": schema}], "responses": {"200": OK}}


def body(schema):
    return {"requestBody": {"content": {"application/json": {"schema": schema}}}, "responses": {"200": OK}}


def swagger_body(schema):
    return {"parameters": [{"name": "pet", "in": "body", "schema": schema}], "responses": {"200": OK}}


def response(schema):
    return {"responses": {"200": {"description": "ok", "content": {"application/json": {"schema": schema}}}}}


JSON = {"Content-Type": "application/json"}
SCHEMA_HOLDERS = {
    "query parameter": ("3.1", query, "query parameter q", True),
    "request body": ("3.1", body, "request body application/json", True),
    "Swagger 2.0 body parameter": ("2.0", swagger_body, "body parameter pet", True),
    "response content": ("3.1", response, "response 200 application/json", False),
}
REFERENCE_HOLDERS = {
    "parameter": (lambda ref: {"parameters": [{"$ref": ref}], "responses": {"200": OK}}, "parameter", True),
    "request body": (lambda ref: {"requestBody": {"$ref": ref}, "responses": {"200": OK}}, "request body", True),
    "response": (lambda ref: {"responses": {"200": {"$ref": ref}, "404": NO}}, "response 200", False),
}


def exchange(holder, traffic):
    """The request and response of one call; the piece is sent unless the traffic says never."""
    url, body_bytes, headers, status, answer = "http://api.test/x", None, {}, 200, None
    if traffic != "never sent":
        invalid = traffic == "sent invalid"
        if holder in ("query parameter", "parameter"):
            url += sent(("?q=1", "?q=abc"), invalid)
        elif holder in ("request body", "Swagger 2.0 body parameter"):
            body_bytes, headers = sent((b'{"name": "x"}', b"[1]"), invalid), JSON
        else:
            answer = sent((b"{}", b"[1]"), invalid)
    if holder == "response" and traffic == "never sent":
        status = 404
    request = types.SimpleNamespace(method="POST", url=url, headers=headers, body=body_bytes)
    reply = types.SimpleNamespace(
        status_code=status, elapsed=0.1, body=answer, headers=JSON if answer is not None else {}
    )
    return request, reply


def describe(folder, version, operation, name):
    named = "#/definitions" if version == "2.0" else "#/components/schemas"
    chain = {f"S{i}": {"properties": {"n": {"$ref": f"{named}/S{i + 1}"}}} for i in range(DEPTH)}
    chain[f"S{DEPTH}"] = {"type": "integer"}
    if version == "2.0":
        document = {"swagger": "2.0", "info": {"title": "t", "version": "1"}, "definitions": chain}
    else:
        document = {"openapi": "3.1.0", "info": {"title": "t", "version": "1"}, "components": {"schemas": chain}}
    document["paths"] = {"/x": {"post": operation}}
    (folder / f"{name}.json").write_text(json.dumps(document))
    return CoverageMap.from_path(folder / f"{name}.json")


TRAFFIC = ("sent", "sent invalid", "never sent")


def cases():
    for holder, (version, make, target, counted) in SCHEMA_HOLDERS.items():
        for kind, schema in SCHEMAS.items():
            named = "#/definitions" if version == "2.0" else "#/components/schemas"
            for traffic in TRAFFIC:
                # A parameter is partial when sent, missed when not; a response is matched by status.
                yield pytest.param(
                    version, make(schema(named)), holder, target, counted, counted, traffic,
                    id=f"{holder} naming {kind}, {traffic}",
                )
    for holder, (make, target, counted) in REFERENCE_HOLDERS.items():
        for kind, ref in REFERENCES.items():
            for traffic in TRAFFIC:
                # Nothing is known of what the reference holds, so nothing in a request is it.
                yield pytest.param(
                    "3.1", make(ref), holder, target, counted, False, traffic,
                    id=f"{holder} reference to {kind}, {traffic}",
                )


@pytest.mark.parametrize("version, operation, holder, target, counted, reached, traffic", list(cases()))
def test_a_piece_left_out_stays_in_every_figure(folder, request, version, operation, holder, target, counted, reached, traffic):
    built = describe(folder, version, operation, request.node.callspec.id.replace(" ", "_").replace(",", ""))
    built.record(*exchange(holder, traffic))
    partial = 1 if reached and traffic != "never sent" else 0
    total = 1 if counted else 0

    statistic = built.statistic()
    assert statistic["parameters"] == {"positive": 0, "negative": 0, "partial": partial, "full": 0, "total": total, "timeline": []}
    assert statistic["keywords"]["total"] == 0
    # What a response left out holds is one response keyword never reached.
    unread = 0 if counted else 1
    assert statistic["response_keywords"] == {"reached": 0, "violated": 0, "total": unread}
    # Every declared status counts: the reference's and the 404 beside it, of which one answers.
    responses = 2 if holder == "response" else 1
    assert (statistic["responses"]["seen"], statistic["responses"]["total"]) == (1, responses)

    failed = {
        violation["dimension"]
        for violation in built.check_thresholds(parameters=100, responses=100, response_keywords=100)
    }
    assert failed == ({"parameters"} if counted else {"response_keywords"}) | ({"responses"} if responses == 2 else set())

    gaps = built.coverage_gaps()
    (untraced,) = [gap for gap in gaps if gap["kind"] == "untraced_schema"]
    assert untraced["target"] == target and untraced["reason"], untraced
    missed = [gap for gap in gaps if gap["kind"] in ("parameter_uncovered", "response_uncovered")]
    named_and_unsent = counted and reached and traffic == "never sent"
    assert len(missed) == (1 if named_and_unsent or responses == 2 else 0), missed
    assert built.uncovered_keywords() == []

    if holder == "response content":
        # The media type stays declared, and counts the responses that carried it.
        (reply,) = built.operation_report("POST", "/x")["responses"]
        bodies = [(body["media_type"], body["hits"], body["coverage"]["total"]) for body in reply["bodies"]]
        assert bodies == [("application/json", 0 if traffic == "never sent" else 1, 0)]
    coverage = built.operation_report("POST", "/x")["coverage"]["parameters"]
    assert (coverage["covered"], coverage["partial"], coverage["total"]) == (0, partial, total)
    assert json.loads(built.generate_json_report())["summary"]["parameters"]["total"] == total
    markdown = built.generate_markdown_report()
    assert "`/x` ⚠️ 1 not traced" in markdown and "🟢" not in markdown
    text = built.generate_text_report(width=120)
    assert "POST /x (1 not traced)" in text and f"Not Traced:\nPOST /x:\n    {target}: " in text
    html = built.generate_html_report()
    assert '<div class="accordion" data-covered="partial">' in html
    assert '<span class="progress-text">0<span class="unit">%</span>' in html
    assert ('<span class="op-item-meta bad">not traced</span>' in html) == reached


def test_a_description_whose_every_schema_is_left_out_reads_as_unmeasured(folder):
    operation = {
        "parameters": [
            {"name": "q", "in": "query", "schema": {"$ref": "schemas/Q.yaml"}},
            {"name": "h", "in": "header", "schema": {"$ref": "#/components/schemas/Nope"}},
        ],
        "requestBody": {"content": {"application/json": {"schema": {"$ref": "schemas/Pet.yaml"}}}},
        "responses": {"200": {"description": "ok", "content": {"application/json": {"schema": {"$ref": "schemas.json#/Pet"}}}}},
    }
    built = describe(folder, "3.1", operation, "everything")
    request = types.SimpleNamespace(method="POST", url="http://api.test/x?q=1", headers={"H": "1", **JSON}, body=b"{}")
    built.record(request, types.SimpleNamespace(status_code=200, elapsed=0.1, body=b"{}", headers=JSON))

    statistic = built.statistic()
    assert (statistic["parameters"]["partial"], statistic["parameters"]["full"], statistic["parameters"]["total"]) == (3, 0, 3)
    pieces = [{"method": "POST", "path": "/x", "target": target} for target in ("query parameter q", "header parameter h", "request body application/json")]
    assert built.check_thresholds(operations=100, parameters=100, keywords=100, responses=100) == [
        {"dimension": "parameters", "actual": 0.0, "minimum": 100.0, "left_out_pieces": pieces}
    ]
    assert [gap["target"] for gap in built.coverage_gaps()] == [
        "query parameter q",
        "header parameter h",
        "request body application/json",
        "response 200 application/json",
    ]
    markdown = built.generate_markdown_report()
    assert "All 1 operation tested.\n" not in markdown and "`/x` ⚠️ 4 not traced | 0/3 | 0/0 | 1/1 | 0/0 |" in markdown
    assert '<div class="accordion" data-covered="partial">' in built.generate_html_report()
    assert "POST /x (4 not traced)" in built.generate_text_report(width=120)


def test_one_failing_response_reference_keeps_every_other_response(folder):
    operation = {"responses": {"200": {"$ref": "responses.json#/PetList"}, "404": NO, "default": {"$ref": "fifo#/x"}}}
    built = describe(folder, "3.1", operation, "responses")
    request = types.SimpleNamespace(method="POST", url="http://api.test/x", headers={}, body=None)
    built.record(request, types.SimpleNamespace(status_code=404, elapsed=0.1, body=None, headers={}))
    built.record(request, types.SimpleNamespace(status_code=500, elapsed=0.1, body=None, headers={}))

    assert [(r["status"], r["hits"]) for r in built.operation_report("POST", "/x")["responses"]] == [
        ("200", 0),
        ("404", 1),
        ("default", 1),
    ]
    assert built.check_thresholds(responses=100) == [{"dimension": "responses", "actual": 2 / 3 * 100, "minimum": 100.0}]
    gaps = [(gap["kind"], gap.get("status_code", gap.get("target"))) for gap in built.coverage_gaps()]
    assert gaps == [("response_uncovered", "200"), ("untraced_schema", "response 200"), ("untraced_schema", "response default")]


def test_a_piece_declared_twice_counts_once_and_the_operation_wins(folder):
    left_out = {"name": "q", "in": "query", "schema": {"$ref": "schemas.json#/Pet"}}
    traced = {"name": "q", "in": "query", "schema": {"type": "integer"}}
    broken = {"$ref": "missing.json#/p"}
    paths = {
        "/over": {"parameters": [left_out], "post": {"parameters": [traced], "responses": {"200": OK}}},
        "/under": {"parameters": [traced], "post": {"parameters": [left_out], "responses": {"200": OK}}},
        "/twice": {"parameters": [broken], "post": {"parameters": [broken], "responses": {"200": OK}}},
    }
    document = {"openapi": "3.1.0", "info": {"title": "t", "version": "1"}, "paths": paths}
    (folder / "twice.json").write_text(json.dumps(document))
    built = CoverageMap.from_path(folder / "twice.json")
    for path, keywords in (("/over", 1), ("/under", 0), ("/twice", 0)):
        coverage = built.operation_report("POST", path)["coverage"]
        assert (coverage["parameters"]["total"], coverage["keywords"]["total"]) == (1, keywords), path


def test_an_operation_whose_traced_keywords_are_all_covered_still_reads_unfinished(folder):
    operation = {
        "parameters": [{"name": "n", "in": "query", "schema": {"type": "integer"}}],
        "responses": {"200": {"description": "ok", "content": {"application/json": {"schema": {"$ref": "schemas/Pet.yaml"}}}}},
    }
    built = describe(folder, "3.1", operation, "unfinished")
    for value in ("1", "x"):
        request = types.SimpleNamespace(method="POST", url=f"http://api.test/x?n={value}", headers={}, body=None)
        built.record(request, types.SimpleNamespace(status_code=200, elapsed=0.1, body=b"{}", headers=JSON))

    assert built.statistic()["keywords"]["full"] == built.statistic()["keywords"]["total"] == 1
    html = built.generate_html_report()
    # The piece left out weighs as one keyword never covered, in the row and in its group.
    assert '<span class="progress-text">50<span class="unit">%</span>' in html
    assert '<span class="group-pct">50.0%</span>' in html
    assert "| 🟡 | `POST` | `/x` ⚠️ 1 not traced | 1/1 | 1/1 | 1/1 | 0/0 |" in built.generate_markdown_report()
    assert "POST /x (1 not traced)" in built.generate_text_report(width=120, skip_covered=True)


TRACED = {"application/json": {"schema": {"type": "object"}}}


def contents(**named):
    return {"description": "ok", "content": named}


# Responses with some contents left out: (responses, the statuses answered with a JSON object,
# response keywords reached, and total with one for each content left out).
RESPONSE_CASES = {
    "a media type in another file beside a traced one": (
        {"200": contents(**TRACED, **{"application/xml": {"schema": {"$ref": "schemas.json#/Pet"}}})},
        [200], 1, 2,
    ),
    "a meta-invalid schema beside a traced one": (
        {"200": contents(**TRACED, **{"text/json": {"schema": {"type": 5}}})},
        [200], 1, 2,
    ),
    "a response whose reference fails beside a traced one": (
        {"200": {"$ref": "#/components/responses/Nope"}, "201": contents(**TRACED)},
        [200, 201], 1, 2,
    ),
    "a default response whose reference fails": (
        {"201": contents(**TRACED), "default": {"$ref": "responses.json#/Nope"}},
        [201, 500], 1, 2,
    ),
    "every content left out": (
        {
            "200": {"$ref": "#/components/responses/Nope"},
            "201": contents(**{"application/json": {"schema": {"$ref": "#/components/schemas/Nope"}}}),
        },
        [200, 201], 0, 2,
    ),
}


@pytest.mark.parametrize("responses, statuses, reached, total", RESPONSE_CASES.values(), ids=RESPONSE_CASES)
def test_a_response_body_left_out_keeps_response_keywords_short_of_complete(folder, request, responses, statuses, reached, total):
    built = describe(folder, "3.1", {"responses": responses}, request.node.callspec.id.replace(" ", "_"))
    for status in statuses:
        call = types.SimpleNamespace(method="POST", url="http://api.test/x", headers={}, body=None)
        built.record(call, types.SimpleNamespace(status_code=status, elapsed=0.1, body=b"{}", headers=JSON))

    figure = {"reached": reached, "violated": 0, "total": total}
    assert built.statistic()["response_keywords"] == figure
    percent = reached / total * 100
    assert json.loads(built.generate_json_report())["summary"]["response_keywords"] == {**figure, "percent": percent}
    assert built.build_json_report()["summary"]["response_keywords"] == {**figure, "percent": percent}
    assert built.operation_report("POST", "/x")["coverage"]["response_keywords"] == {**figure, "percent": percent}
    every = {dimension: 100 for dimension in ("operations", "parameters", "keywords", "examples", "responses")}
    untraced = [gap for gap in built.coverage_gaps() if gap["kind"] == "untraced_schema"]
    pieces = [{"method": "POST", "path": "/x", "target": gap["target"]} for gap in untraced]
    assert built.check_thresholds(**every, response_keywords=100) == [
        {"dimension": "response_keywords", "actual": percent, "minimum": 100.0, "left_out_pieces": pieces}
    ]
    assert built.check_thresholds(**every, response_keywords=percent) == []
    untraced = [gap for gap in built.coverage_gaps() if gap["kind"] == "untraced_schema"]
    assert len(untraced) == total - reached
