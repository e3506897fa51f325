"""batch_fast of the statistics kernels in two or more builds, timed interleaved.

    python bench/builds.py [--rounds R] [--rows N] [--periods 20,50,1000]
                           [--classes BBANDS,CORREL,SKEW] NAME=PKGDIR NAME=PKGDIR ...

Each build runs in a worker process of its own (PYTHONPATH=PKGDIR), all on the
same random walk of N rows (1,000,000 unless given; a related second series
for the correlation). A round asks every worker in turn, in an order that
rotates from round to round, for the best of three calls of one case (--cpu
puts every worker on the same processor); the
table gives, per case, the median over the rounds (11 unless given; --best:
the least) of each build's time, and each build's over the first build's. The machine's
other load reaches every build alike, a round at a time.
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
x = np.cumsum(np.random.default_rng(0).normal(size=rows)) + 1000.0
y = 0.5 * x + np.random.default_rng(2).normal(size=rows)
make = {
    "BBANDS": (lambda p: tavelo.BollingerBands(p, 2.0), (x,)),
    "CORREL": (lambda p: tavelo.PearsonCorrelation(p), (x, y)),
    "SKEW": (lambda p: tavelo.Skewness(p), (x,)),
}
print("ready", flush=True)
for line in sys.stdin:
    label, period = line.split()
    factory, cols = make[label]
    p = int(period)
    factory(p).batch_fast(*cols)
    t = min(timeit.repeat(lambda: factory(p).batch_fast(*cols), number=1, repeat=3))
    print(json.dumps(t), flush=True)
"""


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=11)
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--periods", default="20,50,1000")
    ap.add_argument("--classes", default="BBANDS,CORREL,SKEW")
    ap.add_argument("--cpu", type=int, help="run every worker on this one processor")
    ap.add_argument("--best", action="store_true", help="the best round, not the median")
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
    cases = [(c, int(p)) for c in args.classes.split(",") for p in args.periods.split(",")]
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
    stat = min if args.best else statistics.median
    print(f"{args.rows:,} rows, {'best' if args.best else 'median'} of {args.rounds} rounds"
          " (each the best of 3 calls)")
    print(head)
    for case in cases:
        med = [stat(t) for t in times[case]]
        line = f"{case[0] + '(' + str(case[1]) + ')':14s}"
        line += "".join(f" {m * 1e3:12.2f}" for m in med)
        line += "".join(f" {m / med[0]:14.3f}" for m in med[1:])
        print(line)


if __name__ == "__main__":
    main(sys.argv[1:])
