"""The classes with a vectorised batch_fast, and helpers shared by their tests."""
import math
import os
import struct
from fractions import Fraction

import numpy as np

import tavelo

NAN, INF = float("nan"), float("inf")
# The first magnitude above the fast road's limit of 1e100.
ABOVE_LIMIT = math.nextafter(1e100, INF)


def hull_root(n):
    return max(1, round(math.sqrt(n)))


# name -> (class, number of leading NaNs = index of the first value)
KERNELS = {
    "SMA": (tavelo.SMA, lambda n: n - 1),
    "EMA": (tavelo.EMA, lambda n: n - 1),
    "WMA": (tavelo.WMA, lambda n: n - 1),
    "HMA": (tavelo.HMA, lambda n: n + hull_root(n) - 2),
    "TRIMA": (tavelo.TRIMA, lambda n: n - 1),
    "DEMA": (tavelo.DEMA, lambda n: 2 * n - 2),
    "TEMA": (tavelo.TEMA, lambda n: 3 * n - 3),
    "SMMA": (tavelo.SMMA, lambda n: n - 1),
    "RSI": (tavelo.RSI, lambda n: n),
}
NAMES = list(KERNELS)
# The kernels whose first value is the exact rule's, bit for bit.
EXACT_FIRST = {"EMA", "DEMA", "TEMA", "SMMA", "RSI"}
# The kernels whose state after the fast road is that of a reset object fed
# the last (prefix + 1) inputs through update.
REPLAYED = {"WMA", "HMA", "TRIMA"}


def make(name, n):
    return KERNELS[name][0](n)


def prefix(name, n):
    return KERNELS[name][1](n)


def shortest(name, n):
    """The shortest input that takes the fast road."""
    return prefix(name, n) + 1


def walk(n, seed, start=100.0):
    rng = np.random.default_rng(seed)
    return rng.normal(size=n).cumsum() + start


def fma(a, b, c):
    """a x b + c rounded once; an exact zero is -0.0 only when a x b and c are
    both -0.0, as the processor's fused multiply-add gives it."""
    exact = Fraction(a) * Fraction(b) + Fraction(c)
    if exact == 0 and a * b == 0 and c == 0:
        return -0.0 if math.copysign(1.0, a * b) < 0 and math.copysign(1.0, c) < 0 else 0.0
    return float(exact)


def block8(y, xs, a, b):
    """Eight steps of y <- a x + b y in the grouping of ema_block_scan: the
    eight outputs and the carry."""
    b2 = b * b
    b3 = b * b2
    b4 = b2 * b2
    b5, b6, b7, b8 = b * b4, b2 * b4, b3 * b4, b4 * b4
    low, high = (b, b2, b3, b4), (b5, b6, b7, b8)
    qs = []
    for h in (0, 1):
        u = [a * v for v in xs[4 * h:4 * h + 4]]
        p = [u[0] + b * 0.0, u[1] + b * u[0], u[2] + b * u[1], u[3] + b * u[2]]
        qs.append([p[0] + b2 * 0.0, p[1] + b2 * 0.0, p[2] + b2 * p[0], p[3] + b2 * p[1]])
    q0, q1 = qs
    z1 = [q1[j] + low[j] * q0[3] for j in range(4)]
    out = [low[j] * y + q0[j] for j in range(4)] + [high[j] * y + z1[j] for j in range(4)]
    return out, out[7]


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", float(x)))[0]


def window_sum(v):
    """The fixed-order total: lanes of eight, one more group of four, then singles."""
    a, b = [0.0] * 4, [0.0] * 4
    i = 0
    while len(v) - i >= 8:
        a = [a[j] + v[i + j] for j in range(4)]
        b = [b[j] + v[i + 4 + j] for j in range(4)]
        i += 8
    if len(v) - i >= 4:
        a = [a[j] + v[i + j] for j in range(4)]
        i += 4
    lanes = [b[j] + a[j] for j in range(4)]
    total = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3])
    for k in range(i, len(v)):
        total = total + v[k]
    return total


def bit_list(values):
    return [bits(v) for v in values]


def as_array(values):
    return np.asarray(values, dtype=np.float64)


def assert_close(fast, exact, scale, rtol=1e-11):
    """NaN at the same places, values within rtol x scale of each other."""
    fast, exact = as_array(fast), as_array(exact)
    assert fast.shape == exact.shape
    assert np.array_equal(np.isnan(fast), np.isnan(exact))
    ok = ~np.isnan(exact)
    err = np.abs(fast[ok] - exact[ok])
    assert np.all(err <= rtol * scale), f"max error {err.max()} against scale {scale}"


