"""Shared inputs of the band tests: a price walk with gaps and valid bars."""
import numpy as np

NAN, INF = float("nan"), float("inf")


def walk(n, seed=11, start=100.0, gaps=True):
    rng = np.random.default_rng(seed)
    xs = [float(v) for v in rng.normal(size=n).cumsum() + start]
    if gaps and n > 30:
        xs[n // 4] = NAN
        xs[n // 2] = INF
        xs[3 * n // 4] = -INF
    return xs


def bars(n, seed=5, start=100.0):
    """Valid candles (open, high, low, close, volume, timestamp) of a random walk,
    with a stretch of flat bars and a few zero volumes."""
    rng = np.random.default_rng(seed)
    close = rng.normal(size=n).cumsum() + start
    open_ = np.concatenate([[start], close[:-1]])
    high = np.maximum(open_, close) + rng.uniform(0, 2, n)
    low = np.minimum(open_, close) - rng.uniform(0, 2, n)
    vol = rng.uniform(0, 1000, n)
    vol[::7] = 0.0
    out = [(float(o), float(h), float(l), float(c), float(v), i)
           for i, (o, h, l, c, v) in enumerate(zip(open_, high, low, close, vol))]
    for i in range(n // 3, min(n, n // 3 + 20)):
        p = out[n // 3 - 1][3]
        out[i] = (p, p, p, p, 1.0, i)
    return out


def hl_bar(h, l, c=None):
    """A candle for classes that read high and low (close defaults to low)."""
    c = l if c is None else c
    return (c, h, l, c, 0.0, 0)


def columns(bars_, names):
    idx = {"open": 0, "high": 1, "low": 2, "close": 3, "volume": 4}
    return tuple([b[idx[k]] for b in bars_] for k in names)
