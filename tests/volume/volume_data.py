"""Bars shared by the volume tests: valid candles of a random walk with flat
bars, zero-volume stretches and opening gaps, and the columns of a slice."""
import numpy as np


def candles(n=400, seed=11):
    rng = np.random.default_rng(seed)
    close = rng.normal(size=n).cumsum() + 100.0
    open_ = np.concatenate([[100.0], close[:-1]]) + rng.normal(0, 0.5, n)
    high = np.maximum(open_, close) + rng.uniform(0, 2, n)
    low = np.minimum(open_, close) - rng.uniform(0, 2, n)
    volume = rng.uniform(0, 1000, n).round(1)
    # Flat bars, a stretch of zero volume, repeated closes.
    for i in range(60, n, 97):
        open_[i] = high[i] = low[i] = close[i] = close[i - 1]
    volume[150:175] = 0.0
    close[200:205] = close[199]
    high[200:205] = np.maximum(high[200:205], close[199])
    low[200:205] = np.minimum(low[200:205], close[199])
    open_[200:205] = close[199]
    return [(float(o), float(h), float(l), float(c), float(v), i)
            for i, (o, h, l, c, v) in enumerate(zip(open_, high, low, close, volume))]


COLUMN_INDEX = {"open": 0, "high": 1, "low": 2, "close": 3, "volume": 4}


def columns(bars, names, a=0, b=None):
    return tuple([bar[COLUMN_INDEX[n]] for bar in bars[a:b]] for n in names)
