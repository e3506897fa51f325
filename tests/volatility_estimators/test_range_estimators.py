"""Parkinson, Garman-Klass, Rogers-Satchell and Yang-Zhang: the worked values,
NumPy references of each estimator, constructor checks, the column batches
and the batch contract."""
import math

import numpy as np
import pytest

import tavelo
from harness import assert_rows_equal, check_batch_equals_update, check_reset_equals_fresh
from common import columns, ohlc_bars

PK, GK, RS, YZ = (tavelo.ParkinsonVolatility, tavelo.GarmanKlassVolatility,
                  tavelo.RogersSatchellVolatility, tavelo.YangZhangVolatility)
OHLC = ("open", "high", "low", "close")
WORKED = [(10, 11, 9, 10.5), (10.5, 12, 10, 11), (11, 11.5, 10.2, 10.4), (10.4, 10.9, 10, 10.8)]


def nan_if_none(v):
    return float("nan") if v is None else v


def as_bars(rows):
    return [(o, h, l, c, 0.0, 0) for o, h, l, c in rows]


@pytest.mark.parametrize("cls, want", [
    (PK, [182.774413, 147.125910, 99.572267]),
    (GK, [209.998166, 165.599411, 107.331584]),
    (RS, [215.753706, 167.264879, 108.753125]),
])
def test_worked_values_period_two(cls, want):
    o = cls(2, 252)
    got = [o.update(b) for b in as_bars(WORKED)]
    assert got[0] is None
    assert got[1:] == pytest.approx(want, abs=1e-6)


def test_yang_zhang_worked_values():
    y = YZ(2, 1)
    assert y.k == 0.34 / (3 + 1.34)
    got = [y.update(b) for b in as_bars(WORKED)]
    assert got[:2] == [None, None]
    assert got[2:] == pytest.approx([10.3173909485, 6.8341251364], abs=1e-9)
    assert YZ().k == 0.13904433921653034
    y.reset()
    assert y.update(as_bars(WORKED)[0]) is None and not y.is_ready()


def test_parkinson_single_bar():
    p = PK(1, 1)
    assert p.update((1.5, 2.0, 1.0, 1.5, 0.0, 0)) == pytest.approx(41.6277305579, abs=1e-9)
    assert p.is_ready() and p.warmup_period() == 1


@pytest.mark.parametrize("cls", [PK, GK, RS, YZ])
def test_flat_bars_give_exact_zero(cls):
    o = cls(3, 252)
    vals = [o.update((5.0, 5.0, 5.0, 5.0, 0.0, 0)) for _ in range(6)]
    assert [v for v in vals if v is not None] and all(v == 0.0 for v in vals if v is not None)


def reference(kind, bars, n, tp):
    o, h, l, c = (np.array([b[k] for b in bars]) for k in range(4))
    if kind == "pk":
        term = np.log(h / l) ** 2 * 0.3606737602222412
    elif kind == "gk":
        term = 0.5 * np.log(h / l) ** 2 - (2 * math.log(2) - 1) * np.log(c / o) ** 2
    else:
        term = np.log(h / c) * np.log(h / o) + np.log(l / c) * np.log(l / o)
    out = [None] * (n - 1)
    for i in range(n - 1, len(bars)):
        out.append(math.sqrt(tp) * math.sqrt(max(term[i - n + 1:i + 1].mean(), 0.0)) * 100)
    return out


def yz_reference(bars, n, tp):
    o, h, l, c = (np.array([b[k] for b in bars]) for k in range(4))
    on = np.log(o[1:] / c[:-1])
    oc = np.log(c[1:] / o[1:])
    rs = (np.log(h / c) * np.log(h / o) + np.log(l / c) * np.log(l / o))[1:]
    k = 0.34 / (1.34 + (n + 1) / (n - 1))
    out = [None] * n
    for i in range(n - 1, len(on)):
        s = slice(i - n + 1, i + 1)
        var = on[s].var(ddof=1) + k * oc[s].var(ddof=1) + (1 - k) * rs[s].mean()
        out.append(math.sqrt(tp) * math.sqrt(var) * 100)
    return out


