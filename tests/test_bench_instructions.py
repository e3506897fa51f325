"""The callgrind reader of bench/batch_vs_update_instructions.py."""
import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

_path = pathlib.Path(__file__).resolve().parents[1] / "bench" / "batch_vs_update_instructions.py"
_spec = importlib.util.spec_from_file_location("batch_vs_update_instructions", _path)
bench = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(bench)

# Two position columns, compressed names defined once and then referred to by
# number, relative positions, a call whose cost line follows its calls= line,
# and the entry's lambda (a local function) between the entry and its class's
# work.
ENTRY = "_ZN6tavelo2py11batch_entryIXadL_ZN3Foo5batchEEEEP7_objectS3_"
LAMBDA = "_ZZN6tavelo2py11batch_entryIXadL_ZN3Foo5batchEEEEP7_objectS3_ENKUlvE_clEv"
CORE = "_ZN6tavelo2py9invoke_onIXadL_ZN3Foo5batchEEEEDcRT0_"
SAMPLE = f"""\
version: 1
creator: callgrind-3.19.0
positions: instr line
events: Ir
summary: 1146

ob=(1) /x/_tavelo.so
fl=(1) ???
fn=(1) {ENTRY}
0x10 0 5
+2 * 3
cfn=(2) {LAMBDA}
calls=1 0x20 0
+1 0 1100
cfn=(3) PyFloat_FromDouble
calls=2 0x90 0
* * 7

fn=(2)
0x20 0 4
cfn=(4) {CORE}
calls=1 0x30 0
0x22 0 1090
0x24 0 6

fn=(4)
0x30 0 1090

fn=(3)
0x90 0 7
"""


def test_reads_self_costs_calls_and_compressed_names():
    prof = bench.parse_callgrind(SAMPLE.splitlines())
    assert prof.self[ENTRY] == 8
    assert prof.self[LAMBDA] == 10
    assert prof.self[CORE] == 1090
    assert prof.calls[ENTRY][LAMBDA] == [1, 1100]
    assert prof.calls[ENTRY]["PyFloat_FromDouble"] == [2, 7]
    assert prof.inclusive(ENTRY) == 8 + 1100 + 7
    assert sum(prof.self.values()) == 8 + 10 + 1090 + 7
    # The class's work is reached through the entry's own lambda, and only there.
    assert bench.core_cost(prof, ENTRY) == (1, 1090)
    assert bench.core_cost(prof, LAMBDA) == (1, 1090)
    assert bench.core_cost(prof, "PyFloat_FromDouble") == (0, 0)


@pytest.mark.skipif(shutil.which("valgrind") is None, reason="valgrind is not installed")
@pytest.mark.skipif(os.environ.get("TAVELO_SANITIZE") == "1",
                    reason="valgrind cannot run under the sanitizer runtime the tests preload")
def test_reads_a_real_profile_to_its_total(tmp_path):
    out = tmp_path / "callgrind.out"
    subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no", "--dump-line=no",
                    f"--callgrind-out-file={out}", sys.executable, "-S", "-c", "pass"],
                   check=True, capture_output=True)
    text = out.read_text().splitlines()
    total = int(next(line for line in text if line.startswith("summary:")).split()[1])
    prof = bench.parse_callgrind(text)
    assert sum(prof.self.values()) == total
    # Every call's inclusive cost is a count. It is not bounded by the program's
    # total: a recursive call's cost holds its inner calls' again (CPython 3.10's
    # start-up has such calls).
    assert all(n >= 1 and c >= 0 for callees in prof.calls.values() for n, c in callees.values())
