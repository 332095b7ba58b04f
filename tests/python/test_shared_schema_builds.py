"""Schemas of one description share their compiled reference targets, yet each is traced or
left out exactly as it would be alone: whatever the other operations and their order, and
a schema that reaches targets another one compiled before failing still records."""

import html
import itertools
import json
import random
import types

import pytest

from palomint_native import CoverageMap

VERSIONS = ("2.0", "3.0.3", "3.1.0")


def describe(version, components, bodies):
    """A description whose operations POST the given bodies; "#/R/" in a reference stands for
    the components' place in that version."""
    place = "#/definitions/" if version == "2.0" else "#/components/schemas/"
    text = json.dumps({"components": components, "bodies": bodies}).replace("#/R/", place)
    resolved = json.loads(text)
    paths = {}
    for path, schema in resolved["bodies"]:
        if version == "2.0":
            operation = {"parameters": [{"name": "body", "in": "body", "schema": schema}]}
        else:
            operation = {"requestBody": {"content": {"application/json": {"schema": schema}}}}
        operation["responses"] = {"200": {"description": "ok"}}
        paths[path] = {"post": operation}
    if version == "2.0":
        return {"swagger": "2.0", "info": {"title": "t", "version": "1"}, "paths": paths,
                "definitions": resolved["components"]}
    return {"openapi": version, "info": {"title": "t", "version": "1"}, "paths": paths,
            "components": {"schemas": resolved["components"]}}


def outcome(built, path):
    """The operation's warnings and how many keyword locations each traced schema holds."""
    report = built.operation_report("POST", path)
    return report.get("warnings", []), [len(parameter.get("keywords", [])) for parameter in report.get("parameters", [])]


def ref(name):
    return {"$ref": f"#/R/{name}"}


def nested(levels, inner):
    for _ in range(levels):
        inner = {"type": "object", "properties": {"p": inner}}
    return inner


def ring(length, enter, tail_at=None, tail=0):
    """d0 ... d{length - 1}, each a reference to the next; the last is an object whose property
    refers back to d{enter}. With a tail, d{tail_at} also has a property leading down a chain
    of `tail` components t0 ... that ends in a string."""
    components = {f"d{i}": ref(f"d{i + 1}") for i in range(length - 1)}
    components[f"d{length - 1}"] = {"type": "object", "properties": {"loop": ref(f"d{enter}")}}
    if tail_at is not None:
        components[f"d{tail_at}"] = {"type": "object", "properties": {"next": ref(f"d{tail_at + 1}"),
                                                                      "tail": ref("t0")}}
        components.update({f"t{i}": {"type": "object", "properties": {"n": ref(f"t{i + 1}")}}
                           for i in range(tail - 1)})
        components[f"t{tail - 1}"] = {"type": "string"}
    return components


def chain(length):
    components = {f"c{i}": {"type": "object", "properties": {"n": ref(f"c{i + 1}")}} for i in range(length - 1)}
    components[f"c{length - 1}"] = {"type": "integer"}
    return components


def crossing_cycles(seed):
    """A path of a few hundred components with a rare chord forward or back, so cycles cross,
    and bodies entering it at random places and depths."""
    rng = random.Random(seed)
    length = rng.randint(240, 420)
    components = {}
    for i in range(length):
        properties = {"n": ref(f"g{i + 1}")} if i + 1 < length else {}
        for k in range(rng.choice([0] * 12 + [1])):
            properties[f"c{k}"] = ref(f"g{rng.randrange(length)}")
        components[f"g{i}"] = {"type": "object", "properties": properties}
    return components, [(f"/o{j}", nested(rng.randrange(0, 40), ref(f"g{rng.randrange(length)}")))
                        for j in range(4)]


def branched_chain(length, branch):
    """A chain whose every link first holds a branch `branch` levels deep: a body failing
    along it leaves the branches compiled, and one entering elsewhere fails inside one."""
    components = {f"b{i}": {"type": "object", "properties": {"m": nested(branch, {"type": "string"}),
                                                               "n": ref(f"b{i + 1}")}} for i in range(length - 1)}
    components[f"b{length - 1}"] = {"type": "integer"}
    return components


