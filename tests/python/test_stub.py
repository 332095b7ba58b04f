"""The type stub shipped beside the module names exactly the methods and parameters it has."""

import ast
import inspect
import pathlib

import pytest

from palomint_native import CoverageMap

STUB = pathlib.Path(__file__).resolve().parents[2] / "src" / "python" / "palomint_native.pyi"


def stub_members():
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    (cls,) = [node for node in tree.body if isinstance(node, ast.ClassDef) and node.name == "CoverageMap"]
    return {node.name: node for node in cls.body if isinstance(node, ast.FunctionDef)}


def is_property(node):
    return any(isinstance(d, ast.Name) and d.id == "property" for d in node.decorator_list)


def stub_methods():
    return {name: node for name, node in stub_members().items() if not is_property(node)}


def stub_parameters(node):
    arguments = node.args
    positional = [(a.arg, "POSITIONAL_OR_KEYWORD") for a in arguments.args[1:]]
    keyword = [(a.arg, "KEYWORD_ONLY") for a in arguments.kwonlyargs]
    return positional + keyword


def module_parameters(method):
    parameters = inspect.signature(method).parameters.values()
    return [(p.name, p.kind.name) for p in parameters if p.name != "self"]


def test_stub_lists_every_public_member():
    public = {name for name in vars(CoverageMap) if not name.startswith("_")}
    assert set(stub_members()) == public
    properties = {name for name, node in stub_members().items() if is_property(node)}
    assert properties == {name for name in public if inspect.isgetsetdescriptor(vars(CoverageMap)[name])}


@pytest.mark.parametrize("name", sorted(stub_methods()))
def test_stub_signature_matches_the_module(name):
    assert stub_parameters(stub_methods()[name]) == module_parameters(getattr(CoverageMap, name))
