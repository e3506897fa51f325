"""Every class's exact `batch` per bar against its own `update`'s C++ work per bar, in
instructions counted by valgrind's callgrind: a count that the machine's load does
not move, unlike bench/batch_vs_update.py's times.

    scripts/bench-instructions [rows] [--jobs N] [--all] [NAME ...]

(or `PYTHONPATH=build-measure/pkg python bench/batch_vs_update_instructions.py ...`
on a build made with -DTAVELO_MEASURE_CORE, which scripts/bench-instructions makes
in build-measure/). The classes are bench/batch_vs_update.py's (built with their
defaults, required windows 14), fed its columns: `rows` bars (10,000 unless given;
from 8,192 on, batch reads its columns in place), the update loop and the batch
each on a fresh object. NAMEs keep the classes whose name contains one of them
(any case). Without valgrind it prints a message and measures nothing.

A measurement build keeps every call from the binding into a class's C++ work
(`invoke_on`) out of line, so callgrind's call graph separates the two:

  update   the instructions per bar inside the class's update (the call into
           its C++ state from the binding's update entry): no interpreter, no
           argument or result conversion; the out-of-line call itself adds a
           jump where the update is out of line anyway, a few instructions
           (entry and exit) where it is inlined in a normal build;
  check    candles only: the validity check of each bar, which update's candle
           conversion runs in the binding and every candle batch runs itself;
  core     the class's batch per bar (the call into its C++ state from the
           binding's batch entry);
  batch    the whole batch call per bar: core plus the column conversion and
           the result's allocation (about 7 per bar for a 1-D result) and the
           call's fixed costs (about 2,000 instructions: 0.2 per bar);
  excess   core - (update + check); ratio core / (update + check).

A class is listed when its core costs more per bar than update + check (ratio
above 1); `--all` lists every class. A batch that runs the update loop around an
update the compiler cannot inline there (defined in another source) costs about
10 more per bar than that update: the call, the result's test and store, the
loop. Instructions are a proxy for time: a listed class is worth a wall-clock
look (bench/batch_vs_update.py NAME).

Workers: the classes are split over several interpreters, each under callgrind,
`--jobs` at a time (2 unless given); all classes take about four minutes.
A worker that fails has its classes run one at a time; a class whose loop for
this processor holds an instruction valgrind cannot decode is counted at the
baseline level (TAVELO_CPU_LEVEL=0) and marked "(level 0)".
"""
import array
import collections
import json
import os
import pickle
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

ROWS = 10_000
JOBS = 2
GROUP = 40  # classes per interpreter under callgrind

# Mangled-name pieces: the binding's call into a class's C++ work, and the
# candle validity check (tavelo::candle_check(double x5)).
CORE_CALL = "9invoke_on"
CANDLE_CHECK = "_ZN6tavelo12candle_checkEddddd"


# ------------------------------------------------------------ callgrind output

class Profile:
    """One callgrind output file: each function's own instructions (`self`) and
    its calls (`calls[caller][callee] = [count, inclusive instructions]`), by
    function name as written (mangled with --demangle=no)."""

    def __init__(self):
        self.self = collections.Counter()
        self.calls = collections.defaultdict(lambda: collections.defaultdict(lambda: [0, 0]))

    def inclusive(self, fn):
        return self.self[fn] + sum(c for _, c in self.calls.get(fn, {}).values())


_NAME = re.compile(r"\((\d+)\)(?: (.*))?$")


def parse_callgrind(lines):
    """Reads callgrind's output format (compressed names, any number of
    position columns; the first event, Ir, is counted)."""
    prof = Profile()
    names = {}
    npos = 1
    fn = callee = None
    call_count = None

    def name(text):
        m = _NAME.match(text)
        if not m:
            return text
        if m.group(2) is not None:
            names[m.group(1)] = m.group(2)
        return names[m.group(1)]

    for line in lines:
        line = line.rstrip("\n")
        if not line:
            continue
        c = line[0]
        if c.isdigit() or c in "+-*":
            fields = line.split()
            cost = int(fields[npos]) if len(fields) > npos else 0
            if call_count is not None:
                entry = prof.calls[fn][callee]
                entry[0] += call_count
                entry[1] += cost
                call_count = None
            else:
                prof.self[fn] += cost
        elif line.startswith("fn="):
            fn = name(line[3:])
        elif line.startswith("cfn="):
            callee = name(line[4:])
        elif line.startswith("calls="):
            call_count = int(line[6:].split()[0])
        elif line.startswith("positions:"):
            npos = len(line.split()) - 1
    return prof


def core_cost(prof, entry):
    """Calls and instructions from `entry` into the class's C++ work, also
    through the entry's own local functions (its lambdas the compiler kept out
    of line, whose mangled names hold the entry's)."""
    local = entry[2:] if entry.startswith("_Z") else entry
    count = cost = 0
    todo, seen = [entry], {entry}
    while todo:
        for callee, (n, c) in prof.calls.get(todo.pop(), {}).items():
            if CORE_CALL in callee:
                count += n
                cost += c
            elif local in callee and callee not in seen:
                seen.add(callee)
                todo.append(callee)
    return count, cost


