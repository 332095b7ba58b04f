"""What the README tells a user to do works as it says: its pytest-xdist conftest.py, run with
and without workers, its list of fuzz targets, and the order of the terminal table's rows."""

import json
import os
import pathlib
import re
import subprocess
import sys
import textwrap

import pytest

import palomint_native
from loopback import SPEC

ROOT = pathlib.Path(__file__).resolve().parents[2]
HERE = pathlib.Path(__file__).resolve().parent
README = (ROOT / "README.md").read_text(encoding="utf-8")

CASES = textwrap.dedent(
    """
    import pytest
    import requests

    from loopback import serve


    @pytest.fixture(scope="session")
    def api():
        with serve() as base:
            yield base


    @pytest.mark.parametrize("path", ["/users?limit=3", "/users/1", "/users/7", "/teapot"])
    def test_call(coverage, api, path):
        with coverage.requests.track_session(requests.Session()) as session:
            session.get(api + path)
    """
)


def readme_conftest():
    blocks = re.findall(r"```python\n(# conftest\.py\n.*?)```", README, re.S)
    assert len(blocks) == 1
    return blocks[0]


@pytest.fixture
def project(tmp_path):
    project = tmp_path / "project"
    project.mkdir()
    (project / "openapi.yaml").write_text(json.dumps(SPEC))
    (project / "conftest.py").write_text(readme_conftest())
    (project / "test_calls.py").write_text(CASES)
    return project


def run_readme_suite(project, directory, *options):
    """Runs the project's tests from `directory`: the reports land beside the conftest.py, and
    the end of the output shows the terminal report and where they went."""
    reports = [project / "coverage.html", project / "coverage.json"]
    for report in reports:
        report.unlink(missing_ok=True)
    path = [str(pathlib.Path(palomint_native.__file__).parent), str(HERE)]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(path), COLUMNS="100")
    env.pop("_PALOMINT_XDIST", None)
    target = [] if directory == project else [str(project.relative_to(directory))]
    finished = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", *options, *target],
        cwd=directory, env=env, capture_output=True, text=True, timeout=300,
    )
    assert finished.returncode == 0, finished.stdout + finished.stderr
    end = finished.stdout[finished.stdout.index(" API coverage "):]
    assert re.search(r"^TOTAL +5 ", end, re.M), finished.stdout
    assert f"Reports written: {reports[0]}, {reports[1]}\n" in end, finished.stdout
    return json.loads(reports[1].read_text())["summary"]


@pytest.mark.parametrize("where", ["project", "parent"])
def test_readme_xdist_conftest_gathers_the_workers(project, where):
    directory = project if where == "project" else project.parent
    alone = run_readme_suite(project, directory, "-p", "no:xdist")
    spread = run_readme_suite(project, directory, "-n", "2")
    assert alone["operations"]["covered"] > 0
    assert spread == alone


def test_readme_lists_every_fuzz_target():
    targets = sorted(p.name.removesuffix("_fuzz.cpp") for p in (ROOT / "tests" / "fuzz").glob("*_fuzz.cpp"))
    listed = re.search(r"The fuzz targets \(([^);]*)[;)]", README.replace("\n", " ")).group(1)
    assert len(re.split(r", | and ", listed)) == len(targets) == 8


def test_readme_shows_what_the_example_prints(tmp_path):
    """The figures and the terminal report the README quotes from `make example` are the ones
    the example prints."""
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(palomint_native.__file__).parent))
    env["PALOMINT_EXAMPLE_OUT"] = str(tmp_path)
    for name in ("PALOMINT_BUILD_DIR", "_PALOMINT_XDIST"):
        env.pop(name, None)
    finished = subprocess.run(
        [sys.executable, str(ROOT / "examples" / "run_example.py")],
        env=env, capture_output=True, text=True, timeout=120,
    )
    assert finished.returncode == 0, finished.stderr
    printed = " ".join(finished.stdout.split())
    intro = README[README.index("What the example prints first"):]
    figures = re.findall(r"\d+ of \d+ \w+ \w+", " ".join(intro[: intro.index("```")].split()))
    assert len(figures) == 4
    for figure in figures:
        assert figure in printed, figure
    table = re.search(r"```\n(Operation .*?)```", intro, re.S).group(1)
    assert table in finished.stdout


def test_readme_says_in_which_order_the_terminal_table_lists_methods():
    """Methods come in the byte order of their keys, a referenced path item's before those
    written beside it, whatever order the description declares them in."""
    said = " ".join(README[README.index("A row per operation"):].split())
    assert said.startswith(
        "A row per operation (path templates in byte order, each one's methods in the byte order of their keys "
        "as written, so `delete` before `get`, `post` and `put`, those of a path item reached through `$ref` "
        "first)"
    )
    op = {"responses": {"200": {"description": "ok"}}}
    document = {
        "openapi": "3.0.3",
        "x-items": {"Item": {"put": op, "patch": op}},
        "paths": {"/a": {"put": op, "get": op, "delete": op, "post": op}, "/b": {"get": op, "$ref": "#/x-items/Item"}},
    }
    text = palomint_native.CoverageMap.from_dict(document).generate_text_report(width=80, colored=False)
    rows = [line.split()[:2] for line in text.splitlines()[2:-2]]
    assert rows == [["DELETE", "/a"], ["GET", "/a"], ["POST", "/a"], ["PUT", "/a"], ["PATCH", "/b"], ["PUT", "/b"], ["GET", "/b"]]


def layer_ranks(chain):
    """"a, b <- c <- d" as {"a": 0, "b": 0, "c": 1, "d": 2}."""
    return {name.strip(): rank for rank, names in enumerate(chain.split("<-")) for name in names.split(",")}


def test_readme_include_order_holds():
    """Every file includes only from its own layer or one the README puts below it, between the
    areas of src/ and between the layers inside src/openapi/."""
    said = " ".join(README[README.index("Includes point one way:"):].split())
    areas, layers = re.match(r"Includes point one way: (.*?), and inside openapi (.*?)\.(?: |$)", said).groups()
    orders = [(ROOT / "src", layer_ranks(areas), ""), (ROOT / "src" / "openapi", layer_ranks(layers), "openapi/")]
    wrong = []
    for base, ranks, prefix in orders:
        assert sorted(p.name for p in base.iterdir() if p.is_dir()) == sorted(ranks)
        for own, rank in ranks.items():
            for path in sorted((base / own).rglob("*")):
                if path.suffix not in (".h", ".cpp"):
                    continue
                for included in re.findall(r'^#include "([^"]+)"', path.read_text(encoding="utf-8"), re.M):
                    if not included.startswith(prefix) or "/" not in included.removeprefix(prefix):
                        continue
                    layer = included.removeprefix(prefix).split("/")[0]
                    if layer in ranks and layer != own and ranks[layer] >= rank:
                        wrong.append(f"{path.relative_to(ROOT)} includes {included}")
    assert wrong == []
