"""`pip install .` gives type checkers the stub: a wheel built from this tree and installed into
a fresh virtual environment, then mypy run against that environment on code that uses it.

The wheel is built beside the build directory, at the same depth, with the compilers and flags
that directory was configured with, so ccache finds the objects the build compiled and a first
run mostly links (CCACHE_BASEDIR, which makes paths relative to the directory a compiler runs
in, needs the same depth; without it a source the build generates is compiled again). Later
runs reuse the wheel's own build directory.
"""

import json
import os
import pathlib
import re
import subprocess
import sys
import textwrap

import pytest

from conftest import BUILD, ROOT

pytest.importorskip("mypy", reason="mypy is not installed (scripts/setup installs it)")

USES = textwrap.dedent(
    """
    import pathlib

    from palomint_native import CoverageMap

    coverage = CoverageMap.from_path(pathlib.Path("openapi.yaml"), base_path="")
    failures = coverage.check_thresholds(operations=80)
    text: str = coverage.generate_text_report(width=80)
    coverage.save_report(output_file=pathlib.Path("coverage.html"))
    """
)

# Each line is wrong only by what the stub says.
MISUSES = textwrap.dedent(
    """
    from palomint_native import CoverageMap

    CoverageMap.from_path(42)
    CoverageMap.from_dict({}).no_such_method()
    count: int = CoverageMap.from_dict({}).generate_text_report(width=80, colored="yes")
    """
)


WHEEL_BUILD = BUILD.parent / (BUILD.name + "-wheel")


def run(*command, cwd=None, env=None):
    return subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True, check=False)


def configured(cache):
    """The compilers (as environment) and the options (as pip settings) of a configured build
    directory that decide what its compiler runs: what the wheel must use to share its objects."""
    entries = dict(re.findall(r"^(\w+):\w+=(.*)$", cache.read_text(), re.M)) if cache.is_file() else {}
    env = dict(os.environ)
    settings = []
    for variable, name in (("CC", "CMAKE_C_COMPILER"), ("CXX", "CMAKE_CXX_COMPILER")):
        if entries.get(name):
            env[variable] = entries[name]
    if entries.get("CMAKE_BUILD_TYPE"):
        settings.append(f"--config-settings=cmake.build-type={entries['CMAKE_BUILD_TYPE']}")
    for name in ("CMAKE_C_FLAGS", "CMAKE_CXX_FLAGS", "PALOMINT_WERROR"):
        if entries.get(name):
            settings.append(f"--config-settings=cmake.define.{name}={entries[name]}")
    return env, settings


@pytest.fixture(scope="module")
def environment(tmp_path_factory):
    """A virtual environment with only the wheel of this tree installed."""
    base = tmp_path_factory.mktemp("wheel")
    env, settings = configured(BUILD / "CMakeCache.txt")
    built = run(
        sys.executable, "-m", "pip", "wheel", str(ROOT), "--no-deps", "--no-build-isolation", "--no-index",
        "-w", str(base / "dist"), f"--config-settings=build-dir={WHEEL_BUILD}",
        *settings, env=env,
    )
    assert built.returncode == 0, built.stdout + built.stderr
    (wheel,) = (base / "dist").glob("palomint_native-*.whl")
    env = base / "env"
    made = run(sys.executable, "-m", "venv", "--without-pip", str(env))
    assert made.returncode == 0, made.stderr
    python = env / "bin" / "python"
    installed = run(
        sys.executable, "-m", "pip", "--python", str(python), "install", "--no-deps", "--no-index", str(wheel)
    )
    assert installed.returncode == 0, installed.stdout + installed.stderr
    return python


def mypy(python, source, directory):
    (directory / "check.py").write_text(source)
    return run(
        sys.executable, "-m", "mypy", "--python-executable", str(python), "--no-incremental",
        "--cache-dir", str(directory / ".mypy_cache"), "--show-error-codes", "check.py",
        cwd=directory,
    )


def test_mypy_reads_the_installed_stub(environment, tmp_path):
    result = mypy(environment, USES, tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "Success" in result.stdout


def test_mypy_checks_calls_against_the_installed_stub(environment, tmp_path):
    result = mypy(environment, MISUSES, tmp_path)
    assert "import-untyped" not in result.stdout and "import-not-found" not in result.stdout, result.stdout
    errors = [line for line in result.stdout.splitlines() if ": error:" in line]
    codes = [line.rsplit("[", 1)[1].rstrip("]") for line in errors]
    assert sorted(codes) == ["arg-type", "arg-type", "assignment", "attr-defined"], result.stdout


def test_the_stub_is_a_stub_package(environment):
    # A lone palomint_native.pyi at the top of site-packages is what mypy does not read.
    site = pathlib.Path(run(str(environment), "-c", "import sysconfig; print(sysconfig.get_paths()['platlib'])").stdout.strip())
    assert (site / "palomint_native-stubs" / "__init__.pyi").is_file()
    assert not (site / "palomint_native.pyi").exists()


def compile_commands(directory):
    """Each object's compile command, the build directory's own path (in generated sources)
    written as <build>."""
    entries = json.loads((directory / "compile_commands.json").read_text())
    own = str(directory.resolve())
    return {
        (entry["file"].replace(own, "<build>"), os.path.relpath(entry["output"], entry["directory"])): (
            entry["command"].replace(own, "<build>"),
            entry["directory"].count("/"),
        )
        for entry in entries
    }


def test_the_wheel_compiles_what_the_build_compiled(environment):
    # The same commands from a directory at the same depth: ccache's key for each object.
    if not (BUILD / "compile_commands.json").is_file():
        pytest.skip(f"no build directory at {BUILD}")
    build, wheel = compile_commands(BUILD), compile_commands(WHEEL_BUILD)
    assert wheel and wheel.items() <= build.items()
