"""Values recorded through coverage.flask are traced through their schemas' validators, so the
keyword, example and response-keyword figures of statistic() move with the traffic."""

from apps import create_app
from palomint_native import CoverageMap

USERS_API = {
    "openapi": "3.0.3",
    "paths": {
        "/users": {
            "get": {
                "parameters": [{"name": "limit", "in": "query", "schema": {"type": "integer", "maximum": 10}}],
                "responses": {
                    "200": {"description": "ok", "content": {"application/json": {"schema": {"type": "array"}}}}
                },
            },
            "post": {
                "requestBody": {
                    "content": {
                        "application/json": {
                            "schema": {
                                "type": "object",
                                "required": ["name"],
                                "properties": {"name": {"type": "string", "example": "Lin"}},
                            }
                        }
                    }
                },
                "responses": {
                    "201": {
                        "description": "made",
                        "content": {
                            "application/json": {
                                "schema": {"type": "object", "properties": {"id": {"type": "integer"}}}
                            }
                        },
                    },
                    "400": {"description": "bad"},
                },
            },
        }
    },
}


def figures(section):
    return {key: value for key, value in section.items() if key != "timeline"}


def test_flask_traffic_counts_keywords_examples_and_response_keywords():
    built = CoverageMap.from_dict(USERS_API)
    client = built.flask.track_client(create_app().test_client())
    client.get("/users?limit=5")
    client.get("/users?limit=50")  # fails "maximum"
    client.post("/users", json={"name": "Lin"})
    client.post("/users", json={"name": 7})  # fails the name's "type"; answered 400
    stats = built.statistic()
    assert figures(stats["keywords"]) == {"positive": 6, "negative": 3, "partial": 3, "full": 3, "total": 6}
    assert len(stats["keywords"]["timeline"]) == 2
    assert figures(stats["examples"]) == {"seen": 1, "total": 1}
    assert stats["response_keywords"] == {"reached": 4, "violated": 0, "total": 4}


def test_untraced_traffic_counts_no_keyword():
    built = CoverageMap.from_dict(USERS_API)
    client = built.flask.track_client(create_app().test_client())
    client.get("/users")
    stats = built.statistic()
    assert stats["keywords"]["full"] == 0
    assert stats["examples"]["seen"] == 0