@pytest.mark.parametrize("cls, kind", [(PK, "pk"), (GK, "gk"), (RS, "rs"), (YZ, "yz")])
@pytest.mark.parametrize("n", [2, 5, 20])
def test_numpy_reference(cls, kind, n):
    bars = ohlc_bars(300, seed=n)
    o = cls(n, 252)
    got = [o.update(b) for b in bars]
    want = yz_reference(bars, n, 252) if kind == "yz" else reference(kind, bars, n, 252)
    assert [g is None for g in got] == [w is None for w in want]
    for g, w in zip(got, want):
        if w is not None:
            assert g == pytest.approx(w, rel=1e-9)


@pytest.mark.parametrize("cls, cols", [(PK, ("high", "low")), (GK, OHLC), (RS, OHLC), (YZ, OHLC)])
def test_batch_equals_update_and_reset(cls, cols):
    bars = ohlc_bars(250, seed=5, flat_at=100, flat_len=30)
    make = lambda: cls(7, 252)  # noqa: E731
    check_batch_equals_update(make, [(b,) for b in bars], columns(bars, cols))
    check_reset_equals_fresh(make, [(b,) for b in bars])


@pytest.mark.parametrize("cls, args, text", [
    (PK, (0, 252), "period must be greater than zero"),
    (PK, (20, 0), "period must be greater than zero"),
    (GK, (0, 0), "period must be greater than zero"),
    (RS, (16_777_217, 252),
     "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"),
    (YZ, (0, 252), "period must be greater than zero"),
    (YZ, (2, 0), "period must be greater than zero"),
    (YZ, (1, 0), "period must be greater than zero"),
    (YZ, (1, 252), "invalid period: Yang-Zhang period must be >= 2"),
    (YZ, (16_777_217, 252),
     "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"),
])
def test_constructor_errors(cls, args, text):
    with pytest.raises(ValueError) as e:
        cls(*args)
    assert str(e.value) == text


@pytest.mark.parametrize("arg", [-1, 1.5, "3"])
def test_constructor_conversion_errors(arg):
    with pytest.raises((TypeError, OverflowError)):
        PK(arg)


def test_surface_texts():
    assert repr(YZ(5, 10)) == "YangZhangVolatility(period=5, trading_periods=10)"
    assert repr(PK()) == "ParkinsonVolatility(period=20, trading_periods=252)"
    assert GK(3, 4).periods == (3, 4)
    assert [c().name() for c in (PK, GK, RS, YZ)] == [
        "ParkinsonVolatility", "GarmanKlassVolatility", "RogersSatchellVolatility",
        "YangZhangVolatility"]
    assert YZ(5).warmup_period() == 6 and RS(5).warmup_period() == 5


def test_column_length_errors_feed_nothing():
    p = PK(2, 1)
    with pytest.raises(ValueError) as e:
        p.batch([2.0, 2.0, 2.0], [1.0, 1.0, 1.0, 1.0])
    assert str(e.value) == "high and low must be equal length"
    g = GK(2, 1)
    with pytest.raises(ValueError) as e:
        g.batch([1.0], [2.0], [1.0], [1.0, 1.0])
    assert str(e.value) == "open, high, low, close must be equal length"
    assert p.update((1.5, 2.0, 1.0, 1.5, 0.0, 0)) is None