def ladder(rungs, levels=55):
    """Cycles that cross: t_j holds s_j and t_{j+1}; s_j nests `levels` objects around a
    reference back to t_{j-1}. Entered at t0 every s_j hangs from the chain of t's; entered
    at the last s the walk climbs down every s in turn."""
    components = {}
    for j in range(rungs):
        components[f"t{j}"] = {"allOf": [ref(f"s{j}")] + ([ref(f"t{j + 1}")] if j + 1 < rungs else [])}
        components[f"s{j}"] = nested(levels, ref(f"t{j - 1}") if j else {"type": "integer"})
    return components


def crossing_graph(seed):
    """Ladders, ears (a cycle hanging off a path) and hubs (many cycles through one
    component), with bodies entering them nested to either side of the bound."""
    rng = random.Random(seed)
    components = ladder(rng.randint(3, 12), rng.randint(20, 55))
    ear = rng.randint(30, 200)
    for i in range(ear):
        back = [ref(f"e{rng.randrange(i + 1)}")] if rng.random() < 0.1 else []
        components[f"e{i}"] = {"allOf": [nested(rng.randint(0, 3), ref(f"e{i + 1}") if i + 1 < ear else ref("t0"))] + back}
    spokes = rng.randint(3, 12)
    components["hub"] = {"anyOf": [ref(f"k{i}") for i in range(spokes)]}
    for i in range(spokes):
        components[f"k{i}"] = nested(rng.randint(10, 55), ref("hub") if rng.random() < 0.8 else ref(f"s{i % 3}"))
    names = sorted(components)
    return components, [(f"/o{j}", nested(rng.randrange(0, 50), ref(rng.choice(names)))) for j in range(4)]


CASES = {
    # A cycle of 501 entered twelve levels down (too deep) and at the top (fits).
    "cycle entered at different depths": (ring(514, 13), [
        ("/a", nested(12, ref("d292"))),
        ("/b", ref("d302")),
        ("/c", ref("d0")),
        ("/d", nested(12, ref("d302"))),
    ]),
    # A chain of 700 entered near its start (too deep), in its middle and near its end.
    "chain entered at different places": (chain(700), [
        ("/a", ref("c0")),
        ("/b", ref("c150")),
        ("/c", ref("c460")),
        ("/d", nested(30, ref("c460"))),
    ]),
    # A short cycle with a long tail off one member: entered at that member the tail hangs
    # near the top, entered after it the whole cycle comes first.
    "cycle with a tail": (ring(40, 0, tail_at=5, tail=236), [
        ("/a", ref("d5")),
        ("/b", ref("d6")),
        ("/c", nested(20, ref("d5"))),
    ]),
    "crossing cycles": crossing_cycles(11),
    "chain with branches": (branched_chain(300, 7), [
        ("/a", ref("b0")),
        ("/b", ref("b1")),
        ("/c", nested(3, ref("b2"))),
        ("/d", ref("b200")),
    ]),
    # Ten crossing cycles: the body entering at the last s is too deep alone, though every
    # node it reaches is short once the first body compiled them.
    "ladder": (ladder(10), [("/a", ref("t0")), ("/b", ref("s9"))]),
    **{f"crossing graph {seed}": crossing_graph(seed) for seed in (6, 12, 15, 16)},
    # /c takes two cycles that earlier bodies entered: S fits, and d6, entered after the ring's
    # tail, is too deep alone.
    "two cycles entered elsewhere": ({**ring(40, 0, tail_at=5, tail=236),
                                      "S": {"type": "object", "properties": {"s": ref("S")}}}, [
        ("/a", ref("d5")),
        ("/b", ref("S")),
        ("/c", {"type": "object", "properties": {"a": ref("S"), "b": ref("d6")}}),
    ]),
}


