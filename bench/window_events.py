"""Two builds side by side on the classes whose windows run on sums.

    python3 bench/window_events.py bits --old /work/old-pkg --new build/pkg
    python3 bench/window_events.py cost --old /work/old-pkg --new build/pkg [--repeat N]

Each build runs in a subprocess of its own (PYTHONPATH set to its package
folder), which writes what it measured to a temporary file.

bits: every class of tests/statistics/window_streams.py on ordinary columns (a
walk and sticky cent ticks, at levels 1, 100 and 50,000) at periods 5, 20, 50
and 1000, through update, batch and batch_fast where the class has it. Each
output double is compared bit for bit between the builds; the table gives, per
class and column, the count of equal and of different doubles.

cost: batch time of the columns that keep the sums busy (a x1000 print every 50
and every 1,003 bars, +5,000 level shifts every 61 bars, the falling columns)
over the batch time of a plain walk of the same length and period, at periods
20 and 1000; the median of --repeat runs (default 7) for each build.
"""
import json
import math
import os
import pathlib
import random
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve()
STREAMS_PATH = HERE.parents[1] / "tests" / "statistics" / "window_streams.py"


def load_streams():
    import importlib.util
    spec = importlib.util.spec_from_file_location("window_streams", STREAMS_PATH)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


streams = load_streams()

# --- settings of every class at a period ------------------------------------------

