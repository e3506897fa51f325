"""Every processor level gives the same bits.

Each level runs in its own interpreter with TAVELO_CPU_LEVEL set (the level is
fixed once per process, and the variable can only lower it to what the machine
supports), computes the same batch_fast runs and the updates that follow them,
and prints a digest per case; the digests must agree across levels. The exact
RSI batch, whose steady loop also has a body per level, must equal its update
loop at every level.
"""
import os
import subprocess
import sys

from children import python_env

SCRIPT = r"""
import hashlib
import math
import struct
import sys

import numpy as np

import tavelo

sys.path.insert(0, sys.argv[1])
from kernel_cases import KERNELS, shortest, walk

def digest(values):
    return hashlib.sha256(np.asarray(values, dtype=np.float64).tobytes()).hexdigest()[:20]

for name, (cls, _) in KERNELS.items():
    for n in (1, 2, 3, 8, 14, 33):
        for length in (shortest(name, n), shortest(name, n) + 13, 1100, 4097):
            x = walk(length, seed=length * 7 + n)
            obj = cls(n)
            out = list(obj.batch_fast(x))
            more = [obj.update(v) for v in walk(40, seed=n, start=float(x[-1]))]
            out += [math.nan if v is None else v for v in more]
            print(name, n, length, digest(out))

from kernel_cases import WIDE_KERNELS, answer_row, flat, inputs, update_args, wide_shortest

for name, (make, _, width) in WIDE_KERNELS.items():
    for n in (3, 8, 16, 33):
        for length in (wide_shortest(name, n), wide_shortest(name, n) + 13, 1100, 4097):
            obj = make(n)
            out = list(flat(obj.batch_fast(*inputs(name, length, seed=length * 7 + n))))
            more = inputs(name, 40, seed=n)
            for i in range(40):
                out += answer_row(obj.update(*update_args(name, more, i)), width)
            print(name, n, length, digest(out))

# Flat windows inside the four-lane output groups, sums of tiny magnitude
# (the correlation's roots taken one by one), zero-range bars of the Chaikin
# oscillator: the same at every level.
for n in (3, 6):
    x = walk(1500, seed=n)
    for start in range(n, 1400, 101):
        x[start:start + n + start % 4] = x[start]
    y = 0.5 * x + walk(1500, seed=n + 1) * 0.01
    print("flat", n, digest(flat(tavelo.BollingerBands(n, 2.0).batch_fast(x))),
          digest(tavelo.PearsonCorrelation(n).batch_fast(x, y)),
          digest(tavelo.PearsonCorrelation(n).batch_fast(x * 1e-160, y * 1e-160)))
    h, l, c, v = inputs("ChaikinOscillator", 1500, seed=n)
    h[100:140] = l[100:140] = c[100:140] = 50.0
    print("flat bars", n, digest(tavelo.ChaikinOscillator(2, n).batch_fast(h, l, c, v)))

# Variances that overflow or underflow to zero (values near 1e297 and 1e-299):
# the windows at a power-of-two scale, the same at every level.
for n in (3, 20):
    x = walk(600, seed=n)
    y = 0.5 * x + walk(600, seed=n + 1) * 0.01
    for s in (1e297, 1e-299):
        print("scaled", n, s, digest(tavelo.PearsonCorrelation(n).batch(x * s, y * s)),
              digest(tavelo.PearsonCorrelation(n).batch_fast(x * s, y * s)),
              digest(tavelo.Skewness(n).batch_fast(x * s)))

# The zero-window repairs take the one-at-a-time road: the same at every level.
zeros = [0.1, 0.7, 0.2, 1e-3, 3.3] + [0.0] * 25 + [0.3, 0.0] * 9 + [0.0] * 30
for name in ("SMA", "WMA", "HMA", "TRIMA"):
    for n in (2, 5):
        print(name, n, "zeros", digest(KERNELS[name][0](n).batch_fast(zeros * 5)))

# The exact RSI batch equals its update loop bit for bit.
for n in (1, 5, 14):
    x = walk(3000, seed=n)
    a, b = KERNELS["RSI"][0](n), KERNELS["RSI"][0](n)
    got = list(a.batch(x))
    want = [b.update(v) for v in x]
    want = [math.nan if v is None else v for v in want]
    same = digest(got) == digest(want)
    print("RSI-exact", n, digest(got), "matches-update" if same else "DIFFERS")
"""


def run_at_level(level):
    env = python_env(TAVELO_CPU_LEVEL=str(level))
    here = os.path.dirname(os.path.abspath(__file__))
    done = subprocess.run([sys.executable, "-c", SCRIPT, here], env=env, capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return done.stdout.splitlines()


def test_every_level_gives_the_same_bits():
    runs = {level: run_at_level(level) for level in (0, 1, 2)}
    base = runs[0]
    assert len(base) > 200
    for level in (1, 2):
        for want, got in zip(base, runs[level]):
            assert got == want, f"level {level}: {got} != {want}"
        assert len(runs[level]) == len(base)
    assert not [line for line in base if "DIFFERS" in line]

