import json
import os
import subprocess
import sys
import types

import pytest

from palomint_native import CoverageMap


def spec(paths, **extra):
    return {"openapi": "3.0.3", "paths": paths, **extra}


def get(url, status=None):
    req = types.SimpleNamespace(method="GET", url="http://h.test" + url, headers={}, body=None)
    resp = None
    if status is not None:
        resp = types.SimpleNamespace(status_code=status, elapsed=0.0, body=None, headers={})
    return req, resp


UNCALLED = spec(
    {
        "/items": {
            "get": {
                "parameters": [{"name": "q", "in": "query", "schema": {"type": "string", "maxLength": 4}}],
                "responses": {
                    "404": {"description": "missing"},
                    "200": {"description": "ok"},
                    "default": {"description": "other"},
                },
            }
        }
    }
)

TWO_PARAMETERS = spec(
    {
        "/things": {
            "get": {
                "parameters": [
                    {"name": "b", "in": "query", "schema": {"type": "integer", "minimum": 1, "maximum": 9}},
                    {"name": "a", "in": "header", "schema": {"type": "string", "pattern": "^x", "minLength": 2}},
                ],
                "responses": {"200": {"description": "ok"}},
            }
        }
    }
)


def test_no_paths_gives_empty_lists():
    empty = CoverageMap.from_dict({"openapi": "3.0.3"})
    assert empty.coverage_gaps() == []
    assert empty.uncovered_keywords() == []


def test_uncalled_operation():
    built = CoverageMap.from_dict(UNCALLED)
    base = {"method": "GET", "path": "/items"}
    assert built.coverage_gaps() == [
        {"kind": "operation_unseen", **base},
        {"kind": "response_uncovered", **base, "status_code": "200"},
        {"kind": "response_uncovered", **base, "status_code": "404"},
        {"kind": "response_uncovered", **base, "status_code": "default"},
        {"kind": "parameter_uncovered", **base, "location": "query", "parameter": "q"},
    ]
    keywords = built.uncovered_keywords()
    assert [k["schema_path"] for k in keywords] == ["/maxLength", "/type"]
    assert {k["state"] for k in keywords} == {"miss"}
    assert list(keywords[0]) == [
        "method",
        "path",
        "location",
        "parameter",
        "schema_path",
        "state",
        "satisfiability",
    ]
    assert keywords[0] == {
        "method": "GET",
        "path": "/items",
        "location": "query",
        "parameter": "q",
        "schema_path": "/maxLength",
        "state": "miss",
        "satisfiability": "Normal",
    }


def test_sent_parameter_lists_its_keywords_by_parameter_then_path():
    built = CoverageMap.from_dict(TWO_PARAMETERS)
    req, resp = get("/things?b=3", 200)
    req.headers = {"a": "xyz"}
    built.record(req, resp)
    gaps = built.coverage_gaps()
    # Every sent value passed: each keyword still wants a failing value. A header's string
    # type cannot fail, so one passing value covers it.
    assert all(g["kind"] == "keyword_needs_invalid" for g in gaps)
    assert [(g["parameter"], g["location"], g["schema_path"]) for g in gaps] == [
        ("a", "header", "/minLength"),
        ("a", "header", "/pattern"),
        ("b", "query", "/maximum"),
        ("b", "query", "/minimum"),
        ("b", "query", "/type"),
    ]
    assert list(gaps[0]) == ["kind", "method", "path", "location", "parameter", "schema_path", "satisfiability"]
    assert [k["schema_path"] for k in built.uncovered_keywords()] == [g["schema_path"] for g in gaps]


def test_methods_sort_by_name_and_paths_byte_wise():
    built = CoverageMap.from_dict(
        spec(
            {
                "/b": {"get": {"responses": {}}},
                "/a": {
                    "get": {"responses": {}},
                    "delete": {"responses": {}},
                    "post": {"responses": {}},
                },
                "/a/x": {"get": {"responses": {}}},
                "/B": {"get": {"responses": {}}},
            }
        )
    )
    assert [(g["path"], g["method"]) for g in built.coverage_gaps()] == [
        ("/B", "GET"),
        ("/a", "DELETE"),
        ("/a", "GET"),
        ("/a", "POST"),
        ("/a/x", "GET"),
        ("/b", "GET"),
    ]


@pytest.mark.parametrize(("base_path", "path"), [("/api", "/api/users"), ("/api/", "/api/users"), (None, "/users")])
def test_base_path_is_part_of_the_path(base_path, path):
    built = CoverageMap.from_dict(spec({"/users": {"get": {"responses": {}}}}), base_path=base_path)
    assert built.coverage_gaps() == [{"kind": "operation_unseen", "method": "GET", "path": path}]


