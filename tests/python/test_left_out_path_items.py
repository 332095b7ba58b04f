"""A path item whose "$ref" builds nothing is named, with its reference and why, in every report, in
the gaps and in a failing operations threshold, and counts as one operation never called; a path
item reached through "$ref" keeps its own path-level parameters, as if it were written inline."""

import html
import json
import os
import types

import pytest

from palomint_native import CoverageMap

OK = {"description": "ok"}
GET = {"get": {"responses": {"200": OK}}}


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    root = tmp_path_factory.mktemp("path-items")
    (root / "paths").mkdir()
    (root / "paths" / "order.json").write_text(json.dumps({"OrdersItem": GET}))
    (root / "paths" / "order.yaml").write_text("OrdersItem:\n  get: {}\n")
    (root / "paths" / "dir").mkdir()
    os.mkfifo(root / "paths" / "fifo")
    return root


def missing(path):
    return f"{json.dumps(str(path))} is missing or not a regular file"


# Path-item references that build nothing: the "$ref" value and why it is not followed.
LEFT_OUT = {
    "/a-missing-file": ("paths/orders.json#/OrdersItem", lambda root: missing(root / "paths" / "orders.json")),
    "/b-directory": ("paths/dir#/OrdersItem", lambda root: missing(root / "paths" / "dir")),
    "/c-fifo": ("paths/fifo#/OrdersItem", lambda root: missing(root / "paths" / "fifo")),
    "/d-yaml": ("paths/order.yaml#/OrdersItem", lambda root: f"{json.dumps(str(root / 'paths' / 'order.yaml'))} is not JSON"),
    "/e-bad-pointer-in-file": ("paths/order.json#/Nope", lambda root: "nothing is at its pointer"),
    "/f-bad-local-pointer": ("#/x-items/Nope", lambda root: "nothing is at its pointer"),
    "/g-remote": ("https://example.test/paths.json#/Item", lambda root: "remote documents are not read"),
    "/h-not-an-object": ("#/x-items/Text", lambda root: "it designates no object"),
    "/i-not-a-string": (5, lambda root: "it is not a string"),
}


def left_out_items(root):
    return [
        {"path": path, "ref": ref if isinstance(ref, str) else json.dumps(ref), "reason": f"$ref {json.dumps(ref)} not followed: {why(root)}"}
        for path, (ref, why) in LEFT_OUT.items()
    ]


def load(root, paths, name="openapi.json", **extra):
    document = {"openapi": "3.1.0", "paths": paths, "x-items": {"Text": "not a path item"}, **extra}
    (root / name).write_text(json.dumps(document))
    return CoverageMap.from_path(root / name)


def send(built, method, url):
    request = types.SimpleNamespace(method=method, url=f"http://api.test{url}", headers={}, body=None)
    built.record(request, types.SimpleNamespace(status_code=200, elapsed=0.1, body=None, headers={}))


def test_path_items_left_out_are_named_in_every_report_and_fail_the_gate(folder):
    paths = {path: {"$ref": ref} for path, (ref, _) in LEFT_OUT.items()}
    paths["/inline"] = GET
    paths["/loaded"] = {"$ref": "paths/order.json#/OrdersItem"}
    built = load(folder, paths)
    send(built, "GET", "/inline")
    send(built, "GET", "/loaded")
    expected = left_out_items(folder)
    count = len(expected)

    operations = built.statistic()["operations"]
    assert (operations["seen"], operations["total"]) == (2, 2 + count)
    assert built.check_thresholds(operations=100) == [
        {
            "dimension": "operations",
            "actual": 2 / (2 + count) * 100,
            "minimum": 100.0,
            "left_out_path_items": [item["path"] for item in expected],
        }
    ]
    gaps = [gap for gap in built.coverage_gaps() if gap["kind"] == "path_item_left_out"]
    assert gaps == [{"kind": "path_item_left_out", "method": None, **item} for item in expected]

    for report in (json.loads(built.generate_json_report()), built.build_json_report()):
        assert report["left_out_path_items"] == expected
        assert [op["path"] for op in report["operations"]] == ["/inline", "/loaded"]
        assert report["summary"]["operations"]["total"] == 2 + count

    markdown = built.generate_markdown_report()
    assert f"## {count} of {2 + count} operations untested. Please review." in markdown
    assert f"`⚠️ {count}` path items left out" in markdown
    for item in expected:
        assert f"| `{item['path']}` | `{item['ref']}` | `{item['reason']}` |" in markdown

    text = built.generate_text_report(width=200, colored=False)
    assert text.endswith("\n\nPath items left out:\n" + "\n".join(f"{i['path']}: {i['reason']}" for i in expected))

    page = built.generate_html_report()
    for item in expected:
        assert f"Path item left out: {item['path']} ({html.escape(item['reason'], quote=False)})" in page


