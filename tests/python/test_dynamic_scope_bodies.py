"""A request body whose dynamic references resolve by the resources the walk passes counts each
value as the dynamic scope judges it, also where a resource is reached again inside itself."""

import json
import types

import pytest

from palomint_native import CoverageMap

# Inside B the anchor "n" that P's "x" reads is B's; at the top it is D's.
THROUGH_B = {
    "$defs": {
        "P": {
            "$id": "https://t.test/p",
            "type": "object",
            "properties": {"x": {"$dynamicRef": "d#n"}, "b": {"$dynamicRef": "b"}},
        },
        "D": {"$id": "https://t.test/d", "$dynamicAnchor": "n", "type": "integer"},
        "B": {
            "$id": "https://t.test/b",
            "$dynamicAnchor": "n",
            "type": "object",
            "properties": {"p": {"$dynamicRef": "p"}},
        },
    },
    "$dynamicRef": "https://t.test/p",
}


def post(built, body):
    request = types.SimpleNamespace(
        method="POST", url="http://api.test/x", headers={"Content-Type": "application/json"}, body=json.dumps(body).encode()
    )
    reply = types.SimpleNamespace(status_code=200, elapsed=0.1, body=None, headers={})
    built.record(request, reply, timestamp=1_700_000_000)


def counts(built):
    """The body's keyword states, with how often each was met valid and invalid."""
    (body,) = built.operation_report("POST", "/x")["parameters"]
    return {k["schema_path"]: (k["state"], k.get("valid"), k.get("invalid")) for k in body.get("keywords", [])}, body[
        "coverage"
    ]


@pytest.mark.parametrize(
    "bodies, keywords, covered",
    [
        ([{"x": 1, "b": {"p": {"x": 1}}}], {"/$dynamicRef": ("partial", 0, 1)}, 0),
        ([{"b": {"p": {"x": {}}}}], {"/$dynamicRef": ("partial", 1, 0)}, 0),
        ([{"x": {}}, {"b": {"p": {"b": {"p": {"x": {}}}}}}], {}, 1),
        ([{"x": 1}, {"b": {"p": {"x": 1}}}], {}, 1),
    ],
    ids=["B's n at depth", "an object for B's n", "D's n at the top", "both"],
)
def test_body_is_counted_by_the_scope_it_is_reached_through(bodies, keywords, covered):
    built = CoverageMap.from_dict(
        {
            "openapi": "3.1.0",
            "info": {"title": "t", "version": "1"},
            "paths": {
                "/x": {
                    "post": {
                        "requestBody": {"content": {"application/json": {"schema": THROUGH_B}}},
                        "responses": {"200": {"description": "ok"}},
                    }
                }
            },
        }
    )
    for body in bodies:
        post(built, body)
    listed, coverage = counts(built)
    assert listed == keywords
    assert coverage["covered"] == covered and coverage["total"] == 1
