"""Rates of change (ROC, ROCP, ROCR, ROCR100, MOM), price oscillators (APO, PPO,
PpoHistogram), TRIX, KST, Coppock, PMO, DPO and TsfOscillator."""
import math

import numpy as np
import pytest

import tavelo
from harness import (bits, check_batch_equals_update, check_period_errors,
                     check_reset_equals_fresh, price_series, same_bits)

ZERO_TEXT = "period must be greater than zero"
MAX_TEXT = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"
BIG = 20_000_000


def feed(obj, xs):
    return [obj.update(float(x)) for x in xs]


SINGLE = [
    lambda: tavelo.ROC(), lambda: tavelo.ROC(1), lambda: tavelo.ROCP(3), lambda: tavelo.ROCR(4),
    lambda: tavelo.ROCR100(2), lambda: tavelo.MOM(), lambda: tavelo.MOM(1),
    lambda: tavelo.APO(), lambda: tavelo.APO(1, 2), lambda: tavelo.PPO(), lambda: tavelo.PPO(2, 5),
    lambda: tavelo.PpoHistogram(), lambda: tavelo.PpoHistogram(2, 3, 1),
    lambda: tavelo.TRIX(), lambda: tavelo.TRIX(1), lambda: tavelo.TRIX(4),
    lambda: tavelo.Coppock(), lambda: tavelo.Coppock(5, 8, 3), lambda: tavelo.Coppock(1, 1, 1),
    lambda: tavelo.PMO(), lambda: tavelo.PMO(2, 2),
    lambda: tavelo.DPO(), lambda: tavelo.DPO(1), lambda: tavelo.DPO(2), lambda: tavelo.DPO(7),
    lambda: tavelo.TsfOscillator(), lambda: tavelo.TsfOscillator(2),
]


@pytest.mark.parametrize("make", SINGLE)
def test_batch_equals_update_and_reset(make):
    xs = price_series(400, seed=12)
    for m in ("batch", "batch_fast"):
        check_batch_equals_update(make, [(x,) for x in xs], lambda a, b: (xs[a:b],), method=m,
                                  splits=(0.0, 0.03, 0.5, 1.0))
    check_reset_equals_fresh(make, [(x,) for x in xs])


@pytest.mark.parametrize("make", [lambda: tavelo.KST(), lambda: tavelo.KST(1, 2, 3, 4, 1, 2, 1, 3, 2),
                                  lambda: tavelo.KST.classic()])
def test_kst_batch_equals_update_and_reset(make):
    xs = price_series(400, seed=13)
    check_batch_equals_update(make, [(x,) for x in xs], lambda a, b: (xs[a:b],), width=2,
                              splits=(0.0, 0.5, 1.0))
    check_reset_equals_fresh(make, [(x,) for x in xs], width=2)


@pytest.mark.parametrize("cls", [tavelo.ROC, tavelo.ROCP, tavelo.ROCR, tavelo.ROCR100, tavelo.MOM,
                                 tavelo.TRIX, tavelo.DPO])
def test_period_errors(cls):
    check_period_errors(cls)


# ---------------------------------------------------------------- rates of change

def test_roc_operation_order():
    r = tavelo.ROC(1)
    assert r.update(3.0) is None
    assert r.update(4.0) == 33.33333333333333
    r = tavelo.ROCR100(1)
    r.update(3.0)
    assert r.update(4.0) == 133.33333333333331


@pytest.mark.parametrize("cls,want", [
    (tavelo.ROC, 0.0), (tavelo.ROCP, 0.0), (tavelo.ROCR, 0.0), (tavelo.ROCR100, 0.0),
    (tavelo.MOM, 5.0)])
@pytest.mark.parametrize("zero", [0.0, -0.0])
def test_zero_divisor(cls, want, zero):
    r = cls(1)
    r.update(zero)
    got = r.update(5.0)
    assert bits(got) == bits(want)


@pytest.mark.parametrize("fn,cls", [
    (lambda x, o: (x - o) / o * 100.0, tavelo.ROC),
    (lambda x, o: (x - o) / o, tavelo.ROCP),
    (lambda x, o: x / o, tavelo.ROCR),
    (lambda x, o: x / o * 100.0, tavelo.ROCR100),
    (lambda x, o: x - o, tavelo.MOM)])
@pytest.mark.parametrize("n", [1, 5, 17])
def test_roc_family_against_numpy(fn, cls, n):
    x = np.array(price_series(300, seed=n, with_gaps=False))
    want = np.full(len(x), np.nan)
    want[n:] = fn(x[n:], x[:-n])
    got = np.array(cls(n).batch(x))
    assert [bits(v) for v in got] == [bits(v) for v in want]


