"""Compiles and runs the C++ check that the regression window's column batch
leaves every field of the window (those no Python class reads back included)
where the one-input steps leave it, at each processor level's lane body."""
import pathlib
import platform
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
LEVELS = (0, 1) if platform.machine() in ("x86_64", "AMD64") else (0,)


@pytest.fixture(scope="module")
def exe(tmp_path_factory):
    if shutil.which("g++") is None:
        pytest.skip("no C++ compiler")
    out = tmp_path_factory.mktemp("linreg") / "linreg_state_check"
    sources = [ROOT / "tests/statistics/linreg_state_check.cpp",
               ROOT / "core/src/blocks/linreg_window.cpp",
               ROOT / "core/src/blocks/linreg_batch.cpp", ROOT / "core/src/error.cpp"]
    subprocess.run(["g++", "-std=c++23", "-O1", "-ffp-contract=off", f"-I{ROOT / 'core/include'}",
                    *map(str, sources), "-o", str(out)], check=True)
    return out


@pytest.mark.parametrize("level", LEVELS)
def test_batch_leaves_the_steps_state(exe, level):
    r = subprocess.run([str(exe), str(level)], capture_output=True, text=True, timeout=600)
    assert r.returncode == 0 and r.stdout.strip() == "ok", r.stdout + r.stderr
