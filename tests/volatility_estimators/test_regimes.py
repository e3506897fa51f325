"""RegimeLabel, VolatilityCone, VolatilityOfVolatility and VolatilityRatio:
NumPy references, the warm-up lengths, the edge cases and the batch contract."""
import math

import numpy as np
import pytest

import tavelo
from harness import check_batch_equals_update, check_price_class, check_reset_equals_fresh
from common import columns, ohlc_bars, positive_walk

RL, VC, VV, VR = (tavelo.RegimeLabel, tavelo.VolatilityCone, tavelo.VolatilityOfVolatility,
                  tavelo.VolatilityRatio)
MAX_TEXT = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"


def rolling_vols(xs, n):
    r = np.diff(np.log(np.array(xs)))
    return [r[i - n + 1:i + 1].std(ddof=1) for i in range(n - 1, len(r))]


def test_regime_label_reference():
    xs = positive_walk(400, seed=2)
    o = RL(5, 20)
    got = [o.update(x) for x in xs]
    assert got[:24] == [None] * 24 and got[24] is not None and o.warmup_period() == 25
    vols = rolling_vols(xs, 5)
    want = []
    for i in range(19, len(vols)):
        h = np.array(vols[i - 19:i + 1])
        q1, q3 = np.quantile(h, 0.25), np.quantile(h, 0.75)
        want.append(-1.0 if vols[i] < q1 else (1.0 if vols[i] > q3 else 0.0))
    assert got[24:] == want and set(want) == {-1.0, 0.0, 1.0}


def test_volatility_cone_reference():
    bars = ohlc_bars(300, seed=6)
    w, lb = 10, 15
    o = VC(w, lb)
    got = [o.update(b) for b in bars]
    first = w + lb - 1
    assert got[:first] == [None] * first and o.warmup_period() == w + lb
    vols = rolling_vols([b[3] for b in bars], w)
    for k, i in enumerate(range(lb - 1, len(vols))):
        h = np.array(vols[i - lb + 1:i + 1])
        row = got[first + k]
        assert row[0] == pytest.approx(vols[i], rel=1e-9)
        assert row[1:4] == pytest.approx((h.min(), np.median(h), h.max()), rel=1e-9)
        assert row[4] == (h <= row[0]).sum() / lb * 100 or \
            row[4] == pytest.approx((h <= vols[i] * (1 + 1e-12)).sum() / lb * 100)
    assert o.windows == (w, lb)


def test_vol_of_vol_reference():
    xs = positive_walk(300, seed=3)
    o = VV(6, 8)
    got = [v for v in (o.update(x) for x in xs) if v is not None]
    vols = rolling_vols(xs, 6)
    want = [np.std(vols[i - 7:i + 1], ddof=1) for i in range(7, len(vols))]
    assert got == pytest.approx(want, rel=1e-7)
    assert o.value == got[-1] and o.windows == (6, 8) and o.warmup_period() == 14


def test_constant_series():
    assert [RL(3, 4).update(5.0) for _ in range(1)] == [None]
    rl, vv, vc = RL(3, 4), VV(3, 3), VC(3, 4)
    for _ in range(20):
        a, b, c = rl.update(5.0), vv.update(5.0), vc.update((5.0, 5.0, 5.0, 5.0, 0.0, 0))
    assert (a, b, c) == (0.0, 0.0, (0.0, 0.0, 0.0, 0.0, 100.0))


def test_refused_prices_leave_no_trace():
    xs = positive_walk(60, seed=9)
    for cls in (lambda: RL(3, 4), lambda: VV(3, 3)):
        a, b = cls(), cls()
        got = []
        for i, x in enumerate(xs):
            if i == 10:
                assert all(a.update(bad) is None for bad in (0.0, -1.0, float("nan"), float("inf")))
            got.append(a.update(x))
        assert got == [b.update(x) for x in xs]


def test_cone_non_positive_close_repeats_last_row():
    bars = ohlc_bars(30, seed=1)
    o = VC(3, 4)
    rows = [o.update(b) for b in bars]
    assert o.update((0.0, 1.0, -1.0, 0.0, 0.0, 0)) == rows[-1]
    assert o.update((-1.0, 1.0, -2.0, -1.0, 0.0, 0)) == rows[-1]
    m = VC(3, 4)
    hi = [b[1] for b in bars] + [1.0]
    lo = [b[2] for b in bars] + [-1.0]
    cl = [b[3] for b in bars] + [0.0]
    assert m.batch(hi, lo, cl)[len(bars)].tolist() == list(rows[-1])
    assert all(math.isnan(v) for v in VC(3, 4).batch([1.0], [-1.0], [0.0])[0].tolist())


def test_cone_median_even_and_odd():
    bars = ohlc_bars(80, seed=4)
    for lb in (4, 5):
        o = VC(3, lb)
        row = [o.update(b) for b in bars][-1]
        vols = rolling_vols([b[3] for b in bars], 3)[-lb:]
        assert row[2] == pytest.approx(float(np.median(vols)), rel=1e-12)
        assert row[4] >= 100 / lb