def candle_check_cost(prof):
    """Instructions per call of the candle validity check, over every caller."""
    count = cost = 0
    for callees in prof.calls.values():
        if CANDLE_CHECK in callees:
            count += callees[CANDLE_CHECK][0]
            cost += callees[CANDLE_CHECK][1]
    return cost / count if count else 0.0


# ------------------------------------------------------------ symbols

def symbol_table(path):
    """Offset in the shared object -> its function names (mangled)."""
    out = subprocess.run(["nm", "--defined-only", path], capture_output=True, text=True,
                         check=True).stdout
    table = collections.defaultdict(list)
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in "tTwWiI":
            table[int(parts[0], 16)].append(parts[2])
    return table


# ------------------------------------------------------------ worker (under callgrind)

def entry_offset(cls, method):
    """The offset, in the extension's shared object, of the C function behind
    cls.<method> (its PyMethodDef's ml_meth), checked against the name."""
    import ctypes

    descr = cls.__dict__[method]
    # A method descriptor: PyObject_HEAD, d_type, d_name, d_qualname, d_method.
    mdef = ctypes.c_void_p.from_address(id(descr) + 5 * ctypes.sizeof(ctypes.c_void_p)).value
    ml_name, ml_meth = (ctypes.c_void_p * 2).from_address(mdef)
    if ctypes.string_at(ml_name).decode() != method:
        raise RuntimeError(f"{cls.__name__}.{method}: unexpected method descriptor layout")

    class DlInfo(ctypes.Structure):
        _fields_ = [("fname", ctypes.c_char_p), ("fbase", ctypes.c_void_p),
                    ("sname", ctypes.c_char_p), ("saddr", ctypes.c_void_p)]

    info = DlInfo()
    if not ctypes.CDLL(None).dladdr(ctypes.c_void_p(ml_meth), ctypes.byref(info)):
        raise RuntimeError(f"{cls.__name__}.{method}: dladdr failed")
    return ml_meth - info.fbase


def worker(job_path, result_path):
    """Runs each class's update loop and batch once (on fresh objects) and
    writes where their entries are."""
    from tavelo import _tavelo

    with open(job_path, "rb") as f:
        job = pickle.load(f)
    results = {"module": _tavelo.__file__, "classes": {}}
    for name, shape, params, cols in job["classes"]:
        cls = getattr(_tavelo, name)
        args = job["update_args"][shape]
        columns = [job["columns"][c] for c in cols]
        try:
            upd = cls(*params).update
            for a in args:
                upd(*a)
            cls(*params).batch(*columns)
            results["classes"][name] = {"update": entry_offset(cls, "update"),
                                        "batch": entry_offset(cls, "batch")}
        except Exception as e:  # a class that rejects this input is not counted
            results["classes"][name] = {"error": f"{type(e).__name__}: {e}"}
    with open(result_path, "w") as f:
        json.dump(results, f)


# ------------------------------------------------------------ driver

def measure_build(module_path):
    return any(CORE_CALL in n for names in symbol_table(module_path).values() for n in names)


def run_group(k, group, tmp, update_args, columns, rows, level=None):
    job = os.path.join(tmp, f"job{k}.pickle")
    res = os.path.join(tmp, f"result{k}.json")
    out = os.path.join(tmp, f"callgrind{k}.out")
    with open(job, "wb") as f:
        pickle.dump({"classes": group, "update_args": update_args, "columns": columns}, f)
    cmd = ["valgrind", "--tool=callgrind", "--demangle=no", "--dump-line=no",
           f"--callgrind-out-file={out}", sys.executable, os.path.abspath(__file__),
           "--worker", job, res]
    env = dict(os.environ)
    if level is not None:
        env["TAVELO_CPU_LEVEL"] = str(level)
    proc = subprocess.run(cmd, capture_output=True, text=True, env=env)
    if proc.returncode != 0 or not os.path.exists(res):
        return None, proc.stderr
    with open(res) as f:
        found = json.load(f)
    with open(out) as f:
        prof = parse_callgrind(f)
    return (found, prof), None


