"""The regression batches on cent-tick closes that repeat, in two or more builds.

    python bench/repeated_closes.py [--rounds R] [--rows N] [--periods 14]
                                    [--shares 0,0.1,0.3,0.5,0.9,0.99]
                                    [--classes LINEARREG,TSF,...] NAME=PKGDIR ...

The column is a tick walk: price = round(100 + 0.01 * cumsum(steps), 2), each
step 0 with probability z (the share of closes equal to the one before), else
+-1 .. +-3 ticks; "gauss" is a Gaussian walk for comparison. Each build runs
in a worker process of its own; a round asks every worker in turn (an order
that rotates from round to round) for the best of three batch calls of one
case. The table gives per case the median over the rounds of each build's
time, its ratio to the same build's time at z = 0, and each build's time over
the first build's.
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

def column(share):
    rng = np.random.default_rng(7)
    if share == "gauss":
        return np.cumsum(rng.normal(size=rows)) + 1000.0
    z = float(share)
    size = rng.integers(1, 4, size=rows) * rng.choice((-1, 1), size=rows)
    steps = np.where(rng.random(rows) < z, 0, size)
    return np.round(100 + 0.01 * np.cumsum(steps), 2)

make = {
    "LINEARREG": tavelo.LinearRegression,
    "TSF": tavelo.TSF,
    "INTERCEPT": tavelo.LINEARREG_INTERCEPT,
    "SLOPE": tavelo.LinRegSlope,
    "ANGLE": tavelo.LinRegAngle,
}
columns = {}
print("ready", flush=True)
for line in sys.stdin:
    label, period, share = line.split()
    if share not in columns:
        columns[share] = column(share)
    x = columns[share]
    p = int(period)
    make[label](p).batch(x)
    t = min(timeit.repeat(lambda: make[label](p).batch(x), number=1, repeat=3))
    print(json.dumps(t), flush=True)
"""


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=11)
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--periods", default="14")
    ap.add_argument("--shares", default="0,0.1,0.3,0.5,0.9,0.99,gauss")
    ap.add_argument("--classes", default="LINEARREG,TSF,INTERCEPT,SLOPE,ANGLE")
    ap.add_argument("--cpu", type=int, help="run every worker on this one processor")
    ap.add_argument("builds", nargs="+", help="NAME=PKGDIR")
    args = ap.parse_args(argv)
    builds = [b.split("=", 1) for b in args.builds]
    workers = []
    for _, pkg in builds:
        env = dict(os.environ, PYTHONPATH=pkg)
        pin = None if args.cpu is None else (lambda: os.sched_setaffinity(0, {args.cpu}))
        w = subprocess.Popen([sys.executable, "-c", WORKER, str(args.rows)], env=env,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                             preexec_fn=pin)
        assert w.stdout.readline().strip() == "ready"
        workers.append(w)
    shares = args.shares.split(",")
    cases = [(c, int(p), z) for c in args.classes.split(",")
             for p in args.periods.split(",") for z in shares]
    times = {case: [[] for _ in builds] for case in cases}
    for rnd in range(args.rounds):
        for case in cases:
            for k in range(len(builds)):
                b = (k + rnd) % len(builds)
                w = workers[b]
                w.stdin.write(f"{case[0]} {case[1]} {case[2]}\n")
                w.stdin.flush()
                times[case][b].append(json.loads(w.stdout.readline()))
    for w in workers:
        w.stdin.close()
        w.wait()
    names = [name for name, _ in builds]
    med = {case: [statistics.median(t) for t in times[case]] for case in cases}
    print(f"{args.rows:,} rows, median of {args.rounds} rounds (each the best of 3 calls)")
    head = f"{'case':22s}" + "".join(f" {n + ' ms':>11s} {'/z=0':>6s}" for n in names)
    head += "".join(f" {n + '/' + names[0]:>12s}" for n in names[1:])
    print(head)
    for case in cases:
        base = med[(case[0], case[1], shares[0])]
        line = f"{case[0] + '(' + str(case[1]) + ') z=' + case[2]:22s}"
        line += "".join(f" {m * 1e3:11.2f} {m / b0:6.2f}" for m, b0 in zip(med[case], base))
        line += "".join(f" {m / med[case][0]:12.3f}" for m in med[case][1:])
        print(line)


if __name__ == "__main__":
    main(sys.argv[1:])
