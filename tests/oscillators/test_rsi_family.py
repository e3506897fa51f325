"""RSI and the oscillators built on one or more Wilder RSI lines.

RSI, ConnorsRSI, StochRSI, FisherRSI, QQE, DerivativeOscillator, AnchoredRSI, RMI.
"""
import math

import numpy as np
import pytest

import tavelo
from harness import (bits, check_batch_equals_update, check_period_errors, check_price_class,
                     check_reset_equals_fresh, price_series)

MAX_TEXT = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"
ZERO_TEXT = "period must be greater than zero"
BIG = 16_777_217

# (constructor, methods of the batch family, output width)
# RSI.batch_fast runs the vectorised kernel, whose values after the first may
# differ from update in the last bits; tests/kernels holds its checks.
CASES = [
    (lambda: tavelo.RSI(), ("batch",), 1),
    (lambda: tavelo.RSI(1), ("batch",), 1),
    (lambda: tavelo.RSI(5), ("batch",), 1),
    (lambda: tavelo.ConnorsRSI(), ("batch", "batch_fast"), 1),
    (lambda: tavelo.ConnorsRSI(2, 3, 7), ("batch", "batch_fast"), 1),
    (lambda: tavelo.ConnorsRSI(1, 1, 1), ("batch", "batch_fast"), 1),
    (lambda: tavelo.StochRSI(), ("batch", "batch_fast"), 1),
    (lambda: tavelo.StochRSI(3, 1), ("batch", "batch_fast"), 1),
    (lambda: tavelo.FisherRSI(), ("batch", "batch_fast"), 1),
    (lambda: tavelo.FisherRSI(2), ("batch", "batch_fast"), 1),
    (lambda: tavelo.QQE(), ("batch",), 2),
    (lambda: tavelo.QQE(3, 2, 1.5), ("batch",), 2),
    (lambda: tavelo.DerivativeOscillator(), ("batch", "batch_fast"), 1),
    (lambda: tavelo.DerivativeOscillator(3, 1, 1, 1), ("batch", "batch_fast"), 1),
    (lambda: tavelo.AnchoredRSI(), ("batch", "batch_fast"), 1),
    (lambda: tavelo.RMI(14, 5), ("batch", "batch_fast"), 1),
    (lambda: tavelo.RMI(1, 1), ("batch", "batch_fast"), 1),
]


@pytest.mark.parametrize("make,methods,width", CASES)
@pytest.mark.parametrize("gaps", [True, False])
def test_batch_equals_update_and_reset(make, methods, width, gaps):
    # Without gaps the RSI batch takes its fresh whole-column path; with them,
    # the element-by-element one. Both must reproduce update bit for bit.
    xs = price_series(400, seed=11, with_gaps=gaps)
    for m in methods:
        check_batch_equals_update(make, [(x,) for x in xs], lambda a, b: (xs[a:b],), width=width,
                                  method=m, splits=(0.0, 0.03, 0.5, 1.0))
    check_reset_equals_fresh(make, [(x,) for x in xs], width=width)


# (constructor, warm-up = index (1-based) of the first answer)
WARMUPS = [
    (lambda: tavelo.RSI(), 15),
    (lambda: tavelo.StochRSI(), 28),
    (lambda: tavelo.ConnorsRSI(), 101),
    (lambda: tavelo.ConnorsRSI(3, 9, 4), 11),
    (lambda: tavelo.FisherRSI(), 15),
    (lambda: tavelo.QQE(), 72),
    (lambda: tavelo.QQE(3, 2), 14),
    (lambda: tavelo.DerivativeOscillator(), 29),
    (lambda: tavelo.AnchoredRSI(), 2),
    (lambda: tavelo.RMI(14, 5), 19),
]


@pytest.mark.parametrize("make,warmup", WARMUPS)
def test_warmup_and_readiness(make, warmup):
    obj = make()
    assert obj.warmup_period() == warmup
    xs = price_series(warmup + 5, seed=3, with_gaps=False)
    for i, x in enumerate(xs, start=1):
        assert not obj.is_ready()
        assert obj.update(float("nan")) is None  # never counts towards the warm-up
        v = obj.update(x)
        if i < warmup:
            assert v is None, i
        else:
            assert v is not None and obj.is_ready(), i
            break


