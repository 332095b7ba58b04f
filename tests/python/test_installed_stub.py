"""`pip install .` gives type checkers the stub: a wheel built from this tree and installed into
a fresh virtual environment, then mypy run against that environment on code that uses it.

The wheel's build directory is kept under the build directory, so later runs only relink.
"""

import pathlib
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


def run(*command, cwd=None):
    return subprocess.run(command, cwd=cwd, capture_output=True, text=True, check=False)


@pytest.fixture(scope="module")
def environment(tmp_path_factory):
    """A virtual environment with only the wheel of this tree installed."""
    base = tmp_path_factory.mktemp("wheel")
    built = run(
        sys.executable, "-m", "pip", "wheel", str(ROOT), "--no-deps", "--no-build-isolation", "--no-index",
        "-w", str(base / "dist"), f"--config-settings=build-dir={BUILD / 'wheel'}",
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