def value_scale(name, x):
    """The magnitude the kernel's rounding is relative to."""
    return 100.0 if name == "RSI" else max(1.0, float(np.max(np.abs(x))))


# ---- the kernels of several inputs or several output columns
#
# name -> (factory of a size n >= 3, leading NaN rows, output columns); their
# inputs come from inputs(name, length, seed) and their updates take the
# arguments update_args(name, columns, i).

def _chaikin_fast(n):
    return max(1, n // 3)


WIDE_KERNELS = {
    "MACD": (lambda n: tavelo.MACD(n, 2 * n + 1, n + 1), lambda n: (2 * n + 1) + (n + 1) - 2, 3),
    "MACDFIX": (lambda n: tavelo.MACDFIX(n), lambda n: 26 + n - 2, 3),
    "BollingerBands": (lambda n: tavelo.BollingerBands(n, 2.0), lambda n: n - 1, 4),
    "PearsonCorrelation": (lambda n: tavelo.PearsonCorrelation(n), lambda n: n - 1, 1),
    "Skewness": (lambda n: tavelo.Skewness(n), lambda n: n - 1, 1),
    "ChaikinOscillator": (lambda n: tavelo.ChaikinOscillator(_chaikin_fast(n), n),
                          lambda n: n - 1, 1),
    "ATR": (lambda n: tavelo.ATR(n), lambda n: n - 1, 1),
}
WIDE_NAMES = list(WIDE_KERNELS)
# The kernels whose first value is the exact rule's, bit for bit.
WIDE_EXACT_FIRST = {"MACD", "MACDFIX", "ChaikinOscillator", "ATR"}
# The kernels that take candles in update (columns high, low, close[, volume]).
CANDLE_KERNELS = {"ChaikinOscillator", "ATR"}
# The kernels that leave the state of a fresh object fed the last n inputs.
WIDE_REPLAYED = {"BollingerBands", "PearsonCorrelation", "Skewness"}


def make_wide(name, n):
    return WIDE_KERNELS[name][0](n)


def wide_prefix(name, n):
    return WIDE_KERNELS[name][1](n)


def wide_shortest(name, n):
    return wide_prefix(name, n) + 1


def inputs(name, length, seed):
    """The input columns of a kernel: a walk; for the correlation a second
    series related to it; for the candle kernels valid bars around it."""
    x = walk(length, seed)
    if name == "PearsonCorrelation":
        rng = np.random.default_rng(seed + 1)
        return [x, 0.5 * x + rng.normal(size=length)]
    if name in CANDLE_KERNELS:
        rng = np.random.default_rng(seed + 2)
        high = x + rng.uniform(0.0, 2.0, size=length)
        low = x - rng.uniform(0.0, 2.0, size=length)
        close = low + (high - low) * rng.uniform(0.0, 1.0, size=length)
        volume = rng.uniform(10.0, 1000.0, size=length)
        return [high, low, close, volume] if name == "ChaikinOscillator" else [high, low, close]
    return [x]


def update_args(name, columns, i):
    if name == "ChaikinOscillator":
        high, low, close, volume = (float(c[i]) for c in columns)
        return ((close, high, low, close, volume, 0),)
    if name == "ATR":
        high, low, close = (float(c[i]) for c in columns)
        return ((close, high, low, close, 0.0, 0),)
    return tuple(float(c[i]) for c in columns)


def flat(result):
    """A batch result as one flat float64 array (rows of a Matrix in order)."""
    return np.asarray([list(r) if not isinstance(r, float) else [r] for r in result],
                      dtype=np.float64).reshape(-1)


def answer_row(v, width):
    """An update's answer as a list of width floats (NaN for None)."""
    if v is None:
        return [NAN] * width
    return list(v) if width > 1 else [v]


def wide_scale(name, columns):
    if name in ("PearsonCorrelation", "Skewness"):
        return 1.0
    if name == "ChaikinOscillator":
        return max(1.0, float(np.sum(np.abs(columns[3]))))
    if name == "ATR":
        # The average is of the size of the bars' ranges, not of the prices.
        return max(1.0, float(np.max(columns[0] - columns[1])))
    return max(1.0, float(np.max(np.abs(columns[0]))))


def wide_rtol(name):
    # The skewness divides by the variance to the power 1.5: small windows of a
    # walk amplify the rounding of the sums more than the other kernels do.
    return 1e-9 if name == "Skewness" else 1e-11


def lines_at_levels(script, levels):
    """The lines a script prints at each processor level; the script's %r
    takes this directory and the one above it, for its imports."""
    from level_rows import run_at_level  # not needed by the scripts that import this module

    here = os.path.dirname(os.path.abspath(__file__))
    return {level: run_at_level(script % [here, os.path.dirname(here)], level) for level in levels}