SURFACE = [
    (lambda: tavelo.RSI(), "RSI(period=14)", "RSI", {"period": 14, "value": None}),
    (lambda: tavelo.RSI(period=3), "RSI(period=3)", "RSI", {"period": 3}),
    (lambda: tavelo.ConnorsRSI(), "ConnorsRSI(period_rsi=3, period_streak=2, period_rank=100)",
     "ConnorsRSI", {}),
    (lambda: tavelo.ConnorsRSI(period_rank=5, period_rsi=4),
     "ConnorsRSI(period_rsi=4, period_streak=2, period_rank=5)", "ConnorsRSI", {}),
    (lambda: tavelo.StochRSI(), "StochRSI(rsi_period=14, stoch_period=14)", "StochRSI",
     {"periods": (14, 14), "value": None}),
    (lambda: tavelo.StochRSI(5, 3), "StochRSI(rsi_period=5, stoch_period=3)", "StochRSI",
     {"periods": (5, 3)}),
    (lambda: tavelo.FisherRSI(), "FisherRSI(period=14)", "FisherRSI", {"period": 14}),
    (lambda: tavelo.QQE(), None, "QQE", {"factor": 4.236}),
    (lambda: tavelo.DerivativeOscillator(), None, "DerivativeOscillator", {}),
    (lambda: tavelo.AnchoredRSI(), "AnchoredRSI()", "AnchoredRSI", {"value": None}),
    (lambda: tavelo.RMI(14, 5), "RMI(period=14, momentum=5)", "RMI", {"period": 14, "momentum": 5}),
]


@pytest.mark.parametrize("make,text,name,getters", SURFACE)
def test_surface(make, text, name, getters):
    obj = make()
    if text is None:
        assert repr(obj).startswith(f"<tavelo._tavelo.{name} object at ")
    else:
        assert repr(obj) == text
    assert obj.name() == name
    for attr, want in getters.items():
        assert getattr(obj, attr) == want


ERRORS = [
    (lambda: tavelo.RSI(0), ZERO_TEXT),
    (lambda: tavelo.RSI(BIG), MAX_TEXT),
    (lambda: tavelo.ConnorsRSI(3, 2, 0), ZERO_TEXT),
    (lambda: tavelo.ConnorsRSI(BIG, 2, 0), ZERO_TEXT),  # the zero test comes first
    (lambda: tavelo.ConnorsRSI(BIG, 2, 100), MAX_TEXT),
    (lambda: tavelo.ConnorsRSI(3, BIG, 100), MAX_TEXT),
    (lambda: tavelo.ConnorsRSI(3, 2, BIG), MAX_TEXT),
    (lambda: tavelo.StochRSI(0, 14), ZERO_TEXT),
    (lambda: tavelo.StochRSI(14, 0), ZERO_TEXT),
    (lambda: tavelo.StochRSI(BIG, 14), MAX_TEXT),
    (lambda: tavelo.StochRSI(14, BIG), MAX_TEXT),
    (lambda: tavelo.FisherRSI(0), ZERO_TEXT),
    (lambda: tavelo.FisherRSI(BIG), MAX_TEXT),
    (lambda: tavelo.QQE(0, 5, float("nan")), ZERO_TEXT),
    (lambda: tavelo.QQE(14, 0, -1.0), ZERO_TEXT),
    (lambda: tavelo.QQE(14, 5, 0.0), "invalid period: QQE factor must be a finite positive value"),
    (lambda: tavelo.QQE(14, 5, -0.0), "invalid period: QQE factor must be a finite positive value"),
    (lambda: tavelo.QQE(14, 5, -1.0), "invalid period: QQE factor must be a finite positive value"),
    (lambda: tavelo.QQE(14, 5, float("nan")), "invalid period: QQE factor must be a finite positive value"),
    (lambda: tavelo.QQE(14, 5, float("inf")), "invalid period: QQE factor must be a finite positive value"),
    (lambda: tavelo.QQE(BIG, 5), MAX_TEXT),
    (lambda: tavelo.QQE(14, BIG), MAX_TEXT),
    (lambda: tavelo.QQE(8_388_609, 5), MAX_TEXT),
    (lambda: tavelo.DerivativeOscillator(14, 5, 3, 0), ZERO_TEXT),
    (lambda: tavelo.DerivativeOscillator(BIG, 5, 3, 9), MAX_TEXT),
    (lambda: tavelo.DerivativeOscillator(14, BIG, 3, 9), MAX_TEXT),
    (lambda: tavelo.DerivativeOscillator(14, 5, BIG, 9), MAX_TEXT),
    (lambda: tavelo.DerivativeOscillator(14, 5, 3, BIG), MAX_TEXT),
    (lambda: tavelo.RMI(0, 5), ZERO_TEXT),
    (lambda: tavelo.RMI(14, 0), ZERO_TEXT),
    (lambda: tavelo.RMI(BIG, 5), MAX_TEXT),
    (lambda: tavelo.RMI(14, BIG), MAX_TEXT),
]


