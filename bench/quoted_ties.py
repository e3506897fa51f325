"""MFI, KVO, CCI, StochasticCCI and ADAPTIVECCI in two or more builds, timed
interleaved, on columns where bars tie as quoted; then each build's answers on
quoted columns against the quotes' own, beside the ta-lib wheel's MFI.

    python bench/quoted_ties.py --rounds 11 before=/work/baseline-pkg after=/work/main/build/pkg
    python bench/quoted_ties.py --modes batch --columns gauss,99 --cases "MFI(14),CCI(20)" \\
        before=PKGDIR after=PKGDIR
    python bench/quoted_ties.py --values-only before=PKGDIR after=PKGDIR
    pip install ta-lib    # optional: the ta-lib column and rows (an independent C library)

Options: --rounds R (11), --rows N (1,000,000 a batch), --update-rows N (200,000),
--columns (gauss,0,50,90,99), --modes (batch,update), --cases (the five classes at
their usual periods), --level L (TAVELO_CPU_LEVEL of every worker), --no-aa,
--no-talib, --times-only, --values-only.

Timing. Each build runs in a worker process of its own (PYTHONPATH=PKGDIR); the
first build also runs in a second worker under the name NAME' (an A/A pair: its
ratio to the first shows the method's own spread; --no-aa drops it), and with
the ta-lib wheel installed a worker times its MFI (the "ta-lib" column, MFI
batch rows only). A round asks every worker in turn, in an order that rotates
from round to round, for the best of three calls of one case; the table gives
each case's median over the rounds, and each worker's over the first build's,
with the geometric mean of each ratio column and the widest A/A ratio last.
  gauss  a Gaussian walk about 1000, high and low up to 1 away
  Z      a cent-tick walk at 100 where Z % of the closes repeat the one before
         (else a move of 1 to 3 ticks), high and low 0 to 3 ticks around the
         close: many bars whose quoted h + l + c ties the bar before's while
         the doubles' sums differ in the last place
  batch  one batch call over --rows rows, in ms
  update one update call per candle over --update-rows rows (map over a list
         of candle tuples), in ns a call

Values. On quoted columns (an hourly EURUSD-like walk of 5,000 bars at 5
decimals; 3,000-bar tick walks at 100 in cents, at 1.17 in 5 decimals and at
1.2e-4 in 8 decimals with 0, 50 and 99 % of closes repeated), each build's
MFI(14), KVO(34, 55) and CCI(5) against the same studies whose directions and
flat windows come from the integer ticks of the quotes (MFI's flows, as the
class forms them, the rounded typical price times the volume): the bars off by
more than --tol (1e-9; KVO relative) and the largest difference; ta-lib's MFI
likewise. Then each later build's bits against the first build's: the bars
that differ, and those of them that no tie of the quotes reaches (a tie the
doubles' exact sums break inside the bar's MFI window or the lap before it,
whose rounding the window sums carry until they are re-summed; at or before
the bar for KVO; a window flat as quoted for CCI): 0 where only ties changed.
"""
import argparse
import json
import math
import os
import re
import statistics
import subprocess
import sys
from fractions import Fraction

