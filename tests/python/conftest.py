"""Puts the built extension module on sys.path, and the fixtures several suites share.

The build directory comes from PALOMINT_BUILD_DIR (default "build", relative to the
repository root); an installed palomint_native is used when no build is found there.
"""

import os
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("PALOMINT_BUILD_DIR", "build"))
if not BUILD.is_absolute():
    BUILD = ROOT / BUILD
MODULE_DIR = BUILD / "src" / "python"
if MODULE_DIR.is_dir():
    sys.path.insert(0, str(MODULE_DIR))


import pytest  # noqa: E402

from loopback import SPEC, serve, serve_troubles  # noqa: E402


@pytest.fixture(scope="session")
def api():
    """The base URL of the loopback users API."""
    with serve() as base:
        yield base


@pytest.fixture(scope="session")
def troubles():
    """The base URL of a loopback server whose replies misbehave (loopback.TroubleHandler)."""
    with serve_troubles() as base:
        yield base


@pytest.fixture
def worker():
    """A buffering map over the users API: drain_interactions() shows what was recorded."""
    from palomint_native import CoverageMap

    return CoverageMap.from_dict(SPEC, buffering=True)