def uncovered_statuses(built):
    return [g["status_code"] for g in built.coverage_gaps() if g["kind"] == "response_uncovered"]


def test_undeclared_status_never_appears():
    without_default = CoverageMap.from_dict(TWO_PARAMETERS)
    without_default.record(*get("/things", 418))
    assert uncovered_statuses(without_default) == ["200"]
    with_default = CoverageMap.from_dict(UNCALLED)
    with_default.record(*get("/items", 418))
    assert uncovered_statuses(with_default) == ["200", "404"]
    with_default.record(*get("/items", 404))
    assert uncovered_statuses(with_default) == ["200"]


def test_root_reference_is_never_listed():
    built = CoverageMap.from_dict(
        spec(
            {
                "/r": {
                    "get": {
                        "parameters": [{"name": "id", "in": "query", "schema": {"$ref": "#/components/schemas/Id"}}],
                        "responses": {},
                    }
                }
            },
            components={"schemas": {"Id": {"type": "integer", "minimum": 0}}},
        )
    )
    built.record(*get("/r?id=1"))
    listed = [g["schema_path"] for g in built.coverage_gaps() if "schema_path" in g]
    listed += [k["schema_path"] for k in built.uncovered_keywords()]
    assert listed
    assert "/$ref" not in listed
    assert "" not in listed


def test_unseen_examples_of_a_sent_parameter():
    built = CoverageMap.from_dict(
        spec(
            {
                "/e": {
                    "get": {
                        "parameters": [
                            {"name": "e", "in": "query", "schema": {"type": "string", "example": "x", "default": "y"}}
                        ],
                        "responses": {},
                    }
                }
            }
        )
    )
    assert [g["kind"] for g in built.coverage_gaps()] == ["operation_unseen", "parameter_uncovered"]
    built.record(*get("/e?e=z"))
    example_gaps = [g for g in built.coverage_gaps() if g["kind"] == "example_unseen"]
    assert example_gaps == [{"kind": "example_unseen", "method": "GET", "path": "/e", "location": "query", "parameter": "e"}] * 2
    assert all("example" not in k["schema_path"] for k in built.uncovered_keywords())


def test_repeated_calls_agree_and_replay_the_buffer():
    built = CoverageMap.from_dict(TWO_PARAMETERS, buffering=True)
    built.record(*get("/things", 200))
    gaps = built.coverage_gaps()
    assert gaps == built.coverage_gaps()
    assert built.uncovered_keywords() == built.uncovered_keywords()
    built.drain_interactions()
    assert built.coverage_gaps() == gaps
    assert all(g["kind"] != "operation_unseen" for g in gaps)


@pytest.mark.parametrize(
    ("name", "signature", "doc"),
    [
        ("coverage_gaps", "($self)", "Returns all coverage gaps as a flat list of dicts.\n\nEach dict has `method`, `path`, `kind`, and optional fields depending on kind."),
        ("uncovered_keywords", "($self)", "Returns keywords without full coverage."),
    ],
)
def test_signatures_and_docstrings(name, signature, doc):
    member = getattr(CoverageMap, name)
    assert member.__text_signature__ == signature
    assert member.__doc__ == doc


@pytest.mark.parametrize("name", ["coverage_gaps", "uncovered_keywords"])
def test_no_arguments(name):
    built = CoverageMap.from_dict(UNCALLED)
    with pytest.raises(TypeError):
        getattr(built, name)(1)


# Every "{name}" of the template implies a path parameter; each is one gap of both lists,
# and each of those dicts names the whole template.
LONG_TEMPLATE = """
import json, resource, sys
from palomint_native import CoverageMap

template = "/" + "/".join(f"{{p{i}}}" for i in range(10_000))
built = CoverageMap.from_dict({"openapi": "3.0.3", "paths": {template: {"get": {}}}})
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
gaps = built.coverage_gaps()
keywords = built.uncovered_keywords()
grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
print(json.dumps({"gaps": len(gaps), "keywords": len(keywords), "grown_kib": grown}))
"""


def test_listings_of_a_long_template_grow_with_its_size_not_its_square():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    result = subprocess.run(
        [sys.executable, "-c", LONG_TEMPLATE], env=env, capture_output=True, text=True, timeout=600
    )
    assert result.returncode == 0, result.stderr
    measured = json.loads(result.stdout)
    assert (measured["gaps"], measured["keywords"]) == (10_001, 10_000)
    # About 80 KB of template; a copy of it per dict would take 1.5 GB.
    assert measured["grown_kib"] < 256 * 1024, measured
