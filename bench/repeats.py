"""Batch time on tick-grid columns where a share z of the closes repeats, in one or
more builds, timed interleaved.

    python bench/repeats.py named [options] NAME=PKGDIR [NAME=PKGDIR ...]
    python bench/repeats.py registry [options] NAME=PKGDIR [NAME=PKGDIR ...]

Real bars repeat their close (an unchanged minute, a quiet hour, an illiquid
name); Gaussian walks never do. The columns here are cent-tick walks: each bar
the close stays where it was with probability z, else moves 1 to 3 ticks up or
down; a bar whose close stays repeats the whole bar (open, high, low, close)
with a volume of its own. The second series of the pair classes is another
such walk. A Gaussian walk ("gauss") is timed beside them.

named     the classes whose cost depends on how often closes repeat (moments,
          correlations, regressions, the bands and the guarded sums), at
          z = 0, 0.1, 0.3, 0.5, 0.9 and 0.99 unless --z gives others;
registry  every single-price class (built with its defaults, required
          windows 14) at z = 0, 0.5 and 0.99.

Each build runs in a worker process of its own (PYTHONPATH=PKGDIR). A round
asks every worker in turn, in an order that rotates from round to round, for
the best of three calls of one case; the table gives each case's median over
the rounds (--rounds, 11 unless given) in ms, each z's time over the same
build's z = 0 time, and, with several builds, each build's time over the
first build's.
"""
import argparse
import importlib.util
import json
import math
import os
import pathlib
import statistics
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent

# (label, class, arguments, columns): x the close, y the second series, o h l c v
# the bars, t minute timestamps.
NAMED = [
    ("Variance(20)", "Variance", [20], "x"),
    ("Variance(1000)", "Variance", [1000], "x"),
    ("StdDev(20)", "StdDev", [20], "x"),
    ("ZScore(20)", "ZScore", [20], "x"),
    ("CoefficientOfVariation(20)", "CoefficientOfVariation", [20], "x"),
    ("BollingerBands(20)", "BollingerBands", [20, 2.0], "x"),
    ("BollingerBandwidth(20)", "BollingerBandwidth", [20, 2.0], "x"),
    ("DoubleBollinger(20)", "DoubleBollinger", [20], "x"),
    ("Kurtosis(20)", "Kurtosis", [20], "x"),
    ("Kurtosis(1000)", "Kurtosis", [1000], "x"),
    ("Skewness(20)", "Skewness", [20], "x"),
    ("Skewness(1000)", "Skewness", [1000], "x"),
    ("PearsonCorrelation(20)", "PearsonCorrelation", [20], "xy"),
    ("PearsonCorrelation(1000)", "PearsonCorrelation", [1000], "xy"),
    ("Beta(20)", "Beta", [20], "xy"),
    ("Beta(1000)", "Beta", [1000], "xy"),
    ("LinearRegression(14)", "LinearRegression", [14], "x"),
    ("LinRegSlope(14)", "LinRegSlope", [14], "x"),
    ("LinRegAngle(14)", "LinRegAngle", [14], "x"),
    ("TSF(14)", "TSF", [14], "x"),
    ("LINEARREG_INTERCEPT(14)", "LINEARREG_INTERCEPT", [14], "x"),
    ("Coppock(14,11,10)", "Coppock", [14, 11, 10], "x"),
    ("CenterOfGravity(10)", "CenterOfGravity", [10], "x"),
    ("StochRSI(14,14)", "StochRSI", [14, 14], "x"),
    ("VIDYA(12,9)", "VIDYA", [12, 9], "x"),
    ("CMO(14)", "CMO", [14], "x"),
    ("MFI(14)", "MFI", [14], "hlcv"),
    ("KVO(34,55)", "KVO", [34, 55], "hlcv"),
    ("CCI(20)", "CCI", [20], "hlc"),
    ("StochasticCCI(14)", "StochasticCCI", [14], "hlc"),
    ("ADAPTIVECCI(20)", "ADAPTIVECCI", [20], "hlc"),
    ("RealizedVolatility(20)", "RealizedVolatility", [20], "x"),
    ("BipowerVariation(20)", "BipowerVariation", [20], "x"),
    ("DPO(20)", "DPO", [20], "x"),
    ("DPO(1000)", "DPO", [1000], "x"),
    ("VerticalHorizontalFilter(28)", "VerticalHorizontalFilter", [28], "x"),
    ("UlcerIndex(14)", "UlcerIndex", [14], "x"),
    # level on repeats, for comparison
    ("SMA(20)", "SMA", [20], "x"),
    ("RSI(14)", "RSI", [14], "x"),
]