def test_roc_edges():
    assert list(tavelo.ROC(2).batch([1.0, 2.0, 3.0]))[2] == 200.0
    assert list(tavelo.MOM(2).batch([1.0, 2.0, 3.0]))[2] == 2.0
    r = tavelo.ROC(2)
    assert len(r.batch([])) == 0 and not r.is_ready()
    r = tavelo.ROC(1)
    assert feed(r, [1, math.nan, 2]) == [None, None, 100.0]
    r = tavelo.ROC(1)
    assert feed(r, [-2, -1]) == [None, -50.0]
    r = tavelo.ROC()
    assert r.warmup_period() == 11 and r.period == 10
    got = feed(r, range(1, 12))
    assert got[9] is None and got[10] is not None and r.is_ready()
    r.reset()
    assert not r.is_ready()
    m = tavelo.MOM(1)
    assert m.value is None
    m.update(1.0)
    m.update(4.0)
    assert m.value == 3.0
    assert m.update(math.nan) is None and m.value == 3.0
    m.reset()
    assert m.value is None
    assert [repr(c(3)) for c in (tavelo.ROC, tavelo.ROCP, tavelo.ROCR, tavelo.ROCR100, tavelo.MOM)] == \
        ["ROC(period=3)", "ROCP(period=3)", "ROCR(period=3)", "ROCR100(period=3)", "MOM(period=3)"]


# ---------------------------------------------------------------- APO, PPO, PpoHistogram, TRIX

def test_price_oscillator_worked_values():
    assert feed(tavelo.APO(2, 3), [1, 2, 3, 4]) == [None, None, 0.5, 0.5]
    p = tavelo.PPO(2, 3)
    assert p.value is None and not p.is_ready()
    assert feed(p, [1, 2, 3, 4]) == [None, None, 25.0, 16.666666666666668]
    assert p.value == 16.666666666666668
    h = tavelo.PpoHistogram(2, 3, 2)
    assert h.warmup_period() == 4
    assert feed(h, [1, 2, 3, 4]) == [None, None, None, -4.166666666666668]
    assert feed(tavelo.PPO(2, 3), [1, 2, -3])[2] == 0.0
    assert feed(tavelo.APO(2, 3), [1, 2, -3])[2] == -1.5
    assert [tavelo.APO().warmup_period(), tavelo.PPO().warmup_period(),
            tavelo.PpoHistogram().warmup_period()] == [26, 26, 34]
    assert tavelo.PPO().periods == (12, 26)
    assert repr(tavelo.PpoHistogram()) == "PpoHistogram(fast=12, slow=26, signal=9)"
    assert repr(tavelo.APO()) == "APO(fast=12, slow=26)" and repr(tavelo.PPO()) == "PPO(fast=12, slow=26)"


@pytest.mark.parametrize("make,text", [
    (lambda: tavelo.APO(26, 26), "invalid period: APO fast period must be strictly less than slow"),
    (lambda: tavelo.PPO(26, 26), "invalid period: PPO fast period must be < slow period"),
    (lambda: tavelo.PpoHistogram(26, 26, 9), "invalid period: PPO fast period must be < slow period"),
    (lambda: tavelo.PpoHistogram(30, 26, 0), ZERO_TEXT),
    (lambda: tavelo.PpoHistogram(30, 26, BIG), MAX_TEXT),
    (lambda: tavelo.APO(0, 0), ZERO_TEXT),
    (lambda: tavelo.PPO(5, 0), ZERO_TEXT),
    (lambda: tavelo.APO(2, BIG), MAX_TEXT),
    (lambda: tavelo.PPO(2, BIG), MAX_TEXT),
])
def test_price_oscillator_errors(make, text):
    with pytest.raises(ValueError) as e:
        make()
    assert str(e.value) == text


def test_apo_ppo_against_numpy():
    x = np.array(price_series(200, seed=31, with_gaps=False))

    def ema(v, n):
        a = 2.0 / (n + 1.0)
        out = np.full(len(v), np.nan)
        e = np.mean(v[:n])
        out[n - 1] = e
        for i in range(n, len(v)):
            e = a * v[i] + (1 - a) * e
            out[i] = e
        return out

    f, s = ema(x, 4), ema(x, 9)
    assert np.allclose(np.array(tavelo.APO(4, 9).batch(x)), f - s, rtol=1e-11, equal_nan=True)
    assert np.allclose(np.array(tavelo.PPO(4, 9).batch(x)), (f - s) * 100 / s, rtol=1e-11,
                       equal_nan=True)