@pytest.mark.parametrize("version", VERSIONS)
@pytest.mark.parametrize("case", sorted(CASES))
def test_each_operation_is_traced_as_it_would_be_alone(version, case):
    components, bodies = CASES[case]
    alone = {path: outcome(CoverageMap.from_dict(describe(version, components, [(path, body)])), path)
             for path, body in bodies}
    # The table means something only if some schemas fit and others do not.
    assert any(warnings for warnings, _ in alone.values()), alone
    assert any(not warnings for warnings, _ in alone.values()), alone
    # Operations build in the byte order of their paths, so each order gets its own names.
    for order in itertools.permutations(bodies):
        named = [(f"/n{place}", body) for place, (_, body) in enumerate(order)]
        built = CoverageMap.from_dict(describe(version, components, named))
        for place, (path, _) in enumerate(order):
            assert outcome(built, f"/n{place}") == alone[path], ([p for p, _ in order], path)


def test_the_cycle_entered_at_its_top_is_traced_beside_one_entered_too_deep():
    components, bodies = CASES["cycle entered at different depths"]
    built = CoverageMap.from_dict(describe("3.0.3", components, bodies[:2]))
    warnings, keywords = outcome(built, "/b")
    assert warnings == [] and keywords == [503]
    warnings, _ = outcome(built, "/a")
    assert [warning["type"] for warning in warnings] == ["untraced_schema"]
    assert warnings[0]["reason"].startswith("Schema nesting exceeds 512 levels at /components/schemas/")


def send(built, path, body):
    request = types.SimpleNamespace(method="POST", url="http://api.test" + path,
                                    headers={"Content-Type": "application/json"}, body=json.dumps(body).encode())
    reply = types.SimpleNamespace(status_code=200, elapsed=0.1, body=None, headers={})
    built.record(request, reply, timestamp=1_700_000_000)


# B and C refer to each other through A; a schema entering the cycle at C and failing later
# leaves B and A compiled with C as their cycle's entry.
DROPPED_TARGET_COMPONENTS = {
    "A": {"type": "object", "additionalProperties": ref("C")},
    "B": {"type": "object", "properties": {"a": ref("A")}},
    "C": {"type": "object", "properties": {"a": ref("B")}},
    **{f"d{i}": ref(f"d{i + 1}") for i in range(600)},
    "d600": {"type": "string"},
}


@pytest.mark.parametrize("version", VERSIONS)
def test_a_schema_records_through_targets_a_failed_build_compiled(version):
    bodies = [("/a", {"allOf": [ref("C")], "properties": {"z": ref("d0")}}), ("/b", ref("B"))]
    built = CoverageMap.from_dict(describe(version, DROPPED_TARGET_COMPONENTS, bodies))
    assert outcome(built, "/a")[0][0]["type"] == "untraced_schema"
    assert outcome(built, "/b")[0] == []
    send(built, "/b", {"a": {"x": {"a": {"x": {}}}}})
    body = built.operation_report("POST", "/b")["parameters"][0]
    states = {keyword["schema_path"]: (keyword.get("valid"), keyword.get("invalid")) for keyword in body["keywords"]}
    place = "/definitions" if version == "2.0" else "/components/schemas"
    assert states[f"{place}/C/type"] == (1, 0)


def rows(built, path):
    """The operation's warnings and, per traced schema, its keyword rows with state, counts and
    reason: what the bodies sent to it made of each row."""
    report = built.operation_report("POST", path)
    return report.get("warnings", []), [
        sorted((keyword["schema_path"], keyword.get("state"), keyword.get("valid"), keyword.get("invalid"),
                keyword.get("reason")) for keyword in parameter.get("keywords", []))
        for parameter in report.get("parameters", [])]


def built_in_order(version, components, bodies, instances):
    """Rows of each body's operation, the operations built in the given order (templates are
    built in byte order, so each path takes its place's number) and sent every instance."""
    placed = [(f"/{place}{path}", body) for place, (path, body) in enumerate(bodies)]
    built = CoverageMap.from_dict(describe(version, components, placed))
    for (path, _), (placed_path, _) in zip(bodies, placed):
        for instance in instances:
            send(built, placed_path, instance)
    return {path: rows(built, placed_path) for (path, _), (placed_path, _) in zip(bodies, placed)}