@pytest.mark.parametrize("build,text", ERRORS)
def test_constructor_errors(build, text):
    with pytest.raises(ValueError) as e:
        build()
    assert str(e.value) == text


def test_period_errors_and_bounds():
    for cls in (tavelo.RSI, tavelo.FisherRSI):
        check_period_errors(cls)
    assert tavelo.QQE(8_388_608, 5).warmup_period() == 5 * 8_388_608 + 2
    assert tavelo.QQE(14, 5, 5e-324).factor == 5e-324  # positive subnormals are accepted
    assert tavelo.ConnorsRSI(3, 2, 16_777_216).warmup_period() == 16_777_217
    with pytest.raises(TypeError):
        tavelo.RMI(14)  # both arguments are required


# ---------------------------------------------------------------- hand values

def feed(obj, xs):
    return [obj.update(x) for x in xs]


def test_rsi_hand_values():
    assert feed(tavelo.RSI(14), [5.0] * 30)[14:] == [50.0] * 16  # exactly 50 on constant input
    assert feed(tavelo.RSI(14), [float(-i) for i in range(30)])[14:] == [0.0] * 16
    rising = feed(tavelo.RSI(14), [float(i) for i in range(30)])
    assert rising[:14] == [None] * 14
    assert all(abs(v - 100.0) <= 1e-13 for v in rising[14:])
    # period 1: the last change alone
    assert feed(tavelo.RSI(1), [1.0, 0.5, 0.5, 2.0]) == [None, 0.0, 50.0, 100.0]
    # period 2 by hand: changes +1, -2, +3; seed gains (1, 0) losses (0, 2) -> 0.5 / 1.0
    r = tavelo.RSI(2)
    assert feed(r, [1.0, 2.0, 0.0]) == [None, None, 0.5 * 100 / 1.5]
    # Wilder step: gain (0.5*1 + 3)*0.5 = 1.75, loss (1*1 + 0)*0.5 = 0.5
    assert r.update(3.0) == (1.75 * 100) / 2.25
    assert r.update(float("inf")) is None and r.value == (1.75 * 100) / 2.25


def test_rsi_non_finite_is_invisible():
    a, b = tavelo.RSI(3), tavelo.RSI(3)
    xs = [1.0, 3.0, 2.0, 5.0, 4.0, 4.5]
    noisy = [1.0, float("nan"), 3.0, 2.0, float("inf"), 5.0, float("-inf"), 4.0, 4.5]
    want = [v for v in feed(a, xs)]
    got = [v for v, x in zip(feed(b, noisy), noisy) if math.isfinite(x)]
    assert got == want
    assert len(b.batch([])) == 0


def wilder_rsi(x, n):
    """Independent NumPy Wilder RSI: plain means seed, then (avg*(n-1) + new)/n."""
    d = np.diff(x)
    g, l = np.where(d > 0, d, 0.0), np.where(d < 0, -d, 0.0)
    out = np.full(len(x), np.nan)
    ag, al = g[:n].mean(), l[:n].mean()
    out[n] = 100 * ag / (ag + al)
    for i in range(n, len(d)):
        ag = (ag * (n - 1) + g[i]) / n
        al = (al * (n - 1) + l[i]) / n
        out[i + 1] = 100 * ag / (ag + al)
    return out


@pytest.mark.parametrize("n", [2, 14, 30])
def test_rsi_numpy_reference(n):
    x = np.random.default_rng(n).normal(size=3000).cumsum() + 500
    want = wilder_rsi(x, n)
    for method in ("batch", "batch_fast"):
        got = np.asarray(getattr(tavelo.RSI(n), method)(x))
        assert np.all(np.isnan(got[:n]))
        np.testing.assert_allclose(got[n:], want[n:], rtol=1e-11)


def test_connors_rsi_hand_values():
    c = tavelo.ConnorsRSI()
    out = feed(c, [4.0] * 150)
    assert out[:100] == [None] * 100 and out[100] == (50.0 + 50.0 + 0.0) / 3
    # period_rank 1: the rank is always 0. Streaks +1, +2: the first only primes
    # the streak RSI, the second is a rise (100).
    c = tavelo.ConnorsRSI(1, 1, 1)
    assert feed(c, [1.0, 2.0, 3.0]) == [None, None, (100.0 + 100.0 + 0.0) / 3]
    # streak +1 then 0 (unchanged input): a fall of the streak
    assert c.update(3.0) == (50.0 + 0.0 + 0.0) / 3
    # ties: a newest rate above all others ranks 100 * (m - 1) / m
    c = tavelo.ConnorsRSI(1, 1, 4)
    v = feed(c, [1.0, 1.0, 1.0, 1.0, 1.0, 2.0])[-1]
    assert v == (100.0 + 100.0 + 75.0) / 3


