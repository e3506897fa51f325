"""Candle data and plain reference formulas shared by the candle oscillator tests."""
import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

NAN, INF = float("nan"), float("inf")
PREFIX = "invalid candle: "
NOT_FINITE = PREFIX + "open, high, low, close must all be finite"
HIGH_BELOW_LOW = PREFIX + "high must be >= low"
HIGH_BELOW_OC = PREFIX + "high must be >= open and >= close"
LOW_ABOVE_OC = PREFIX + "low must be <= open and <= close"
MAX_PERIOD = 16_777_216
MAX_TEXT = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"
ZERO_TEXT = "period must be greater than zero"
SHAPE_TEXT = "candle must be a 6-tuple (open, high, low, close, volume, timestamp) or a dict"


def candles(n, seed=5, flat=(150, 45), gaps=True):
    """Valid bars (open, high, low, close, volume, ts) of a random walk, with a
    stretch of identical flat bars (high = low = open = close) at flat[0] of
    length flat[1], and opening gaps, so zero ranges and true-range gaps occur."""
    rng = np.random.default_rng(seed)
    close = rng.normal(size=n).cumsum() + 100.0
    open_ = np.concatenate([[100.0], close[:-1]])
    if gaps:
        open_ = open_ + rng.normal(0.0, 0.5, n) * (rng.uniform(size=n) < 0.2)
    high = np.maximum(open_, close) + rng.uniform(0.0, 2.0, n)
    low = np.minimum(open_, close) - rng.uniform(0.0, 2.0, n)
    start, length = flat
    if start < n:
        p = float(close[start - 1]) if start > 0 else 100.0
        stop = min(n, start + length)
        open_[start:stop] = high[start:stop] = low[start:stop] = close[start:stop] = p
    return [(float(o), float(h), float(l), float(c), 1.0, i)
            for i, (o, h, l, c) in enumerate(zip(open_, high, low, close))]


COLUMN_INDEX = {"open": 0, "high": 1, "low": 2, "close": 3}


def columns(bars, names):
    return [[b[COLUMN_INDEX[k]] for b in bars] for k in names]


def arrays(bars, names):
    return [np.asarray(c, dtype=float) for c in columns(bars, names)]


def hlc_bar(bar):
    """The candle a high/low/close column bar enters the step as."""
    o, h, l, c, v, t = bar
    return (c, h, l, c, 0.0, 0)


def rolling_max(x, n):
    return sliding_window_view(x, n).max(axis=1)


def rolling_min(x, n):
    return sliding_window_view(x, n).min(axis=1)


def rolling_sum(x, n):
    return sliding_window_view(x, n).sum(axis=1)


def rolling_mean(x, n):
    return sliding_window_view(x, n).mean(axis=1)


def ema_stage(xs, n):
    """One exponential stage: mean of the first n inputs, then alpha x + (1 - alpha) prev
    (plain arithmetic, so equal to the class up to rounding). None before the seed."""
    alpha = 2.0 / (n + 1.0)
    out, seed, value = [], [], None
    for x in xs:
        if value is None:
            seed.append(x)
            if len(seed) == n:
                value = sum(seed) / n
            out.append(value)
        else:
            value = alpha * x + (1.0 - alpha) * value
            out.append(value)
    return out


def present(values):
    """The values that are not None, as an array."""
    return np.asarray([v for v in values if v is not None], dtype=float)


def feed(obj, bars):
    return [obj.update(b) for b in bars]
