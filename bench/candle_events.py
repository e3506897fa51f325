"""Two builds side by side on the candle classes whose window sums rebuild
when a candle that dwarfed them leaves.

    python3 bench/candle_events.py bits --old /work/old-pkg --new build/pkg
    python3 bench/candle_events.py cost --old /work/old-pkg --new build/pkg [--rounds N]

Each build runs in worker processes of its own (PYTHONPATH set to its package
folder; bits: one per processor level, TAVELO_CPU_LEVEL=0 and the default).

bits: every class of CLASSES on ordinary columns (a Gaussian walk of candles,
sticky cent ticks that move one bar in five, and the real-looking candles of
tests/statistics/candle_streams.py at each of its levels) at periods 5, 14,
50 and 200, through update, batch and batch_fast where the class has it. Each
output double is compared bit for bit between the builds; the table gives,
per class and processor level, the count of equal and of different doubles.

cost: batch time of each class on 200,000 real-looking candles (period 14),
a plain column and the same column with a x1000 candle every 50 bars, the
builds asked in turn, in an order that rotates from round to round; the table
gives the median over the rounds (11 unless given) of each build's plain time,
the new build's over the old, and each build's x1000-every-50 time over its
plain time.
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
import time

HERE = pathlib.Path(__file__).resolve()
STREAMS_PATH = HERE.parents[1] / "tests" / "statistics" / "candle_streams.py"


def load_streams():
    import importlib.util
    spec = importlib.util.spec_from_file_location("candle_streams", STREAMS_PATH)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


streams = load_streams()

# name -> (settings at period p, the batch columns of the candles)
HLC = ("high", "low", "close")
CLASSES = {
    "DemandIndex": (lambda p: (p,), ("high", "low", "close", "volume")),
    "TSV": (lambda p: (p,), ("close", "volume")),
    "ChoppinessIndex": (lambda p: (p,), HLC),
    "Vortex": (lambda p: (p,), HLC),
    "UltimateOscillator": (lambda p: (max(1, p // 2), p, 2 * p), HLC),
    "CCI": (lambda p: (p,), HLC),
    "StochasticCCI": (lambda p: (p,), HLC),
    "EaseOfMovement": (lambda p: (p,), ("high", "low", "volume")),
}
PERIODS = (5, 14, 50, 200)
INDEX = {"open": 0, "high": 1, "low": 2, "close": 3, "volume": 4, "timestamp": 5}


def gauss_candles(n, seed):
    rng = random.Random(seed)
    out, c = [], 100.0
    for i in range(n):
        o = c
        c = o + rng.gauss(0.0, 1.0)
        h = max(o, c) + abs(rng.gauss(0.0, 0.5))
        lo = min(o, c) - abs(rng.gauss(0.0, 0.5))
        out.append((o, h, lo, c, abs(rng.gauss(1000.0, 300.0)) + 1.0, 3600 * i))
    return out


def sticky_candles(n, seed):
    """Cent ticks that hold for several bars: a move one bar in five, and
    bars whose four prices are equal."""
    rng = random.Random(seed)
    out, c = [], 100.0
    for i in range(n):
        o = c
        if rng.random() < 0.2:
            c = round(c + rng.choice((-0.01, 0.01)), 2)
        h = max(o, c) + (0.01 if rng.random() < 0.1 else 0.0)
        lo = min(o, c) - (0.01 if rng.random() < 0.1 else 0.0)
        out.append((o, round(h, 2), round(lo, 2), c, float(rng.randint(0, 3) * 100), 3600 * i))
    return out


def ordinary_cases():
    cases = {"walk": lambda n: gauss_candles(n, 3), "sticky": lambda n: sticky_candles(n, 4)}
    for level in streams.LEVELS:
        cases[f"candles@{level}"] = lambda n, level=level: streams.candles(n, level, 5)
    return cases


def columns(bars, names):
    return tuple([b[INDEX[c]] for b in bars] for c in names)


def raw(values):
    return b"".join(struct.pack("<d", v) for v in values).hex()


def flat(value, width):
    if value is None:
        return [math.nan] * width
    if isinstance(value, tuple):
        return [math.nan if v is None else float(v) for v in value]
    return [float(value)]


def flat_batch(result):
    if hasattr(result, "typecode"):
        return [float(v) for v in result]
    return [float(v) for row in result.tolist() for v in row]


def dump_bits():
    from tavelo import _tavelo
    out = {}
    for name, (settings, names) in CLASSES.items():
        cls = getattr(_tavelo, name)
        for case, make in ordinary_cases().items():
            for p in PERIODS:
                bars = make(3 * p + 400)
                cols = columns(bars, names)
                key = f"{name}|{case}|{p}"
                got = flat_batch(cls(*settings(p)).batch(*cols))
                out[key + "|batch"] = raw(got)
                width = len(got) // len(bars)
                obj = cls(*settings(p))
                out[key + "|update"] = raw(v for b in bars for v in flat(obj.update(b), width))
                if hasattr(cls, "batch_fast"):
                    out[key + "|batch_fast"] = raw(flat_batch(cls(*settings(p)).batch_fast(*cols)))
    return out


def compare_bits(old, new):
    """{class: [equal, different, missing keys]}"""
    table = {}
    for key in sorted(set(old) | set(new)):
        cell = table.setdefault(key.split("|")[0], [0, 0, 0])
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


COST_N = 200_000
COST_PERIOD = 14


def cost_columns():
    plain = streams.candles(COST_N, "100", 9)
    return {"plain": plain, "x1000 every 50": streams.prints_every(COST_N, 50, 1000.0, "100", 9)}


WORKER_LOOP = """
import json, sys
sys.path.insert(0, {here!r})
import candle_events as ce
ce.serve()
"""


def serve():
    """The worker's side: bits (one answer) or timed cases, one a line."""
    from tavelo import _tavelo
    print("ready", flush=True)
    prepared = None
    for line in sys.stdin:
        cmd = line.split()
        if cmd[0] == "bits":
            print(json.dumps(dump_bits()), flush=True)
            continue
        if prepared is None:
            prepared = {label: bars for label, bars in cost_columns().items()}
        name, label = cmd[0], " ".join(cmd[1:])
        settings, names = CLASSES[name]
        cols = columns(prepared[label], names)
        from array import array
        cols = tuple(array("d", c) for c in cols)
        cls = getattr(_tavelo, name)
        best = math.inf
        for _ in range(3):
            obj = cls(*settings(COST_PERIOD))
            t0 = time.perf_counter()
            obj.batch(*cols)
            best = min(best, time.perf_counter() - t0)
        print(json.dumps(best), flush=True)