def assert_each_as_alone(version, components, bodies, instances):
    alone = {path: built_in_order(version, components, [(path, body)], instances)[path] for path, body in bodies}
    for order in itertools.permutations(bodies):
        together = built_in_order(version, components, list(order), instances)
        for path, _ in order:
            assert together[path] == alone[path], ([p for p, _ in order], path)
    return alone


# N and M refer to each other consuming nothing, with one negation on the way; X's pattern does
# not compile and is held by /b only where nothing compiles it (an "x-" member, or "contains",
# which draft 4 does not know).
NEGATION_CYCLE = {"N": {"not": ref("M")}, "M": ref("N")}
UNCOMPILED_PATTERN = {"X": {"type": "string", "pattern": "("}}
AS_ALONE_CASES = {
    "negation cycle": (NEGATION_CYCLE, [("/a", ref("N")), ("/b", ref("M"))], [1, "x", {}]),
    "pattern held where nothing compiles it": (UNCOMPILED_PATTERN, [
        ("/a", ref("X")),
        ("/b", {"type": "object", "x-held": ref("X")}),
        ("/c", {"type": "array", "contains": ref("X")}),
    ], ["s", {}, [1]]),
}


@pytest.mark.parametrize("version", ["3.0.3", "3.1.0"])
@pytest.mark.parametrize("case", sorted(AS_ALONE_CASES))
def test_cycles_that_consume_nothing_and_uncompiled_patterns_are_as_alone(version, case):
    components, bodies, instances = AS_ALONE_CASES[case]
    alone = assert_each_as_alone(version, components, bodies, instances)
    if case == "negation cycle":
        # The walk stops where it first comes back to a target with the same value: from M at
        # M, under the negation, which rejects every body; from N at N, past M.
        states = {path: {row[0]: row[2:4] for row in alone[path][1][0]} for path in ("/a", "/b")}
        assert states["/b"] == {"/components/schemas/M/$ref": (0, 3), "/components/schemas/N/not/$ref": (3, 0)}
        assert states["/a"]["/components/schemas/M/$ref"] == (3, 0)
    else:
        assert ("/components/schemas/X/pattern", "unsupported", None, None, "invalid_pattern") in alone["/a"][1][0]
        held_only = ["/b", "/c"] if version == "3.0.3" else ["/b"]
        for path in held_only:
            assert all(row[0] != "/components/schemas/X/pattern" for row in alone[path][1][0]), alone[path]


def random_description(seed, inner_entries=False):
    """Components whose references form cycles that consume an instance or none (through "not",
    the applicators and references alone), some holding a pattern that does not compile, held
    where it is compiled and where it is not; and bodies entering them at random. With inner
    entries, references and bodies also enter components below their top, at any schema
    inside them, so components refer back above the place a body entered."""
    rng = random.Random(seed)
    count = rng.randint(3, 7)
    holes = []

    def to():
        if not inner_entries:
            return ref(f"k{rng.randrange(count)}")
        holes.append({"$ref": None})
        return holes[-1]

    shapes = [
        lambda: to(),
        lambda: {"not": to()},
        lambda: {"allOf": [to(), to()]},
        lambda: {"anyOf": [to(), {"type": "integer"}]},
        lambda: {"oneOf": [to(), to()]},
        lambda: {"type": "object", "properties": {"p": to()}},
        lambda: {"type": "array", "items": to()},
        lambda: {"type": "string", "pattern": "("},
        lambda: {"type": "object", "x-held": to(), "properties": {"q": {"type": "string", "pattern": "[" }}},
        lambda: {"type": "array", "contains": to()},
        lambda: {"type": "string", "maxLength": 3},
    ]
    if inner_entries:
        shapes += [
            lambda: {"type": "object", "required": ["p"], "properties": {"p": {"type": "array", "items": to()}}},
            lambda: {"allOf": [{"anyOf": [{"type": "object", "additionalProperties": to()}, {"type": "integer"}]}]},
        ]
    components = {f"k{i}": rng.choice(shapes)() for i in range(count)}
    bodies = [(f"/o{j}", to() if rng.random() < 0.5 else {"allOf": [to()], "type": ["object", "integer", "string"]})
              for j in range(3)]
    if inner_entries:
        located = [located for name, schema in components.items() for located in schema_places(schema, name)]
        places = [place for place, _ in located]
        # Half the references of a component lead back to a place above them in it: its top
        # or a schema between.
        above = {id(schema): [other for other in places if place.startswith(other + "/")]
                 for place, schema in located}
        for hole in holes:
            back = above.get(id(hole), [])
            hole["$ref"] = "#/R/" + rng.choice(back if back and rng.random() < 0.5 else places)
    return components, bodies


