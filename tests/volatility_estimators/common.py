"""Inputs shared by the volatility-estimator tests."""
import numpy as np


def ohlc_bars(n, seed=3, flat_at=None, flat_len=0):
    """Valid positive bars of a geometric walk with opening gaps."""
    rng = np.random.default_rng(seed)
    close = 100.0 * np.exp(np.cumsum(rng.normal(0, 0.01, n)))
    open_ = np.concatenate([[100.0], close[:-1]]) * np.exp(rng.normal(0, 0.004, n))
    high = np.maximum(open_, close) * (1 + rng.uniform(0, 0.01, n))
    low = np.minimum(open_, close) * (1 - rng.uniform(0, 0.01, n))
    if flat_at is not None:
        p = close[flat_at - 1]
        s = slice(flat_at, flat_at + flat_len)
        open_[s] = high[s] = low[s] = close[s] = p
    return [(float(o), float(h), float(l), float(c), 0.0, 0)
            for o, h, l, c in zip(open_, high, low, close)]


def columns(bars, names):
    idx = {"open": 0, "high": 1, "low": 2, "close": 3}
    return lambda a, b: tuple([bar[idx[k]] for bar in bars[a:b]] for k in names)


def positive_walk(n, seed=11):
    rng = np.random.default_rng(seed)
    return [float(x) for x in 100.0 * np.exp(np.cumsum(rng.normal(0, 0.01, n)))]


def with_bad_prices(xs):
    out = list(xs)
    for i, bad in zip((7, 30, 31, 90), (float("nan"), 0.0, -5.0, float("inf"))):
        if i < len(out):
            out[i] = bad
    return out
