"""A piece the build cannot use (a parameter that names no place, a "$ref" that designates no
parameter, request body or response, a response key that is no status, a content key that is no
media type) is named where every piece left out is named, with what was written and why, and counts
as one piece never met in its dimension: with traffic that reaches every other piece, its gate alone
fails, and a worker's map merged by replay reads the same."""

import html
import json
import types

import pytest

from one_answer import replayed
from palomint_native import CoverageMap
from test_reference_chains import views

VERSIONS = {
    "3.0": {"openapi": "3.0.3", "info": {"title": "t", "version": "1"}},
    "3.1": {"openapi": "3.1.0", "info": {"title": "t", "version": "1"}},
    "2.0": {"swagger": "2.0", "info": {"title": "t", "version": "1"}, "consumes": ["application/json"]},
}
VERSION_NAMES = {"3.0": "OpenAPI 3.0", "3.1": "OpenAPI 3.1", "2.0": "Swagger 2.0"}
DIMENSIONS = ("operations", "parameters", "keywords", "examples", "responses", "response_keywords")
JSON = {"Content-Type": "application/json"}


def swagger(version):
    return version == "2.0"


def integer_parameter(version, **fields):
    return {**fields, "type": "integer"} if swagger(version) else {**fields, "schema": {"type": "integer"}}


def json_content(schema, swagger_form):
    if swagger_form:
        return {"description": "ok", "schema": schema}
    return {"description": "ok", "content": {"application/json": {"schema": schema}}}


# Pieces that cannot be used, by their kind, for the version `v`. Each: the value written in place
# of the piece or designated by its $ref; whether it stands only behind a $ref; its target and
# reason when it is named as written (None when it is not); and what its $ref is named for after
# "it designates" (None when the piece behind a $ref is named as written).
def parameter_problems(v):
    unknown = "cookie" if swagger(v) else "formData"
    return {
        "no name": (integer_parameter(v, **{"in": "query"}), False, ("query parameter", 'it has no "name"'), 'an object that has no "name", not a parameter'),
        "no in": (integer_parameter(v, name="q"), False, ("parameter q", 'it has no "in"'), 'an object that has no "in", not a parameter'),
        "an unknown in": (
            integer_parameter(v, name="q", **{"in": unknown}),
            False,
            ("parameter q", f'it has "in": "{unknown}", a location {VERSION_NAMES[v]} does not know'),
            f'an object that has "in": "{unknown}", a location {VERSION_NAMES[v]} does not know, not a parameter',
        ),
        "a string": ("text", False, ("parameter", "it is a string"), "a string, not a parameter"),
        "an array": ([1], True, None, "an array, not a parameter"),
        "a schema": ({"type": "integer"}, True, None, 'an object that has no "name", not a parameter'),
    }


def body_problems(v):
    if swagger(v):
        return {}
    media = {"application/json": {"schema": {"type": "object"}}, "json": {"schema": {"type": "object"}}}
    return {
        "a string": ("text", True, None, "a string, not a request body"),
        "an array": ([{"content": {}}], True, None, "an array, not a request body"),
        "a schema": ({"type": "object"}, True, None, 'an object with no "content", not a request body'),
        "a content key that is no media type": ({"content": media}, False, ("request body json", 'its key "json" is not a media type'), None),
    }


def response_problems(v):
    problems = {
        "a key that is no status": (json_content({"type": "object"}, swagger(v)), False, ("response 2xx", 'its key "2xx" is not a status (200), a range (2XX) or "default"'), None),
        "a string": ("text", True, None, "a string, not a response"),
        "an array": ([{"description": "x"}], True, None, "an array, not a response"),
        "a schema": ({"type": "object"}, True, None, "an object with none of a response's members, not a response"),
    }
    if not swagger(v):
        content = {"application/json": {"schema": {"type": "object"}}, "json": {"schema": {"type": "object"}}}
        problems["a content key that is no media type"] = ({"description": "ok", "content": content}, False, ("response 200 json", 'its key "json" is not a media type'), None)
    return problems


KINDS = {
    "parameter": parameter_problems,
    "request body": body_problems,
    "response": response_problems,
}

