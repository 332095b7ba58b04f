import collections
import collections.abc
import dataclasses
import enum
import errno
import json
import math
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time

import pytest

from palomint_native import CoverageMap
from stacks import run_script

MARKER = "$palomint:number"
ROOT = pathlib.Path(__file__).resolve().parents[2]
CORPUS = next(
    (path for path in (ROOT.parent / "shared" / "corpus", ROOT.parent.parent / "shared" / "corpus") if path.is_dir()),
    None,
)


def number(text):
    return {MARKER: text}


def schema_of(value):
    """The document from_dict builds for a one-member dict, as get_schema gives it back."""
    return CoverageMap.from_dict({"v": value}, buffering=True).get_schema()["v"]


class Celsius(enum.IntEnum):
    FREEZING = 0


class Text(str):
    pass


@dataclasses.dataclass
class Point:
    y: int
    x: int


class Pairs(collections.abc.Mapping):
    def __init__(self, data):
        self._data = data

    def __getitem__(self, key):
        return self._data[key]

    def __iter__(self):
        return iter(self._data)

    def __len__(self):
        return len(self._data)


class Items(collections.abc.Sequence):
    def __getitem__(self, index):
        return ["a", "b"][index]

    def __len__(self):
        return 2


def nested(levels):
    """A dict holding lists, `levels` containers deep counting the top dict."""
    value = []
    for _ in range(levels - 2):
        value = [value]
    return {"v": value}


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        (None, None),
        (True, True),
        (0, number("0")),
        (-(2**127), number("-170141183460469231731687303715884105728")),
        (2**128 - 1, number("340282366920938463463374607431768211455")),
        (Celsius.FREEZING, number("0")),
        (1.0, number("1.0")),
        (0.1, number("0.1")),
        (-2.5e-7, number("-2.5e-07")),
        (1e300, number("1e+300")),
        (math.nan, None),
        (-math.inf, None),
        ("text", "text"),
        (Text("sub"), "sub"),
        ((1, "a"), [number("1"), "a"]),
        ({7}, [number("7")]),
        (frozenset(), []),
        (Items(), ["a", "b"]),
        ({"b": 1, "a": 2}, {"a": number("2"), "b": number("1")}),
        (collections.OrderedDict(z=None), {"z": None}),
        (Pairs({"k": "v"}), {"k": "v"}),
        (Point(y=1, x=2), {"x": number("2"), "y": number("1")}),
        (number("1.50"), number("1.50")),
        (number("-0.0e+12"), number("-0.0e+12")),
        ({"v": 1, MARKER: "2"}, {MARKER: "2", "v": number("1")}),
    ],
)
def test_python_values_convert(value, expected):
    assert schema_of(value) == expected


def test_members_come_back_in_byte_order_of_their_names():
    assert list(schema_of({"b": 1, "B": 2, "a": 3, "é": 4})) == ["B", "a", "b", "é"]


def test_nesting_of_127_levels_is_accepted():
    CoverageMap.from_dict(nested(127))


class FailingItems(collections.abc.Sequence):
    def __getitem__(self, index):
        raise RuntimeError("no items")

    def __len__(self):
        return 1


class HidingKeys(dict):
    def keys(self):
        return [key for key in super().keys() if key != "hidden"]