def schema_places(schema, place):
    """The place of a schema and of every schema inside it, as pointers below the components,
    each with its schema."""
    yield place, schema
    if not isinstance(schema, dict):
        return
    for keyword in ("not", "items", "contains", "additionalProperties", "x-held"):
        if keyword in schema:
            yield from schema_places(schema[keyword], f"{place}/{keyword}")
    for keyword in ("allOf", "anyOf", "oneOf"):
        for index, inner in enumerate(schema.get(keyword, [])):
            yield from schema_places(inner, f"{place}/{keyword}/{index}")
    for name, inner in schema.get("properties", {}).items():
        yield from schema_places(inner, f"{place}/properties/{name}")


@pytest.mark.parametrize("version", ["3.0.3", "3.1.0"])
@pytest.mark.parametrize("seed", range(16))
def test_random_cycles_and_patterns_are_traced_as_alone(version, seed):
    components, bodies = random_description(seed)
    assert_each_as_alone(version, components, bodies, [1, "a", "abcd", {}, {"p": 2, "q": "x"}, [1, "b"]])


@pytest.mark.parametrize("version", ["3.0.3", "3.1.0"])
@pytest.mark.parametrize("seed", range(16))
def test_random_inner_entries_are_traced_as_alone(version, seed):
    components, bodies = random_description(seed, inner_entries=True)
    assert_each_as_alone(version, components, bodies,
                         [1, "a", "abcd", {}, {"p": 2, "q": "x"}, {"p": [1, {}]}, [1, "b"], {"z": {"z": 1}}])


def bound_chain(last):
    """c0 ... c255, each holding the next in a property, and `last` as c255: entered at c0 the
    members of c255 stand at the nesting bound, entered at c1 one level above it."""
    components = {f"c{i}": {"type": "object", "properties": {"n": ref(f"c{i + 1}")}} for i in range(255)}
    components["c255"] = last
    return components


UNCOMPILED = {"type": "string", "pattern": "("}
# c0 reaches the bound; c1 does not, alone or beside a pattern that does not compile.
BOUND_CHAIN_BODIES = [("/a", ref("c0")), ("/b", ref("c1")),
                      ("/c", {"type": "object", "properties": {"n": ref("c1"), "q": UNCOMPILED}})]
TAIL_RING = ring(40, 0, tail_at=5, tail=236)