def test_a_lone_path_item_left_out_reads_as_nothing_called(folder):
    built = load(folder, {"/orders": {"$ref": "paths/typo.json#/OrdersItem"}}, name="lone.json")
    operations = built.statistic()["operations"]
    assert (operations["seen"], operations["total"]) == (0, 1)
    (violation,) = built.check_thresholds(operations=100)
    assert violation["actual"] == 0.0
    assert violation["left_out_path_items"] == ["/orders"]
    assert "## All 1 operation untested. Please review." in built.generate_markdown_report()


def test_a_description_with_nothing_left_out_names_nothing(folder):
    built = load(folder, {"/loaded": {"$ref": "paths/order.json#/OrdersItem"}}, name="whole.json")
    send(built, "GET", "/loaded")
    assert "left_out_path_items" not in json.loads(built.generate_json_report())
    assert "left_out_path_items" not in built.build_json_report()
    assert built.check_thresholds(operations=100) == []
    assert "left out" not in built.generate_markdown_report()
    assert "left out" not in built.generate_text_report(width=200, colored=False)
    assert "Path item left out" not in built.generate_html_report()


def openapi_parameter(name, where, schema):
    return {"name": name, "in": where, **({"required": True} if where == "path" else {}), "schema": schema}


def swagger_parameter(name, where, schema):
    return {"name": name, "in": where, **({"required": True} if where == "path" else {}), **schema}


# A path item with path-level parameters, one of them declared again by its operation (the
# operation's wins), and the path template's own parameter declared with a schema.
def path_item(parameter):
    return {
        "parameters": [
            parameter("q", "query", {"type": "string", "maxLength": 1}),
            parameter("id", "path", {"type": "integer", "minimum": 1}),
            parameter("k", "header", {"type": "string", "maxLength": 1}),
        ],
        "get": {"parameters": [parameter("k", "header", {"type": "integer"})], "responses": {"200": OK}},
    }


VERSIONS = {
    "2.0": ({"swagger": "2.0"}, swagger_parameter),
    "3.0": ({"openapi": "3.0.3"}, openapi_parameter),
    "3.1": ({"openapi": "3.1.0"}, openapi_parameter),
}


def referenced_cases():
    for version in VERSIONS:
        yield version, "local pointer", "#/x-items/Item"
        yield version, "JSON file", "items-{version}.json#/Item"
        if version == "3.1":
            yield version, "components/pathItems", "#/components/pathItems/Item"


@pytest.mark.parametrize("version, kind, ref", list(referenced_cases()), ids=lambda v: str(v))
def test_a_referenced_path_item_keeps_its_path_level_parameters(folder, version, kind, ref):
    head, parameter = VERSIONS[version]
    item = path_item(parameter)
    ref = ref.format(version=version)
    (folder / f"items-{version}.json").write_text(json.dumps({"Item": item}))
    document = {
        **head,
        "paths": {"/inline/{id}": item, "/ref/{id}": {"$ref": ref}},
        "x-items": {"Item": item},
        "components": {"pathItems": {"Item": item}},
    }
    name = f"params-{version}.json"
    (folder / name).write_text(json.dumps(document))
    built = CoverageMap.from_path(folder / name)
    for path in ("/inline", "/ref"):
        request = types.SimpleNamespace(
            method="GET", url=f"http://api.test{path}/abc?q=abc", headers={"k": "7"}, body=None
        )
        built.record(request, types.SimpleNamespace(status_code=200, elapsed=0.1, body=None, headers={}))

    inline = built.operation_report("GET", "/inline/{id}")
    referenced = built.operation_report("GET", "/ref/{id}")
    assert [p["name"] for p in referenced["parameters"]] == ["q", "id", "k"]
    keywords = {p["name"]: {k["schema_path"]: k["state"] for k in p.get("keywords", [])} for p in referenced["parameters"]}
    # "abc" breaks q's maxLength and id's type; the header's own integer schema holds for "7".
    assert keywords["q"]["/maxLength"] == "partial"
    assert keywords["id"]["/type"] == "partial"
    assert "/maxLength" not in keywords["k"]
    for report in (inline, referenced):
        del report["path"]
    assert referenced == inline
