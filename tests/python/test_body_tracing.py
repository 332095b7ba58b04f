"""Multipart uploads and XML exchanges recorded through coverage.flask are read part by part and
element by element, so their schemas' keywords are traced like those of JSON bodies."""

import io
import json

import flask
import pytest

from palomint_native import CoverageMap

UPLOAD_API = {
    "openapi": "3.0.3",
    "paths": {
        "/upload": {
            "post": {
                "requestBody": {
                    "content": {
                        "multipart/form-data": {
                            "schema": {
                                "type": "object",
                                "required": ["title"],
                                "properties": {
                                    "title": {"type": "string", "maxLength": 5},
                                    "count": {"type": "integer", "minimum": 1},
                                    "file": {"type": "string", "format": "binary"},
                                },
                            }
                        }
                    }
                },
                "responses": {"201": {"description": "stored"}},
            }
        }
    },
}

# The wrapped lists only read as arrays through the schemas' "xml" objects.
PET_API = {
    "openapi": "3.0.3",
    "paths": {
        "/pets": {
            "post": {
                "requestBody": {
                    "content": {
                        "application/xml": {
                            "schema": {
                                "type": "object",
                                "properties": {
                                    "id": {"type": "integer", "minimum": 1, "xml": {"attribute": True}},
                                    "name": {"type": "string"},
                                    "tags": {
                                        "type": "array",
                                        "xml": {"wrapped": True},
                                        "items": {"type": "string", "minLength": 2, "xml": {"name": "tag"}},
                                    },
                                },
                            }
                        }
                    }
                },
                "responses": {
                    "200": {
                        "description": "saved",
                        "content": {
                            "application/xml": {
                                "schema": {
                                    "type": "object",
                                    "properties": {
                                        "saved": {"type": "boolean"},
                                        "tags": {"type": "array", "xml": {"wrapped": True}},
                                    },
                                }
                            }
                        },
                    }
                },
            }
        }
    },
}

SWAGGER_UPLOAD_API = {
    "swagger": "2.0",
    "info": {"title": "uploads", "version": "1"},
    "paths": {
        "/upload": {
            "post": {
                "consumes": ["multipart/form-data"],
                "parameters": [
                    {"in": "formData", "name": "file", "type": "file"},
                    {"in": "formData", "name": "note", "type": "string", "maxLength": 3},
                ],
                "responses": {"201": {"description": "stored"}},
            }
        }
    },
}


def create_app():
    app = flask.Flask("bodies")
    app.testing = True

    @app.post("/upload")
    def upload():
        return "", 201

    @app.post("/pets")
    def pets():
        return flask.Response("<pet><saved>1</saved><tags><tag>a</tag></tags></pet>", mimetype="application/xml")

    return app


def figures(section):
    return {key: value for key, value in section.items() if key != "timeline"}


def uncovered(built):
    return [(k["parameter"], k["schema_path"], k["state"]) for k in built.uncovered_keywords()]


@pytest.fixture
def client():
    def track(built):
        return built.flask.track_client(create_app().test_client())

    return track


def test_multipart_upload_traces_each_part_under_its_property(client):
    built = CoverageMap.from_dict(UPLOAD_API)
    upload = client(built)
    upload.post("/upload", data={"title": "cat", "count": "3", "file": (io.BytesIO(b"\x89PNG"), "a.png")})
    upload.post("/upload", data={"title": "a long title", "count": "0", "file": (io.BytesIO(b""), "b.png")})
    # A body without its boundary is counted and read no further.
    upload.post("/upload", data=b"--x\r\n", content_type="multipart/form-data")
    assert figures(built.statistic()["keywords"]) == {"positive": 9, "negative": 3, "partial": 2, "full": 7, "total": 9}
    assert uncovered(built) == [
        ("multipart/form-data", "/properties/count/type", "needs_invalid"),
        ("multipart/form-data", "/required", "needs_invalid"),
    ]


def test_xml_exchange_is_read_with_the_schemas_xml_hints(client):
    built = CoverageMap.from_dict(PET_API)
    pets = client(built)
    pets.post(
        "/pets",
        data='<pet id="7"><name>Rex</name><tags><tag>ab</tag><tag>c</tag></tags></pet>',
        content_type="application/xml",
    )
    stats = built.statistic()
    assert figures(stats["keywords"]) == {"positive": 7, "negative": 2, "partial": 7, "full": 1, "total": 8}
    assert stats["response_keywords"] == {"reached": 4, "violated": 0, "total": 4}
    assert ("application/xml", "/properties/tags/type", "needs_invalid") in uncovered(built)
    assert ("application/xml", "/properties/tags/items/minLength", "needs_invalid") not in uncovered(built)

    # Malformed, undeclared-entity and too deeply nested bodies are counted, never traced.
    for body in (
        '<pet id="7"><name>Rex',
        '<!DOCTYPE pet [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]><pet><name>&b;</name></pet>',
        '<!DOCTYPE pet [<!ENTITY x SYSTEM "file:///etc/passwd">]><pet><name>&x;</name></pet>',
        "<a>" * 128 + "</a>" * 128,
        "<pet " + " ".join(f'a{i}="{i}"' for i in range(100_000)) + ' a7="x"/>',
    ):
        pets.post("/pets", data=body, content_type="application/xml")
    assert figures(built.statistic()["keywords"]) == figures(stats["keywords"])
    # The next exchange is traced as usual.
    assert ("application/xml", "/properties/id/minimum", "needs_invalid") in uncovered(built)
    pets.post("/pets", data='<pet id="0"/>', content_type="application/xml")
    assert ("application/xml", "/properties/id/minimum", "needs_invalid") not in uncovered(built)