COMMON = r'''
import numpy as np

def gauss_columns(rows):
    rng = np.random.default_rng(0)
    c = np.cumsum(rng.normal(size=rows)) + 1000.0
    return c + rng.random(rows), c - rng.random(rows), c, rng.random(rows) * 1000.0

def tick_ticks(rows, z, center, seed=1):
    """Integer ticks (high, low, close) of a walk where a share z of the
    closes repeats, and volumes."""
    rng = np.random.default_rng(seed)
    step = rng.integers(1, 4, size=rows) * rng.choice([-1, 1], size=rows)
    step[rng.random(rows) < z] = 0
    k = center + np.cumsum(step)
    hk = k + rng.integers(0, 4, size=rows)
    lk = k - rng.integers(0, 4, size=rows)
    v = rng.integers(1, 100, size=rows).astype(float) * 100.0
    return hk, lk, k, v

def eurusd_ticks(rows=5000, seed=7):
    """An hourly walk at 1.17 in 5 decimals: the open the close before, the
    close a move of tens of ticks, high and low beyond both."""
    rng = np.random.default_rng(seed)
    c = 117000 + np.cumsum(np.round(rng.normal(0.0, 80.0, size=rows))).astype(np.int64)
    o = np.concatenate(([117000], c[:-1]))
    hk = np.maximum(o, c) + np.abs(np.round(rng.normal(0.0, 40.0, size=rows))).astype(np.int64)
    lk = np.minimum(o, c) - np.abs(np.round(rng.normal(0.0, 40.0, size=rows))).astype(np.int64)
    v = rng.integers(100, 5000, size=rows).astype(float)
    return hk, lk, c, v

# (name, ticks, decimals): the doubles are ticks / 10**decimals, the double
# nearest each quote.
def quoted_sets():
    out = [("eurusd 5 dec", eurusd_ticks(), 5)]
    for name, center, dec in (("cents 100", 10000, 2), ("fx 1.17", 117000, 5),
                              ("crypto 1.2e-4", 12000, 8)):
        for z in (0, 50, 99):
            out.append((f"{name} z{z}", tick_ticks(3000, z / 100.0, center, seed=z + 3), dec))
    return out

def quoted_columns(ticks, dec):
    hk, lk, ck, v = ticks
    scale = 10.0 ** dec
    return hk / scale, lk / scale, ck / scale, v
'''

WORKER = COMMON + r'''
import collections, json, sys, timeit
rows, update_rows, kind = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
cases = json.loads(sys.argv[4])
if kind == "talib":
    import talib
else:
    import tavelo
columns = {}

def column(name):
    if name not in columns:
        if name == "gauss":
            cols = gauss_columns(rows)
        else:
            hk, lk, ck, v = tick_ticks(rows, int(name) / 100.0, 10000)
            cols = (hk / 100.0, lk / 100.0, ck / 100.0, v)
        cols = tuple(np.ascontiguousarray(x, dtype=float) for x in cols)
        h, l, c, v = cols
        candles = [(float(c[i]), float(h[i]), float(l[i]), float(c[i]), float(v[i]), 0)
                   for i in range(min(update_rows, rows))]
        columns[name] = (cols, candles)
    return columns[name]

def make(label):
    cls, args = cases[label]
    return lambda: getattr(tavelo, cls)(*args)

def fields(label, cols):
    return cols if cases[label][0] in ("MFI", "KVO") else cols[:3]

def time_case(label, col, mode):
    cols, candles = column(col)
    if kind == "talib":
        if cases[label][0] != "MFI" or mode != "batch":
            return None
        p = cases[label][1][0]
        call = lambda: talib.MFI(*cols, timeperiod=p)
    elif mode == "batch":
        f, args = make(label), fields(label, cols)
        call = lambda: f().batch(*args)
    else:
        f = make(label)
        call = lambda: collections.deque(map(f().update, candles), 0)
    call()
    t = min(timeit.repeat(call, number=1, repeat=3))
    return t * 1e3 if mode == "batch" else t / len(candles) * 1e9

def values():
    out = {}
    for name, ticks, dec in quoted_sets():
        h, l, c, v = quoted_columns(ticks, dec)
        if kind == "talib":
            res = {"MFI": talib.MFI(h, l, c, v, timeperiod=14)}
        else:
            res = {"MFI": np.asarray(tavelo.MFI(14).batch(h, l, c, v)),
                   "KVO": np.asarray(tavelo.KVO(34, 55).batch(h, l, c, v)),
                   "CCI": np.asarray(tavelo.CCI(5).batch(h, l, c))}
        out[name] = {k: [None if x != x else float(x) for x in r] for k, r in res.items()}
    return out

print("ready", flush=True)
for line in sys.stdin:
    cmd = line.split()
    if cmd[0] == "values":
        print(json.dumps(values()), flush=True)
    else:
        print(json.dumps(time_case(*cmd[1:])), flush=True)
'''