# Holders: written in place, or behind a $ref into the description's section for that kind, into
# another file, or through a hop into another file; a parameter on the operation or on the path
# item.
HOLDERS = ("in place", "components", "file", "hop")
SECTIONS = {
    ("parameter", False): "components/parameters",
    ("request body", False): "components/requestBodies",
    ("response", False): "components/responses",
    ("parameter", True): "parameters",
    ("response", True): "responses",
}


def cases():
    for v in VERSIONS:
        for kind, problems in KINDS.items():
            for problem, (_, only_behind, _, _) in problems(v).items():
                for holder in HOLDERS:
                    if holder == "in place" and only_behind:
                        continue
                    for level in ("operation", "path item") if kind == "parameter" else ("operation",):
                        yield pytest.param(v, kind, problem, holder, level, id=f"{v} {kind} {problem}, {holder} on the {level}")


def key_of(kind, problem):
    if kind != "response":
        return None
    if problem == "a key that is no status":
        return "2xx"
    return "200" if problem.startswith("a content key") else "404"


class Description:
    """One operation POST /x whose other pieces traffic reaches whole, with the piece left out in
    its holder; written as openapi.json (and parts.json) in `root`."""

    def __init__(self, root, v, kind, problem, holder, level):
        self.root, self.v, self.kind, self.holder = root, v, kind, holder
        value, _, written, behind = KINDS[kind](v)[problem]
        doc = json.loads(json.dumps(VERSIONS[v]))
        s = swagger(v)
        body = {"name": "body", "in": "body", "schema": {"type": "object"}}
        operation = {
            "parameters": [integer_parameter(v, name="n", **{"in": "query"})] + ([body] if s else []),
            "responses": {"200": json_content({"type": "object"}, s)},
        }
        if not s:
            operation["requestBody"] = {"content": {"application/json": {"schema": {"type": "object"}}}}
        item = {"post": operation}
        doc["paths"] = {"/x": item}
        parts = {}
        section = SECTIONS[(kind, s)]
        first = hop = None
        if holder == "in place":
            placed = value
        else:
            first = {"components": f"#/{section}/P", "file": "parts.json#/P", "hop": f"#/{section}/Hop"}[holder]
            placed = {"$ref": first}
            if holder == "components":
                self.put(doc, section, "P", value)
            else:
                parts["P"] = value
            if holder == "hop":
                hop = "parts.json#/P"
                self.put(doc, section, "Hop", {"$ref": hop})
        if kind == "parameter":
            (item if level == "path item" else operation).setdefault("parameters", []).append(placed)
        elif kind == "request body":
            operation["requestBody"] = placed
        else:
            operation["responses"][key_of(kind, problem)] = placed
        (root / "parts.json").write_text(json.dumps(parts))
        (root / "openapi.json").write_text(json.dumps(doc))
        if first is None or behind is None:
            self.target, self.reason = written
        else:
            why = f"it designates {behind}"
            self.target = f"response {key_of(kind, problem)}" if kind == "response" else kind
            self.reason = f'$ref "{first}" not followed: ' + (f'it leads to $ref "{hop}", not followed: {why}' if hop else why)
        self.problem = problem

    @staticmethod
    def put(doc, section, name, value):
        node = doc
        for part in section.split("/"):
            node = node.setdefault(part, {})
        node[name] = value

    def load(self, **options):
        return CoverageMap.from_path(self.root / "openapi.json", **options)

    def dimension(self):
        if self.kind != "response":
            return "parameters"
        return "responses" if self.problem == "a key that is no status" else "response_keywords"


def traffic(built):
    """Both verdicts for the query parameter and the body, both for the response body, and a 404."""
    stamp = 1000.0
    for query, body, answer in (("1", b"{}", b"{}"), ("x", b"[]", b"[1]")):
        request = types.SimpleNamespace(method="POST", url=f"http://api.test/x?n={query}", headers=JSON, body=body)
        built.record(request, types.SimpleNamespace(status_code=200, elapsed=0.1, body=answer, headers=JSON), stamp)
        stamp += 1
    request = types.SimpleNamespace(method="POST", url="http://api.test/x?n=2", headers=JSON, body=b"{}")
    built.record(request, types.SimpleNamespace(status_code=404, elapsed=0.1, body=None, headers={}), stamp)


def markdown_row(target, reason):
    return f"| `POST` | `/x` | `{target}` | `{reason}` |"


