"""End-to-end figures of the Python face: one record() call and one statistic() call.

Run with the build's module on the path, e.g.
    PALOMINT_BUILD_DIR=build .venv/bin/python bench/python_record_bench.py
"""

import json
import os
import pathlib
import sys
import time
import types

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("PALOMINT_BUILD_DIR", "build"))
sys.path.insert(0, str((BUILD if BUILD.is_absolute() else ROOT / BUILD) / "src" / "python"))

from palomint_native import CoverageMap  # noqa: E402


def operation(index):
    return {
        "operationId": f"op{index}",
        "parameters": [
            {"name": "id", "in": "path", "required": True, "schema": {"type": "integer", "minimum": 1}},
            {"name": "limit", "in": "query", "schema": {"type": "integer", "maximum": 100}},
            {"name": "X-Request-Id", "in": "header", "schema": {"type": "string", "maxLength": 64}},
        ],
        "responses": {
            "200": {
                "description": "ok",
                "content": {
                    "application/json": {
                        "schema": {
                            "type": "object",
                            "properties": {"id": {"type": "integer"}, "name": {"type": "string"}},
                        }
                    }
                },
            },
            "404": {"description": "missing"},
        },
    }


# About thirty keywords each side: an order with its lines, as a typical JSON endpoint has.
ORDER = {
    "type": "object",
    "required": ["customer", "lines"],
    "properties": {
        "customer": {"type": "string", "minLength": 1, "maxLength": 64},
        "note": {"type": "string", "maxLength": 500, "nullable": True},
        "priority": {"type": "string", "enum": ["low", "normal", "high"]},
        "lines": {
            "type": "array",
            "minItems": 1,
            "maxItems": 50,
            "items": {"$ref": "#/components/schemas/Line"},
        },
    },
}
LINE = {
    "type": "object",
    "required": ["sku", "quantity"],
    "properties": {
        "sku": {"type": "string", "pattern": "^[A-Z]{3}-[0-9]{4}$"},
        "quantity": {"type": "integer", "minimum": 1, "maximum": 1000},
        "price": {"type": "number", "minimum": 0, "example": 9.5},
        "label": {"type": "string", "maxLength": 80},
    },
}


def order_operation():
    return {
        "operationId": "placeOrder",
        "parameters": [
            {"name": "shop", "in": "path", "required": True, "schema": {"type": "integer", "minimum": 1}},
            {"name": "dry_run", "in": "query", "schema": {"type": "boolean"}},
            {"name": "channel", "in": "query", "schema": {"type": "string", "enum": ["web", "app"]}},
        ],
        "requestBody": {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/Order"}}}},
        "responses": {
            "201": {
                "description": "placed",
                "content": {"application/json": {"schema": {
                    "type": "object",
                    "required": ["id", "order"],
                    "properties": {
                        "id": {"type": "string", "format": "uuid"},
                        "total": {"type": "number", "minimum": 0},
                        "order": {"$ref": "#/components/schemas/Order"},
                    },
                }}},
            },
            "400": {"description": "refused"},
        },
    }


# A flat record of about sixty keywords: thirty fields, each with its type and one bound.
PROFILE = {
    "type": "object",
    "properties": {
        **{f"text{n}": {"type": "string", "maxLength": 200} for n in range(15)},
        **{f"count{n}": {"type": "integer", "minimum": 0} for n in range(15)},
    },
}


def profile_operation():
    return {
        "operationId": "updateProfile",
        "parameters": [
            {"name": "user", "in": "path", "required": True, "schema": {"type": "integer", "minimum": 1}},
            {"name": "notify", "in": "query", "schema": {"type": "boolean"}},
            {"name": "lang", "in": "query", "schema": {"type": "string", "maxLength": 5}},
        ],
        "requestBody": {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/Profile"}}}},
        "responses": {
            "200": {
                "description": "updated",
                "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Profile"}}},
            }
        },
    }


