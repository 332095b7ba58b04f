import json
import os
import pathlib
import subprocess
import sys

import pytest

import palomint_native
from loopback import SPEC

HERE = pathlib.Path(__file__).resolve().parent
CASES = HERE / "xdist_replay" / "replay_cases.py"


@pytest.fixture
def spec_file(tmp_path):
    path = tmp_path / "openapi.json"
    path.write_text(json.dumps(SPEC))
    return path


def run_cases(tmp_path, spec_file, name, *options):
    out = tmp_path / f"{name}.json"
    path = [str(pathlib.Path(palomint_native.__file__).parent), str(HERE), str(HERE / "xdist_replay")]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(path))
    env.update(PALOMINT_REPLAY_SPEC=str(spec_file), PALOMINT_REPLAY_OUT=str(out))
    env.pop("_PALOMINT_XDIST", None)
    command = [sys.executable, "-m", "pytest", "-q", "-p", "replay_plugin", "-p", "no:cacheprovider"]
    finished = subprocess.run(
        [*command, *options, str(CASES)], env=env, cwd=tmp_path, capture_output=True, text=True, timeout=120
    )
    assert finished.returncode == 0, finished.stdout + finished.stderr
    return json.loads(out.read_text())


def test_two_workers_replayed_match_one_process(tmp_path, spec_file):
    single = run_cases(tmp_path, spec_file, "single", "-p", "no:xdist")
    spread = run_cases(tmp_path, spec_file, "spread", "-n", "2")
    assert spread["workers"] == 2
    assert single["statistic"]["operations"]["seen"] == 4
    assert single["statistic"]["responses"]["seen"] > 0
    assert spread["statistic"] == single["statistic"]
    assert spread["gaps"] == single["gaps"]
    assert spread["uncovered"] == single["uncovered"]