@pytest.mark.parametrize("v, kind, problem, holder, level", list(cases()))
def test_a_piece_the_build_cannot_use_is_named_and_counted(tmp_path, v, kind, problem, holder, level):
    description = Description(tmp_path, v, kind, problem, holder, level)
    target, reason = description.target, description.reason
    built = description.load()
    traffic(built)

    warning = {"type": "untraced_schema", "target": target, "reason": reason}
    assert [gap for gap in built.coverage_gaps() if gap["kind"] == "untraced_schema"] == [
        {"kind": "untraced_schema", "method": "POST", "path": "/x", "target": target, "reason": reason}
    ]
    (operation,) = json.loads(built.generate_json_report())["operations"]
    assert operation["warnings"] == [warning]
    assert built.build_json_report()["operations"][0]["warnings"] == [warning]
    assert built.operation_report("POST", "/x")["warnings"] == [warning]
    markdown = built.generate_markdown_report()
    assert "`/x` ⚠️ 1 not traced" in markdown and markdown_row(target, reason) in markdown
    text = built.generate_text_report(width=200, colored=False)
    assert "POST /x (1 not traced)" in text and f"Not Traced:\nPOST /x:\n    {target}: {reason}" in text
    assert html.escape(f"Not traced: {target} ({reason})", quote=False) in built.generate_html_report()

    # One piece never met, in its own dimension only: its gate alone fails.
    dimension = description.dimension()
    statistic = built.statistic()
    every = dict.fromkeys(DIMENSIONS, 100)
    (violation,) = built.check_thresholds(**every)
    assert violation["dimension"] == dimension
    assert violation["left_out_pieces"] == [{"method": "POST", "path": "/x", "target": target}]
    met = {"parameters": "full", "responses": "seen", "response_keywords": "reached"}[dimension]
    assert statistic[dimension]["total"] - statistic[dimension][met] == 1, statistic
    summary = json.loads(built.generate_json_report())["summary"]
    assert summary[dimension]["total"] == statistic[dimension]["total"]

    # A worker's buffered map, drained and replayed, reads as the map that recorded directly.
    assert views(replayed(description.load, traffic)) == views(built)


# Path items that declare a method again through their "$ref": (paths, components' pathItems, and
# the reason the repeated one is named with; None when nothing is repeated).
SELF = "#/paths/~1p"
CYCLE = "it leads back to a reference the chain has already followed"
REPEATS = {
    "a path item whose $ref comes back to itself": (
        {"/p": {"$ref": SELF, "get": {"responses": {"200": {"description": "ok"}}}}},
        {},
        f'$ref "{SELF}" reaches it again; the one written nearer the path key is kept',
        1,
    ),
    "a method beside the $ref and in what it reaches": (
        {"/p": {"$ref": "#/components/pathItems/P", "get": {"responses": {"200": {"description": "ok"}}}}},
        {"P": {"get": {"responses": {"200": {"description": "ok"}, "404": {"description": "no"}}}, "post": {"responses": {"200": {"description": "ok"}}}}},
        '$ref "#/components/pathItems/P" reaches it again; the one written nearer the path key is kept',
        0,
    ),
    "a method at two hops": (
        {"/p": {"$ref": "#/components/pathItems/A"}},
        {
            "A": {"$ref": "#/components/pathItems/B", "get": {"responses": {"200": {"description": "ok"}}}},
            "B": {"get": {"responses": {"404": {"description": "no"}}}},
        },
        '$ref "#/components/pathItems/A" reaches it again; the one written nearer the path key is kept',
        0,
    ),
}