def profile_body(text_length):
    return {
        **{f"text{n}": "p" * text_length for n in range(15)},
        **{f"count{n}": 1000 + n for n in range(15)},
    }


def specification(operations):
    paths = {}
    for index in range(0, operations, 2):
        paths[f"/resource{index}/{{id}}"] = {"get": operation(index), "delete": operation(index + 1)}
    paths["/shops/{shop}/orders"] = {"post": order_operation()}
    paths["/users/{user}/profile"] = {"put": profile_operation()}
    return {
        "openapi": "3.0.3",
        "info": {"title": "bench", "version": "1"},
        "paths": paths,
        "components": {"schemas": {"Order": ORDER, "Line": LINE, "Profile": PROFILE}},
    }


def order_body(lines):
    return {
        "customer": "Ada Lovelace",
        "note": None,
        "priority": "normal",
        "lines": [
            {"sku": f"ABC-{1000 + n}", "quantity": n + 1, "price": 9.5, "label": "A pack of index cards"}
            for n in range(lines)
        ],
    }


def best_of(rounds, count, body):
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(count):
            body()
        best = min(best, (time.perf_counter() - start) / count)
    return best


def traced_exchange(built, name, method, url, request_value, status, response_value):
    request_body = json.dumps(request_value).encode()
    response_body = json.dumps(response_value).encode()
    json_type = {"Content-Type": "application/json"}
    request = types.SimpleNamespace(method=method, url=url, headers=json_type, body=request_body)
    response = types.SimpleNamespace(status_code=status, elapsed=0.01, body=response_body,
                                     headers=json_type)
    both = best_of(5, 20000, lambda: built.record(request, response, 1.0))
    alone = best_of(5, 20000, lambda: built.record(request, None, 1.0))
    print(f"record, traced {name} ({len(request_body)} B body, {len(response_body)} B response): "
          f"{both * 1e6:.2f} us per call")
    print(f"record, traced {name} without the response: {alone * 1e6:.2f} us per call")


def main():
    built = CoverageMap.from_dict(specification(1000), buffering=False)
    request = types.SimpleNamespace(
        method="GET",
        url="http://api.example.com/resource10/42?limit=5",
        headers={"Accept": "application/json", "User-Agent": "bench/1.0", "X-Request-Id": "abc"},
        body=None,
    )
    response = types.SimpleNamespace(status_code=200, elapsed=0.01, body=None, headers={})
    record = best_of(5, 20000, lambda: built.record(request, response, 1.0))
    record_alone = best_of(5, 20000, lambda: built.record(request, None, 1.0))
    statistic = best_of(5, 50, built.statistic)
    print(f"record, GET with three headers and a response: {record * 1e6:.2f} us per call")
    print(f"record, GET with three headers, no response:   {record_alone * 1e6:.2f} us per call")
    print(f"statistic on 1,000 operations:                  {statistic * 1e3:.3f} ms per call")

    # A traced JSON exchange: three parameters, a 1 KB request body, a 2 KB response body; an
    # order with its lines (keywords met once per line) and a flat record (each met once).
    order_response = {"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "total": 104.5,
                      "order": order_body(22)}
    traced_exchange(built, "POST of an order", "POST",
                    "http://api.example.com/shops/7/orders?dry_run=false&channel=web",
                    order_body(11), 201, order_response)
    traced_exchange(built, "PUT of a flat record", "PUT",
                    "http://api.example.com/users/7/profile?notify=true&lang=en",
                    profile_body(45), 200, profile_body(115))
    # Counters only: the statistic after 100,000 exchanges costs what it cost after the first.
    total = 5 * 20000 * 6 + 20000 * 5
    statistic = best_of(5, 50, built.statistic)
    print(f"statistic after {total:,} exchanges:             {statistic * 1e3:.3f} ms per call")
    assert built.statistic()["keywords"]["full"] + built.statistic()["keywords"]["partial"] > 0


if __name__ == "__main__":
    main()