def worker(pkg, level=None):
    env = dict(os.environ, PYTHONPATH=os.path.abspath(pkg))
    if level is not None:
        env["TAVELO_CPU_LEVEL"] = str(level)
    else:
        env.pop("TAVELO_CPU_LEVEL", None)
    w = subprocess.Popen([sys.executable, "-c", WORKER_LOOP.format(here=str(HERE.parent))],
                         env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    assert w.stdout.readline().strip() == "ready"
    return w


def ask(w, line):
    w.stdin.write(line + "\n")
    w.stdin.flush()
    return json.loads(w.stdout.readline())


def main(argv):
    import argparse
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("mode", choices=("bits", "cost"))
    parser.add_argument("--old", required=True, help="package folder of one build")
    parser.add_argument("--new", required=True, help="package folder of the other")
    parser.add_argument("--rounds", type=int, default=11, help="rounds of the cost cases")
    args = parser.parse_args(argv)
    if args.mode == "bits":
        print("equal/different doubles (update, batch, batch_fast; periods "
              + ", ".join(map(str, PERIODS)) + "; every ordinary column)")
        print(f"{'class':22}{'level 0':>20}{'default level':>20}")
        tables = []
        for level in (0, None):
            old, new = worker(args.old, level), worker(args.new, level)
            tables.append(compare_bits(ask(old, "bits"), ask(new, "bits")))
            for w in (old, new):
                w.stdin.close()
                w.wait()
        total = [0, 0]
        for name in CLASSES:
            cells = []
            for t in tables:
                eq, diff, missing = t.get(name, [0, 0, 0])
                total[0] += eq
                total[1] += diff
                cells.append(f"{eq}/{diff}" + (f" ({missing} missing)" if missing else ""))
            print(f"{name:22}" + "".join(f"{c:>20}" for c in cells))
        print(f"total: {total[0]} equal, {total[1]} different")
        return
    builds = [worker(args.old), worker(args.new)]
    labels = ["plain", "x1000 every 50"]
    times = {(n, lab): [[], []] for n in CLASSES for lab in labels}
    for rnd in range(args.rounds):
        for case in times:
            for k in range(2):
                b = (k + rnd) % 2
                times[case][b].append(ask(builds[b], f"{case[0]} {case[1]}"))
    for w in builds:
        w.stdin.close()
        w.wait()
    print(f"batch of {COST_N:,} candles at period {COST_PERIOD}, median of {args.rounds} rounds"
          " (each the best of 3 calls)")
    print(f"{'class':22}{'old ms':>10}{'new ms':>10}{'new/old':>10}"
          f"{'old x1000/50':>14}{'new x1000/50':>14}")
    for name in CLASSES:
        med = {lab: [statistics.median(t) for t in times[(name, lab)]] for lab in labels}
        po, pn = med["plain"]
        eo, en = med["x1000 every 50"]
        print(f"{name:22}{po * 1e3:>10.2f}{pn * 1e3:>10.2f}{pn / po:>10.3f}"
              f"{eo / po:>14.2f}{en / pn:>14.2f}")


if __name__ == "__main__":
    main(sys.argv[1:])