exec(COMMON)  # the quoted columns, for the references

DEFAULT_CASES = "MFI(14),KVO(34,55),CCI(20),StochasticCCI(14),ADAPTIVECCI(20)"


def parse_cases(text):
    out = {}
    for m in re.finditer(r"(\w+)\(([^)]*)\)", text):
        out[m.group(0)] = (m.group(1), [int(a) for a in m.group(2).split(",") if a.strip()])
    return out


def start(kind, pkg, args, cases, level):
    env = dict(os.environ, PYTHONPATH=pkg)
    if level is not None:
        env["TAVELO_CPU_LEVEL"] = level
    w = subprocess.Popen([sys.executable, "-c", WORKER, str(args.rows), str(args.update_rows),
                          kind, json.dumps(cases)], env=env, stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, text=True)
    assert w.stdout.readline().strip() == "ready"
    return w


def ask(w, line):
    w.stdin.write(line + "\n")
    w.stdin.flush()
    return json.loads(w.stdout.readline())


def geomean(xs):
    xs = [x for x in xs if x]
    return math.exp(sum(math.log(x) for x in xs) / len(xs)) if xs else float("nan")


def timing(workers, names, cases, args):
    table = [(label, col, mode) for label in cases for mode in args.modes.split(",")
             for col in args.columns.split(",")]
    times = {case: [[] for _ in workers] for case in table}
    for rnd in range(args.rounds):
        for case in table:
            for k in range(len(workers)):
                b = (k + rnd) % len(workers)
                times[case][b].append(ask(workers[b], "time " + " ".join(case)))
    width = max(len(f"{c[0]} {c[1]} {c[2]}") for c in table) + 1
    print(f"{args.rows:,} rows a batch (ms), {args.update_rows:,} updates (ns a call);"
          f" median of {args.rounds} rounds, each the best of 3 calls")
    head = f"{'case':{width}s}" + "".join(f" {n:>10s}" for n in names)
    head += "".join(f" {n + '/' + names[0]:>13s}" for n in names[1:])
    print(head)
    ratios = [[] for _ in names[1:]]
    for case in table:
        med = [statistics.median(t) if t[0] is not None else None for t in times[case]]
        line = f"{' '.join(case):{width}s}"
        line += "".join(f" {m:10.2f}" if m is not None else f" {'':10s}" for m in med)
        for k, m in enumerate(med[1:]):
            r = m / med[0] if m is not None else None
            if r is not None:
                ratios[k].append(r)
            line += f" {r:13.3f}" if r is not None else f" {'':13s}"
        print(line)
    line = f"{'geometric mean':{width}s}" + " " * (11 * len(names))
    print(line + "".join(f" {geomean(r):13.3f}" for r in ratios))
    if names[1].endswith("'"):
        aa = ratios[0]
        print(f"{'A/A widest':{width}s}" + " " * (11 * len(names)) +
              f" {min(aa):6.3f}-{max(aa):.3f}")


# ---- the quotes' own answers

def quoted_mfi(ticks, cols, period=14):
    hk, lk, ck, _ = ticks
    h, l, c, v = cols
    s = (hk + lk + ck).astype(np.int64)
    d = np.sign(np.diff(s))
    raw = (((h + l) + c) / 3.0 * v)[1:]
    pos, neg = np.where(d > 0, raw, 0.0), np.where(d < 0, raw, 0.0)
    out = np.full(len(h), np.nan)
    for i in range(period, len(h)):
        p, q = math.fsum(pos[i - period:i]), math.fsum(neg[i - period:i])
        out[i] = (50.0 if p == 0 else 100.0) if q == 0 else 100.0 * p / (p + q)
    return out


def fma(a, b, c):
    return float(Fraction(a) * Fraction(b) + Fraction(c))