def settings_at(name, p):
    """The class's settings with its window(s) set from period p."""
    h, t = max(1, p // 2), max(1, p // 3)
    special = {
        "PairSpreadZScore": (p, p),
        "VolatilityOfVolatility": (p, p),
        "MACDEXT": (max(2, h), 0, max(3, p), 0, max(2, t), 0),
        "KST": (t, h, max(1, 2 * p // 3), p, t, t, t, h, max(1, p // 4)),
        "TII": (p, max(2, h)),
        "Coppock": (p, max(1, p * 11 // 14), max(1, p * 10 // 14)),
        "ConnorsRSI": (3, 2, p),
    }
    if name in special:
        return special[name]
    default = streams.CLASSES[name][1][0]
    return (p,) + tuple(default[1:])


# --- ordinary columns ---------------------------------------------------------------

LEVELS = (1.0, 100.0, 50_000.0)
PERIODS = (5, 20, 50, 1000)


def walk(n, level, seed):
    return streams.gauss_walk(n, seed, level, level * 1e-3)


def sticky(n, level, seed):
    """Cent ticks that hold for several bars: a move one bar in five."""
    rng = random.Random(seed)
    out, x = [], level
    for _ in range(n):
        if rng.random() < 0.2:
            x = round(x + rng.choice((-0.01, 0.01)), 2)
        out.append(x)
    return out


def ordinary_cases():
    cases = {}
    for k, level in enumerate(LEVELS):
        cases[f"walk@{level:g}"] = lambda n, level=level, k=k: walk(n, level, 10 + k)
        cases[f"sticky@{level:g}"] = lambda n, level=level, k=k: sticky(n, level, 20 + k)
    return cases


CASES = ordinary_cases()


def columns_for(name, column):
    if streams.CLASSES[name][0] == "pair":
        return (column, streams.second_walk(len(column)))
    return (column,)


def raw(values):
    """Doubles as one hex string of their little-endian bytes."""
    return b"".join(struct.pack("<d", v) for v in values).hex()


def flat(value):
    if value is None:
        return [math.nan]
    if isinstance(value, tuple):
        return [math.nan if v is None else float(v) for v in value]
    return [float(value)]


def flat_batch(result, width):
    if hasattr(result, "typecode"):
        return [float(v) for v in result]
    return [float(v) for row in result.tolist() for v in row]


def dump_bits(path):
    from tavelo import _tavelo
    out = {}
    for name in streams.CLASSES:
        cls = getattr(_tavelo, name)
        for case, make_column in CASES.items():
            for p in PERIODS:
                column = make_column(3 * p + 200)
                cols = columns_for(name, column)
                try:
                    obj = cls(*settings_at(name, p))
                except ValueError:
                    continue
                answers = [flat(obj.update(*a)) for a in zip(*cols)]
                width = max(len(a) for a in answers)
                answers = [a * width if len(a) == 1 else a for a in answers]
                key = f"{name}|{case}|{p}"
                out[key + "|update"] = raw(v for a in answers for v in a)
                out[key + "|batch"] = raw(flat_batch(cls(*settings_at(name, p)).batch(*cols),
                                                     width))
                if hasattr(cls, "batch_fast"):
                    out[key + "|batch_fast"] = raw(flat_batch(
                        cls(*settings_at(name, p)).batch_fast(*cols), width))
    pathlib.Path(path).write_text(json.dumps(out))


def compare_bits(old, new):
    """{(class, case): [equal, different, missing keys]}"""
    table = {}
    for key in sorted(set(old) | set(new)):
        name, case, _, _ = key.split("|")
        cell = table.setdefault((name, case), [0, 0, 0])
        if key not in old or key not in new:
            cell[2] += 1
            continue
        a, b = bytes.fromhex(old[key]), bytes.fromhex(new[key])
        if len(a) != len(b):
            cell[1] += max(len(a), len(b)) // 8
            continue
        for i in range(0, len(a), 8):
            cell[0 if a[i:i + 8] == b[i:i + 8] else 1] += 1
    return table


def print_bits(table):
    cases = list(CASES)
    print("equal/different doubles (update, batch, batch_fast; periods "
          + ", ".join(map(str, PERIODS)) + ")")
    print(f"{'class':24}" + "".join(f"{c:>18}" for c in cases))
    total = [0, 0]
    for name in streams.CLASSES:
        cells = []
        for case in cases:
            eq, diff, missing = table.get((name, case), [0, 0, 0])
            total[0] += eq
            total[1] += diff
            cells.append(f"{eq}/{diff}" + (f" ({missing} missing)" if missing else ""))
        print(f"{name:24}" + "".join(f"{c:>18}" for c in cells))
    print(f"total: {total[0]} equal, {total[1]} different")


# --- cost ---------------------------------------------------------------------------

COST_CLASSES = ("Variance", "StdDev", "BollingerBands", "Kurtosis", "Skewness",
                "PearsonCorrelation", "RollingCorrelation")
COST_PERIODS = (20, 1000)
COST_N = 200_000


def tiled(column, n):
    return (column * (n // len(column) + 1))[:n]


def cost_columns(n):
    base = streams.tick_walk(n, 31, 100.0, 0.01, 2)

    def prints(every):
        xs = list(base)
        for i in range(every, n, every):
            xs[i] *= 1000.0
        return xs

    shifts = [round(x + 5000.0 * (i // 61), 2) for i, x in enumerate(base)]
    return {
        "walk": base,
        "x1000 every 50": prints(50),
        "x1000 every 1003": prints(1003),
        "+5000 every 61": shifts,
        "falls 16x / 60": tiled(streams.CRAFTED["falls16_60"](), n),
        "falls 2^-0.1 / 1200": tiled(streams.CRAFTED["falls2^-0.1_1200"](), n),
    }


def dump_cost(path, repeat):
    from tavelo import _tavelo
    columns = cost_columns(COST_N)
    other = streams.second_walk(COST_N)
    out = {}
    for name in COST_CLASSES:
        cls = getattr(_tavelo, name)
        pair = streams.CLASSES[name][0] == "pair"
        for p in COST_PERIODS:
            for label, column in columns.items():
                cols = (column, other) if pair else (column,)
                times = []
                for _ in range(repeat):
                    obj = cls(*settings_at(name, p))
                    t0 = time.perf_counter()
                    obj.batch(*cols)
                    times.append(time.perf_counter() - t0)
                out[f"{name}|{p}|{label}"] = statistics.median(times)
    pathlib.Path(path).write_text(json.dumps(out))


def print_cost(old, new):
    labels = list(cost_columns(10))
    print(f"batch time over a plain walk's batch of the same length ({COST_N} bars) and period;"
          " median of the runs")
    print(f"{'class':20}{'period':>7}{'column':>22}{'old':>9}{'new':>9}")
    for name in COST_CLASSES:
        for p in COST_PERIODS:
            base_old, base_new = old[f"{name}|{p}|walk"], new[f"{name}|{p}|walk"]
            print(f"{name:20}{p:>7}{'walk (ms)':>22}{base_old * 1e3:>9.2f}{base_new * 1e3:>9.2f}")
            for label in labels[1:]:
                key = f"{name}|{p}|{label}"
                print(f"{'':20}{'':>7}{label:>22}{old[key] / base_old:>9.2f}"
                      f"{new[key] / base_new:>9.2f}")


# --- driver -------------------------------------------------------------------------

def run_build(pkg, mode, extra):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "out.json")
        env = dict(os.environ, PYTHONPATH=os.path.abspath(pkg))
        subprocess.run([sys.executable, str(HERE), "_dump", mode, path] + extra,
                       env=env, check=True)
        return json.loads(pathlib.Path(path).read_text())


def main(argv):
    if argv[:1] == ["_dump"]:
        mode, path = argv[1], argv[2]
        if mode == "bits":
            dump_bits(path)
        else:
            dump_cost(path, int(argv[3]))
        return
    import argparse
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("mode", choices=("bits", "cost"))
    parser.add_argument("--old", required=True, help="package folder of one build")
    parser.add_argument("--new", required=True, help="package folder of the other")
    parser.add_argument("--repeat", type=int, default=7, help="runs of each cost row")
    args = parser.parse_args(argv)
    extra = [] if args.mode == "bits" else [str(args.repeat)]
    old = run_build(args.old, args.mode, extra)
    new = run_build(args.new, args.mode, extra)
    if args.mode == "bits":
        print_bits(compare_bits(old, new))
    else:
        print_cost(old, new)


if __name__ == "__main__":
    main(sys.argv[1:])
