"""Every ```python block of README.md runs against the built package.

Each block runs on its own: a fresh interpreter (the environment inherited, so
the package comes from the same place as the rest of the suite), an empty
working directory, no network where the machine can take it away (a network
namespace of its own), and only tavelo, NumPy and the standard library to
import. Blocks in another language (shell commands, pandas, the network
functions) are shown, not run.
"""

import functools
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

README = pathlib.Path(__file__).resolve().parent.parent / "README.md"
FENCE = re.compile(r"^```([^\n`]*)\n(.*?)^```[ \t]*$", re.M | re.S)
ALLOWED_IMPORTS = {"tavelo", "numpy"} | set(sys.stdlib_module_names)
IMPORT = re.compile(r"^\s*(?:import\s+([\w.]+(?:\s*,\s*[\w.]+)*)|from\s+([\w.]+)\s+import)", re.M)


def python_blocks():
    """(first line number, code) of each block whose info string is `python`."""
    text = README.read_text(encoding="utf-8")
    return [
        (text.count("\n", 0, m.start()) + 2, m.group(2))
        for m in FENCE.finditer(text)
        if m.group(1).strip() == "python"
    ]


BLOCKS = python_blocks()


@functools.cache
def no_network_prefix():
    """`unshare -n` where it works here (a namespace with no way out), else nothing."""
    unshare = shutil.which("unshare")
    if unshare is None:
        return []
    try:
        ok = subprocess.run([unshare, "-n", "true"], capture_output=True, timeout=10).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        ok = False
    return [unshare, "-n"] if ok else []


def block_environment():
    """This environment, with the tavelo that the suite imports first on the path.

    The block runs in another directory: relative entries of PYTHONPATH are made
    absolute, so that it finds the same package.
    """
    import tavelo

    env = os.environ.copy()
    entries = [str(pathlib.Path(tavelo.__file__).resolve().parent.parent)]
    entries += [os.path.abspath(e) for e in env.get("PYTHONPATH", "").split(os.pathsep) if e]
    env["PYTHONPATH"] = os.pathsep.join(entries)
    return env


def test_readme_has_python_blocks():
    # The tour and the conventions are there to be run.
    assert len(BLOCKS) >= 5


@pytest.mark.parametrize("line, code", BLOCKS, ids=[f"line{line}" for line, _ in BLOCKS])
def test_block_imports_only_what_a_user_has(line, code):
    for m in IMPORT.finditer(code):
        names = m.group(1).split(",") if m.group(1) else [m.group(2)]
        for name in names:
            top = name.strip().split(".")[0]
            assert top in ALLOWED_IMPORTS, f"README line {line}: imports {top}"
    assert not re.search(r"^\s*(>>>|\.\.\.) ", code, re.M), f"README line {line}: a >>> session"


@pytest.mark.parametrize("line, code", BLOCKS, ids=[f"line{line}" for line, _ in BLOCKS])
def test_block_runs(line, code, tmp_path):
    script = tmp_path / "block.py"
    script.write_text(code, encoding="utf-8")
    work = tmp_path / "work"
    work.mkdir()
    proc = subprocess.run(
        [*no_network_prefix(), sys.executable, str(script)],
        cwd=work, env=block_environment(), capture_output=True, text=True, timeout=120,
    )
    assert proc.returncode == 0, (
        f"README block at line {line} failed:\n{proc.stdout}\n{proc.stderr}")
