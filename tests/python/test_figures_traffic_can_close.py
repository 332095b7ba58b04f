"""Keyword figures that traffic can close: a documented format checks values in OpenAPI 3.1 too,
a format nobody defines is covered by any value, a schema without a validator is named instead
of counted, and encoded paths, form encodings, bracketed fields (nested, listed or plain) and
padded content types reach their schemas."""

import json
import types

import pytest

from palomint_native import CoverageMap


def send(built, method, path, body=None, content_type="application/json", status=200,
         response=None, response_type="application/json"):
    headers = {} if body is None else {"Content-Type": content_type}
    if isinstance(body, (dict, list)):
        body = json.dumps(body).encode()
    request = types.SimpleNamespace(method=method, url="http://api.test" + path, headers=headers, body=body)
    reply = types.SimpleNamespace(
        status_code=status,
        elapsed=0.1,
        body=None if response is None else json.dumps(response).encode(),
        headers={} if response is None else {"Content-Type": response_type},
    )
    built.record(request, reply, timestamp=1_700_000_000)


def states(built, operation, label):
    """schema path -> (state, valid, invalid) of one parameter or body of the JSON report."""
    for parameter in operation["parameters"]:
        if parameter.get("media_type", parameter.get("name")) == label:
            return {k["schema_path"]: (k["state"], k.get("valid"), k.get("invalid")) for k in parameter.get("keywords", [])}
    raise AssertionError(f"{label} not among the parameters")


def the_operation(built, method, path):
    found = built.operation_report(method, path)
    assert found is not None
    return found


def json_body(properties):
    return {"content": {"application/json": {"schema": {"type": "object", "properties": properties}}}}


def formats_api(version):
    return {
        "openapi": version,
        "paths": {
            "/events": {
                "post": {
                    "requestBody": json_body({
                        "at": {"type": "string", "format": "date-time"},
                        "n": {"type": "integer", "format": "int32"},
                        "created": {"type": "integer", "format": "unix-time"},
                        "amount": {"type": "string", "format": "decimal"},
                    }),
                    "responses": {"201": {"description": "made"}},
                }
            }
        },
    }


def test_formats_check_in_every_version_and_unknown_ones_need_one_value():
    for version in ("3.0.3", "3.1.0"):
        built = CoverageMap.from_dict(formats_api(version))
        send(built, "POST", "/events", {"at": "abc", "n": 2147483648, "created": 1700000000, "amount": "1.5"}, status=201)
        keywords = states(built, the_operation(built, "POST", "/events"), "application/json")
        # A failing value only: each format still needs a passing one.
        assert keywords["/properties/at/format"] == ("partial", 0, 1), version
        assert keywords["/properties/n/format"] == ("partial", 0, 1), version
        # Formats no one defines assert nothing: the first value covers them.
        assert "/properties/created/format" not in keywords, version
        assert "/properties/amount/format" not in keywords, version


def body_api(version, schema):
    ok = {"200": {"description": "ok"}}
    if version == "2.0":
        body = {"in": "body", "name": "body", "schema": schema}
        return {"swagger": "2.0", "paths": {"/x": {"post": {"consumes": ["application/json"], "parameters": [body], "responses": ok}}}}
    return {"openapi": version, "paths": {"/x": {"post": {"requestBody": {"content": {"application/json": {"schema": schema}}}, "responses": ok}}}}