WORKER = r"""
import importlib.util, json, sys, timeit
import numpy as np
import tavelo
from tavelo import _tavelo
sys.path.insert(0, sys.argv[2])
from repeats import columns_for, registry_cases
rows = int(sys.argv[1])
cache = {}
print("ready", flush=True)
for line in sys.stdin:
    req = json.loads(line)
    if req["op"] == "list":
        print(json.dumps(registry_cases(_tavelo)), flush=True)
        continue
    z = req["z"]
    if z not in cache:
        cache[z] = columns_for(rows, z)
    d = cache[z]
    cls = getattr(tavelo, req["cls"])
    cols = [d[k] for k in req["cols"]]
    method = req.get("method", "batch")
    args = req["args"]
    getattr(cls(*args), method)(*cols)
    t = min(timeit.repeat(lambda: getattr(cls(*args), method)(*cols), number=1, repeat=3))
    print(json.dumps(t), flush=True)
"""


def tick_walk(rows, z, seed):
    """A cent-tick walk from 100 where each close repeats the one before with
    probability z (z = "gauss": a Gaussian walk around 1000), and the mask of
    the repeated bars."""
    import numpy as np
    rng = np.random.default_rng(seed)
    if z == "gauss":
        return np.cumsum(rng.normal(size=rows)) + 1000.0, np.zeros(rows, dtype=bool)
    still = rng.uniform(size=rows) < z
    still[0] = False
    steps = rng.integers(1, 4, size=rows) * rng.choice([-1, 1], size=rows)
    steps[still] = 0
    ticks = np.cumsum(steps)
    ticks -= min(0, int(ticks.min()) - 100)  # prices stay at or above a dollar
    return np.round(100.0 + 0.01 * ticks, 2), still


def columns_for(rows, z):
    """The close x, a second series y, bars o h l c v around x and minute
    timestamps t; a bar whose close repeats repeats the whole bar."""
    import numpy as np
    x, still = tick_walk(rows, z, 0)
    y, _ = tick_walk(rows, z, 2)
    rng = np.random.default_rng(1)
    o = np.concatenate(([x[0]], x[:-1]))
    if z == "gauss":
        h = np.maximum(o, x) + rng.uniform(0.0, 2.0, size=rows)
        l = np.minimum(o, x) - rng.uniform(0.0, 2.0, size=rows)
    else:
        h = np.round(np.maximum(o, x) + 0.01 * rng.integers(0, 4, size=rows), 2)
        l = np.round(np.minimum(o, x) - 0.01 * rng.integers(0, 4, size=rows), 2)
        # a repeated bar copies the bar before it (runs copy the run's first bar)
        idx = np.arange(rows)
        idx[still] = 0
        idx = np.maximum.accumulate(idx)
        o, h, l = o[idx], h[idx], l[idx]
    v = rng.uniform(10.0, 1000.0, size=rows)
    t = np.arange(rows, dtype=np.int64) * 60_000 + 1_700_000_000_000
    return dict(x=x, y=y, o=o, h=h, l=l, c=x, v=v, t=t)


def registry_cases(module):
    """(label, class, arguments, "x") of every single-price class its defaults
    (required settings 14) construct."""
    path = HERE.parent / "python" / "registry" / "surface.py"
    spec = importlib.util.spec_from_file_location("surface_table", path)
    surface = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(surface)
    out = []
    for name in dict.fromkeys(module.__all__):
        row = surface.CLASSES.get(name)
        if not row or row["signature"] is None or row["update"] != ("value",):
            continue
        if "batch" not in dir(getattr(module, name)):
            continue
        inner = row["signature"][row["signature"].index("(") + 1:-1]
        args = []
        for p in (p.strip() for p in inner.split(",")):
            if p:
                args.append(eval(p.split("=", 1)[1]) if "=" in p else 14)
        try:
            getattr(module, name)(*args)
        except (ValueError, TypeError):
            continue
        out.append((name, name, args, "x"))
    return out