def test_changes_after_the_call_do_not_reach_the_recorded_exchange(client):
    """A map without buffering converts what a call read once its batch is recorded, later: a
    response the test changes after the call still counts as it was received."""
    built = CoverageMap.from_dict(PET_API)
    response = client(built).post("/pets", data="<pet><name>Rex</name></pet>", content_type="application/xml")
    response.set_data(b"<pet><saved>maybe</saved></pet>")
    response.headers["Content-Type"] = "text/plain"
    assert built.statistic()["response_keywords"] == {"reached": 4, "violated": 0, "total": 4}


def test_swagger2_form_data_fields_are_read_from_a_multipart_upload(client):
    built = CoverageMap.from_dict(SWAGGER_UPLOAD_API)
    client(built).post("/upload", data={"note": "toolong", "file": (io.BytesIO(b"abc"), "a.txt")})
    # The validator knows no "file" type: the field read credits it.
    assert figures(built.statistic()["keywords"]) == {"positive": 2, "negative": 1, "partial": 1, "full": 2, "total": 3}
    assert uncovered(built) == [("note", "/maxLength", "needs_valid")]


def node_api(media_type, depth=5):
    """A component shaped like a real large one: every level refers twice to the next, so the
    references form diamonds and the body has a few hundred places."""
    schemas = {}
    for level in range(depth + 1):
        properties = {
            "id": {"type": "integer", "minimum": 1, "xml": {"attribute": True}},
            "label": {"type": "string", "maxLength": 8, "xml": {"name": "Label"}},
            "amount": {"type": "number", "minimum": 0},
            "active": {"type": "boolean"},
            "codes": {
                "type": "array",
                "xml": {"name": "Codes", "wrapped": True},
                "items": {"type": "string", "minLength": 2, "xml": {"name": "code"}},
            },
        }
        if level < depth:
            properties["left"] = {"$ref": f"#/components/schemas/Node{level + 1}"}
            properties["right"] = {"$ref": f"#/components/schemas/Node{level + 1}"}
        schemas[f"Node{level}"] = {"type": "object", "required": ["id", "label"], "properties": properties}
    return {
        "openapi": "3.0.3",
        "paths": {
            "/nodes": {
                "post": {
                    "requestBody": {"content": {media_type: {"schema": {"$ref": "#/components/schemas/Node0"}}}},
                    "responses": {"201": {"description": "stored"}},
                }
            }
        },
        "components": {"schemas": schemas},
    }


def node_value(level, depth=5, path="n"):
    value = {"id": level + 1, "label": path, "amount": level * 1.5, "active": level % 2 == 0, "codes": ["ab", "c"]}
    if level < depth:
        value["left"] = node_value(level + 1, depth, path + "l")
        value["right"] = node_value(level + 1, depth, path + "r")
    return value


def node_xml(value, tag="node"):
    inner = (
        f"<Label>{value['label']}</Label><amount>{value['amount']}</amount>"
        f"<active>{str(value['active']).lower()}</active>"
        "<Codes>" + "".join(f"<code>{code}</code>" for code in value["codes"]) + "</Codes>"
    )
    for side in ("left", "right"):
        if side in value:
            inner += node_xml(value[side], side)
    return f'<{tag} id="{value["id"]}">{inner}</{tag}>'


def test_xml_body_of_a_large_component_traces_as_its_json_twin(client):
    value = node_value(0)
    recorded = {}
    for media_type, body in (("application/json", json.dumps(value)), ("application/xml", node_xml(value))):
        built = CoverageMap.from_dict(node_api(media_type))
        nodes = client(built)
        nodes.post("/nodes", data=body, content_type=media_type)
        recorded[media_type] = (figures(built.statistic()["keywords"]), [entry[1:] for entry in uncovered(built)])
    assert recorded["application/xml"] == recorded["application/json"]
    # Each of the six levels is entered once; every code list holds one item too short.
    assert recorded["application/xml"][0] == {"positive": 72, "negative": 22, "partial": 82, "full": 6, "total": 88}
