import math
import struct
import types

import pytest
import requests

from loopback import SPEC, record_objects, serve
from palomint_native import CoverageMap

ALL_DIMENSIONS = ["operations", "parameters", "keywords", "examples", "responses", "response_keywords"]

THREE_OPERATIONS = {
    "openapi": "3.0.3",
    "paths": {
        "/a": {"get": {"responses": {"200": {"description": "ok"}}}},
        "/b": {"get": {"responses": {"200": {"description": "ok"}}}},
        "/c": {
            "get": {
                "parameters": [{"name": "q", "in": "query", "schema": {"type": "string", "maxLength": 3}}],
                "responses": {"200": {"description": "ok"}, "default": {"description": "other"}},
            }
        },
    },
}


def call(path, status=200, elapsed=0.25):
    req = types.SimpleNamespace(method="GET", url="http://h.test" + path, headers={}, body=None)
    resp = types.SimpleNamespace(status_code=status, elapsed=elapsed, body=None, headers={})
    return req, resp


@pytest.fixture
def three():
    return CoverageMap.from_dict(THREE_OPERATIONS, buffering=True)


def test_empty_specification():
    empty = CoverageMap.from_dict({"openapi": "3.0.3"})
    assert empty.statistic() == {
        "operations": {"seen": 0, "total": 0, "timeline": []},
        "parameters": {"positive": 0, "negative": 0, "partial": 0, "full": 0, "total": 0, "timeline": []},
        "keywords": {"positive": 0, "negative": 0, "partial": 0, "full": 0, "total": 0, "timeline": []},
        "examples": {"seen": 0, "total": 0, "timeline": []},
        "responses": {"seen": 0, "total": 0, "elapsed_total_seconds": 0.0, "timeline": []},
        "response_keywords": {"reached": 0, "violated": 0, "total": 0},
    }
    assert empty.check_thresholds(**dict.fromkeys(ALL_DIMENSIONS, 100)) == []


def query(**members):
    return {"parameters": [{"name": "q", "in": "query", **members}]}


def body3(media):
    return {"requestBody": {"content": {"application/json": media}}}


def body2(schema):
    return {"parameters": [{"name": "b", "in": "body", "schema": schema}]}


OBJECT = {"type": "object"}
NESTED = {"type": "object", "properties": {"a": {"type": "array", "items": {"type": "integer", "example": 1}}}}
REFERRED = {"type": "object", "default": {}}
RESPONSE = {"200": {"description": "ok", "content": {"application/json": {"schema": {**OBJECT, "example": {}}}}}}


# What the README says counts as an example, for each version and place it is written in.
@pytest.mark.parametrize(
    ("versions", "where", "operation", "total"),
    [
        ("3", "parameter schema", query(schema={"type": "integer", "example": 1, "default": 2}), 2),
        ("3", "body schema", body3({"schema": {**OBJECT, "example": {}}}), 1),
        ("3", "nested in a body schema", body3({"schema": NESTED}), 1),
        ("3", "referred to", body3({"schema": {"$ref": "#/components/schemas/R"}}), 1),
        ("3", "media type", body3({"schema": OBJECT, "example": {}}), 0),
        ("3", "media type named", body3({"schema": OBJECT, "examples": {"x": {"value": {}}}}), 0),
        ("3", "parameter object", query(schema={"type": "integer"}, example=1), 0),
        ("3", "parameter object named", query(schema={"type": "integer"}, examples={"x": {"value": 1}}), 0),
        ("3", "schema examples array", query(schema={"type": "integer", "examples": [1]}), 0),
        ("3", "response schema", {"responses": RESPONSE}, 0),
        ("2", "body schema", body2({**OBJECT, "example": {}, "default": {}}), 2),
        ("2", "nested in a body schema", body2(NESTED), 1),
        ("2", "referred to", body2({"$ref": "#/definitions/R"}), 1),
        ("2", "query parameter", query(type="integer", default=1, example=1, **{"x-example": 1}), 0),
        ("2", "query parameter items", query(type="array", items={"type": "integer", "default": 1}), 1),
        ("2", "response", {"responses": {"200": {"description": "ok", "examples": {"application/json": {}}}}}, 0),
    ],
)
def test_what_counts_as_an_example(versions, where, operation, total):
    for version in {"3": ["3.0.3", "3.1.0"], "2": ["2.0"]}[versions]:
        document = {
            "paths": {"/p": {"post": {"responses": {"200": {"description": "ok"}}, **operation}}},
            "components": {"schemas": {"R": REFERRED}},
            "definitions": {"R": REFERRED},
        }
        document["swagger" if version == "2.0" else "openapi"] = version
        assert CoverageMap.from_dict(document).statistic()["examples"]["total"] == total, (version, where)