@pytest.mark.parametrize(
    ("value", "error", "message"),
    [
        (HidingKeys(a=1, hidden=2), ValueError, "mapping keys and values differ in length"),
        ({200: {}}, TypeError, "unexpected type: 'int' object is not an instance of 'str'"),
        (b"x", Exception, "invalid type: byte array, expected any valid JSON value"),
        (
            bytearray(b"x"),
            TypeError,
            "unexpected type: 'bytearray' object is not an instance of 'bytes'",
        ),
        (2**128, OverflowError, "Python int larger than 128 bits"),
        (-(2**127) - 1, OverflowError, "Python int larger than 128 bits"),
        (2**200, OverflowError, "Python int larger than 128 bits"),
        (object(), TypeError, "unsupported type object"),
        (FailingItems(), RuntimeError, "no items"),
        (number("abc"), ValueError, "invalid JSON number text: 'abc'"),
        (number("01"), ValueError, "invalid JSON number text: '01'"),
        (number(""), ValueError, "invalid JSON number text: ''"),
        (
            {MARKER: "1", "other": 2},
            ValueError,
            "a number dict holds the key '$palomint:number' alone, this one has 2 keys",
        ),
        (
            {MARKER: 1},
            TypeError,
            "unexpected type: 'int' object is not an instance of 'str'",
        ),
        ("\ud800", UnicodeEncodeError, None),
    ],
)
def test_refused_values(value, error, message):
    with pytest.raises(error) as raised:
        CoverageMap.from_dict({"v": value})
    if error is Exception:
        assert raised.type is Exception
    if message is not None:
        assert str(raised.value) == message


def self_containing():
    value = {}
    value["self"] = value
    return value


def self_containing_list():
    value = []
    value.append(value)
    return {"v": value}


@pytest.mark.parametrize("make", [lambda: nested(128), self_containing, self_containing_list])
def test_deep_or_self_containing_values_are_refused(make):
    with pytest.raises(ValueError, match="deeper than 127 levels"):
        CoverageMap.from_dict(make())