# (version, body schema, a passing value, the body's keywords after it, (full, total) of the map).
SILENT_KEYWORDS = [
    ("3.1.0", {"type": "string", "contentEncoding": "base64"}, "aGk=", {"/type": ("partial", 1, 0)}, (0, 1)),
    ("3.1.0", {"type": "string", "contentMediaType": "text/plain"}, "x", {"/type": ("partial", 1, 0)}, (0, 1)),
    ("3.0.3", {"type": "string", "const": "a", "contentEncoding": "base64"}, "a", {"/type": ("partial", 1, 0)}, (0, 1)),
    ("3.0.3", {"type": "array", "contains": {"type": "integer"}}, [5], {"/type": ("partial", 1, 0)}, (0, 1)),
    ("3.0.3", {"type": "object", "propertyNames": {"maxLength": 3}, "dependentRequired": {"a": ["b"]}}, {"a": 1},
     {"/type": ("partial", 1, 0)}, (0, 1)),
    ("3.0.3", {"type": "integer", "if": {"minimum": 10}, "then": {"multipleOf": 2}, "else": {"maximum": 5}}, 4,
     {"/type": ("partial", 1, 0)}, (0, 1)),
    # A property whose schema asserts nothing in draft 4 cannot fail: one value covers "properties".
    ("3.0.3", {"type": "object", "properties": {"a": {"const": 1}}}, {"a": 2}, {"/type": ("partial", 1, 0)}, (1, 2)),
    ("2.0", {"type": "string", "const": "a", "contentEncoding": "base64"}, "a", {"/type": ("partial", 1, 0)}, (0, 1)),
    # Where the draft asserts them they stay, needing a failing value too.
    ("3.1.0", {"type": "string", "const": "a"}, "a", {"/const": ("partial", 1, 0), "/type": ("partial", 1, 0)}, (0, 2)),
]


def test_keywords_that_assert_nothing_in_their_draft_are_no_figures():
    for version, schema, value, expected, (full, total) in SILENT_KEYWORDS:
        built = CoverageMap.from_dict(body_api(version, schema))
        send(built, "POST", "/x", json.dumps(value).encode())
        keywords = states(built, the_operation(built, "POST", "/x"), "application/json")
        assert keywords == expected, (version, schema)
        figures = built.statistic()["keywords"]
        assert (figures["full"], figures["total"]) == (full, total), (version, schema)


# Keywords read only beside a neighbour their schema object lacks ("then"/"else" without "if",
# "if" without either, "minContains"/"maxContains" without "contains", "additionalItems" beside
# no "items" array), nested in properties and allOf; the values pass and fail everything else.
NEIGHBOURLESS = {
    "3.1.0": {
        "type": "object",
        "properties": {
            "tags": {"type": "array", "minContains": 1, "maxContains": 2, "additionalItems": {"type": "integer"}},
            "kind": {"type": "string", "then": {"minLength": 2}, "else": {"maxLength": 1}},
        },
        "allOf": [{"if": {"required": ["tags"]}}, {"maxContains": 1, "required": ["kind"]}],
    },
    "3.0.3": {
        "type": "object",
        "properties": {
            "tags": {"type": "array", "items": {"type": "string"}, "additionalItems": {"type": "integer"}},
            "n": {"type": "number", "maximum": 5, "exclusiveMaximum": True},
        },
        "allOf": [{"additionalItems": False}, {"required": ["n"]}],
    },
}
NEIGHBOURLESS["2.0"] = NEIGHBOURLESS["3.0.3"]
NEIGHBOURLESS_VALUES = [
    {"tags": ["a"], "kind": "a", "n": 1}, {"tags": "x", "kind": 1, "n": 7}, {"tags": [1], "n": "x"}, {}, "s",
]


def test_keywords_without_the_neighbour_that_reads_them_are_no_figures():
    for version, schema in NEIGHBOURLESS.items():
        built = CoverageMap.from_dict(body_api(version, schema))
        for value in NEIGHBOURLESS_VALUES:
            send(built, "POST", "/x", json.dumps(value).encode())
        assert "warnings" not in the_operation(built, "POST", "/x"), version
        assert states(built, the_operation(built, "POST", "/x"), "application/json") == {}, version
        figures = built.statistic()["keywords"]
        assert figures["full"] == figures["total"] > 0, (version, figures)