def test_key_orders(three):
    stats = three.statistic()
    assert list(stats) == ALL_DIMENSIONS
    assert list(stats["parameters"]) == ["positive", "negative", "partial", "full", "total", "timeline"]
    assert list(stats["responses"]) == ["seen", "total", "elapsed_total_seconds", "timeline"]
    assert list(stats["response_keywords"]) == ["reached", "violated", "total"]
    three.record(*call("/a"), 1)
    (violation,) = three.check_thresholds(operations=100)
    assert list(violation) == ["dimension", "actual", "minimum"]


def test_counts_and_timelines(three):
    three.record(*call("/a"), 10)
    three.record(*call("/b"), 10)
    three.record(*call("/a"), 5)
    three.record(*call("/c", status=503, elapsed=1.0), 20)
    three.record(*call("/c", status=200, elapsed=0.5), 30)
    stats = three.statistic()
    assert stats["operations"] == {"seen": 3, "total": 3, "timeline": [(10.0, 2), (20.0, 1)]}
    # 503 matches the default response of /c; the 200 of /c is its own.
    assert stats["responses"] == {
        "seen": 4,
        "total": 4,
        "elapsed_total_seconds": 2.25,
        "timeline": [(10.0, 2), (20.0, 1), (30.0, 1)],
    }
    # q was never sent: it and its two keywords count in the totals only.
    assert stats["parameters"] == {"positive": 0, "negative": 0, "partial": 0, "full": 0, "total": 1, "timeline": []}
    assert stats["keywords"] == {"positive": 0, "negative": 0, "partial": 0, "full": 0, "total": 2, "timeline": []}


def test_undeclared_status_adds_nothing_and_default_counts_unmatched():
    document = {"openapi": "3.0.3", "paths": {"/a": {"get": {"responses": {"200": {"description": "ok"}}}}}}
    single = CoverageMap.from_dict(document)
    single.record(*call("/a", status=418, elapsed=3.0), 1)
    assert single.statistic()["responses"] == {
        "seen": 0,
        "total": 1,
        "elapsed_total_seconds": 0.0,
        "timeline": [],
    }
    three = CoverageMap.from_dict(THREE_OPERATIONS)
    assert three.statistic()["responses"]["total"] == 4
    assert three.statistic()["responses"]["seen"] == 0


