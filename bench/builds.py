"""Two or more builds timed interleaved, on the same columns.

    python bench/builds.py [--rounds R] [--rows N] [--periods 20,50,1000]
                           [--classes BBANDS,CORREL,SKEW] NAME=PKGDIR NAME=PKGDIR ...
    python bench/builds.py --cases RVOL,BPV,DPO,CMO,VHF,ULCER [--columns gauss,0,0.5,0.9]
                           [--modes batch,update] [--update-rows N] ... NAME=PKGDIR ...

Each build runs in a worker process of its own (PYTHONPATH=PKGDIR), all on the
same columns. A round asks every worker in turn, in an order that rotates from
round to round, for the best of three calls of one case (--cpu puts every
worker on the same processor); the table gives, per case, the median over the
rounds (11 unless given; --best: the least) of each build's time, and each
build's over the first build's. The machine's other load reaches every build
alike, a round at a time.

Without --cases: batch_fast of the statistics kernels (--classes) on a random
walk of N rows (1,000,000 unless given; a related second series for the
correlation).

With --cases: the classes named (see CASES below; any other name is taken as
a tavelo class of one price column built from the period alone), each on
every column of --columns and in every mode of --modes:
  gauss  bench/repeats.py's Gaussian walk about 1000
  Q      its cent-tick walk where a share Q of the closes repeats the one before
  batch  one batch call over N rows, in ms
  update one update call per row over --update-rows rows (200,000 unless
         given), fed by map over a list of floats, in ns a call
"""
import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys

HERE = str(pathlib.Path(__file__).resolve().parent)

WORKER = r"""
import collections, json, sys, timeit
import numpy as np
import tavelo
rows, update_rows = int(sys.argv[1]), int(sys.argv[2])
sys.path.insert(0, sys.argv[3])
from repeats import columns_for
x = np.cumsum(np.random.default_rng(0).normal(size=rows)) + 1000.0
y = 0.5 * x + np.random.default_rng(2).normal(size=rows)
kernels = {
    "BBANDS": (lambda p: tavelo.BollingerBands(p, 2.0), (x,)),
    "CORREL": (lambda p: tavelo.PearsonCorrelation(p), (x, y)),
    "SKEW": (lambda p: tavelo.Skewness(p), (x,)),
}
cases = {
    "RVOL": "RealizedVolatility",
    "BPV": "BipowerVariation",
    "DPO": "DPO",
    "CMO": "CMO",
    "VHF": "VerticalHorizontalFilter",
    "ULCER": "UlcerIndex",
    "SKEW": "Skewness",
}
columns = {}

def column(name):
    if name not in columns:
        c = columns_for(rows, name if name == "gauss" else float(name))["x"]
        columns[name] = (c, [float(v) for v in c[:update_rows]])
    return columns[name]

print("ready", flush=True)
for line in sys.stdin:
    label, period, col, mode = line.split()
    p = int(period)
    if col == "-":
        factory, cols = kernels[label]
        factory(p).batch_fast(*cols)
        t = min(timeit.repeat(lambda: factory(p).batch_fast(*cols), number=1, repeat=3))
    else:
        cls = getattr(tavelo, cases.get(label, label))
        arr, lst = column(col)
        if mode == "batch":
            cls(p).batch(arr)
            t = min(timeit.repeat(lambda: cls(p).batch(arr), number=1, repeat=3))
        else:
            def feed():
                collections.deque(map(cls(p).update, lst), 0)
            feed()
            t = min(timeit.repeat(feed, number=1, repeat=3)) / len(lst) * 1e6
    print(json.dumps(t), flush=True)
"""


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=11)
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--update-rows", type=int, default=200_000)
    ap.add_argument("--periods", default="20,50,1000")
    ap.add_argument("--classes", default="BBANDS,CORREL,SKEW")
    ap.add_argument("--cases", help="classes timed on --columns in --modes")
    ap.add_argument("--columns", default="gauss,0,0.5,0.9")
    ap.add_argument("--modes", default="batch,update")
    ap.add_argument("--cpu", type=int, help="run every worker on this one processor")
    ap.add_argument("--best", action="store_true", help="the best round, not the median")
    ap.add_argument("builds", nargs="+", help="NAME=PKGDIR")
    args = ap.parse_args(argv)
    builds = [b.split("=", 1) for b in args.builds]
    workers = []
    for _, pkg in builds:
        env = dict(os.environ, PYTHONPATH=pkg)
        pin = None if args.cpu is None else (lambda: os.sched_setaffinity(0, {args.cpu}))
        w = subprocess.Popen([sys.executable, "-c", WORKER, str(args.rows),
                              str(args.update_rows), HERE], env=env,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                             preexec_fn=pin)
        assert w.stdout.readline().strip() == "ready"
        workers.append(w)
    periods = [int(p) for p in args.periods.split(",")]
    if args.cases:
        cases = [(c, p, col, mode) for c in args.cases.split(",") for mode in args.modes.split(",")
                 for col in args.columns.split(",") for p in periods]
    else:
        cases = [(c, p, "-", "batch") for c in args.classes.split(",") for p in periods]
    times = {case: [[] for _ in builds] for case in cases}
    for rnd in range(args.rounds):
        for case in cases:
            for k in range(len(builds)):
                b = (k + rnd) % len(builds)
                w = workers[b]
                w.stdin.write(" ".join(str(v) for v in case) + "\n")
                w.stdin.flush()
                times[case][b].append(json.loads(w.stdout.readline()))
    for w in workers:
        w.stdin.close()
        w.wait()
    names = [name for name, _ in builds]
    width = max(len(f"{c[0]}({c[1]}) {c[2]} {c[3]}") for c in cases) + 1
    head = f"{'case':{width}s}" + "".join(f" {n:>10s}" for n in names)
    head += "".join(f" {n + '/' + names[0]:>12s}" for n in names[1:])
    stat = min if args.best else statistics.median
    print(f"{args.rows:,} rows a batch, {args.update_rows:,} updates;"
          f" {'best' if args.best else 'median'} of {args.rounds} rounds"
          " (each the best of 3 calls); batch in ms, update in ns a call")
    print(head)
    for case in cases:
        med = [stat(t) for t in times[case]]
        label = f"{case[0]}({case[1]})" + ("" if case[2] == "-" else f" {case[2]} {case[3]}")
        line = f"{label:{width}s}"
        line += "".join(f" {m * 1e3:10.2f}" for m in med)
        line += "".join(f" {m / med[0]:12.3f}" for m in med[1:])
        print(line)


if __name__ == "__main__":
    main(sys.argv[1:])