def test_trix():
    t = tavelo.TRIX(5)
    assert t.warmup_period() == 14
    got = feed(t, price_series(20, seed=1, with_gaps=False))
    assert got[:13] == [None] * 13 and got[13] is not None and t.is_ready()
    one = tavelo.TRIX(1)
    assert feed(one, [4.0, 5.0, 6.0]) == [None, 25.0, 20.0]
    assert feed(tavelo.TRIX(3), [2.0] * 10)[7:] == [0.0] * 3
    assert tavelo.TRIX().name() == "TRIX"


# ---------------------------------------------------------------- KST

def test_kst():
    k = tavelo.KST()
    assert k.warmup_period() == 53
    got = feed(k, [3.0] * 60)
    assert got[:52] == [None] * 52 and got[52:] == [(0.0, 0.0)] * 8
    c = tavelo.KST.classic()
    assert repr(c) == "KST" and repr(k) == "KST" and c.name() == "KST"
    xs = price_series(120, seed=5)
    d, c = tavelo.KST(), tavelo.KST.classic()
    for x in xs:
        ra, rb = d.update(x), c.update(x)
        assert (ra is None and rb is None) or same_bits(tuple(ra), tuple(rb))
    m = tavelo.KST().batch(price_series(60, seed=2))
    assert m.shape == (60, 2) and all(math.isnan(v) for row in m.tolist()[:52] for v in row)


def test_kst_against_numpy():
    x = np.array(price_series(200, seed=17, with_gaps=False))
    r, s, sig = (2, 3, 4, 5), (3, 2, 4, 3), 3

    def roc(n):
        out = np.full(len(x), np.nan)
        out[n:] = (x[n:] - x[:-n]) / x[:-n] * 100
        return out

    def sma(v, n):
        out = np.full(len(v), np.nan)
        for i in range(len(v)):
            w = v[max(0, i - n + 1):i + 1]
            if len(w) == n and not np.isnan(w).any():
                out[i] = w.mean()
        return out

    parts = [sma(roc(ri), si) for ri, si in zip(r, s)]
    kst = parts[0] + 2 * parts[1] + 3 * parts[2] + 4 * parts[3]
    signal = sma(kst, sig)
    got = np.array(tavelo.KST(*r, *s, sig).batch(x).tolist())
    want = np.column_stack([np.where(np.isnan(signal), np.nan, kst), signal])
    assert np.allclose(got, want, rtol=1e-10, atol=1e-10, equal_nan=True)


@pytest.mark.parametrize("args,text", [
    ((10, 15, 20, 30, 10, 10, 10, 15, 0), ZERO_TEXT),
    ((BIG, 15, 20, 30, 10, 10, 10, 0, 9), ZERO_TEXT),
    ((10, 15, 20, 30, 10, 10, 10, 15, BIG), MAX_TEXT),
    ((10, 15, 20, BIG, 10, 10, 10, 15, 9), MAX_TEXT),
])
def test_kst_errors(args, text):
    with pytest.raises(ValueError) as e:
        tavelo.KST(*args)
    assert str(e.value) == text


# ---------------------------------------------------------------- Coppock, PMO, DPO

def test_coppock():
    c = tavelo.Coppock()
    assert c.warmup_period() == 24 and c.periods == (14, 11, 10) and c.value is None
    got = feed(c, price_series(30, seed=3, with_gaps=False))
    assert got[:23] == [None] * 23 and got[23] is not None and c.value == got[-1]
    c2 = tavelo.Coppock(5, 8, 3)
    got = feed(c2, range(1, 12))
    assert got[:10] == [None] * 10 and got[10] is not None
    assert repr(c2) == "Coppock(roc_long=5, roc_short=8, wma_period=3)"


def test_coppock_against_numpy():
    x = np.array(price_series(150, seed=23, with_gaps=False))
    lo, sh, w = 6, 4, 5

    def roc(n):
        out = np.full(len(x), np.nan)
        out[n:] = (x[n:] - x[:-n]) / x[:-n] * 100
        return out

    s = roc(lo) + roc(sh)
    weights = np.arange(1, w + 1, dtype=float)
    want = np.full(len(x), np.nan)
    for i in range(len(x)):
        win = s[i - w + 1:i + 1] if i >= w - 1 else np.array([np.nan])
        if len(win) == w and not np.isnan(win).any():
            want[i] = (win * weights).sum() / weights.sum()
    got = np.array(tavelo.Coppock(lo, sh, w).batch(x))
    assert np.allclose(got, want, rtol=1e-10, atol=1e-10, equal_nan=True)


@pytest.mark.parametrize("args,text", [
    ((0, 11, 10), ZERO_TEXT), ((14, 11, 0), ZERO_TEXT), ((BIG, 11, 0), ZERO_TEXT),
    ((BIG, 11, 10), MAX_TEXT), ((14, 11, BIG), MAX_TEXT)])