SCHEMA_PROBLEMS_API = {
    "openapi": "3.0.3",
    "paths": {
        "/items": {
            "get": {
                "parameters": [
                    {"name": "limit", "in": "query", "schema": {"type": "string", "nullable": "false"}},
                    {"name": "q", "in": "query", "schema": {"type": "string", "minLength": 2}},
                ],
                "responses": {
                    "200": {
                        "description": "ok",
                        "content": {"application/json": {"schema": {"type": "array", "minItems": -1}}},
                    }
                },
            }
        }
    },
}


def test_schemas_without_a_validator_are_named_and_never_covered():
    built = CoverageMap.from_dict(SCHEMA_PROBLEMS_API)
    send(built, "GET", "/items?limit=5&q=ab", response=[])
    operation = the_operation(built, "GET", "/items")
    assert operation["warnings"] == [
        {
            "type": "untraced_schema",
            "target": "query parameter limit",
            "reason": "`nullable` value should be boolean at /nullable",
        },
        {
            "type": "untraced_schema",
            "target": "response 200 application/json",
            "reason": "-1 is less than the minimum of 0 at /minItems",
        },
    ]
    # The parameter left out stays declared, with no keyword, sent but never covered.
    assert [(parameter["name"], parameter["coverage"]["total"]) for parameter in operation["parameters"]] == [
        ("limit", 0),
        ("q", 2),
    ]
    assert operation["coverage"]["parameters"]["total"] == 2
    # The response body left out is one response keyword never reached.
    assert operation["coverage"]["response_keywords"] == {"reached": 0, "violated": 0, "total": 1, "percent": 0.0}
    assert built.build_json_report()["operations"][0]["warnings"] == operation["warnings"]
    assert json.loads(built.generate_json_report())["operations"][0]["warnings"] == operation["warnings"]
    # Nothing left that traffic cannot reach: the one parameter is complete.
    assert built.statistic()["keywords"]["total"] == built.statistic()["keywords"]["full"] + 1


ENCODED_PATHS_API = {
    "openapi": "3.0.3",
    "paths": {
        "/café": {"get": {"responses": {"200": {"description": "ok"}}}},
        "/a b/{id}": {"get": {"responses": {"200": {"description": "ok"}}}},
    },
}


def test_paths_with_escaped_characters_are_hit():
    built = CoverageMap.from_dict(ENCODED_PATHS_API)
    send(built, "GET", "/caf%C3%A9")
    send(built, "GET", "/café")
    send(built, "GET", "/a%20b/7")
    assert the_operation(built, "GET", "/café")["hits"] == 2
    assert the_operation(built, "GET", "/a b/{id}")["hits"] == 1


def special_paths_api():
    tag = {"name": "tag", "in": "path", "required": True, "schema": {"type": "string", "enum": ["a|b^c", "[x]"]}}
    ok = {"responses": {"default": {"description": "any"}}}
    return {
        "openapi": "3.0.3",
        "paths": {
            "/pipe|x/{tag}": {"get": {"parameters": [tag], **ok}},
            "/caret^x": {"get": ok},
            "/list[0]": {"get": ok},
            "/100%": {"get": ok},
            "/caf\u00e9": {"get": ok},
        },
    }


# What each path was sent as; the clients escape "|", "^", "[", "]" and "%" differently.
SPECIAL_REQUESTS = {
    "/pipe|x/{tag}": ["/pipe|x/a|b^c", "/pipe%7cx/%5Bx%5D"],
    "/caret^x": ["/caret^x"],
    "/list[0]": ["/list[0]", "/list%5b0%5d"],
    "/100%": ["/100%"],
    "/caf\u00e9": ["/caf\u00e9", "/caf%c3%a9"],
}


