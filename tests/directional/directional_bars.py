"""Bars and plain reference formulas shared by the directional tests."""
import numpy as np
import pytest

from harness import check_period_errors

NAN, INF = float("nan"), float("inf")
PREFIX = "invalid candle: "
HLC_LENGTH = "high, low, close must be equal length"
HL_LENGTH = "high and low must be equal length"


def bar(h, l, c=None):
    c = l if c is None else c
    return (c, h, l, c, 0.0, 0)


def candles(n, seed=5, flat_at=150, flat_len=40):
    """Valid bars of a random walk with opening gaps and a stretch of flat
    bars (high = low = close), so zero ranges and true-range gaps occur."""
    rng = np.random.default_rng(seed)
    close = rng.normal(size=n).cumsum() + 100.0
    open_ = np.concatenate([[100.0], close[:-1]]) + rng.normal(0, 0.6, n) * (rng.uniform(size=n) < 0.25)
    high = np.maximum(open_, close) + rng.uniform(0, 2, n)
    low = np.minimum(open_, close) - rng.uniform(0, 2, n)
    if flat_at < n:
        p = close[flat_at - 1]
        s = slice(flat_at, min(n, flat_at + flat_len))
        open_[s] = high[s] = low[s] = close[s] = p
    return [(float(o), float(h), float(l), float(c), 1.0, i)
            for i, (o, h, l, c) in enumerate(zip(open_, high, low, close))]


def hlc(bars):
    return tuple(np.array([b[k] for b in bars]) for k in (1, 2, 3))


def moves_and_ranges(h, l, c):
    """+DM, -DM and TR of bars 1.. against their previous bar (NumPy)."""
    up = h[1:] - h[:-1]
    down = l[:-1] - l[1:]
    plus = np.where((up > down) & (up > 0), up, 0.0)
    minus = np.where((down > up) & (down > 0), down, 0.0)
    tr = np.fmax(np.fmax(h[1:] - l[1:], np.abs(h[1:] - c[:-1])), np.abs(l[1:] - c[:-1]))
    return plus, minus, tr


def wilder_sums(x, n):
    """The Wilder sum smoothing of x: None for the first n - 1 values."""
    out, s, seed = [], None, 0.0
    for i, v in enumerate(x):
        if s is None:
            seed = seed + v
            if i + 1 == n:
                s = seed
        else:
            s = (s - s / n) + v
        out.append(s)
    return out


def di(dm, tr):
    return 0.0 if tr == 0.0 else (dm * 100.0) / tr


def dx(p, m):
    return 0.0 if p + m == 0.0 else (abs(p - m) * 100.0) / (p + m)


def directional_reference(bars, n):
    """Per bar: (+DM_s, -DM_s, +DI, -DI, DX, ADX, ADXR), None where absent."""
    h, l, c = hlc(bars)
    plus, minus, tr = moves_and_ranges(h, l, c)
    sp, sm, st = wilder_sums(plus, n), wilder_sums(minus, n), wilder_sums(tr, n)
    rows = [(None,) * 7]
    dxs, adx, adxs = [], None, []
    for a, b, t in zip(sp, sm, st):
        if t is None:
            rows.append((None,) * 7)
            continue
        pdi, mdi = di(a, t), di(b, t)
        d = dx(pdi, mdi)
        if adx is None:
            dxs.append(d)
            if len(dxs) == n:
                total = 0.0
                for v in dxs:
                    total = total + v
                adx = total / n
        else:
            adx = (d + (n - 1.0) * adx) / n
        adxr = None
        if adx is not None:
            adxs.append(adx)
            if len(adxs) >= n:
                a2, b2 = adx, adxs[-n]
                adxr = (a2 + b2) * 0.5
        rows.append((a, b, pdi, mdi, d, adx, adxr))
    return rows


def check_period_class_surface(cls, own_repr):
    """Period checks (0, above MAX_PERIOD, wrong types, negative), name, and
    the repr and period getter of a class that has them."""
    check_period_errors(cls)
    with pytest.raises(OverflowError):
        cls(-1)
    name = cls.__name__
    obj = cls()
    assert obj.name() == name
    if not own_repr:
        assert repr(obj).startswith(f"<tavelo._tavelo.{name} object")
        return
    assert repr(obj) == f"{name}(period=14)"
    assert repr(cls(period=3)) == f"{name}(period=3)"
    assert cls(7).period == 7
