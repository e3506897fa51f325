"""Candle data, texts and small helpers shared by the stop and trend tests."""
import numpy as np

NAN, INF = float("nan"), float("inf")
PREFIX = "invalid candle: "
NOT_FINITE = PREFIX + "open, high, low, close must all be finite"
HIGH_BELOW_LOW = PREFIX + "high must be >= low"
HIGH_BELOW_OC = PREFIX + "high must be >= open and >= close"
LOW_ABOVE_OC = PREFIX + "low must be <= open and <= close"
ZERO_TEXT = "period must be greater than zero"
MAX_TEXT = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"
MULT_TEXT = "multiplier must be greater than zero"
HLC_LENGTH = "high, low, close must be equal length"
HL_LENGTH = "high and low must be equal length"
MAX_PERIOD = 16_777_216
SHAPE_TEXT = "candle must be a 6-tuple (open, high, low, close, volume, timestamp) or a dict"


def bar(h, l, c):
    """The candle a high/low/close column bar enters the step as."""
    return (c, h, l, c, 0.0, 0)


def candles(n, seed=11, flat=(120, 25)):
    """Valid (open, high, low, close, volume, ts) bars of a random walk with
    opening gaps, a trending stretch and a run of identical flat bars."""
    rng = np.random.default_rng(seed)
    steps = rng.normal(size=n)
    steps[n // 4: n // 2] += 0.6  # a trend, so stops ratchet and flip
    close = steps.cumsum() + 100.0
    open_ = np.concatenate([[100.0], close[:-1]]) + rng.normal(0, 0.5, n) * (rng.uniform(size=n) < 0.2)
    high = np.maximum(open_, close) + rng.uniform(0, 1.5, n)
    low = np.minimum(open_, close) - rng.uniform(0, 1.5, n)
    start, length = flat
    if start < n:
        p = close[start - 1]
        s = slice(start, min(n, start + length))
        open_[s] = high[s] = low[s] = close[s] = p
    return [(float(o), float(h), float(l), float(c), 1.0, i)
            for i, (o, h, l, c) in enumerate(zip(open_, high, low, close))]


def hlc_bars(bars):
    """The same bars as they enter from high/low/close columns (open = close)."""
    return [bar(b[1], b[2], b[3]) for b in bars]


def column(bars, k):
    return [b[k] for b in bars]


def rows(result):
    """A Matrix as a list of tuples of floats."""
    return [tuple(r) for r in result.tolist()]


def answers(obj, bars):
    return [obj.update(b) for b in bars]
