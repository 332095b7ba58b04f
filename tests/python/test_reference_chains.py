"""A parameter, request body, response or path item whose "$ref" designates another "$ref" is
followed hop by hop, each reference read against the file it is written in: a chain that ends well
builds as if its first reference designated the end, and a chain that fails (a missing file or
pointer, a YAML file, a cycle, more references than the bound) is left out and named as a first
reference that fails, its reason naming the reference where the chain broke. A hop builds as a
first reference: an object holding a "$ref" that a chain reaches, whatever stands beside it, builds
as it would written in place of the first reference."""

import html
import json
import re
import types

import pytest

from palomint_native import CoverageMap

BOUND = 32  # the longest chain of references followed to its end

OK = {"description": "ok"}
INTEGER_Q = {"name": "q", "in": "query", "schema": {"type": "integer"}}
OPERATION = {"parameters": [INTEGER_Q], "responses": {"200": OK}}
BODY = {"content": {"application/json": {"schema": {"type": "object", "required": ["name"]}}}}
RESPONSE = {"description": "ok", "content": {"application/json": {"schema": {"type": "object", "required": ["id"]}}}}

OPENAPI = {"openapi": "3.1.0", "info": {"title": "t", "version": "1"}}
OPENAPI_30 = {"openapi": "3.0.3", "info": {"title": "t", "version": "1"}}
SWAGGER = {"swagger": "2.0", "info": {"title": "t", "version": "1"}}


# Where a reference stands: the description's head, the paths made from the object that holds the
# first reference, the section of the description that holds the chain's places, and what the
# chain ends in.
HOLDERS = {
    "path item": (OPENAPI, lambda at: {"/x": at}, "components/pathItems", {"post": OPERATION}),
    "path-level parameter": (
        OPENAPI,
        lambda at: {"/x": {"parameters": [at], "post": {"responses": {"200": OK}}}},
        "components/parameters",
        INTEGER_Q,
    ),
    "operation parameter": (
        OPENAPI,
        lambda at: {"/x": {"post": {"parameters": [at], "responses": {"200": OK}}}},
        "components/parameters",
        INTEGER_Q,
    ),
    "request body": (
        OPENAPI,
        lambda at: {"/x": {"post": {"requestBody": at, "responses": {"200": OK}}}},
        "components/requestBodies",
        BODY,
    ),
    "response": (
        OPENAPI,
        lambda at: {"/x": {"post": {"parameters": [INTEGER_Q], "responses": {"200": at, "404": OK}}}},
        "components/responses",
        RESPONSE,
    ),
    "Swagger 2.0 parameter": (
        SWAGGER,
        lambda at: {"/x": {"post": {"parameters": [at], "responses": {"200": OK}}}},
        "parameters",
        {"name": "q", "in": "query", "type": "integer"},
    ),
    "Swagger 2.0 path item": (
        SWAGGER,
        lambda at: {"/x": at},
        "x-pathItems",
        {"post": {"parameters": [{"name": "q", "in": "query", "type": "integer"}], "responses": {"200": OK}}},
    ),
    "Swagger 2.0 response": (
        SWAGGER,
        lambda at: {"/x": {"post": {"responses": {"200": at, "404": OK}}}},
        "responses",
        {"description": "ok", "schema": {"type": "object"}},
    ),
}