def test_connors_rsi_zero_price_adds_no_rate():
    # The input after a price of 0 moves both RSIs but adds no rate of change,
    # so the window fills one input later.
    c = tavelo.ConnorsRSI(1, 1, 2)
    assert feed(c, [0.0, 1.0, 2.0]) == [None, None, None]
    assert c.update(3.0) is not None


def connors_reference(x, pr, ps, pk):
    r1 = wilder_rsi(x, pr)
    streak = [0.0]
    for i in range(1, len(x)):
        s = streak[-1]
        streak.append(max(s, 0) + 1 if x[i] > x[i - 1] else min(s, 0) - 1 if x[i] < x[i - 1] else 0.0)
    r2 = np.full(len(x), np.nan)
    r2[1:] = wilder_rsi(np.array(streak[1:]), ps)
    roc = np.full(len(x), np.nan)
    roc[1:] = np.diff(x) / x[:-1]
    out = np.full(len(x), np.nan)
    for i in range(pk, len(x)):
        w = roc[i - pk + 1:i + 1]
        rank = np.sum(w < roc[i]) * 100 / pk
        out[i] = (r1[i] + r2[i] + rank) / 3
    return out


def test_connors_rsi_numpy_reference():
    x = np.random.default_rng(5).normal(size=1500).cumsum() + 300
    got = np.asarray(tavelo.ConnorsRSI().batch(x))
    want = connors_reference(x, 3, 2, 100)
    assert np.all(np.isnan(got[:100]))
    np.testing.assert_allclose(got[100:], want[100:], rtol=1e-10)


def test_stoch_rsi_values():
    assert feed(tavelo.StochRSI(), [3.0] * 40)[27:] == [50.0] * 13
    assert set(feed(tavelo.StochRSI(5, 1), price_series(60, with_gaps=False))[5:]) == {50.0}
    x = np.random.default_rng(9).normal(size=2000).cumsum() + 100
    got = np.asarray(tavelo.StochRSI(14, 10).batch(x))
    r = wilder_rsi(x, 14)
    want = np.full(len(x), np.nan)
    for i in range(23, len(x)):
        w = r[i - 9:i + 1]
        want[i] = (r[i] - w.min()) * 100 / (w.max() - w.min())
    assert np.all(np.isnan(got[:23]))
    np.testing.assert_allclose(got[23:], want[23:], rtol=1e-9, atol=1e-9)
    # The minimum of the window answers exactly 0.
    assert np.min(got[23:]) == 0.0


SATURATION = 0.5 * math.log((1 + 0.999) / (1 - 0.999))


def test_fisher_rsi_saturation():
    assert feed(tavelo.FisherRSI(), [float(i) for i in range(30)])[14:] == [SATURATION] * 16
    assert feed(tavelo.FisherRSI(), [float(-i) for i in range(30)])[14:] == [-SATURATION] * 16
    assert abs(SATURATION - 3.8002011672502) < 1e-12
    assert feed(tavelo.FisherRSI(), [2.0] * 20)[14:] == [0.0] * 6
    x = np.random.default_rng(1).normal(size=800).cumsum() + 100
    v = np.clip((wilder_rsi(x, 14) - 50) / 50, -0.999, 0.999)
    want = 0.5 * np.log((v + 1) / (1 - v))
    got = np.asarray(tavelo.FisherRSI(14).batch(x))
    np.testing.assert_allclose(got[14:], want[14:], rtol=1e-10, atol=1e-12)


def ema_ref(values, n):
    alpha = 2 / (n + 1)
    out, seed, value = [], [], None
    for v in values:
        if value is None:
            seed.append(v)
            if len(seed) == n:
                value = sum(seed) / n
            out.append(value)
        else:
            value = alpha * v + (1 - alpha) * value
            out.append(value)
    return out


