import collections.abc
import sys
import sysconfig
import threading
import weakref

import pytest

import palomint_native
from palomint_native import CoverageMap

MODULE_DEFAULTS = {"__doc__", "__file__", "__loader__", "__name__", "__package__", "__spec__"}


@pytest.fixture
def buffered_map():
    return CoverageMap.from_dict({"openapi": "3.1.0", "paths": {}}, buffering=True)


def test_module_adds_only_the_class_and_all():
    assert set(vars(palomint_native)) - MODULE_DEFAULTS == {"CoverageMap", "__all__"}
    assert palomint_native.__all__ == ["CoverageMap"]
    assert palomint_native.__doc__ == ""


def test_class_lives_in_builtins_and_cannot_be_instantiated():
    assert CoverageMap.__module__ == "builtins"
    assert CoverageMap.__qualname__ == "CoverageMap"
    with pytest.raises(TypeError):
        CoverageMap()


def test_class_cannot_be_subclassed():
    with pytest.raises(TypeError):
        type("Derived", (CoverageMap,), {})


def test_instances_have_no_dict_and_no_weak_references(buffered_map):
    with pytest.raises(AttributeError):
        buffered_map.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(buffered_map)


def test_class_docstring_has_no_text_signature():
    assert CoverageMap.__text_signature__ is None
    assert CoverageMap.__doc__.startswith(
        "Tracks API test coverage against an `OpenAPI` specification.\n\n"
        "The main entry point for `Palomint`. Load your `OpenAPI` spec, record HTTP\n"
        "traffic, and generate coverage reports.\n\nExample:\n```python\n"
    )
    assert 'coverage = palomint.CoverageMap.from_path("openapi.json")' in CoverageMap.__doc__


@pytest.mark.parametrize(
    ("name", "signature", "doc_start"),
    [
        (
            "from_dict",
            "($cls, schema, *, base_path=None, location=None, buffering=None)",
            "Create a coverage map from a parsed OpenAPI specification.\n\nArgs:\n",
        ),
        ("from_path", "($cls, path, *, base_path=None, buffering=None)", None),
        (
            "from_url",
            "($cls, url, *, base_path=None, buffering=None)",
            "Create a coverage map from an OpenAPI specification URL.\n\n"
            "Fetches the schema from the given URL and parses it as JSON or YAML.\n",
        ),
        (
            "get_options",
            "($self)",
            "Return the arguments this map was built with, as a dict with keys `base_path`\n",
        ),
        (
            "get_schema",
            "($self)",
            "Return the stored `OpenAPI` schema dict, or None if buffering is not enabled.\n",
        ),
    ],
)
def test_member_signatures_and_docstrings(name, signature, doc_start):
    member = getattr(CoverageMap, name)
    assert member.__text_signature__ == signature
    if doc_start is None:
        assert not member.__doc__
    else:
        assert member.__doc__.startswith(doc_start)


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (
            lambda: CoverageMap.from_path(),
            "CoverageMap.from_path() missing 1 required positional argument: 'path'",
        ),
        (
            lambda: CoverageMap.from_path("a.json", "/api"),
            "CoverageMap.from_path() takes 1 positional arguments but 2 were given",
        ),
        (
            lambda: CoverageMap.from_dict({}, bogus=1),
            "CoverageMap.from_dict() got an unexpected keyword argument 'bogus'",
        ),
        (
            lambda: CoverageMap.from_dict({}, schema={}),
            "CoverageMap.from_dict() got multiple values for argument 'schema'",
        ),
        (
            lambda: CoverageMap.from_url(base_path="/api"),
            "CoverageMap.from_url() missing 1 required positional argument: 'url'",
        ),
    ],
)
def test_binding_errors(call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message


def test_positional_parameter_binds_by_keyword():
    assert CoverageMap.from_dict(schema={}, buffering=True).get_schema() == {}


def test_binding_error_comes_before_argument_conversion():
    # A wrong schema type is not looked at while the call itself does not bind.
    with pytest.raises(TypeError, match="unexpected keyword argument 'bogus'"):
        CoverageMap.from_dict(42, bogus=1)


@pytest.mark.parametrize("member", ["get_options", "get_schema"])
@pytest.mark.parametrize("self_value", [42, None, {}])
def test_methods_refuse_a_foreign_self(member, self_value):
    with pytest.raises(TypeError):
        getattr(CoverageMap, member)(self_value)


@pytest.mark.parametrize("member", ["get_options", "get_schema"])
def test_no_argument_methods_refuse_arguments(buffered_map, member):
    with pytest.raises(TypeError, match="takes no arguments"):
        getattr(buffered_map, member)(1)


class DisagreeingMapping(collections.abc.Mapping):
    """A mapping whose key and value listings disagree, as one changed between the two."""

    def __getitem__(self, key):
        return 1

    def __iter__(self):
        return iter(["a", "b"])

    def __len__(self):
        return 2

    def values(self):
        return [1]


def test_disagreeing_mapping_is_the_callers_error_not_an_internal_one(capsys):
    with pytest.raises(ValueError) as raised:
        CoverageMap.from_dict({"paths": DisagreeingMapping()})
    assert raised.type is ValueError
    assert str(raised.value) == "mapping keys and values differ in length"
    assert capsys.readouterr().err == ""


def test_concurrent_shared_reads(buffered_map):
    results = []
    errors = []

    def read():
        try:
            for _ in range(2000):
                results.append(buffered_map.get_options())
        except BaseException as error:  # noqa: BLE001 - reported below
            errors.append(error)

    threads = [threading.Thread(target=read) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    assert len(results) == 8000


@pytest.mark.skipif(
    not sysconfig.get_config_var("Py_GIL_DISABLED"), reason="needs a free-threaded interpreter"
)
def test_module_keeps_the_gil_disabled():
    assert not sys._is_gil_enabled()