@pytest.mark.parametrize("bad, text", [
    ((1.0, 2.0, float("nan"), 1.5), "open, high, low, close must all be finite"),
    ((1.0, 1.0, 2.0, 1.5), "high must be >= low"),
    ((3.0, 2.0, 1.0, 1.5), "high must be >= open and >= close"),
    ((1.5, 2.0, 1.0, 0.5), "low must be <= open and <= close"),
])
def test_bad_bar_stops_after_feeding_earlier_bars(bad, text):
    bars = ohlc_bars(6, seed=1)
    cols = [[b[k] for b in bars[:3]] + [bad[k]] + [b[k] for b in bars[3:]] for k in range(4)]
    g = GK(3, 252)
    with pytest.raises(ValueError) as e:
        g.batch(*cols)
    assert str(e.value) == "invalid candle: " + text
    ref = GK(3, 252)
    for b in bars[:3]:
        ref.update(b)
    assert g.update(bars[3]) == ref.update(bars[3])


@pytest.mark.parametrize("bad, text", [
    ((float("inf"), 1.0), "open, high, low, close must all be finite"),
    ((1.0, 2.0), "high must be >= low"),
])
def test_parkinson_bar_checks(bad, text):
    p = PK(2, 1)
    with pytest.raises(ValueError) as e:
        p.batch([2.0, bad[0]], [1.0, bad[1]])
    assert str(e.value) == "invalid candle: " + text
    assert p.update((1.5, 2.0, 1.0, 1.5, 0.0, 0)) is not None  # the first bar was fed


# A candle with a price at or below zero has no logarithm: the estimators skip
# it (no answer, state untouched), and batch writes NaN there and goes on.
@pytest.mark.parametrize("cls", [PK, GK, RS, YZ], ids=lambda c: c.__name__)
@pytest.mark.parametrize("bad, at", [
    ((1.0, 2.0, 0.0, 1.5), 6),
    ((1.0, 2.0, -1.0, 1.5), 6),
    ((-2.0, -1.0, -3.0, -1.5), 6),
    ((0.0, 2.0, 0.0, 0.0), 6),
    ((0.0, 0.0, 0.0, 0.0), 6),
    ((-1.0, 2.0, -3.0, 1.5), 0),   # the very first bar (Yang-Zhang's first close)
    ((1.0, 2.0, -0.0, 1.5), 29),
])
def test_non_positive_price_is_skipped(cls, bad, at):
    bars = ohlc_bars(30, seed=9)
    spoiled = bars[:at] + [bad + (0.0, 0)] + bars[at:]
    got = [cls(5, 252).update(b) for b in [bad + (0.0, 0)]]
    assert got == [None]
    o, ref = cls(5, 252), cls(5, 252)
    got = [o.update(b) for b in spoiled]
    want = [ref.update(b) for b in bars]
    assert got[at] is None
    assert_rows_equal([nan_if_none(v) for v in got[:at] + got[at + 1:]],
                      [nan_if_none(v) for v in want], cls.__name__)
    cols = ("high", "low") if cls is PK else OHLC
    check_batch_equals_update(lambda: cls(5, 252), [(b,) for b in spoiled],
                              columns(spoiled, cols))
    out = cls(5, 252).batch(*columns(spoiled, cols)(0, len(spoiled)))
    assert math.isnan(out[at]) and not math.isnan(out[-1])


@pytest.mark.parametrize("cls, want", [
    # Ordinary candles keep their bits.
    (PK, 17.932199978951203),
    (GK, 20.174264533792794),
    (RS, 20.0534711975047),
    (YZ, 19.767703239212988),
])
def test_positive_candles_keep_their_values(cls, want):
    o = cls(5, 252)
    assert [o.update(b) for b in ohlc_bars(30, seed=9)][-1] == want
    # Tiny positive prices have logarithms and are taken, not skipped.
    assert o.update((1e-300, 1e-300, 1e-300, 1e-300, 0.0, 0)) is not None


def test_negative_price_no_longer_reads_as_zero_volatility():
    bars = [(-1.0, -0.5, -2.0, -1.0, 0.0, 0)] * 6
    for cls in (PK, GK, RS, YZ):
        o = cls(3, 252)
        assert [o.update(b) for b in bars] == [None] * 6 and not o.is_ready()