def test_volatility_ratio():
    bars = ohlc_bars(100, seed=7)
    o = VR(14)
    got = [o.update(b) for b in bars]
    assert got[:15] == [None] * 15 and got[15] is not None and o.warmup_period() == 16
    # reference: the ratio to the average before the current true range
    h, l, c = (np.array([b[k] for b in bars]) for k in (1, 2, 3))
    tr = np.maximum.reduce([h[1:] - l[1:], abs(h[1:] - c[:-1]), abs(l[1:] - c[:-1])])
    avg = tr[:14].mean()
    alpha = 2 / 15
    for i in range(14, len(tr)):
        assert got[i + 1] == pytest.approx(tr[i] / avg, rel=1e-12)
        avg = avg * (1 - alpha) + tr[i] * alpha
    flat = VR(3)
    assert [flat.update((5.0, 5.0, 5.0, 5.0, 0.0, 0)) for _ in range(6)][-1] == 0.0


@pytest.mark.parametrize("make", [lambda: RL(5, 20), lambda: RL(2, 2), lambda: VV(4, 3),
                                  lambda: VV(2, 2)])
def test_price_batches(make):
    xs = [abs(x) for x in positive_walk(300, seed=5)]
    check_price_class(make, methods=("batch", "batch_fast"))


@pytest.mark.parametrize("make, width", [(lambda: VC(4, 6), 5), (lambda: VR(5), 1)])
def test_column_batches(make, width):
    bars = ohlc_bars(200, seed=8, flat_at=80, flat_len=20)
    cols = columns(bars, ("high", "low", "close"))
    check_batch_equals_update(make, [(b,) for b in bars], cols, width=width)
    check_reset_equals_fresh(make, [(b,) for b in bars], width=width)


def test_cone_batch_over_chunks_with_non_positive_closes():
    # 600 bars span three of the batch's 256-bar check chunks; closes <= 0 fall
    # before the first row (NaN rows), right after it and on the chunk edges
    # (the latest row repeated), and a bad bar in the third chunk ends the call.
    bars = ohlc_bars(600, seed=12)
    cuts = ((2, 0.0), (5, -3.0), (12, 0.0), (255, -1.0), (256, 0.0), (257, -0.0), (511, 0.0))
    for i, c in cuts:
        bars[i] = (c, 1.0, c - 1.0, c, 0.0, 0)
    check_batch_equals_update(lambda: VC(3, 6), [(b,) for b in bars],
                              columns(bars, ("high", "low", "close")), width=5,
                              splits=(0.2, 0.43, 0.5))
    hi, lo, cl = columns(bars, ("high", "low", "close"))(0, len(bars))
    lo[530] = hi[530] + 1.0
    ref, o = VC(3, 6), VC(3, 6)
    want = [ref.update(b) for b in bars[:530]]
    with pytest.raises(ValueError):
        o.batch(hi, lo, cl)
    assert o.update(bars[531]) == ref.update(bars[531])
    assert want[-1] is not None and want[256] == want[255] == want[254]


@pytest.mark.parametrize("make", [lambda: VC(3, 4), lambda: VR(3)])
def test_column_errors(make):
    o = make()
    with pytest.raises(ValueError) as e:
        o.batch([1.0, 2.0], [1.0], [1.0])
    assert str(e.value) == "high, low, close must be equal length"
    bars = ohlc_bars(5, seed=1)
    hi, lo, cl = ([b[k] for b in bars] for k in (1, 2, 3))
    cl[3] = hi[3] + 1.0
    with pytest.raises(ValueError) as e:
        o.batch(hi, lo, cl)
    assert str(e.value) == "invalid candle: high must be >= open and >= close"
    ref = make()
    for b in bars[:3]:
        ref.update(b)
    assert o.update(bars[4]) == ref.update(bars[4])


@pytest.mark.parametrize("build, text", [
    (lambda: RL(1, 0), "invalid period: regime label needs vol_period >= 2"),
    (lambda: RL(0, 5), "invalid period: regime label needs vol_period >= 2"),
    (lambda: RL(16_777_217, 5), MAX_TEXT),
    (lambda: RL(5, 1), "invalid period: regime label needs lookback >= 2"),
    (lambda: RL(5, 16_777_217), MAX_TEXT),
    (lambda: VC(0, 1), "period must be greater than zero"),
    (lambda: VC(1, 5), "invalid period: volatility cone window and lookback must both be >= 2"),
    (lambda: VC(5, 16_777_217), MAX_TEXT),
    (lambda: VV(2, 0), "period must be greater than zero"),
    (lambda: VV(2, 1), "invalid period: vol-of-vol windows must both be >= 2"),
    (lambda: VV(16_777_217, 2), MAX_TEXT),
    (lambda: VR(0), "period must be greater than zero"),
    (lambda: VR(16_777_217), MAX_TEXT),
])
def test_constructor_errors(build, text):
    with pytest.raises(ValueError) as e:
        build()
    assert str(e.value) == text


def test_surface():
    assert repr(RL()) == "RegimeLabel(vol_period=5, lookback=20)"
    assert repr(VR()) == "VolatilityRatio(period=14)"
    assert (RL(3, 7).vol_period, RL(3, 7).lookback, VR(4).period) == (3, 7, 4)
    assert [c().name() for c in (RL, VC, VV, VR)] == [
        "RegimeLabel", "VolatilityCone", "VolatilityOfVolatility", "VolatilityRatio"]
    assert VV().value is None
