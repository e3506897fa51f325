"""The classes with a vectorised batch_fast, and helpers shared by their tests."""
import math
import struct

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


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", float(x)))[0]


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