# Members named like patterns (properties "pattern", patternProperties keys) and properties
# named "format" and "$ref", failing beside patterns that do not compile, at and below the
# nesting bound. Each body is either left out with a reason ending as given, or traced with
# the listed unsupported rows: only a regular expression that does not compile is set aside,
# and the outcome alone decides whatever failure a shared build meets first.
PATTERN_NAMED_CASES = {
    "property named pattern that is no schema": (
        {"X": {"type": "object", "properties": {"pattern": 5}}, "Y": UNCOMPILED},
        [("/a", ref("X")), ("/b", {"type": "object", "properties": {"pattern": ref("Y")}}), ("/c", ref("Y"))],
        {"/a": " at /components/schemas/X/properties/pattern",
         "/b": ["/components/schemas/Y/pattern"], "/c": ["/components/schemas/Y/pattern"]}),
    "property named pattern at the bound": (
        bound_chain({"type": "object", "properties": {"pattern": {"type": "string"}}}),
        BOUND_CHAIN_BODIES,
        {"/a": "Schema nesting exceeds 512 levels at /components/schemas/c255/properties/pattern",
         "/b": [], "/c": ["/properties/q/pattern"]}),
    "patternProperties member at the bound": (
        bound_chain({"type": "object", "patternProperties": {"^a": {"type": "string"}}}),
        BOUND_CHAIN_BODIES,
        {"/a": "Schema nesting exceeds 512 levels at /components/schemas/c255/patternProperties/^a",
         "/b": [], "/c": ["/properties/q/pattern"]}),
    "properties named format and $ref at the bound": (
        bound_chain({"type": "object", "properties": {"$ref": {"type": "string"}, "format": {"type": "string"}}}),
        BOUND_CHAIN_BODIES,
        {"/a": "Schema nesting exceeds 512 levels at /components/schemas/c255/properties/$ref",
         "/b": [], "/c": ["/properties/q/pattern"]}),
    "uncompiled patternProperties key at the bound": (
        bound_chain({"type": "object", "patternProperties": {"(": {"type": "string"}}}),
        BOUND_CHAIN_BODIES,
        {"/a": "Schema nesting exceeds 512 levels at /components/schemas/c255/patternProperties/(",
         "/b": ["/components/schemas/c255/patternProperties/("],
         "/c": ["/components/schemas/c255/patternProperties/(", "/properties/q/pattern"]}),
    # Alone, /b walks from d6 round the ring and down the tail too deep before the key fails;
    # beside /a, which entered the ring at d5, it takes d6 short and meets the key first.
    "uncompiled patternProperties key over a ring entered elsewhere": (
        {**TAIL_RING, "P": {"type": "object", "patternProperties": {"(": ref("d6")}}},
        [("/a", ref("d5")), ("/b", ref("P"))],
        {"/a": [], "/b": "Schema nesting exceeds 512 levels at /components/schemas/t233/properties/n"}),
}


@pytest.mark.parametrize("version", ["3.0.3", "3.1.0"])
@pytest.mark.parametrize("case", sorted(PATTERN_NAMED_CASES))
def test_only_patterns_that_do_not_compile_are_set_aside(version, case):
    components, bodies, expected = PATTERN_NAMED_CASES[case]
    alone = assert_each_as_alone(version, components, bodies, [{"pattern": 5, "a": "x", "q": "y"}, "s", 1])
    for path, outcome_alone in expected.items():
        warnings, parameters = alone[path]
        if isinstance(outcome_alone, str):
            assert len(warnings) == 1 and warnings[0]["reason"].endswith(outcome_alone), (path, warnings)
            assert parameters == [[]], (path, parameters)  # the body stays, with no rows
        else:
            assert warnings == [], (path, warnings)
            unsupported = sorted(row[0] for row in parameters[0] if row[1] == "unsupported")
            assert unsupported == outcome_alone, (path, unsupported)


# Pieces of one OpenAPI 3.1 description that each hold a resource under the identifier
# https://s.test/s, with the same or other contents, beside roots without an identifier that
# declare anchors of their own. Each piece: where it is (a request body, or a query parameter
# "p" read as an integer), its schema and what it holds under the identifier. Each value: the
# verdict of every piece at the reference that reads the resource. OpenAPI 3.0 has no
# reference that reaches a schema by its identifier.
S_ID = "https://s.test/s"


def held(contents, **more):
    return {"$id": S_ID, **more, **contents}


def dynamic_body(s, root_anchor=False):
    schema = {"$defs": {"S": s}, "type": "object", "properties": {"x": {"$dynamicRef": S_ID + "#n"}}}
    return {"$dynamicAnchor": "n", **schema} if root_anchor else schema


