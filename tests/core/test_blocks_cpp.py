"""Compiles and runs the C++ checks of the core blocks without a Python class."""
import pathlib
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.mark.skipif(shutil.which("g++") is None, reason="no C++ compiler")
def test_core_blocks(tmp_path):
    exe = tmp_path / "blocks_check"
    sources = [ROOT / "tests/core/blocks_check.cpp", ROOT / "core/src/blocks/swing_tracker.cpp",
               ROOT / "core/src/blocks/sorted_abs_deviations.cpp",
               ROOT / "core/src/blocks/recentered_pair_sums.cpp",
               ROOT / "core/src/blocks/linreg_window.cpp", ROOT / "core/src/error.cpp"]
    subprocess.run(["g++", "-std=c++23", "-O1", "-ffp-contract=off", f"-I{ROOT / 'core/include'}",
                    *map(str, sources), "-o", str(exe)], check=True)
    r = subprocess.run([str(exe)], capture_output=True, text=True)
    assert r.returncode == 0 and r.stdout.strip() == "ok", r.stdout