def main(argv):
    global ROWS, JOBS
    show_all = "--all" in argv
    names = []
    it = iter(argv)
    for a in it:
        if a == "--jobs":
            JOBS = int(next(it))
        elif a.isdigit():
            ROWS = int(a)
        elif not a.startswith("--"):
            names.append(a)
    if shutil.which("valgrind") is None:
        print("valgrind is not installed: no instruction counts (apt install valgrind)")
        return 0

    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import batch_vs_update as bvu
    from tavelo import _tavelo

    module_path = _tavelo.__file__
    if not measure_build(module_path):
        print(f"{module_path} is not a measurement build (TAVELO_MEASURE_CORE): "
              "run scripts/bench-instructions, which makes one in build-measure/")
        return 1
    symbols = symbol_table(module_path)

    d = bvu.data(ROWS)
    update_args = bvu.cases(d)
    chosen = []
    columns = {}
    for name, shape, row, cls, params in bvu.classes(names):
        cols = []
        for v in bvu.batch_columns(row, shape, d):
            if id(v) not in columns:
                columns[id(v)] = array.array("q" if v.dtype.kind == "i" else "d", v.tolist())
            cols.append(id(v))
        chosen.append((name, shape, params, cols))
    shapes = {s for _, s, _, _ in chosen}
    update_args = {s: update_args[s] for s in shapes}
    groups = [chosen[i:i + GROUP] for i in range(0, len(chosen), GROUP)]
    print(f"{len(chosen)} classes, {ROWS:,} bars, {len(groups)} interpreters under callgrind, "
          f"{JOBS} at a time", flush=True)

    table, skipped = [], []

    def failure(err):
        lines = err.strip().splitlines()
        # valgrind stops at an instruction it cannot decode; say which
        for line in lines:
            if "Unrecognised instruction" in line:
                return "worker failed: " + line.split("== ", 1)[-1]
        return "worker failed: " + lines[-1] if lines else "worker failed"

    def unrecognised(err):
        return "Unrecognised instruction" in err

    with tempfile.TemporaryDirectory() as tmp, ThreadPoolExecutor(JOBS) as pool:
        futures = [pool.submit(run_group, k, g, tmp, update_args, columns, ROWS)
                   for k, g in enumerate(groups)]
        done = []
        for k, (group, fut) in enumerate(zip(groups, futures)):
            got, err = fut.result()
            if got is not None:
                done.append((group, got, ""))
                continue
            # One class the worker could not run should not cost its whole
            # group: each is run alone, and one whose loop for this processor
            # has an instruction valgrind cannot decode is counted at the
            # baseline level instead (and marked so).
            for j, one in enumerate(group):
                tag = f"{k}-{j}"
                got1, err1 = run_group(tag, [one], tmp, update_args, columns, ROWS)
                if got1 is None and unrecognised(err1):
                    got0, err0 = run_group(tag + "-0", [one], tmp, update_args, columns, ROWS,
                                           level=0)
                    if got0 is not None:
                        done.append(([one], got0, " (level 0)"))
                        continue
                if got1 is None:
                    skipped.append((one[0], failure(err1)))
                else:
                    done.append(([one], got1, ""))
        for group, (found, prof), mark in done:
            check = candle_check_cost(prof)
            for name, shape, _, _ in group:
                entry = found["classes"].get(name, {"error": "not run"})
                if "error" in entry:
                    skipped.append((name, entry["error"]))
                    continue
                u_names = [n for n in symbols[entry["update"]] if n in prof.self]
                b_names = [n for n in symbols[entry["batch"]] if n in prof.self]
                if not u_names or not b_names:
                    skipped.append((name, "entry not found in the profile"))
                    continue
                calls, u_cost = core_cost(prof, u_names[0])
                if calls != ROWS:
                    skipped.append((name, f"update entry calls its C++ work {calls} times "
                                          f"for {ROWS} bars"))
                    continue
                b_all = prof.inclusive(b_names[0])
                _, b_core = core_cost(prof, b_names[0])
                table.append((name + mark, shape, u_cost / ROWS,
                              check if shape == "candle" else 0.0,
                              b_all / ROWS, b_core / ROWS if b_core else None))

    print(f"instructions per bar ({ROWS:,} bars)")
    print(f"{'class':32} {'shape':7} {'update':>9} {'check':>6} {'core':>9} {'batch':>9} "
          f"{'excess':>8} {'ratio':>6}")
    listed = 0
    for name, shape, upd, chk, b_all, b_core in sorted(
            table, key=lambda r: (r[5] if r[5] is not None else r[4]) / (r[2] + r[3]),
            reverse=True):
        own = b_core if b_core is not None else b_all
        ratio = own / (upd + chk)
        if ratio <= 1.0 and not show_all:
            continue
        listed += 1
        core = f"{b_core:9.1f}" if b_core is not None else f"{'-':>9}"
        print(f"{name:32} {shape:7} {upd:9.1f} {chk:6.1f} {core} {b_all:9.1f} "
              f"{own - upd - chk:8.1f} {ratio:6.2f}")
    print(f"{len(table)} classes counted; {listed} listed "
          f"({'all' if show_all else 'batch core above update + check'})")
    for name, why in skipped:
        print(f"{name}: skipped ({why})")
    return 0


if __name__ == "__main__":
    if sys.argv[1:2] == ["--worker"]:
        worker(sys.argv[2], sys.argv[3])
    else:
        sys.exit(main(sys.argv[1:]))
