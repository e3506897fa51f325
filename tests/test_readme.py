"""Every ```python block of README.md runs against the built package.

Each block runs on its own: a fresh interpreter that finds the tavelo the
suite imports, an empty working directory, no way off the machine where it
can be taken away (a network namespace of its own, with only the loopback
interface up), only tavelo, NumPy, pandas and the standard library to import, and a
time limit. The blocks of the download and the live feed start their own
peers on 127.0.0.1 (or use a port nothing listens on), so they run too. A
block whose last lines are "# Output:" and then "# " lines must print exactly
those lines ("..." in one stands for any text). Blocks in another language
(shell commands) are shown, not run.
"""

import functools
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

from children import python_env, without_proxies

README = pathlib.Path(__file__).resolve().parent.parent / "README.md"
FENCE = re.compile(r"^```([^\n`]*)\n(.*?)^```[ \t]*$", re.M | re.S)
ALLOWED_IMPORTS = {"tavelo", "numpy", "pandas"} | set(sys.stdlib_module_names)
IMPORT = re.compile(r"^\s*(?:import\s+([\w.]+(?:\s*,\s*[\w.]+)*)|from\s+([\w.]+)\s+import)", re.M)
OUTPUT = re.compile(r"^# Output:\n((?:# .*\n)+)\Z", re.M)
# Each block ends within this many seconds (a sanitizer build runs slower).
BLOCK_SECONDS = 10 * (3 if os.environ.get("TAVELO_SANITIZE") == "1" else 1)

# Brings the loopback interface of a new network namespace up (it starts
# down): SIOCGIFFLAGS, then SIOCSIFFLAGS with IFF_UP.
LOOPBACK_UP = """
import fcntl, socket, struct
with socket.socket() as s:
    flags = struct.unpack("16sH22x", fcntl.ioctl(s, 0x8913, struct.pack("16sH22x", b"lo", 0)))[1]
    fcntl.ioctl(s, 0x8914, struct.pack("16sH22x", b"lo", flags | 1))
"""
# Answers "ok" when a connection to a listener on 127.0.0.1 is made.
LOOPBACK_WORKS = """
import socket
with socket.create_server(("127.0.0.1", 0)) as ls, \\
        socket.create_connection(ls.getsockname(), timeout=5):
    print("ok")
"""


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
    """What runs a command in a network namespace of its own with the
    loopback interface up, where this machine allows it; else nothing."""
    unshare = shutil.which("unshare")
    if unshare is None:
        return []
    prefix = [unshare, "-n", "sh", "-c", '"$1" -c "$2" && shift 2 && exec "$@"', "sh",
              sys.executable, LOOPBACK_UP]
    try:
        r = subprocess.run([*prefix, sys.executable, "-c", LOOPBACK_WORKS], capture_output=True,
                           text=True, timeout=30)
        ok = r.returncode == 0 and r.stdout.strip() == "ok"
    except (OSError, subprocess.TimeoutExpired):
        ok = False
    return prefix if ok else []


def block_environment():
    """The suite's environment for a block: the tavelo that the suite imports
    first on the path, no proxy variables (the blocks that use one set it)."""
    return python_env(without_proxies())


def expected_output(code):
    """The lines a block says it prints ("# Output:" at its end), or None."""
    m = OUTPUT.search(code)
    return None if m is None else [line[2:] for line in m.group(1).splitlines()]


def matches(pattern, line):
    return re.fullmatch(".*?".join(map(re.escape, pattern.split("..."))), line) is not None


def test_readme_has_python_blocks():
    # The tour and the conventions are there to be run, and so are the
    # blocks of the download and the feed.
    assert len(BLOCKS) >= 5
    network = [code for _, code in BLOCKS if "BinanceFeed(" in code or "fetch_binance_klines(" in code]
    assert len(network) >= 3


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
    try:
        proc = subprocess.run(
            [*no_network_prefix(), sys.executable, str(script)],
            cwd=work, env=block_environment(), capture_output=True, text=True,
            timeout=BLOCK_SECONDS,
        )
    except subprocess.TimeoutExpired as e:
        pytest.fail(f"README block at line {line} did not end within {BLOCK_SECONDS} s:\n"
                    f"{e.stdout}\n{e.stderr}")
    assert proc.returncode == 0, (
        f"README block at line {line} failed:\n{proc.stdout}\n{proc.stderr}")
    want = expected_output(code)
    if want is not None:
        got = proc.stdout.splitlines()
        assert len(got) == len(want) and all(map(matches, want, got)), (
            f"README block at line {line} printed:\n{proc.stdout}\nnot what it shows:\n"
            + "\n".join(want))

