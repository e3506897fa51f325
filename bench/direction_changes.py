"""Where two builds' MFI and KVO answers differ, the bars whose direction the
exact sum h + l + c decides otherwise than the rounded one.

    python bench/direction_changes.py --old PKGDIR --new PKGDIR [--rows N]
                                      [--periods 1,3,14,70] [--level 0]

Columns: bench/repeats.py's cent-tick walks (z = 0 ... 0.99 of the closes
repeated), its Gaussian walk, and five-decimal candles near 1.1 (the band of
a currency pair, every third bar with the tick sum of the bar before). A
bar is discordant where the exact order of its h + l + c against the bar
before's is not the order of the rounded typical prices (or, for KVO, of the
rounded sums (h + l) + c). For each column the table gives the discordant
bars, and for each class the answers that differ between the builds
(update, batch) and how many of them no discordant bar explains: an MFI(p)
answer only where a discordant bar lies within the last 2p bars (its flows'
window, and the running sums until the next re-sum), a KVO answer only from
the first discordant bar on (its averages carry every force for good).
"""
import argparse
import json
import os
import subprocess
import sys
from fractions import Fraction

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from repeats import columns_for  # noqa: E402

WORKER = r"""
import json, struct, sys
import numpy as np
import tavelo
cols, periods = json.loads(sys.stdin.read())
def bits(v):
    return None if v is None or v != v else struct.unpack("<Q", struct.pack("<d", v))[0]
out = {}
for name, (h, l, c, v) in cols.items():
    bars = [(c[i], h[i], l[i], c[i], v[i], 0) for i in range(len(c))]
    for cls, args in [("MFI", [p]) for p in periods] + [("KVO", [])]:
        label = f"{cls}({','.join(map(str, args))})"
        o = getattr(tavelo, cls)(*args)
        up = [bits(o.update(b)) for b in bars]
        ba = [bits(x) for x in getattr(tavelo, cls)(*args).batch(h, l, c, v).tolist()]
        out[f"{name} {label}"] = [up, ba]
print(json.dumps(out))
"""


def five_decimal(rows, seed=3):
    rng = np.random.default_rng(seed)
    h, l, c = [], [], []
    for i in range(rows):
        if i and i % 3 == 0:
            d, e = int(rng.integers(-8, 9)), int(rng.integers(-8, 9))
            hh, ll, cc = h[-1] + d + max(e, 0), l[-1] - d + min(e, 0), c[-1] - e
            if not ll <= cc <= hh:
                hh, ll, cc = h[-1], l[-1], c[-1]
        else:
            cc = int(rng.integers(111700, 111850))
            hh, ll = cc + int(rng.integers(0, 30)), cc - int(rng.integers(0, 30))
        h.append(hh), l.append(ll), c.append(cc)
    v = rng.integers(1, 100, size=rows).astype(float) * 10.0
    return [np.array(x, dtype=float) / 1e5 for x in (h, l, c)] + [v]


def discordant(h, l, c, typical):
    """Bars whose exact order of h + l + c against the bar before differs from
    the rounded one (typical price, or the rounded sum)."""
    s = (h + l) + c
    r = s / 3.0 if typical else s
    bad = set()
    prev = None
    for i in range(len(c)):
        e = Fraction(h[i]) + Fraction(l[i]) + Fraction(c[i])
        if prev is not None:
            d = e - prev
            exact = (d > 0) - (d < 0)
            rounded = int(r[i] > r[i - 1]) - int(r[i] < r[i - 1])
            if exact != rounded:
                bad.add(i)
        prev = e
    return bad


def run(pkg, level, cols, periods):
    env = dict(os.environ, PYTHONPATH=os.path.abspath(pkg))
    if level is not None:
        env["TAVELO_CPU_LEVEL"] = level
    payload = json.dumps([{k: [list(map(float, x)) for x in v] for k, v in cols.items()},
                          periods])
    done = subprocess.run([sys.executable, "-c", WORKER], input=payload, env=env,
                          capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--old", required=True)
    ap.add_argument("--new", required=True)
    ap.add_argument("--rows", type=int, default=5000)
    ap.add_argument("--periods", default="1,3,14,70")
    ap.add_argument("--level", help="TAVELO_CPU_LEVEL for both builds")
    args = ap.parse_args(argv)
    periods = [int(p) for p in args.periods.split(",")]
    cols = {}
    for z in ("gauss", 0.0, 0.1, 0.3, 0.5, 0.9, 0.99):
        d = columns_for(args.rows, z)
        cols[f"ticks z={z}"] = (d["h"], d["l"], d["c"], d["v"])
    cols["five decimals"] = tuple(five_decimal(args.rows))
    old = run(args.old, args.level, cols, periods)
    new = run(args.new, args.level, cols, periods)
    print(f"{'column':16s} {'class':8s} {'discordant':>10s} {'differ up/batch':>16s}"
          f" {'unexplained':>11s} {'batch!=update':>13s}")
    total_unexplained = 0
    for name, (h, l, c, v) in cols.items():
        bad = {True: discordant(h, l, c, True), False: discordant(h, l, c, False)}
        for key in [k for k in new if k.startswith(name + " ")]:
            cls = key[len(name) + 1:]
            typical = cls.startswith("MFI")
            first = min(bad[typical], default=len(c))
            p = int(cls[4:-1]) if typical else 0
            counts, unexplained = [], 0
            for way in (0, 1):
                diff = [i for i, (a, b) in enumerate(zip(old[key][way], new[key][way])) if a != b]
                counts.append(len(diff))
                for i in diff:
                    ok = (any(j in bad[True] for j in range(i - 2 * p + 1, i + 1)) if typical
                          else i >= first)
                    unexplained += not ok
            mismatch = sum(a != b for a, b in zip(new[key][0], new[key][1]))
            total_unexplained += unexplained
            print(f"{name:16s} {cls:8s} {len(bad[typical]):10d} {counts[0]:8d}/{counts[1]:<7d}"
                  f" {unexplained:11d} {mismatch:13d}")
    print(f"unexplained differences: {total_unexplained}")


if __name__ == "__main__":
    main(sys.argv[1:])
