"""MFI's batch in two or more builds, timed interleaved, on the columns where
the direction of the typical price is decided: a Gaussian walk and cent-tick
walks in which a share z of the closes repeats the close before (high and low
a few ticks around the close, on the grid too: many bars whose h + l + c ties
with the bar before's, or misses it by the rounding of decimal ticks).

    python bench/typical_order.py [--rounds R] [--rows N] [--periods 14]
                                  [--level 0] NAME=PKGDIR NAME=PKGDIR ...

Each build runs in a worker of its own (PYTHONPATH=PKGDIR; --level sets
TAVELO_CPU_LEVEL for all of them); a round asks every worker in turn, in an
order that rotates from round to round, for the best of three calls of one
case. The table gives the median over the rounds (11 unless given) of each
build's time, and each build's over the first build's.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

WORKER = r"""
import json, sys, timeit
import numpy as np
import tavelo
rows = int(sys.argv[1])

def walk():
    rng = np.random.default_rng(0)
    c = np.cumsum(rng.normal(size=rows)) + 1000.0
    return c + rng.random(rows), c - rng.random(rows), c, rng.random(rows) * 1000.0

def ticks(z):
    rng = np.random.default_rng(1)
    step = rng.integers(1, 4, size=rows) * rng.choice([-1, 1], size=rows)
    step[rng.random(rows) < z] = 0
    k = 10000 + np.cumsum(step)
    hk = k + rng.integers(0, 4, size=rows)
    lk = k - rng.integers(0, 4, size=rows)
    v = rng.integers(1, 100, size=rows).astype(float) * 100.0
    return hk / 100.0, lk / 100.0, k / 100.0, v

data = {"walk": walk()}
for z in (0, 10, 30, 50):
    data[f"ticks{z}"] = ticks(z / 100.0)
print("ready", flush=True)
for line in sys.stdin:
    label, period = line.split()
    cols, p = data[label], int(period)
    tavelo.MFI(p).batch(*cols)
    t = min(timeit.repeat(lambda: tavelo.MFI(p).batch(*cols), number=1, repeat=3))
    print(json.dumps(t), flush=True)
"""


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=11)
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--periods", default="14")
    ap.add_argument("--cases", default="walk,ticks0,ticks10,ticks30,ticks50")
    ap.add_argument("--level", help="TAVELO_CPU_LEVEL for every worker")
    ap.add_argument("builds", nargs="+", help="NAME=PKGDIR")
    args = ap.parse_args(argv)
    builds = [b.split("=", 1) for b in args.builds]
    workers = []
    for _, pkg in builds:
        env = dict(os.environ, PYTHONPATH=pkg)
        if args.level is not None:
            env["TAVELO_CPU_LEVEL"] = args.level
        w = subprocess.Popen([sys.executable, "-c", WORKER, str(args.rows)], env=env,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert w.stdout.readline().strip() == "ready"
        workers.append(w)
    cases = [(c, int(p)) for c in args.cases.split(",") for p in args.periods.split(",")]
    times = {case: [[] for _ in builds] for case in cases}
    for rnd in range(args.rounds):
        for case in cases:
            for k in range(len(builds)):
                b = (k + rnd) % len(builds)
                w = workers[b]
                w.stdin.write(f"{case[0]} {case[1]}\n")
                w.stdin.flush()
                times[case][b].append(json.loads(w.stdout.readline()))
    for w in workers:
        w.stdin.close()
        w.wait()
    names = [name for name, _ in builds]
    head = f"{'case':14s}" + "".join(f" {n + ' ms':>12s}" for n in names)
    head += "".join(f" {n + '/' + names[0]:>14s}" for n in names[1:])
    print(head)
    for case in cases:
        med = [statistics.median(t) * 1e3 for t in times[case]]
        row = f"{case[0] + ' ' + str(case[1]):14s}" + "".join(f" {m:12.3f}" for m in med)
        row += "".join(f" {m / med[0]:14.3f}" for m in med[1:])
        print(row)


if __name__ == "__main__":
    main(sys.argv[1:])