# A reference to another document is not followed in a description, so the resource is read
# through "$dynamicRef", which without a dynamic anchor resolves as "$ref" does.
def plain_body(s):
    return {"$defs": {"S": s}, "type": "object", "properties": {"x": {"$dynamicRef": S_ID}}}


BODY_ID = "https://b.test/body"


def body_at(identifier, value):
    return {"$id": identifier, "$defs": {"y": {"const": value}}, "type": "object",
            "properties": {"x": {"$dynamicRef": identifier + "#/$defs/y"}}}


DYNAMIC_AT = "/properties/x/$dynamicRef"
PARAMETER_AT = "/allOf/0/$dynamicRef"
HELD_ID_CASES = {
    # The anchor a body's own root declares is the outermost in its dynamic scope.
    "same resource, one root declaring the anchor": ([
        ("body", dynamic_body(held({"const": 5}, **{"$dynamicAnchor": "n"}), root_anchor=True), "5"),
        ("body", dynamic_body(held({"const": 5}, **{"$dynamicAnchor": "n"})), "5"),
    ], [({"x": 5}, [False, True]), ({"x": {}}, [True, False])]),
    "other contents under one identifier": ([
        ("body", plain_body(held({"const": 5})), "5"),
        ("body", plain_body(held({"const": 6})), "6"),
    ], [({"x": 5}, [True, False]), ({"x": 6}, [False, True])]),
    "other contents read through dynamic anchors": ([
        ("body", dynamic_body(held({"const": 5}, **{"$dynamicAnchor": "n"})), "5"),
        ("body", dynamic_body(held({"const": 6}, **{"$dynamicAnchor": "n"})), "6"),
        ("body", dynamic_body(held({"const": 6}, **{"$dynamicAnchor": "n"}), root_anchor=True), "6"),
    ], [({"x": 5}, [True, False, False]), ({"x": 6}, [False, True, False]), ({"x": {}}, [False, False, True])]),
    "a parameter and bodies": ([
        ("parameter", {"$defs": {"S": held({"const": 5})}, "type": "integer", "allOf": [{"$dynamicRef": S_ID}]},
         "5"),
        ("body", plain_body(held({"const": 6})), "6"),
        ("body", plain_body(held({"const": 5})), "5"),
    ], [(5, [True, None, None]), (6, [False, None, None]), ({"x": 5}, [None, False, True]),
        ({"x": 6}, [None, True, False])]),
    # A root with an identifier is a resource like any other.
    "two bodies under one root identifier": ([
        ("body", body_at(BODY_ID, 5), "5"),
        ("body", body_at(BODY_ID, 6), "6"),
    ], [({"x": 5}, [True, False]), ({"x": 6}, [False, True])], BODY_ID),
}


def held_id_description(pieces):
    paths = {}
    for path, (place, schema, _) in pieces:
        if place == "body":
            operation = {"requestBody": {"content": {"application/json": {"schema": schema}}}}
        else:
            operation = {"parameters": [{"name": "p", "in": "query", "schema": schema}]}
        operation["responses"] = {"200": {"description": "ok"}}
        paths[path] = {"post": operation}
    return {"openapi": "3.1.0", "info": {"title": "t", "version": "1"}, "paths": paths}


def verdict(pieces, path, value):
    """The verdict the piece at `path` gives the value at its keyword, sent alone to a fresh map;
    none for a value of the other place."""
    place = dict(pieces)[path][0]
    keyword = PARAMETER_AT if place == "parameter" else DYNAMIC_AT
    if (place == "parameter") != isinstance(value, int):
        return None
    built = CoverageMap.from_dict(held_id_description(pieces))
    url = f"http://api.test{path}" + (f"?p={value}" if place == "parameter" else "")
    body = None if place == "parameter" else json.dumps(value).encode()
    request = types.SimpleNamespace(method="POST", url=url, headers={"Content-Type": "application/json"}, body=body)
    built.record(request, types.SimpleNamespace(status_code=200, elapsed=0.1, body=None, headers={}),
                 timestamp=1_700_000_000)
    (state,) = [(k.get("valid", 0), k.get("invalid", 0))
                for parameter in built.operation_report("POST", path).get("parameters", [])
                for k in parameter.get("keywords", []) if k["schema_path"] == keyword]
    assert state in ((1, 0), (0, 1)), state
    return state == (1, 0)