def qqe_reference(x, n, s, factor):
    r = wilder_rsi(x, n)
    out = [None] * len(x)
    e_all = ema_ref([v for v in r if not math.isnan(v)], s)
    offset = n
    prev, d_list, idx = None, [], []
    for k, e in enumerate(e_all):
        if e is None:
            continue
        if prev is not None:
            d_list.append(abs(e - prev))
            idx.append((k + offset, prev, e))
        prev = e
    t = ema_ref(d_list, 2 * n - 1)
    w = ema_ref([v for v in t if v is not None], 2 * n - 1)
    tw = iter(w)
    lines, trend = None, 1
    for (i, p, e), tv in zip(idx, t):
        if tv is None:
            continue
        wv = next(tw)
        if wv is None:
            continue
        wv *= factor
        nl, nu = e - wv, e + wv
        if lines is None:
            lines, line = (nl, nu), nl
        else:
            L, U = lines
            ll = max(L, nl) if (p > L and e > L) else nl
            ss = min(U, nu) if (p < U and e < U) else nu
            lines = (ll, ss)
            if p <= U and e > U:
                trend, line = 1, ll
            elif p >= L and e < L:
                trend, line = -1, ss
            else:
                line = ll if trend == 1 else ss
        out[i] = (e, line)
    return out


def test_qqe_values():
    q = tavelo.QQE()
    assert feed(q, [9.0] * 80)[71:] == [(50.0, 50.0)] * 9
    rows = q.batch([])
    assert rows.shape == (0, 2)
    x = np.random.default_rng(4).normal(size=1200).cumsum() + 100
    got = tavelo.QQE(6, 3, 2.0).batch(x)
    want = qqe_reference(x, 6, 3, 2.0)
    assert got.shape == (1200, 2)
    for i, w in enumerate(want):
        row = tuple(got[i])
        if w is None:
            assert all(math.isnan(v) for v in row), i
        else:
            assert row == pytest.approx(w, rel=1e-10, abs=1e-10), i
    # The first pair trails below the smoothed RSI.
    first = next(w for w in want if w is not None)
    assert first[1] < first[0]


def test_derivative_oscillator_values():
    assert feed(tavelo.DerivativeOscillator(), [5.0] * 40)[28:] == [0.0] * 12
    out = feed(tavelo.DerivativeOscillator(4, 1, 1, 1), price_series(50, with_gaps=False))
    assert out[:4] == [None] * 4 and set(out[4:]) == {0.0}


def test_anchored_rsi():
    a = tavelo.AnchoredRSI()
    assert feed(a, [10.0, 10.0]) == [None, 50.0]
    assert feed(a, [11.0, 12.0]) == [100.0, 100.0]
    a = tavelo.AnchoredRSI()
    assert feed(a, [10.0, 11.0, 10.0]) == [None, 100.0, 50.0]
    # 100 - 100 / (gain / loss + 1), in that order
    assert a.update(12.0) == 100 - 100 / (3.0 / 1.0 + 1)
    a.set_anchor()
    a.set_anchor()
    assert a.update(float("nan")) is None and a.is_ready()  # still pending, old window kept
    assert a.update(20.0) is None and not a.is_ready() and a.value is None
    assert a.update(21.0) == 100.0 and a.value == 100.0
    a.set_anchor()
    a.reset()  # clears a pending anchor
    assert feed(a, [5.0, 4.0]) == [None, 0.0]


def test_anchored_rsi_batch_honours_pending_anchor():
    xs = [1.0, 2.0, 1.5, float("nan"), 3.0, 2.0]
    a, b = tavelo.AnchoredRSI(), tavelo.AnchoredRSI()
    for o in (a, b):
        feed(o, [5.0, 7.0, 6.0])
        o.set_anchor()
    want = [math.nan if v is None else v for v in feed(a, xs)]
    got = list(b.batch(xs))
    assert [bits(v) for v in got] == [bits(v) for v in want]
    assert got[0] != got[0] and got[1] == 100.0


def rmi_reference(x, n, m):
    out, ag, al, gains, losses = [None] * len(x), None, None, [], []
    for i in range(m, len(x)):
        d = x[i] - x[i - m]
        g, l = (d if d > 0 else 0.0), (-d if d < 0 else 0.0)
        if ag is not None:
            ag, al = (g + (n - 1) * ag) / n, (l + (n - 1) * al) / n
        else:
            gains.append(g)
            losses.append(l)
            if len(gains) < n:
                continue
            ag, al = sum(gains) / n, sum(losses) / n
        s = al + ag
        out[i] = 50.0 if s == 0 else (ag / s) * 100
    return out


@pytest.mark.parametrize("n,m", [(14, 5), (1, 3), (3, 1)])
def test_rmi_reference_bit_exact(n, m):
    xs = price_series(300, seed=n + m, with_gaps=False)
    assert feed(tavelo.RMI(n, m), xs) == rmi_reference(xs, n, m)


def test_rmi_cycle_of_momentum_gives_50():
    xs = [1.0, 4.0, 2.0] * 20
    out = feed(tavelo.RMI(5, 3), xs)
    assert out[:7] == [None] * 7 and set(out[7:]) == {50.0}