def quoted_kvo(ticks, cols, fast=34, slow=55):
    hk, lk, ck, _ = ticks
    h, l, c, v = cols
    s = (hk + lk + ck).astype(np.int64)
    emas = []
    for n in (fast, slow):
        a = 2.0 / (n + 1.0)
        emas.append({"n": n, "a": a, "b": 1.0 - a, "value": 0.0, "seed": -0.0, "count": 0})

    def step(e, x):
        if e["count"] >= e["n"]:
            e["value"] = fma(e["a"], x, e["b"] * e["value"])
            return e["value"]
        e["seed"] = e["seed"] + x
        e["count"] += 1
        if e["count"] == e["n"]:
            e["value"] = e["seed"] / e["n"]
            return e["value"]
        return None

    out = [None]
    prev_range, cum, trend = float(h[0] - l[0]), 0.0, 0
    for i in range(1, len(h)):
        dm = float(h[i] - l[i])
        order = int(np.sign(s[i] - s[i - 1]))
        new = order if order else trend
        cum = cum + dm if (new == trend and trend != 0) else prev_range + dm
        trend = new
        vf = 0.0
        if cum != 0.0:
            q = dm / cum
            q = q + (-1.0)
            q = q + q
            vf = (float(trend) * (abs(q) * float(v[i]))) * 100.0
        prev_range = dm
        f, sl = step(emas[0], vf), step(emas[1], vf)
        out.append(f - sl if f is not None and sl is not None else None)
    return np.array([np.nan if x is None else x for x in out])


def quoted_flat(ticks, period=5):
    hk, lk, ck, _ = ticks
    s = hk + lk + ck
    return np.array([i >= period - 1 and len(set(s[i - period + 1:i + 1].tolist())) == 1
                     for i in range(len(s))])


def broken_ties(ticks, cols):
    """Bars 1 .. n - 1 that tie the bar before as quoted while the doubles'
    exact sums do not."""
    hk, lk, ck, _ = ticks
    h, l, c, _ = cols
    s = hk + lk + ck
    exact = [Fraction(float(a)) + Fraction(float(b)) + Fraction(float(x)) for a, b, x in
             zip(h, l, c)]
    return np.array([False] + [s[i] == s[i - 1] and exact[i] != exact[i - 1]
                               for i in range(1, len(s))])


def off(got, want, tol, relative=False):
    got, want = np.asarray(got, dtype=float), np.asarray(want, dtype=float)
    both = ~np.isnan(want) & ~np.isnan(got)
    diff = np.abs(got - want)
    bound = tol * np.maximum(1.0, np.abs(want)) if relative else tol
    n = int(np.sum(both & (diff > bound))) + int(np.sum(np.isnan(got) != np.isnan(want)))
    return n, float(np.max(diff[both])) if both.any() else 0.0