# The places a chain passes through, in the description ("doc") or each in a file of its own
# directory ("file"); references between files climb out of one directory into the next, so a
# reference read against any directory but its own file's finds nothing.
SHAPES = {
    "2 in the description": ["doc", "doc"],
    "3 in the description": ["doc", "doc", "doc"],
    "2 through files": ["file", "file"],
    "3 through files": ["file", "file", "file"],
    "mixed, from the description": ["doc", "file", "doc"],
    "mixed, from a file": ["file", "doc", "file"],
    "the bound in the description": ["doc"] * BOUND,
    "the bound, mixed": ["file", "doc"] * (BOUND // 2),
}

# What the last place holds beyond the well ending: the reference that fails, as written in the
# directory `base`, and why it fails.
FAILURES = {
    "a missing file": ("nowhere.json#/C", lambda base: f"{json.dumps(base + '/nowhere.json')} is missing or not a regular file"),
    "a missing pointer": ("#/nowhere/C", lambda base: "nothing is at its pointer"),
    "a YAML file": ("parts.yaml#/C", lambda base: f"{json.dumps(base + '/parts.yaml')} is not JSON"),
}

# Chains that come back: the places, and the place (from 1) the last one leads back to.
CYCLES = {
    "of 1 in the description": (["doc"], 1),
    "of 2 in the description": (["doc", "doc"], 1),
    "of 3 in the description": (["doc", "doc", "doc"], 1),
    "of 1 through a file": (["file"], 1),
    "of 2 through files": (["file", "file"], 1),
    "of 3, mixed": (["doc", "file", "doc"], 1),
    "of 2 after a first hop": (["file", "doc", "file"], 2),
}

TOO_LONG = f"the chain is longer than {BOUND} references"
CYCLE = "it leads back to a reference the chain has already followed"


class Chain:
    """The description and the files of one chain through `places` in the folder `root`; the
    holder holds `first`, or the first reference alone."""

    def __init__(self, root, holder, places, first=None, head=None):
        self.root, self.holder, self.places, self.first = root, holder, places, first
        self.head = head or HOLDERS[holder][0]
        self.section = HOLDERS[holder][2]
        self.components, self.files = {}, {}
        self.refs = []  # the text that designates each place, as written where it stands
        base = str(root)
        for index in range(1, len(places) + 1):
            text, directory = self.link(index, base)
            self.refs.append(text)
            if index > 1:
                self.put(index - 1, {"$ref": text})
            base = directory
        self.base = base  # where the last place's references are read against

    def link(self, index, base):
        """The text designating place `index` from the directory `base`, and that place's own."""
        if self.places[index - 1] == "doc":
            return f"#/{self.section}/C{index}", str(self.root)
        climb = "" if base == str(self.root) else "../"
        return f"{climb}h{index}/p.json#/C{index}", f"{base}/{climb}h{index}"

    def put(self, index, value):
        if self.places[index - 1] == "doc":
            self.components[f"C{index}"] = value
        else:
            self.files.setdefault(f"h{index}/p.json", {})[f"C{index}"] = value

    def load(self):
        self.root.mkdir(exist_ok=True)
        paths = HOLDERS[self.holder][1]
        document = {**self.head, "paths": paths(self.first if self.first is not None else {"$ref": self.refs[0]})}
        node = document
        for part in self.section.split("/"):
            node = node.setdefault(part, {})
        node.update(self.components)
        for name, content in self.files.items():
            (self.root / name).parent.mkdir(exist_ok=True)
            (self.root / name).write_text(json.dumps(content))
            (self.root / name).with_name("parts.yaml").write_text("C:\n  name: q\n")
        (self.root / "parts.yaml").write_text("C:\n  name: q\n")
        (self.root / "openapi.json").write_text(json.dumps(document))
        return CoverageMap.from_path(self.root / "openapi.json")


def chain_map(root, holder, places, end, back):
    """The map of a chain ending in `end` ("well", one of FAILURES, "cycle" back to place
    `back`), and the reason it is named with (None when it ends well)."""
    chain = Chain(root, holder, places)
    if end in FAILURES:
        hop, why = FAILURES[end][0], FAILURES[end][1](chain.base)
    elif end == "cycle":
        hop, why = chain.link(back, chain.base)[0], CYCLE
    elif len(places) > BOUND:
        hop, why = chain.refs[BOUND], TOO_LONG
    else:
        hop = why = None
    chain.put(len(places), HOLDERS[holder][3] if hop is None or len(places) > BOUND else {"$ref": hop})
    reason = None
    if hop is not None:
        reason = f"$ref {json.dumps(chain.refs[0])} not followed: it leads to $ref {json.dumps(hop)}, not followed: {why}"
    return chain.load(), reason


def direct_map(root, holder, places, well):
    """The chain's first reference designating its end when it ends well, nothing otherwise; and
    the reason of the latter."""
    chain = Chain(root, holder, places[:1])
    chain.put(1, HOLDERS[holder][3])
    if not well:
        chain.components.clear()
        chain.files = {name: {} for name in chain.files}
    reason = None if well else f"$ref {json.dumps(chain.refs[0])} not followed: nothing is at its pointer"
    return chain.load(), reason


def send(built):
    request = types.SimpleNamespace(
        method="POST",
        url="http://api.test/x?q=1",
        headers={"Content-Type": "application/json"},
        body=b'{"name": "x"}',
    )
    reply = types.SimpleNamespace(status_code=200, elapsed=0.1, body=b"{}", headers={"Content-Type": "application/json"})
    built.record(request, reply, timestamp=1000.0)


# When a report was made: in the JSON reports, and on the HTML page to the second.
GENERATED_AT = re.compile(r'"generated_at": ?"[^"]*"|data-iso="[^"]*"|<span class="abs">[^<]*</span>')


def views(built):
    """Every figure and report a user reads, as text, without when it was made."""
    views = {
        "statistic": json.dumps(built.statistic(), sort_keys=True),
        "gaps": json.dumps(built.coverage_gaps(), sort_keys=True),
        "thresholds": json.dumps(
            built.check_thresholds(operations=100, parameters=100, keywords=100, responses=100, response_keywords=100)
        ),
        "report values": json.dumps(built.build_json_report(), sort_keys=True),
        "JSON": built.generate_json_report(),
        "Markdown": built.generate_markdown_report(),
        "text": built.generate_text_report(width=1000, colored=False),
        "HTML": built.generate_html_report(),
    }
    return {view: GENERATED_AT.sub("", text) for view, text in views.items()}


# How a reason is written in each view: in JSON, on the HTML page, as it is.
FORMS = (lambda r: json.dumps(r)[1:-1], lambda r: html.escape(r), lambda r: html.escape(r, quote=False), lambda r: r)


def cases():
    for holder in HOLDERS:
        for shape, places in SHAPES.items():
            yield pytest.param(holder, places, "well", None, id=f"{holder}: {shape}, ending well")
            if len(places) < BOUND:
                for failure in FAILURES:
                    yield pytest.param(holder, places, failure, None, id=f"{holder}: {shape}, ending in {failure}")
        for shape, (places, back) in CYCLES.items():
            yield pytest.param(holder, places, "cycle", back, id=f"{holder}: a cycle {shape}")
        for shape in ("the bound in the description", "the bound, mixed"):
            places = SHAPES[shape] + [SHAPES[shape][-2]]
            yield pytest.param(holder, places, "well", None, id=f"{holder}: one past {shape}")


@pytest.mark.parametrize("holder, places, end, back", list(cases()))
def test_a_chain_builds_as_its_first_reference_would_alone(tmp_path, holder, places, end, back):
    built, reason = chain_map(tmp_path, holder, places, end, back)
    direct, direct_reason = direct_map(tmp_path, holder, places, well=reason is None)
    for each in (built, direct):
        send(each)
    chained, expected = views(built), views(direct)
    if reason is not None:
        assert reason in [gap.get("reason") for gap in built.coverage_gaps()]
        for view, text in expected.items():
            for form in FORMS:
                text = text.replace(form(direct_reason), form(reason))
            expected[view] = text
    assert chained == expected


# What a hop holds beside its "$ref": built from the Swagger 2.0 or the OpenAPI 3 forms.
LIMITED = {"type": "integer", "maximum": 3}


def limited_v(swagger):
    return {"name": "v", "in": "query", **LIMITED} if swagger else {"name": "v", "in": "query", "schema": LIMITED}


BESIDE = {
    "required": lambda swagger: {"required": True},
    "name, in and schema": lambda swagger: {"name": "z", "in": "header", **(LIMITED if swagger else {"schema": LIMITED})},
    "headers": lambda swagger: {"headers": {"X-R": LIMITED if swagger else {"schema": LIMITED}}},
    "content": lambda swagger: {"content": {"application/json": {"schema": LIMITED}}},
    "parameters": lambda swagger: {"parameters": [limited_v(swagger)]},
    "an operation": lambda swagger: {"get": {"parameters": [limited_v(swagger)], "responses": {"200": OK}}},
    "summary and description": lambda swagger: {"summary": "s", "description": "d"},
}

# A hop whose "$ref" is not a string, so nothing past it is followed.
NOT_STRINGS = {"a number": 5, "null": None, "an object": {"a": 1}}

# Where the hop lies and where its "$ref" leads.
HOP_PLACES = {
    "in the description": ["doc", "doc"],
    "through files": ["file", "file"],
    "from a file into the description": ["file", "doc"],
    "from the description into a file": ["doc", "file"],
}


def compact(value):
    return json.dumps(value, separators=(",", ":"))


def hop_cases():
    for holder, (head, _, _, _) in HOLDERS.items():
        for version in [head] if head is SWAGGER else [OPENAPI, OPENAPI_30]:
            name = f"{holder} ({version['openapi']})" if "openapi" in version else holder
            for shape, places in HOP_PLACES.items():
                for beside in BESIDE:
                    yield pytest.param(holder, version, beside, places, id=f"{name}: a hop with {beside} beside, {shape}")
                if places[0] == places[1]:
                    for beside in NOT_STRINGS:
                        yield pytest.param(holder, version, beside, places, id=f"{name}: a hop whose $ref is {beside}, {shape}")


@pytest.mark.parametrize("holder, head, beside, places", list(hop_cases()))
def test_a_hop_builds_as_a_first_reference(tmp_path, holder, head, beside, places):
    """The object a chain's first reference designates, when it holds a "$ref" itself, builds as
    that object would written in place of the first reference: followed, or named when its
    "$ref" fails, and what stands beside it read as beside a first reference."""
    end = HOLDERS[holder][3]
    # One folder for both, which the reports name: each is loaded before the next is written.
    chained = Chain(tmp_path, holder, places, head=head)
    in_place = Chain(tmp_path, holder, places[1:], head=head)
    reason = direct_reason = None
    if beside in NOT_STRINGS:
        written = NOT_STRINGS[beside]
        chained.put(1, {"$ref": written})
        in_place.first = {"$ref": written}
        reason = f"$ref {json.dumps(chained.refs[0])} not followed: it leads to $ref {compact(written)}, not followed: it is not a string"
        direct_reason = f"$ref {compact(written)} not followed: it is not a string"
    else:
        extras = BESIDE[beside](head is SWAGGER)
        chained.put(1, {**extras, "$ref": chained.refs[1]})
        chained.put(2, end)
        in_place.put(1, end)
        in_place.first = {**extras, "$ref": in_place.refs[0]}
    built = chained.load()
    direct = in_place.load()
    for each in (built, direct):
        send(each)
    got, expected = views(built), views(direct)
    if reason is not None:
        assert reason in [gap.get("reason") for gap in built.coverage_gaps()]

        # Named as the first reference, its reason naming the hop: both stand in one place.
        def blank(views, why, ref):
            swaps = [(form(why), "<reason>") for form in FORMS]
            swaps += [(f'"ref":{space}{json.dumps(ref)}', '"ref": "<ref>"') for space in ("", " ")]
            swaps.append((f"`{ref}`", "`<ref>`"))
            for view, text in views.items():
                for old, new in swaps:
                    text = text.replace(old, new)
                views[view] = text

        blank(got, reason, chained.refs[0])
        blank(expected, direct_reason, compact(written))
    assert got == expected


def test_path_items_that_name_themselves_or_each_other_are_left_out(tmp_path):
    paths = {
        "/a": {"$ref": "#/paths/~1a"},
        "/b": {"$ref": "#/paths/~1c"},
        "/c": {"$ref": "#/paths/~1b"},
        "/x": {"post": OPERATION},
    }
    (tmp_path / "openapi.json").write_text(json.dumps({**OPENAPI, "paths": paths}))
    built = CoverageMap.from_path(tmp_path / "openapi.json")
    send(built)

    def item(path, ref, hop):
        reason = f"$ref {json.dumps(ref)} not followed: it leads to $ref {json.dumps(hop)}, not followed: {CYCLE}"
        return {"path": path, "ref": ref, "reason": reason}

    expected = [item("/a", "#/paths/~1a", "#/paths/~1a"), item("/b", "#/paths/~1c", "#/paths/~1c"), item("/c", "#/paths/~1b", "#/paths/~1b")]
    assert json.loads(built.generate_json_report())["left_out_path_items"] == expected
    assert [gap for gap in built.coverage_gaps() if gap["kind"] == "path_item_left_out"] == [
        {"kind": "path_item_left_out", "method": None, **each} for each in expected
    ]
    operations = built.statistic()["operations"]
    assert (operations["seen"], operations["total"]) == (1, 4)
    assert built.check_thresholds(operations=100) == [
        {"dimension": "operations", "actual": 25.0, "minimum": 100.0, "left_out_path_items": ["/a", "/b", "/c"]}
    ]


def named_query(name):
    return {"name": name, "in": "query", "schema": {"type": "integer"}}


# A path item hop and the item it reaches, each in the description or a file of its own folder; every
# folder's params.json names its own parameter, so each operation shows where its "$ref" was read.
PATH_ITEM_HOPS = {
    "a file to another folder": ("a/hop.json#/Hop", "../b/item.json#/Item", "a", "b"),
    "a file to the description": ("a/hop.json#/Hop", "#/components/pathItems/Item", "a", ""),
    "the description to a file": ("#/components/pathItems/Hop", "b/item.json#/Item", "", "b"),
}


@pytest.mark.parametrize("first, hop, hop_folder, item_folder", PATH_ITEM_HOPS.values(), ids=list(PATH_ITEM_HOPS))
def test_each_hop_of_a_path_item_reads_its_references_where_it_is_written(tmp_path, first, hop, hop_folder, item_folder):
    def operation():
        return {"parameters": [{"$ref": "params.json#/P"}], "responses": {"200": OK}}

    places = {"Hop": (hop_folder, {"$ref": hop, "get": operation()}), "Item": (item_folder, {"post": operation()})}
    components = {}
    for folder in {"", "a", "b"}:
        (tmp_path / folder).mkdir(exist_ok=True)
        (tmp_path / folder / "params.json").write_text(json.dumps({"P": named_query(f"from {folder or 'the root'}")}))
    for name, (folder, value) in places.items():
        if folder:
            (tmp_path / folder / f"{name.lower()}.json").write_text(json.dumps({name: value}))
        else:
            components[name] = value
    paths = {"/x": {"$ref": first, "put": operation()}}
    (tmp_path / "openapi.json").write_text(json.dumps({**OPENAPI, "paths": paths, "components": {"pathItems": components}}))
    built = CoverageMap.from_path(tmp_path / "openapi.json")

    got = {op["method"]: [p["name"] for p in op["parameters"]] for op in built.build_json_report()["operations"]}
    assert got == {
        "PUT": ["from the root"],
        "GET": [f"from {hop_folder or 'the root'}"],
        "POST": [f"from {item_folder or 'the root'}"],
    }
    assert [gap for gap in built.coverage_gaps() if gap["kind"] == "path_item_left_out"] == []