@pytest.mark.parametrize("paths, items, reason, cycles", REPEATS.values(), ids=list(REPEATS))
def test_one_operation_per_method_and_path(tmp_path, paths, items, reason, cycles):
    document = {**VERSIONS["3.1"], "paths": paths, "components": {"pathItems": items}}
    (tmp_path / "openapi.json").write_text(json.dumps(document))
    built = CoverageMap.from_path(tmp_path / "openapi.json")
    built.record(types.SimpleNamespace(method="GET", url="http://api.test/p", headers={}, body=None), types.SimpleNamespace(status_code=200, elapsed=0.1, body=None, headers={}))

    report = built.build_json_report()
    gets = [operation for operation in report["operations"] if operation["method"] == "GET"]
    assert len(gets) == 1
    # The one written nearest the path key: it declares 200 alone.
    assert [response["status"] for response in gets[0]["responses"]] == ["200"]
    assert gets[0]["warnings"] == [{"type": "untraced_schema", "target": "operation get", "reason": reason}]
    operations = built.statistic()["operations"]
    assert (operations["seen"], operations["total"]) == (1, len(report["operations"]) + cycles)
    # The one kept stands for it: it counts in no figure.
    every = dict.fromkeys(DIMENSIONS, 100)
    assert all("left_out_pieces" not in violation for violation in built.check_thresholds(**every))
    assert len(report.get("left_out_path_items", [])) == cycles


def test_a_symbolic_link_ring_builds_one_operation(tmp_path):
    ring = tmp_path / "a"
    ring.mkdir()
    (ring / "b").symlink_to(".")
    item = {"$ref": "b/p.json#/P", "get": {"responses": {"200": {"description": "ok"}}}}
    (ring / "p.json").write_text(json.dumps({"P": item}))
    document = {**VERSIONS["3.1"], "paths": {"/p": {"$ref": "a/p.json#/P"}}}
    (tmp_path / "openapi.json").write_text(json.dumps(document))
    built = CoverageMap.from_path(tmp_path / "openapi.json")

    report = built.build_json_report()
    assert [(operation["method"], operation["path"]) for operation in report["operations"]] == [("GET", "/p")]
    (left_out,) = report["left_out_path_items"]
    assert left_out["reason"] == f'$ref "a/p.json#/P" not followed: it leads to $ref "b/p.json#/P", not followed: {CYCLE}'
    assert built.statistic()["operations"]["total"] == 2


DEEP = b"[" * 200 + b"]" * 200
LONG = "é" * 400  # 800 bytes: a report line shows the first 300 and an ellipsis


def deep_request(built):
    request = types.SimpleNamespace(method="POST", url="http://api.test/x?n=1", headers=JSON, body=DEEP)
    built.record(request, types.SimpleNamespace(status_code=200, elapsed=0.1, body=b"{}", headers=JSON))


def deep_response(built):
    request = types.SimpleNamespace(method="POST", url="http://api.test/x?n=1", headers=JSON, body=b"{}")
    built.record(request, types.SimpleNamespace(status_code=200, elapsed=0.1, body=DEEP, headers=JSON))


# Why a row reads partial: what makes it so, the error as recorded and as a report line shows it.
PARTIAL = {
    "a request body past the readers' depth": (deep_request, "Request body not traced: Body nesting exceeds 127 levels", None),
    "a response body past the readers' depth": (deep_response, "Response body (application/json) not traced: Body nesting exceeds 127 levels", None),
    "a long recorded error": (lambda built: built.record_error("POST", "/x", LONG), LONG, "é" * 150 + "…"),
}


@pytest.mark.parametrize("make, error, shown", PARTIAL.values(), ids=list(PARTIAL))
def test_every_report_that_shows_a_row_partial_says_why(tmp_path, make, error, shown):
    document = {**VERSIONS["3.1"], "paths": {"/x": {"post": {
        "requestBody": {"content": {"application/json": {"schema": {"type": "array"}}}},
        "responses": {"200": json_content({"type": "array"}, False)},
    }}}}
    built = CoverageMap.from_dict(document)
    make(built)
    shown = shown or error

    assert built.operation_report("POST", "/x")["errors"] == [error]
    assert [gap for gap in built.coverage_gaps() if gap["kind"] == "operation_error"] == [
        {"kind": "operation_error", "method": "POST", "path": "/x", "reason": error}
    ]
    markdown = built.generate_markdown_report()
    assert "`/x` ⚠️ 1 error" in markdown
    assert f"### ⚠️ Errors (1)\n\n| Method | Path | Error |\n|--------|------|-------|\n| `POST` | `/x` | `{shown}` |" in markdown
    text = built.generate_text_report(width=200, colored=False)
    assert "POST /x (1 error)" in text and f"Errors:\nPOST /x:\n    {shown}" in text
    assert html.escape(error, quote=False) in built.generate_html_report()