def start(builds, rows):
    workers = []
    for _, pkg in builds:
        env = dict(os.environ, PYTHONPATH=os.path.abspath(pkg))
        w = subprocess.Popen([sys.executable, "-c", WORKER, str(rows), str(HERE)], env=env,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert w.stdout.readline().strip() == "ready"
        workers.append(w)
    return workers


def ask(w, req):
    w.stdin.write(json.dumps(req) + "\n")
    w.stdin.flush()
    return json.loads(w.stdout.readline())


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=("named", "registry"))
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--rounds", type=int, default=11)
    ap.add_argument("--z", help="comma-separated shares of repeated closes (and gauss)")
    ap.add_argument("--classes", help="labels or class names to keep, separated by ;")
    ap.add_argument("--method", default="batch")
    ap.add_argument("builds", nargs="+", help="NAME=PKGDIR")
    args = ap.parse_args(argv)
    builds = [b.split("=", 1) for b in args.builds]
    if args.mode == "named":
        zs = args.z or "gauss,0,0.1,0.3,0.5,0.9,0.99"
    else:
        zs = args.z or "0,0.5,0.99"
    zs = [z if z == "gauss" else float(z) for z in zs.split(",")]
    rows = args.rows if args.mode == "named" else min(args.rows, 200_000)
    workers = start(builds, rows)
    cases = NAMED if args.mode == "named" else ask(workers[0], {"op": "list"})
    if args.classes:
        keep = set(args.classes.split(";"))
        cases = [c for c in cases if c[0] in keep or c[1] in keep]
        if not cases:
            raise SystemExit(f"no class matches --classes {args.classes!r} (labels or names, separated by ;)")
    times = {(c[0], z): [[] for _ in builds] for c in cases for z in zs}
    for rnd in range(args.rounds):
        for label, cls, cargs, cols in cases:
            for z in zs:
                for k in range(len(builds)):
                    b = (k + rnd) % len(builds)
                    req = {"op": "time", "cls": cls, "args": cargs, "cols": cols, "z": z,
                           "method": args.method}
                    times[(label, z)][b].append(ask(workers[b], req))
    for w in workers:
        w.stdin.close()
        w.wait()
    names = [n for n, _ in builds]
    base_z = 0.0 if 0.0 in zs else zs[0]
    print(f"{args.method}, {rows:,} rows, median of {args.rounds} rounds (each the best of 3"
          f" calls); ms, and each z over z = {base_z}"
          + (f"; last columns: each build over {names[0]} at every z" if len(builds) > 1
             else ""))
    head = f"{'class':30s} {'build':>8s}" + "".join(f" {str(z):>13s}" for z in zs)
    print(head)
    logs = {(n, z): [] for n in names for z in zs}
    for label, *_ in cases:
        med = [[statistics.median(times[(label, z)][b]) for z in zs] for b in range(len(builds))]
        for b, name in enumerate(names):
            t0 = med[b][zs.index(base_z)]
            cells = "".join(f" {m * 1e3:7.2f} {m / t0:4.2f}x" for m in med[b])
            if b:
                cells += "  vs " + names[0] + ":" + "".join(
                    f" {m / m0:5.2f}" for m, m0 in zip(med[b], med[0]))
            print(f"{label if b == 0 else '':30s} {name:>8s}{cells}")
            for z, m in zip(zs, med[b]):
                logs[(name, z)].append(math.log(m / t0))
    for name in names:
        print(f"{'geo-mean of z / z0':30s} {name:>8s}" + "".join(
            f" {'':7s} {math.exp(sum(logs[(name, z)]) / len(logs[(name, z)])):4.2f}x"
            for z in zs))


if __name__ == "__main__":
    main(sys.argv[1:])