def clash_target(place):
    return "request body application/json" if place == "body" else "query parameter p"


def clash_reason(identifier):
    return f"another schema of the description gives {identifier} other contents; traced against its own"


@pytest.mark.parametrize("case", sorted(HELD_ID_CASES))
def test_pieces_holding_one_identifier_are_traced_as_alone_and_a_clash_is_named(case):
    pieces, values, *identifier = HELD_ID_CASES[case]
    identifier = identifier[0] if identifier else S_ID
    for index, piece in enumerate(pieces):
        alone = [("/p", piece)]
        assert CoverageMap.from_dict(held_id_description(alone)).operation_report("POST", "/p").get(
            "warnings", []) == []
        assert [verdict(alone, "/p", value) for value, _ in values] == [v[index] for _, v in values]
    # Operations build in the byte order of their paths.
    for order in itertools.permutations(range(len(pieces))):
        named = [(f"/p{place}", pieces[index]) for place, index in enumerate(order)]
        for place, index in enumerate(order):
            got = [verdict(named, f"/p{place}", value) for value, _ in values]
            assert got == [v[index] for _, v in values], (order, index)
        # The identifier is named where a piece holds other contents than the first to hold it.
        built = CoverageMap.from_dict(held_id_description(named))
        first = pieces[order[0]][2]
        expected = [{"kind": "untraced_schema", "method": "POST", "path": f"/p{place}",
                     "target": clash_target(pieces[index][0]), "reason": clash_reason(identifier)}
                    for place, index in enumerate(order) if pieces[index][2] != first]
        assert [gap for gap in built.coverage_gaps() if gap["kind"] == "untraced_schema"] == expected, order
        report = json.loads(built.generate_json_report())
        markdown = built.generate_markdown_report()
        text = built.generate_text_report(width=300, colored=False)
        page = built.generate_html_report()
        for gap in expected:
            warning = {"type": "untraced_schema", "target": gap["target"], "reason": gap["reason"]}
            assert built.operation_report("POST", gap["path"])["warnings"] == [warning]
            (operation,) = [o for o in report["operations"] if o["path"] == gap["path"]]
            assert operation["warnings"] == [warning]
            assert f"| `POST` | `{gap['path']}` | `{gap['target']}` | `{gap['reason']}` |" in markdown
            assert f"POST {gap['path']}:\n    {gap['target']}: {gap['reason']}" in text
            assert html.escape(f"Not traced: {gap['target']} ({gap['reason']})", quote=False) in page
        # Named only: the figures stay those of the pieces traced.
        assert built.check_thresholds(parameters=0, keywords=0) == []


@pytest.mark.parametrize("keys", [
    ["application/json"],
    # Keys of one essence each hold the identifier: each is named as written.
    ["application/json", "application/json; charset=utf-8"],
], ids=["one key", "keys of one essence"])
def test_responses_holding_one_identifier_with_other_contents_name_the_clash(keys):
    def answering(schema, keys=("application/json",)):
        return {"post": {"responses": {"200": {"description": "ok", "content": {
            key: {"schema": schema} for key in keys}}}}}

    paths = {"/p0": answering(plain_body(held({"const": 5}))), "/p1": answering(plain_body(held({"const": 6})), keys),
             "/p2": answering(plain_body(held({"const": 5})))}
    built = CoverageMap.from_dict({"openapi": "3.1.0", "info": {"title": "t", "version": "1"}, "paths": paths})
    assert [gap for gap in built.coverage_gaps() if gap["kind"] == "untraced_schema"] == [
        {"kind": "untraced_schema", "method": "POST", "path": "/p1", "target": f"response 200 {key}",
         "reason": clash_reason(S_ID)} for key in keys
    ]