@pytest.mark.parametrize(
    ("call", "error", "message"),
    [
        (
            lambda: CoverageMap.from_dict([]),
            TypeError,
            "argument 'schema': 'list' object is not an instance of 'dict'",
        ),
        (
            lambda: CoverageMap.from_dict(None),
            TypeError,
            "argument 'schema': 'None' is not an instance of 'dict'",
        ),
        (
            lambda: CoverageMap.from_dict(Pairs({})),
            TypeError,
            "argument 'schema': 'Pairs' object is not an instance of 'dict'",
        ),
        (
            lambda: CoverageMap.from_dict([], base_path=1),
            TypeError,
            "argument 'schema': 'list' object is not an instance of 'dict'",
        ),
        (
            lambda: CoverageMap.from_dict({}, base_path=1, buffering=1),
            TypeError,
            "argument 'base_path': 'int' object is not an instance of 'str'",
        ),
        (
            lambda: CoverageMap.from_dict({}, location=b"x"),
            TypeError,
            "argument 'location': 'bytes' object is not an instance of 'str'",
        ),
        (
            lambda: CoverageMap.from_dict({}, buffering=1),
            TypeError,
            "argument 'buffering': 'int' object is not an instance of 'bool'",
        ),
        (
            lambda: CoverageMap.from_dict({}, buffering="yes"),
            TypeError,
            "argument 'buffering': 'str' object is not an instance of 'bool'",
        ),
        (
            lambda: CoverageMap.from_path("spec.json", base_path=2),
            TypeError,
            "argument 'base_path': 'int' object is not an instance of 'str'",
        ),
        (
            lambda: CoverageMap.from_path(42, buffering=0),
            TypeError,
            "argument 'buffering': 'int' object is not an instance of 'bool'",
        ),
        (
            lambda: CoverageMap.from_path(42),
            ValueError,
            "path must be a str or an os.PathLike object such as pathlib.Path",
        ),
        (
            lambda: CoverageMap.from_path(None),
            ValueError,
            "path must be a str or an os.PathLike object such as pathlib.Path",
        ),
        (
            lambda: CoverageMap.from_path(b"spec.json"),
            ValueError,
            "path must be a str or an os.PathLike object such as pathlib.Path",
        ),
        (
            lambda: CoverageMap.from_path("\ud800.json"),
            ValueError,
            "path must be a str or an os.PathLike object such as pathlib.Path",
        ),
        (
            lambda: CoverageMap.from_url(None),
            TypeError,
            "argument 'url': 'None' is not an instance of 'str'",
        ),
        (
            lambda: CoverageMap.from_url(pathlib.Path("x")),
            TypeError,
            "argument 'url': 'PosixPath' object is not an instance of 'str'",
        ),
        (
            lambda: CoverageMap.from_url("http://127.0.0.1:1/", buffering=1.0),
            TypeError,
            "argument 'buffering': 'float' object is not an instance of 'bool'",
        ),
    ],
)
def test_argument_errors(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert raised.type is error
    assert str(raised.value) == message


class BrokenPath(type(pathlib.Path())):
    def __str__(self):
        return 5


def test_path_whose_str_is_not_text():
    with pytest.raises(TypeError) as raised:
        CoverageMap.from_path(BrokenPath("spec.json"))
    assert str(raised.value) == "__str__ returned non-string (type int)"


class PathLike:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


def test_from_path_takes_any_path_like(tmp_path):
    (tmp_path / "spec.json").write_text(JSON_SPEC)
    for path in (pathlib.PurePosixPath(tmp_path / "spec.json"), PathLike(str(tmp_path / "spec.json"))):
        assert CoverageMap.from_path(path, buffering=True).get_schema() == EXPECTED
    with pytest.raises(ValueError, match="^path must be a str or an os.PathLike object"):
        CoverageMap.from_path(PathLike(os.fsencode(tmp_path / "spec.json")))


def test_missing_file_error_is_as_open_raises_it(tmp_path):
    path = tmp_path / "missing.yaml"
    with pytest.raises(FileNotFoundError) as raised:
        CoverageMap.from_path(path)
    with pytest.raises(FileNotFoundError) as opened:
        open(path)
    assert (raised.value.errno, raised.value.filename, str(raised.value)) == (
        opened.value.errno,
        opened.value.filename,
        str(opened.value),
    )
    assert raised.value.errno == errno.ENOENT and raised.value.filename == str(path)


# Neither an "openapi" nor a "swagger" member: a wrong file, refused instead of loading as an
# API without operations that passes every threshold.
@pytest.mark.parametrize(
    ("name", "content", "found"),
    [
        ("hello.json", '{"hello": "world"}', 'its members are "hello"'),
        ("list.yaml", "- a\n- b\n", "the document is an array"),
        ("empty.json", "{}", "the document is an empty object"),
        ("number.yaml", "3", "the document is a number"),
        ("null.yaml", "~\n", "the document is empty (null)"),
        (
            "package.json",
            '{"name": 1, "version": 1, "scripts": 1, "main": 1, "license": 1, "files": 1, "bin": 1}',
            'its members are "bin", "files", "license", "main", "name" and 2 more',
        ),
    ],
)
def test_from_path_refuses_what_is_no_api_description(tmp_path, name, content, found):
    path = tmp_path / name
    path.write_text(content)
    with pytest.raises(ValueError) as raised:
        CoverageMap.from_path(path)
    assert str(raised.value) == (
        f'{path} is not an OpenAPI or Swagger description (no "openapi" or "swagger" member): {found}'
    )


def test_from_dict_takes_any_mapping():
    assert CoverageMap.from_dict({"hello": "world"}).statistic()["operations"]["total"] == 0
    assert CoverageMap.from_dict({}).statistic()["operations"]["total"] == 0


@pytest.mark.parametrize("url", ["openapi.yaml", "./specs/openapi.json", "file:///tmp/openapi.yaml", "ftp://h/x"])
def test_from_url_needs_an_http_url(url):
    with pytest.raises(OSError) as raised:
        CoverageMap.from_url(url)
    assert str(raised.value) == (
        f"Failed to fetch schema: from_url needs an http:// or https:// URL, got '{url}' "
        "(CoverageMap.from_path reads a file)"
    )


@pytest.mark.parametrize(
    ("environment", "argument", "buffering"),
    [
        (None, None, False),
        (b"", None, False),
        (b"0", None, False),
        (b"true", None, False),
        (b"01", None, False),
        (b" 1", None, False),
        (b"1\n", None, False),
        (b"\xff", None, False),
        (b"1", None, True),
        (b"1", False, False),
        (None, True, True),
        (b"0", True, True),
    ],
)
def test_buffering_from_argument_and_environment(monkeypatch, environment, argument, buffering):
    if environment is None:
        monkeypatch.delenv("_PALOMINT_XDIST", raising=False)
    else:
        monkeypatch.setitem(os.environb, b"_PALOMINT_XDIST", environment)
    built = CoverageMap.from_dict({"openapi": "3.0.0"}, buffering=argument)
    assert (built.get_schema() is not None) == buffering


def test_environment_is_read_at_each_construction(monkeypatch):
    monkeypatch.setenv("_PALOMINT_XDIST", "1")
    first = CoverageMap.from_dict({})
    monkeypatch.delenv("_PALOMINT_XDIST")
    second = CoverageMap.from_dict({})
    assert first.get_schema() == {}
    assert second.get_schema() is None


JSON_SPEC = '{"openapi": "3.0.0", "info": {"version": 1.50}, "paths": {}}'
YAML_SPEC = "openapi: 3.0.0\ninfo:\n  version: 1.50\npaths: {}\n"
EXPECTED = {"info": {"version": number("1.50")}, "openapi": "3.0.0", "paths": {}}


@pytest.mark.parametrize(
    ("name", "content"),
    [
        ("spec.json", JSON_SPEC),
        ("spec.yaml", YAML_SPEC),
        ("spec.yml", JSON_SPEC),
        ("yaml-in-disguise.json", YAML_SPEC),
    ],
)
def test_from_path_reads_json_and_yaml(tmp_path, name, content):
    path = tmp_path / name
    path.write_text(content)
    built = CoverageMap.from_path(str(path), buffering=True)
    assert built.get_schema() == EXPECTED


def missing_file(directory):
    return directory / "missing.json"


def fifo(directory):
    path = directory / "spec.json"
    os.mkfifo(path)
    return path


def latin1_file(directory):
    path = directory / "latin1.json"
    path.write_bytes(b'{"t": "\xe9"}')
    return path


@pytest.mark.parametrize(
    ("make_path", "error", "message"),
    [
        (missing_file, FileNotFoundError, "[Errno 2] No such file or directory: '{}'"),
        (
            lambda directory: directory,
            ValueError,
            "Failed to parse schema: Failed to read file: Is a directory (os error 21)",
        ),
        (
            latin1_file,
            ValueError,
            "Failed to parse schema: Failed to read file: stream did not contain valid UTF-8",
        ),
        # Refused at once rather than waiting for a writer.
        (fifo, ValueError, "Failed to parse schema: Failed to read file: {} is not a regular file"),
    ],
)
def test_from_path_read_failures(tmp_path, make_path, error, message):
    path = str(make_path(tmp_path))
    with pytest.raises(error) as raised:
        CoverageMap.from_path(path)
    assert raised.type is error
    assert str(raised.value) == message.format(path)


@pytest.mark.parametrize("name", ["broken.json", "broken.yaml"])
def test_from_path_text_neither_reader_accepts(tmp_path, name):
    path = tmp_path / name
    path.write_text("{unclosed: [")
    with pytest.raises(ValueError) as raised:
        CoverageMap.from_path(str(path))
    lines = str(raised.value).split("\n")
    assert lines[0] == "Failed to parse schema: Parse error:"
    assert lines[1].startswith("  JSON: ")
    assert lines[2].startswith("  YAML: ")


def alias_chain(levels):
    """A description whose anchor a{n} is a list holding a{n-1}: it nests n + 2 levels deep."""
    lines = ["openapi: 3.0.3", "paths: {}", "a0: &a0 [x]"]
    lines += [f"a{i}: &a{i} [*a{i - 1}]" for i in range(1, levels)]
    return "\n".join(lines) + "\n"


def alias_bomb(levels):
    """Each anchor holds ten of the one before: 10 ** levels leaves once expanded."""
    lines = ["openapi: 3.0.3", "paths: {}", "b0: &b0 [x, x, x, x, x, x, x, x, x, x]"]
    lines += [f"b{i}: &b{i} [{', '.join([f'*b{i - 1}'] * 10)}]" for i in range(1, levels)]
    return "\n".join(lines) + "\n"


@pytest.mark.parametrize(
    ("text", "problem"),
    [(alias_chain(127), "recursion limit exceeded"), (alias_bomb(9), "repetition limit")],
)
def test_yaml_aliases_stay_within_the_readers_bounds(tmp_path, text, problem):
    # A few kilobytes of aliases must not describe a tree deeper or larger than text could.
    path = tmp_path / "spec.yaml"
    path.write_text(text)
    with pytest.raises(ValueError) as raised:
        CoverageMap.from_path(str(path))
    assert problem in str(raised.value)


def test_yaml_aliases_at_the_depth_bound_round_trip(tmp_path):
    # What the worker transport hands out, a controller builds again.
    path = tmp_path / "spec.yaml"
    path.write_text(alias_chain(126))
    worker = CoverageMap.from_path(str(path), buffering=True)
    schema = worker.get_schema()
    assert CoverageMap.from_dict(schema, buffering=True).get_schema() == schema


def test_from_path_keeps_a_relative_path_as_given(tmp_path, monkeypatch):
    (tmp_path / "api").mkdir()
    (tmp_path / "api" / "spec.yaml").write_text(YAML_SPEC)
    monkeypatch.chdir(tmp_path)
    built = CoverageMap.from_path(pathlib.Path("api/./spec.yaml"), base_path="/v1", buffering=True)
    assert built.get_options() == {"base_path": "/v1", "location": "api/spec.yaml"}
    assert built.get_schema() == EXPECTED


def test_from_dict_keeps_options_as_given():
    built = CoverageMap.from_dict({}, base_path="", location="memory:spec", buffering=True)
    assert built.get_options() == {"base_path": "", "location": "memory:spec"}


def test_from_dict_does_not_keep_the_argument():
    schema = {"paths": {}}
    built = CoverageMap.from_dict(schema, buffering=True)
    schema["paths"]["/late"] = {}
    assert built.get_schema() == {"paths": {}}


def many_parameters(count):
    """One operation with `count` query parameters and as many path variables, none declared."""
    template = "/" + "/".join(f"{{v{i}}}" for i in range(count))
    parameters = [{"name": f"q{i}", "in": "query", "schema": {"type": "string"}} for i in range(count)]
    return {"openapi": "3.0.3", "paths": {template: {"get": {"parameters": parameters}}}}


def test_load_time_grows_with_the_number_of_parameters_not_its_square():
    # Processor time of this process (the load runs on a thread of the module's own), the
    # least of a few tries: other processes on a busy machine do not add to it. Eight times
    # the parameters cost about eight times the time; each added one compared with all
    # before would cost 64.
    def cost(count, tries):
        document = many_parameters(count)
        spent = []
        for _ in range(tries):
            start = time.process_time()
            built = CoverageMap.from_dict(document)
            spent.append(time.process_time() - start)
        assert len(built.uncovered_keywords()) == 2 * count
        return min(spent)

    small, large = cost(2_500, 5), cost(20_000, 2)
    assert large < 24 * small, (small, large)


def component_chain(links, link):
    """Components d0 ... d{links}, each d{i} holding its link to d{i + 1}; the body names d0."""
    schemas = {f"d{i}": link({"$ref": f"#/components/schemas/d{i + 1}"}) for i in range(links)}
    schemas[f"d{links}"] = {"type": "object", "properties": {"a": {"type": "integer"}}}
    body = {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/d0"}}}}
    operation = {"requestBody": body, "responses": {"200": {"description": "ok"}}}
    return {"openapi": "3.0.3", "paths": {"/a": {"post": operation}}, "components": {"schemas": schemas}}


SMALL_STACK_LOAD = textwrap.dedent(
    """
    import json, sys
    from palomint_native import CoverageMap
    from stacks import on_stack
    stack, how, argument = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    loaded = []

    def load():
        built = CoverageMap.from_path(argument) if how == "path" else CoverageMap.from_dict(json.loads(argument))
        operations = built.build_json_report()["operations"]
        first = [w["type"] for w in operations[0].get("warnings", [])] if operations else None
        loaded.append([len(operations), first])

    on_stack(stack, load)
    print(json.dumps(loaded[0]))
    """
)

# The longest chains that the 512-level nesting bound lets through, one far past it, YAML at
# the readers' depth bound, and a real description: (how it is loaded, what, the operations
# and the warnings of the first one).
SMALL_STACK_LOADS = {
    "509 $ref links": ("dict", lambda: component_chain(509, lambda link: link), 1, []),
    "254 properties levels": (
        "dict", lambda: component_chain(254, lambda link: {"type": "object", "properties": {"x": link}}), 1, []
    ),
    "700 $ref links": ("dict", lambda: component_chain(700, lambda link: link), 1, ["untraced_schema"]),
    "YAML nested 128 levels": ("yaml", lambda: alias_chain(126), 0, None),
    "Stripe": ("path", lambda: CORPUS / "stripe.com.json" if CORPUS else None, 452, []),
}


@pytest.mark.parametrize("stack_kib", [64, 128, 256, "main 256"])
@pytest.mark.parametrize("name", list(SMALL_STACK_LOADS))
def test_loads_do_not_depend_on_the_callers_stack(tmp_path, name, stack_kib):
    # The default thread stack of musl-based Pythons is 128 KiB; builds nest far deeper.
    how, make, operations, first_warnings = SMALL_STACK_LOADS[name]
    argument = make()
    if how == "path" and argument is None:
        pytest.skip("the shared corpus is absent")
    if how == "dict":
        argument = json.dumps(argument)
    elif how == "yaml":
        (tmp_path / "spec.yaml").write_text(argument)
        how, argument = "path", tmp_path / "spec.yaml"
    main_stack_kib = 0
    if stack_kib == "main 256":
        stack_kib, main_stack_kib = 0, 256
    result = run_script(SMALL_STACK_LOAD, stack_kib * 1024, how, argument, main_stack_kib=main_stack_kib)
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout) == [operations, first_warnings]


# Each description nests `levels` containers counting its top dict: the deepest the readers
# allow, and one level more. Each runs in a child forked for it, on a thread of the given stack,
# whose exit status is counted; the child reports what from_dict() gave.
DEEP_FROM_DICT = textwrap.dedent(
    """
    import collections, collections.abc, json, os, sys, threading
    from palomint_native import CoverageMap
    stack = int(sys.argv[1])

    class Members(collections.abc.Mapping):
        # A mapping that is no dict: its keys and values come from Python code.
        def __init__(self, **members):
            self._members = members
        def __getitem__(self, key):
            return self._members[key]
        def __iter__(self):
            return iter(self._members)
        def __len__(self):
            return len(self._members)

    def lists(levels):
        return [] if levels == 1 else [lists(levels - 1)]

    def properties(levels):
        if levels <= 2:
            return {"properties": {}} if levels == 2 else {}
        return {"type": "object", "properties": {"p": properties(levels - 2)}}

    def all_of(levels, mapping=dict, sequence=list):
        if levels <= 2:
            return mapping(**{"not": mapping()}) if levels == 2 else mapping()
        return mapping(allOf=sequence([all_of(levels - 2, mapping, sequence)]))

    def description(schema=None, extension=None):
        # The schema sits 8 containers deep, the extension 4.
        get = {"responses": {"200": {"description": "ok"}}}
        if schema is not None:
            get["responses"]["200"]["content"] = {"application/json": {"schema": schema}}
        if extension is not None:
            get["x-deep"] = extension
        return {"openapi": "3.0.3", "info": {"title": "t", "version": "1"}, "paths": {"/a": {"get": get}}}

    SHAPES = {
        "lists in an extension": lambda levels: description(extension=lists(levels - 4)),
        "properties": lambda levels: description(properties(levels - 8)),
        "allOf": lambda levels: description(all_of(levels - 8)),
        "allOf of mappings and tuples": lambda levels: description(all_of(levels - 8, Members, tuple)),
    }

    def attempt(make, levels):
        outcome = []

        def work():
            try:
                coverage = CoverageMap.from_dict(make(levels))
                outcome.append(["built", coverage.statistic()["operations"]["total"]])
            except Exception as error:
                outcome.append([type(error).__name__, str(error)])

        threading.stack_size(stack)
        thread = threading.Thread(target=work)
        thread.start()
        thread.join()
        return outcome[0]

    statuses, outcomes = collections.Counter(), {}
    for name, make in SHAPES.items():
        for levels in (127, 128):
            read, write = os.pipe()
            child = os.fork()
            if child == 0:
                os.close(read)
                os.write(write, json.dumps(attempt(make, levels)).encode())
                os._exit(0)
            os.close(write)
            with os.fdopen(read) as told:
                outcomes[f"{name}, {levels} levels"] = json.loads(told.read() or "null")
            statuses[os.waitstatus_to_exitcode(os.waitpid(child, 0)[1])] += 1
    print(json.dumps([statuses, outcomes]))
    """
)


@pytest.mark.parametrize("stack_kib", [32, 48, 64])
def test_from_dict_at_the_depth_bound_builds_or_refuses_on_the_smallest_stacks(stack_kib):
    # 32 KiB is the smallest stack threading.stack_size() allows.
    result = run_script(DEEP_FROM_DICT, stack_kib * 1024)
    assert result.returncode == 0, result.stderr[-3000:]
    statuses, outcomes = json.loads(result.stdout)
    too_deep = ["ValueError", "recursion limit exceeded: the value nests deeper than 127 levels"]
    assert statuses == {"0": len(outcomes)}
    assert outcomes == {
        f"{shape}, {levels} levels": ["built", 1] if levels == 127 else too_deep
        for shape in ("lists in an extension", "properties", "allOf", "allOf of mappings and tuples")
        for levels in (127, 128)
    }


LIMITED_LOAD = textwrap.dedent(
    """
    import json, os, resource, sys
    from palomint_native import CoverageMap
    from stacks import on_stack
    limit, stack, how, argument = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    document = json.loads(argument) if how == "dict" else None
    outcome = []

    def vm_size():
        with open("/proc/self/status") as status:
            line = next(line for line in status if line.startswith("VmSize:"))
        return int(line.split()[1]) * 1024

    def load():
        if limit == "threads":
            if os.geteuid() == 0:
                os.setresuid(65534, 65534, 65534)  # the thread limit does not bind root
            resource.setrlimit(resource.RLIMIT_NPROC, (0, 0))
        else:
            room = vm_size() + int(limit) * 1024 * 1024
            resource.setrlimit(resource.RLIMIT_AS, (room, room))
        try:
            built = CoverageMap.from_path(argument) if how == "path" else CoverageMap.from_dict(document)
            outcome.append(["built", len(built.build_json_report()["operations"])])
        except (RuntimeError, MemoryError) as error:
            outcome.append([type(error).__name__, str(error)])

    on_stack(stack, load)
    print(json.dumps(outcome[0]))
    """
)

# Limits under which no load thread of the usual size can be started: no thread at all, or
# too little address space left for its stack (48 MiB: a smaller stack and the load fit; none).
LIMITS = {"no thread may start": "threads", "48 MiB of address space left": "48", "none left": "0"}


@pytest.mark.parametrize("stack_kib", [64, 128, 256, "main"])
@pytest.mark.parametrize("limit", list(LIMITS))
@pytest.mark.parametrize("name", ["200 $ref links", "Stripe"])
def test_a_load_without_its_thread_builds_or_refuses_but_never_crashes(name, limit, stack_kib):
    if name == "Stripe":
        if CORPUS is None:
            pytest.skip("the shared corpus is absent")
        how, argument, operations = "path", str(CORPUS / "stripe.com.json"), 452
    else:
        how, argument, operations = "dict", json.dumps(component_chain(200, lambda link: link)), 1
    if limit == "none left" and stack_kib == "main":
        pytest.skip("the main thread's stack grows on demand, which an address space limit can refuse")
    stack = 0 if stack_kib == "main" else stack_kib * 1024
    with tempfile.TemporaryDirectory() as scratch:
        if how == "path":
            # The thread limit's child loads as nobody, who may not pass the folders above the
            # corpus (a clone in a private temporary folder): it reads a copy anyone may reach.
            os.chmod(scratch, 0o755)
            argument = shutil.copy(argument, scratch)
            os.chmod(argument, 0o644)
        result = run_script(LIMITED_LOAD, LIMITS[limit], stack, how, argument)
    assert result.returncode == 0, result.stderr
    outcome = json.loads(result.stdout)
    if limit == "no thread may start":
        # The main thread's stack holds any load, and so does the stack of the module's own that
        # a small thread's load runs on: neither is outgrown.
        assert outcome == ["built", operations]
    elif limit == "48 MiB of address space left" and name != "Stripe":
        assert outcome == ["built", operations]
    else:
        assert outcome == ["built", operations] or outcome[0] in ("RuntimeError", "MemoryError"), outcome


def test_a_main_thread_load_without_a_stack_says_what_failed():
    # 2 MiB of stack, too little for a load, and of address space, too little for a stack or
    # a thread of the module's own: the main thread tried its own load stack first.
    document = json.dumps(component_chain(200, lambda link: link))
    result = run_script(LIMITED_LOAD, "2", "0", "dict", document, main_stack_kib=2048)
    assert result.returncode == 0, result.stderr
    kind, text = json.loads(result.stdout)
    assert kind == "RuntimeError", text
    assert text.startswith("can't load: no stack could be mapped for the load ("), text
    assert " nor a thread started for it (" in text and "less than the 3072 KiB a load may need" in text, text


FORKED_LOADS = textwrap.dedent(
    """
    import os, signal, sys, threading
    from palomint_native import CoverageMap
    stripe = sys.argv[1]
    small = {"openapi": "3.0.3", "paths": {"/a": {"get": {"responses": {"200": {"description": "ok"}}}}}}
    CoverageMap.from_dict(small)  # a load thread is kept from here on
    loading = threading.Event()

    def load():
        loading.set()
        while True:
            CoverageMap.from_path(stripe)

    threading.Thread(target=load, daemon=True).start()
    loading.wait()
    for _ in range(20):
        pid = os.fork()
        if pid == 0:
            # None of the parent's load threads is here; a hang ends the child after a minute.
            signal.alarm(60)
            built = CoverageMap.from_dict(small)
            os._exit(0 if built.build_json_report()["operations"] else 1)
        _, status = os.waitpid(pid, 0)
        print(os.waitstatus_to_exitcode(status))
    """
)


def test_a_forked_child_loads_without_the_parents_load_threads():
    if CORPUS is None:
        pytest.skip("the shared corpus is absent")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    result = subprocess.run(
        [sys.executable, "-c", FORKED_LOADS, str(CORPUS / "stripe.com.json")],
        capture_output=True, text=True, env=env, timeout=600,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["0"] * 20