def f32(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def test_elapsed_sums_in_single_precision(three):
    for _ in range(3):
        three.record(*call("/a", elapsed=0.1), 1)
    expected = 0.0
    for _ in range(3):
        expected = f32(expected + f32(0.1))
    assert three.statistic()["responses"]["elapsed_total_seconds"] == expected
    assert expected != 0.30000000000000004


def test_real_traffic_statistics():
    built = CoverageMap.from_dict(SPEC)
    with serve() as base, requests.Session() as session:
        for exchange in [
            session.get(f"{base}/users/1"),
            session.get(f"{base}/users/5"),
            session.post(f"{base}/users", json={}),
        ]:
            built.record(*record_objects(exchange), 1)
    stats = built.statistic()
    assert stats["operations"]["seen"] == 2
    assert stats["operations"]["total"] == 4
    assert stats["responses"]["seen"] == 3
    assert stats["responses"]["total"] == 7


@pytest.mark.parametrize(
    ("thresholds", "expected"),
    [
        ({}, []),
        ({"operations": 70}, [{"dimension": "operations", "actual": 66.66666666666666, "minimum": 70.0}]),
        ({"operations": 66.66666666666666}, []),
        ({"operations": 80}, [{"dimension": "operations", "actual": 66.66666666666666, "minimum": 80.0}]),
        ({"operations": True}, []),
        ({"examples": 100, "response_keywords": 100}, []),
        (
            {"responses": 100, "operations": 100, "parameters": 100, "keywords": 100},
            [
                {"dimension": "operations", "actual": 66.66666666666666, "minimum": 100.0},
                {"dimension": "parameters", "actual": 0.0, "minimum": 100.0},
                {"dimension": "keywords", "actual": 0.0, "minimum": 100.0},
                {"dimension": "responses", "actual": 50.0, "minimum": 100.0},
            ],
        ),
    ],
)
def test_check_thresholds(three, thresholds, expected):
    three.record(*call("/a"), 1)
    three.record(*call("/b"), 1)
    assert three.check_thresholds(**thresholds) == expected


class Percent:
    def __float__(self):
        return 75.0


class Failing:
    def __float__(self):
        raise ValueError("no number")


@pytest.mark.parametrize(
    ("thresholds", "error", "message"),
    [
        ({"keywords": "80"}, TypeError, "argument 'keywords': must be real number, not str"),
        ({"operations": 1, "examples": []}, TypeError, "argument 'examples': must be real number, not list"),
        ({"responses": Failing()}, ValueError, "no number"),
        ({"operations": 10**400}, OverflowError, "int too large to convert to float"),
        # A NaN never fails and values outside 0..100 always pass or always fail: refused.
        ({"operations": math.nan}, ValueError, "argument 'operations': a percentage from 0 to 100 is needed, got nan"),
        ({"keywords": -5}, ValueError, "argument 'keywords': a percentage from 0 to 100 is needed, got -5"),
        ({"operations": 50, "responses": 101}, ValueError, "argument 'responses': a percentage from 0 to 100 is needed, got 101"),
        ({"examples": math.inf}, ValueError, "argument 'examples': a percentage from 0 to 100 is needed, got inf"),
    ],
)
def test_threshold_conversion_errors_leave_the_buffer_alone(three, thresholds, error, message):
    three.record(*call("/a"), 1)
    with pytest.raises(error) as raised:
        three.check_thresholds(**thresholds)
    assert raised.type is error
    assert str(raised.value) == message
    # Still unapplied: draining it now leaves the model untouched.
    assert len(three.drain_interactions()) == 1
    assert three.statistic()["operations"]["seen"] == 0


def test_threshold_object_with_float_conversion(three):
    three.record(*call("/a"), 1)
    assert three.check_thresholds(operations=Percent()) == [
        {"dimension": "operations", "actual": 33.33333333333333, "minimum": 75.0}
    ]


def test_check_thresholds_without_arguments_replays_the_buffer(three):
    three.record(*call("/a"), 1)
    assert three.check_thresholds() == []
    three.drain_interactions()
    assert three.statistic()["operations"]["seen"] == 1


@pytest.mark.parametrize(
    ("call_it", "message"),
    [
        (lambda m: m.check_thresholds(70), "CoverageMap.check_thresholds() takes 0 positional arguments but 1 was given"),
        (lambda m: m.check_thresholds(operation=70), "CoverageMap.check_thresholds() got an unexpected keyword argument 'operation'"),
    ],
)
def test_check_thresholds_binding(three, call_it, message):
    three.record(*call("/a"), 1)
    with pytest.raises(TypeError) as raised:
        call_it(three)
    assert str(raised.value) == message
    assert len(three.drain_interactions()) == 1


def test_reentrant_threshold_meets_the_borrow(three):
    class Reentrant:
        def __float__(self):
            three.statistic()
            return 1.0

    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        three.check_thresholds(operations=Reentrant())
    assert three.check_thresholds(operations=1) == [
        {"dimension": "operations", "actual": 0.0, "minimum": 1.0}
    ]


def test_statistic_refuses_arguments(three):
    with pytest.raises(TypeError):
        three.statistic(1)


def test_repeated_calls_agree(three):
    three.record(*call("/c"), 4)
    assert three.statistic() == three.statistic()


@pytest.mark.parametrize(
    ("name", "signature"),
    [
        ("statistic", "($self)"),
        (
            "check_thresholds",
            "($self, *, operations=None, parameters=None, keywords=None, examples=None, "
            "responses=None, response_keywords=None)",
        ),
    ],
)
def test_signatures(name, signature):
    assert getattr(CoverageMap, name).__text_signature__ == signature


def test_check_thresholds_docstring():
    assert CoverageMap.check_thresholds.__doc__ == (
        "Check per-dimension coverage thresholds.\n\n"
        "All threshold values are percentages (0\u2013100). Dimensions with no data (total == 0)\n"
        "are silently skipped. Returns an empty list if all configured thresholds are met.\n\n"
        "`response_keywords` is not covered by any other threshold \u2014 it must be set explicitly.\n\n"
        "Returns:\n"
        "    A list of dicts, each with keys ``dimension`` (str), ``actual`` (float), ``minimum`` (float)."
    )