def test_paths_reach_their_templates_however_each_client_escapes_them(api):
    import httpx
    import requests

    built = CoverageMap.from_dict(special_paths_api())
    with requests.Session() as session, httpx.Client() as client:
        built.requests.track_session(session)
        built.httpx.track_client(client)
        for paths in SPECIAL_REQUESTS.values():
            for path in paths:
                session.get(api + path)
                client.get(api + path)
    for template, paths in SPECIAL_REQUESTS.items():
        assert the_operation(built, "GET", template)["hits"] == 2 * len(paths), template
    # Path values reach their schema decoded: each client's spelling matches its enum member.
    keywords = states(built, the_operation(built, "GET", "/pipe|x/{tag}"), "tag")
    assert keywords["/enum"] == ("partial", 4, 0)


# Templates a backslash or a "#" tells apart, and what each was sent as: requests escapes a
# backslash, httpx sends it raw; "#x" is a fragment, "%23" a byte of the path unless only a
# "#" template can take it.
SEPARATE_SPELLINGS = {
    "/a\\b": ["/a\\b", "/a%5Cb", "/a%5cb"],
    "/a/b": ["/a/b"],
    "/c%5cd": ["/c\\d", "/c%5Cd"],
    "/r#x": ["/r#x", "/r%23x"],
    "/r%23y": ["/r%23y"],
}


def test_each_spelling_of_a_backslash_or_hash_reaches_its_own_template(api):
    import httpx
    import requests

    ok = {"responses": {"default": {"description": "any"}}}
    built = CoverageMap.from_dict({"openapi": "3.0.3", "paths": {template: {"get": ok} for template in SEPARATE_SPELLINGS}})
    with requests.Session() as session, httpx.Client() as client:
        built.requests.track_session(session)
        built.httpx.track_client(client)
        for path in [path for paths in SEPARATE_SPELLINGS.values() for path in paths] + ["/r#y", "/r", "/c/d"]:
            session.get(api + path)
            client.get(api + path)
    hits = {template: the_operation(built, "GET", template)["hits"] for template in SEPARATE_SPELLINGS}
    assert hits == {template: 2 * len(paths) for template, paths in SEPARATE_SPELLINGS.items()}


FORM_API = {
    "openapi": "3.0.3",
    "paths": {
        "/customers": {
            "post": {
                "requestBody": {
                    "content": {
                        "application/x-www-form-urlencoded": {
                            "schema": {
                                "type": "object",
                                "additionalProperties": False,
                                "properties": {
                                    "address": {
                                        "type": "object",
                                        "properties": {"line1": {"type": "string", "maxLength": 20}},
                                    },
                                    "tags": {"type": "array", "items": {"type": "integer"}},
                                },
                            },
                            "encoding": {
                                "address": {"style": "deepObject", "explode": True},
                                "tags": {"style": "form", "explode": True},
                            },
                        }
                    }
                },
                "responses": {"200": {"description": "ok"}},
            }
        }
    },
}


def test_form_fields_follow_their_encoding():
    built = CoverageMap.from_dict(FORM_API)
    send(built, "POST", "/customers", b"address%5Bline1%5D=Main+St&tags=1&tags=2",
         content_type="application/x-www-form-urlencoded")
    keywords = states(built, the_operation(built, "POST", "/customers"), "application/x-www-form-urlencoded")
    # The bracketed field reached its property: no unknown member, the line was measured.
    assert "/additionalProperties" not in keywords
    assert keywords["/properties/address/properties/line1/maxLength"] == ("partial", 1, 0)
    assert keywords["/properties/tags/items/type"] == ("partial", 2, 0)


def test_response_content_type_with_line_breaks_is_traced():
    api = {
        "openapi": "3.0.3",
        "paths": {"/n": {"get": {"responses": {"200": {"description": "ok", "content": {
            "application/json": {"schema": {"type": "integer", "maximum": 3}}}}}}}},
    }
    built = CoverageMap.from_dict(api)
    send(built, "GET", "/n", response=7, response_type="application/json\r\n")
    body = the_operation(built, "GET", "/n")["responses"][0]["bodies"][0]
    assert body["hits"] == 1
    assert body["coverage"]["violated"] == 1