def comparison(workers, names, talib_worker, args):
    got = [ask(w, "values") for w in workers]
    peer = ask(talib_worker, "values") if talib_worker else None
    print()
    print(f"bars off the quotes' own answers (MFI(14) beyond {args.tol:g}, KVO(34, 55)"
          " beyond it relative, CCI(5) not 0.0 on a window flat as quoted), and the"
          " largest difference; ties: bars that tie the bar before as quoted, broken: of"
          " them, those whose doubles' exact sums differ")
    print(f"{'column':18s} {'bars':>5s} {'ties':>5s} {'broken':>6s} {'build':>10s}"
          f" {'MFI off':>8s} {'largest':>9s} {'KVO off':>8s} {'largest':>9s}"
          f" {'CCI off':>8s} {'largest':>9s}")
    bit_rows = []
    for name, ticks, dec in quoted_sets():
        cols = quoted_columns(ticks, dec)
        s = ticks[0] + ticks[1] + ticks[2]
        broken = broken_ties(ticks, cols)
        want = {"MFI": quoted_mfi(ticks, cols), "KVO": quoted_kvo(ticks, cols)}
        flat = quoted_flat(ticks)
        ties = int(np.sum(s[1:] == s[:-1]))
        lead = f"{name:18s} {len(s):5d} {ties:5d} {int(broken.sum()):6d}"
        for build, g in list(zip(names, got)) + ([("ta-lib", peer)] if peer else []):
            line = f"{lead} {build:>10s}"
            lead = " " * len(lead)
            for study in ("MFI", "KVO", "CCI"):
                if study not in g[name]:
                    line += f" {'':8s} {'':9s}"
                elif study == "CCI":
                    cci = np.asarray(g[name]["CCI"], dtype=float)
                    worst = float(np.max(np.abs(cci[flat]))) if flat.any() else 0.0
                    line += f" {int(np.sum(flat & (cci != 0.0))):8d} {worst:9.3g}"
                else:
                    n, worst = off(g[name][study], want[study], args.tol, study == "KVO")
                    line += f" {n:8d} {worst:9.3g}"
            print(line)
        # The bars a tie of the quotes that the doubles break reaches.
        # MFI's window sums carry a rounding of a flow that changed until
        # they are re-summed, once a lap of the window: 2 x 14 bars.
        reach = {"MFI": np.array([broken[max(0, i - 27):i + 1].any() for i in range(len(s))]),
                 "KVO": np.maximum.accumulate(broken), "CCI": flat}
        for k in range(1, len(got)):
            row = []
            for study in ("MFI", "KVO", "CCI"):
                a = np.asarray(got[0][name][study], dtype=float)
                b = np.asarray(got[k][name][study], dtype=float)
                differ = (a.view(np.int64) != b.view(np.int64)) & ~(np.isnan(a) & np.isnan(b))
                row.append((int(differ.sum()), int((differ & ~reach[study]).sum())))
            bit_rows.append((name, names[k], row))
    if bit_rows:
        print()
        print(f"bits against {names[0]}: bars that differ / of them, bars that no broken tie"
              " reaches (MFI: in the bar's window or the lap before it, until the window sums"
              " are re-summed; KVO: at or before it; CCI: the window flat as quoted)")
        print(f"{'column':18s} {'build':>10s}" +
              "".join(f" {s:>14s}" for s in ("MFI", "KVO", "CCI")))
        for name, build, row in bit_rows:
            print(f"{name:18s} {build:>10s}" + "".join(f" {d:7d} / {o:4d}" for d, o in row))


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=11)
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--update-rows", type=int, default=200_000)
    ap.add_argument("--columns", default="gauss,0,50,90,99")
    ap.add_argument("--modes", default="batch,update")
    ap.add_argument("--cases", default=DEFAULT_CASES)
    ap.add_argument("--level", help="TAVELO_CPU_LEVEL for every worker")
    ap.add_argument("--tol", type=float, default=1e-9)
    ap.add_argument("--no-aa", action="store_true")
    ap.add_argument("--no-talib", action="store_true")
    ap.add_argument("--times-only", action="store_true")
    ap.add_argument("--values-only", action="store_true")
    ap.add_argument("builds", nargs="+", help="NAME=PKGDIR")
    args = ap.parse_args(argv)
    cases = parse_cases(args.cases)
    builds = [b.split("=", 1) for b in args.builds]
    has_talib = False
    if not args.no_talib:
        try:
            import talib  # noqa: F401
            has_talib = True
        except ImportError:
            print("(no ta-lib wheel: pip install ta-lib for its column)")
    workers = [start("tavelo", pkg, args, cases, args.level) for _, pkg in builds]
    names = [name for name, _ in builds]
    timed, timed_names = list(workers), list(names)
    if not args.no_aa:
        timed.insert(1, start("tavelo", builds[0][1], args, cases, args.level))
        timed_names.insert(1, names[0] + "'")
    talib_worker = start("talib", builds[0][1], args, cases, args.level) if has_talib else None
    if talib_worker and "batch" in args.modes.split(",") and \
            any(cls == "MFI" for cls, _ in cases.values()):
        timed.append(talib_worker)
        timed_names.append("ta-lib")
    if not args.values_only:
        timing(timed, timed_names, cases, args)
    if not args.times_only:
        comparison(workers, names, talib_worker, args)
    for w in timed + ([talib_worker] if talib_worker and talib_worker not in timed else []):
        w.stdin.close()
        w.wait()


if __name__ == "__main__":
    main(sys.argv[1:])
