"""Puts the built extension module on sys.path.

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