def deep_object(schema):
    return {"style": "deepObject", "explode": True, "schema": schema}


STRING_LIST = {"type": "array", "items": {"type": "string", "maxLength": 5000}}

# Stripe's shapes: lists and objects in brackets, optional ones unset with an empty string.
BRACKETS_API = {
    "openapi": "3.0.3",
    "paths": {
        "/v1/customers": {
            "get": {
                "parameters": [
                    {"name": "expand", "in": "query", **deep_object(STRING_LIST)},
                    {"name": "created", "in": "query", **deep_object({"anyOf": [
                        {"type": "object", "properties": {"after": {"type": "string"}}},
                        {"type": "integer"},
                    ]})},
                ],
                "responses": {"200": {"description": "ok"}},
            },
            "post": {
                "requestBody": {
                    "content": {
                        "application/x-www-form-urlencoded": {
                            "schema": {
                                "type": "object",
                                "additionalProperties": False,
                                "properties": {
                                    "address": {"anyOf": [
                                        {"type": "object", "properties": {"city": {"type": "string", "maxLength": 20}}},
                                        {"type": "string", "enum": [""]},
                                    ]},
                                    "tax_id_data": {"type": "array", "items": {
                                        "type": "object",
                                        "required": ["type", "value"],
                                        "properties": {"type": {"type": "string", "enum": ["eu_vat"]}, "value": {"type": "string"}},
                                    }},
                                    "expand": STRING_LIST,
                                },
                            },
                            "encoding": {name: {"style": "deepObject", "explode": True} for name in ("address", "tax_id_data", "expand")},
                        }
                    }
                },
                "responses": {"200": {"description": "ok"}},
            },
        }
    },
}


def test_deep_object_query_lists_and_members_reach_their_schemas():
    built = CoverageMap.from_dict(BRACKETS_API)
    send(built, "GET", "/v1/customers?expand[]=data.sources&expand[]=data.tax_ids")
    send(built, "GET", "/v1/customers?expand[1]=b&expand[0]=a&created[after]=0123")
    operation = the_operation(built, "GET", "/v1/customers")
    assert [parameter["hits"] for parameter in operation["parameters"]] == [2, 1]
    assert states(built, operation, "expand")["/items/maxLength"] == ("partial", 4, 0)
    # The member's schema comes through the anyOf branch: the text stays text.
    assert states(built, operation, "created")["/anyOf/0/properties/after/type"] == ("partial", 1, 0)
    send(built, "GET", "/v1/customers?expand[x]=a")
    expand = states(built, the_operation(built, "GET", "/v1/customers"), "expand")
    assert "/type" not in expand  # a list and a non-list: both outcomes seen


# A plain field named exactly as a deepObject parameter is its value, as in a form body, and
# bracketed fields beside it are no part of it: (query, hits, outcomes (valid, invalid) of the
# object branch's type and of the integer branch's type). A repeat counts its first value.
PLAIN_DEEP_OBJECT_QUERIES = [
    ("created=1700000000", 1, (0, 1), (1, 0)),
    ("created[after]=x&created=1700000000", 1, (0, 1), (1, 0)),
    ("created=1700000000&created[after]=x", 1, (0, 1), (1, 0)),
    ("created=", 1, (0, 1), (0, 1)),
    ("created&created[after]=x", 1, (0, 1), (0, 1)),
    ("created=1&created=x", 1, (0, 1), (1, 0)),
    ("created=x&created=1", 1, (0, 1), (0, 1)),
    ("created[after]=x", 1, (1, 0), (0, 1)),
    ("created[after]=&created[after]=x", 1, (1, 0), (0, 1)),
    ("createdx=1&created.after=x&Created=1", 0, (None, None), (None, None)),
]