def test_coppock_errors(args, text):
    with pytest.raises(ValueError) as e:
        tavelo.Coppock(*args)
    assert str(e.value) == text


def test_pmo():
    p = tavelo.PMO()
    assert p.warmup_period() == 2 and p.periods == (35, 20)
    assert feed(p, [100, 150]) == [None, 500.0] and p.value == 500.0
    p = tavelo.PMO()
    assert feed(p, [0, 150]) == [None, 0.0]
    # each later value: two exponential smoothings of the one-bar change
    p = tavelo.PMO(4, 5)
    xs = [100.0, 110.0, 99.0, 120.0]
    got = feed(p, xs)
    e1 = (110 / 100 - 1) * 100
    e2 = e1 * 10
    want = [None, e2]
    for prev, x in zip(xs[1:], xs[2:]):
        r = (x / prev - 1) * 100
        e1 = 0.5 * r + 0.5 * e1
        e2 = 0.4 * (e1 * 10) + 0.6 * e2
        want.append(e2)
    assert got[:2] == want[:2] and np.allclose(got[2:], want[2:], rtol=1e-13)
    assert repr(tavelo.PMO()) == "PMO(smoothing1=35, smoothing2=20)"


@pytest.mark.parametrize("args,text", [
    ((1, 20), "invalid period: PMO smoothing periods must be >= 2"),
    ((35, 1), "invalid period: PMO smoothing periods must be >= 2"),
    ((0, 1), ZERO_TEXT), ((35, 0), ZERO_TEXT)])
def test_pmo_errors(args, text):
    with pytest.raises(ValueError) as e:
        tavelo.PMO(*args)
    assert str(e.value) == text


def test_dpo():
    d = tavelo.DPO(1)
    assert (d.shift, d.warmup_period()) == (1, 2)
    assert feed(d, [3, 5, 4]) == [None, -2.0, 1.0]
    d = tavelo.DPO(2)
    assert (d.shift, d.warmup_period()) == (2, 3)
    assert feed(d, [1, 2, 4]) == [None, None, 1 - 3.0]
    d = tavelo.DPO(21)
    assert (d.shift, d.warmup_period(), d.period) == (11, 21, 21)
    got = feed(d, [4.5] * 30)
    assert got[:20] == [None] * 20 and got[20:] == [0.0] * 10 and d.value == 0.0
    assert repr(d) == "DPO(period=21)"


def test_dpo_against_numpy():
    x = np.array(price_series(300, seed=29, with_gaps=False)) * 1e3
    n = 20
    s, h = n // 2 + 1, n
    want = np.full(len(x), np.nan)
    for i in range(h - 1, len(x)):
        want[i] = x[i - s] - x[i - n + 1:i + 1].mean()
    got = np.array(tavelo.DPO(n).batch(x))
    assert np.allclose(got, want, rtol=1e-9, atol=1e-9, equal_nan=True)


def test_dpo_sum_recovers_from_overflow_and_zeros():
    # a huge pair overflows the running sum; once it has left, the values are exact again
    xs = [1e308, 1e308] + [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0]
    got = feed(tavelo.DPO(3), xs)
    fresh = feed(tavelo.DPO(3), xs[2:])
    assert got[-3:] == fresh[-3:]
    d = tavelo.DPO(3)
    got = feed(d, [1e-300, 5.0, -5.0, 0.0, 0.0, 0.0, 0.0])
    assert bits(got[-1]) == bits(0.0)


# ---------------------------------------------------------------- TsfOscillator

def test_tsf_oscillator():
    t = tavelo.TsfOscillator()
    assert t.warmup_period() == 14 and t.period == 14
    got = feed(t, range(1, 21))
    assert got[:13] == [None] * 13
    assert np.allclose(got[13:], [-100.0 / x for x in range(14, 21)], rtol=1e-12)
    t = tavelo.TsfOscillator(3)
    assert feed(t, [2, 2, 2, 2]) == [None, None, 0.0, 0.0]
    v = t.update(5.0)
    assert v is not None and v != 0.0
    assert t.update(0.0) == v  # a zero input repeats the last value
    t = tavelo.TsfOscillator(3)
    assert feed(t, [1, 2, 0]) == [None, None, None]
    assert repr(t) == "TsfOscillator(period=3)"


@pytest.mark.parametrize("period,text", [
    (0, "invalid period: TSF oscillator needs period >= 2"),
    (1, "invalid period: TSF oscillator needs period >= 2"),
    (BIG, MAX_TEXT)])
def test_tsf_oscillator_errors(period, text):
    with pytest.raises(ValueError) as e:
        tavelo.TsfOscillator(period)
    assert str(e.value) == text