@pytest.mark.parametrize(("query", "hits", "object_type", "integer_type"), PLAIN_DEEP_OBJECT_QUERIES)
def test_plain_deep_object_query_field_is_the_parameters_value(query, hits, object_type, integer_type):
    built = CoverageMap.from_dict(BRACKETS_API)
    send(built, "GET", "/v1/customers?" + query)
    operation = the_operation(built, "GET", "/v1/customers")
    assert operation["parameters"][1]["hits"] == hits
    keywords = states(built, operation, "created")
    assert keywords["/anyOf/0/type"][1:] == object_type
    assert keywords["/anyOf/1/type"][1:] == integer_type
    never_sent = [gap["parameter"] for gap in built.coverage_gaps() if gap["kind"] == "parameter_uncovered"]
    assert ("created" in never_sent) == (hits == 0)


def test_nested_and_plain_form_fields_reach_their_schemas():
    built = CoverageMap.from_dict(BRACKETS_API)
    form = "application/x-www-form-urlencoded"
    send(built, "POST", "/v1/customers",
         b"address[city]=Berlin&tax_id_data[0][type]=eu_vat&tax_id_data[0][value]=DE1&expand[]=sources",
         content_type=form)
    keywords = states(built, the_operation(built, "POST", "/v1/customers"), form)
    assert keywords["/properties/tax_id_data/items/properties/type/enum"] == ("partial", 1, 0)
    assert keywords["/properties/tax_id_data/items/required"] == ("partial", 1, 0)
    assert keywords["/properties/address/anyOf/0/properties/city/maxLength"] == ("partial", 1, 0)
    assert "/additionalProperties" not in keywords or keywords["/additionalProperties"][2] == 0
    # "address=" unsets the address: the empty-string branch sees it.
    send(built, "POST", "/v1/customers", b"address=", content_type=form)
    # Fields that fit nowhere reach the schema, which refuses them.
    send(built, "POST", "/v1/customers", b"tax_id_data[0][typo]=x&expand[-1]=a", content_type=form)
    keywords = states(built, the_operation(built, "POST", "/v1/customers"), form)
    # The empty-string branch's enum saw both outcomes: the object failed it, "" passed.
    assert "/properties/address/anyOf/1/enum" not in keywords
    assert "/properties/tax_id_data/items/required" not in keywords
    assert "/properties/expand/type" not in keywords


BAD_QUERIES = [
    "expand[]=", "expand[0]=a", "expand[-1]=a", "expand[99999999999]=a",
    "expand[18446744073709551616]=a", "expand[x]=a", "expand[a][b][c]=1", "expand[0]=a&expand[0]=b",
    "expand=a&expand[]=b", "expand[]", "expand[", "expand]", "[]=a", "created[after][x]=1&created[after]=2",
    "created[]=1&created[0]=2", "expand" + "[a]" * 300 + "=1",
    "&".join(f"expand[{i}]=v" for i in range(10_000)),
    "&".join(f"created[k{i}][{i}]=" for i in range(10_000)),
]

BAD_BODIES = [query.replace("created", "address") for query in BAD_QUERIES] + [
    "address=&address[city]=x", "tax_id_data[][type]=a&tax_id_data[][value]=b", "tax_id_data[0]=a&tax_id_data[0][type]=b",
    "&".join(f"tax_id_data[{10**15 - i}][value]={i}" for i in range(10_000)),
]


def test_bad_brackets_are_read_without_raising():
    built = CoverageMap.from_dict(BRACKETS_API)
    for query in BAD_QUERIES:
        send(built, "GET", "/v1/customers?" + query)
    for body in BAD_BODIES:
        send(built, "POST", "/v1/customers", body.encode(), content_type="application/x-www-form-urlencoded")
    assert the_operation(built, "GET", "/v1/customers")["hits"] == len(BAD_QUERIES)
    assert the_operation(built, "POST", "/v1/customers")["parameters"][0]["hits"] == len(BAD_BODIES)
