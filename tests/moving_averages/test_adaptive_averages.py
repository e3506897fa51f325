"""HoltWinters, KAMA, VIDYA, FRAMA, McGinleyDynamic, JMA and AdaptiveLaguerre."""
import math

import numpy as np
import pytest

import tavelo
from harness import bits, check_period_errors, check_price_class, price_series

MAX_PERIOD = 16_777_216
MAX_TEXT = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"
NAN, INF = float("nan"), float("inf")


def feed(obj, xs):
    return [obj.update(x) for x in xs]


def assert_same_floats(got, want):
    assert len(got) == len(want)
    for i, (g, w) in enumerate(zip(got, want)):
        if w is None:
            assert g is None, f"item {i}: {g!r} != None"
        else:
            assert g is not None and bits(g) == bits(w), f"item {i}: {g!r} != {w!r}"


# ---- reference step rules, written out plainly in the documented order of operations


def ref_holt_winters(xs, alpha, beta):
    out, first, lt = [], None, None
    for x in xs:
        if not math.isfinite(x):
            out.append(None)
        elif lt is not None:
            l, t = lt
            l2 = ((l + t) * (1.0 - alpha)) + (x * alpha)
            t2 = ((1.0 - beta) * t) + ((l2 - l) * beta)
            lt = (l2, t2)
            out.append(t2 + l2)
        elif first is not None:
            lt = (x, x - first)
            out.append(x + (x - first))
        else:
            first = x
            out.append(None)
    return out


def ref_kama(xs, er_period, fast, slow):
    fc, sc_slow = 2.0 / (fast + 1.0), 2.0 / (slow + 1.0)
    win, value, out = [], None, []
    for x in xs:
        if not math.isfinite(x):
            out.append(None)
            continue
        if len(win) == er_period + 1:
            win.pop(0)
        win.append(x)
        if len(win) < er_period + 1:
            out.append(None)
            continue
        vol = 0.0
        for a, b in zip(win, win[1:]):
            vol = vol + abs(b - a)
        change = abs(x - win[0])
        er = change / vol if vol != 0.0 else 0.0
        blend = (fc - sc_slow) * er + sc_slow
        sc = blend * blend
        base = value if value is not None else win[0]
        value = base + sc * (x - base)
        out.append(value)
    return out


def ref_cmo_values(xs, period):
    """Chande momentum with non-zero counts: a window of zero moves sums to 0.0."""
    prev, win, su, sd, out = None, [], 0.0, 0.0, []
    for x in xs:
        if not math.isfinite(x):
            out.append(None)
            continue
        if prev is None:
            prev = x
            out.append(None)
            continue
        d = x - prev
        prev = x
        if len(win) == period:
            u, w = win.pop(0)
            su, sd = su - u, sd - w
            if not any(p[0] != 0.0 for p in win):
                su = 0.0
            if not any(p[1] != 0.0 for p in win):
                sd = 0.0
        pair = (d if d > 0 else 0.0, -d if d < 0 else 0.0)
        win.append(pair)
        su, sd = su + pair[0], sd + pair[1]
        if len(win) < period:
            out.append(None)
            continue
        s = su + sd
        out.append(0.0 if s == 0.0 else ((su - sd) * 100.0) / s)
    return out


def ref_vidya(xs, period, cmo_period):
    alpha = 2.0 / (period + 1.0)
    value, out = None, []
    for x, c in zip(xs, ref_cmo_values(xs, cmo_period)):
        if c is None:
            out.append(None)
            continue
        k = (abs(c) / 100.0) * alpha
        prev = value if value is not None else x
        value = (1.0 - k) * prev + x * k
        out.append(value)
    return out


def ref_mcginley(xs, period):
    md, count, total, out = None, 0, 0.0, []
    for x in xs:
        if not math.isfinite(x):
            out.append(None)
        elif md is None:
            total += x
            count += 1
            if count == period:
                md = total / period
            out.append(md)
        else:
            if x > 0 and md > 0:
                r = x / md
                nxt = md + (x - md) / ((r * r) * (r * r) * (period * 0.6))
                if nxt <= 0:
                    md = x
                elif math.isfinite(nxt):
                    md = nxt
            out.append(md)
    return out


def ref_adaptive_laguerre(xs, period):
    prev, errs, L, alpha, recent, out = None, [], [0.0] * 4, 1.0, [], []
    for x in xs:
        if not math.isfinite(x):
            out.append(None)
            continue
        if prev is not None:
            err = abs(x - prev)
        else:
            L = [x] * 4
            err = 0.0
        if len(errs) == period:
            errs.pop(0)
        errs.append(err)
        hi, lo = max(errs), min(errs)
        if hi - lo > 0:
            t = (err - lo) / (hi - lo)
            recent = (recent + [t])[-5:]
            s = sorted(recent)
            n = len(s)
            alpha = s[n // 2] if n % 2 else (s[n // 2 - 1] + s[n // 2]) * 0.5
        a = 1.0 - alpha
        l0 = a * L[0] + x * alpha
        l1 = a * L[1] + (L[0] - a * l0)
        l2 = a * L[2] + (L[1] - a * l1)
        l3 = a * L[3] + (L[2] - a * l2)
        L = [l0, l1, l2, l3]
        prev = ((l2 + l2 + (l1 + l1 + l0)) + l3) / 6.0
        out.append(prev if len(errs) == period else None)
    return out


# ---- batch == update, reset == fresh, over a table of constructor arguments

BUILDS = [
    (tavelo.HoltWinters, ()), (tavelo.HoltWinters, (1.0, 1.0)), (tavelo.HoltWinters, (0.05, 0.9)),
    (tavelo.KAMA, ()), (tavelo.KAMA, (1, 1, 2)), (tavelo.KAMA, (25, 3, 40)),
    (tavelo.VIDYA, ()), (tavelo.VIDYA, (1, 1)), (tavelo.VIDYA, (30, 4)),
    (tavelo.FRAMA, ()), (tavelo.FRAMA, (2,)), (tavelo.FRAMA, (40,)),
    (tavelo.McGinleyDynamic, ()), (tavelo.McGinleyDynamic, (1,)), (tavelo.McGinleyDynamic, (33,)),
    (tavelo.JMA, ()), (tavelo.JMA, (1, 0.0, 1)), (tavelo.JMA, (30, -60.0, 4)), (tavelo.JMA, (7, 250.0, 3)),
    (tavelo.AdaptiveLaguerre, ()), (tavelo.AdaptiveLaguerre, (1,)), (tavelo.AdaptiveLaguerre, (40,)),
]


@pytest.mark.parametrize("cls,args", BUILDS, ids=lambda v: getattr(v, "__name__", repr(v)))
def test_batch_equals_update_and_reset(cls, args):
    check_price_class(lambda: cls(*args), methods=("batch", "batch_fast"))


REFERENCES = [
    (lambda: tavelo.HoltWinters(), lambda xs: ref_holt_winters(xs, 0.2, 0.1)),
    (lambda: tavelo.HoltWinters(0.7, 0.35), lambda xs: ref_holt_winters(xs, 0.7, 0.35)),
    (lambda: tavelo.KAMA(), lambda xs: ref_kama(xs, 10, 2, 30)),
    (lambda: tavelo.KAMA(1, 1, 5), lambda xs: ref_kama(xs, 1, 1, 5)),
    (lambda: tavelo.VIDYA(), lambda xs: ref_vidya(xs, 14, 9)),
    (lambda: tavelo.VIDYA(5, 3), lambda xs: ref_vidya(xs, 5, 3)),
    (lambda: tavelo.McGinleyDynamic(), lambda xs: ref_mcginley(xs, 10)),
    (lambda: tavelo.AdaptiveLaguerre(), lambda xs: ref_adaptive_laguerre(xs, 13)),
    (lambda: tavelo.AdaptiveLaguerre(4), lambda xs: ref_adaptive_laguerre(xs, 4)),
]


@pytest.mark.parametrize("make,ref", REFERENCES)
def test_matches_plain_reference(make, ref):
    xs = price_series(600, seed=11)
    assert_same_floats(feed(make(), xs), ref(xs))


# ---- HoltWinters


def test_holt_winters_hand_values():
    h = tavelo.HoltWinters()
    assert h.level is None and h.trend is None and h.value is None and not h.is_ready()
    assert feed(h, [10.0, 12.0, 14.0, 16.0]) == [None, 14.0, 16.0, 18.0]
    h = tavelo.HoltWinters()
    out = feed(h, [10.0, 12.0, 11.0])
    assert out[:2] == [None, 14.0]
    assert out[2] == pytest.approx(15.34, abs=1e-12)
    assert h.level == pytest.approx(13.4, abs=1e-12) and h.trend == pytest.approx(1.94, abs=1e-12)
    assert h.value == h.trend + h.level == out[2]
    assert (h.alpha, h.beta, h.warmup_period(), h.is_ready()) == (0.2, 0.1, 2, True)


def test_holt_winters_unit_weights_and_gaps():
    h = tavelo.HoltWinters(1.0, 1.0)
    assert feed(h, [3.0, NAN, 5.0, 4.0, 10.0]) == [None, None, 7.0, 3.0, 16.0]
    assert feed(tavelo.HoltWinters(), [5.0] * 6) == [None] + [5.0] * 5
    h.reset()
    assert h.level is None and not h.is_ready() and h.update(1.0) is None


@pytest.mark.parametrize("args,text", [
    ((0.0, 0.1), "HoltWinters alpha must be in (0.0, 1.0]"),
    ((-0.0, 0.1), "HoltWinters alpha must be in (0.0, 1.0]"),
    ((1.5, 0.1), "HoltWinters alpha must be in (0.0, 1.0]"),
    ((NAN, 0.0), "HoltWinters alpha must be in (0.0, 1.0]"),
    ((0.2, 0.0), "HoltWinters beta must be in (0.0, 1.0]"),
    ((0.2, NAN), "HoltWinters beta must be in (0.0, 1.0]"),
    ((0.2, INF), "HoltWinters beta must be in (0.0, 1.0]"),
])
def test_holt_winters_errors(args, text):
    with pytest.raises(ValueError) as e:
        tavelo.HoltWinters(*args)
    assert str(e.value) == "invalid period: " + text


def test_holt_winters_repr():
    assert repr(tavelo.HoltWinters()) == "HoltWinters(alpha=0.2, beta=0.1)"
    assert repr(tavelo.HoltWinters(1, 0.5)) == "HoltWinters(alpha=1, beta=0.5)"


# ---- KAMA


def test_kama_warmup_and_shapes():
    k = tavelo.KAMA()
    out = feed(k, [5.0] * 12)
    assert out[:10] == [None] * 10 and out[10:] == [5.0, 5.0]
    assert k.warmup_period() == 11 and repr(k) == "KAMA" and repr(tavelo.KAMA(3, 1, 9)) == "KAMA"
    # A perfectly efficient window (ER 1): the smoothing constant is fast**2.
    k = tavelo.KAMA(3, 2, 30)
    out = feed(k, [1.0, 2.0, 3.0, 4.0])
    assert out[3] == 1.0 + (2.0 / 3.0) ** 2 * 3.0
    # fast = 1: an efficient window moves the average onto the input.
    assert feed(tavelo.KAMA(2, 1, 5), [1.0, 3.0, 6.0])[2] == 6.0


@pytest.mark.parametrize("args,text", [
    ((0, 2, 30), "period must be greater than zero"),
    ((10, 0, 30), "period must be greater than zero"),
    ((10, 2, 0), "period must be greater than zero"),
    ((10, 30, 30), "invalid period: KAMA fast period must be strictly less than slow"),
    ((10, 31, 30), "invalid period: KAMA fast period must be strictly less than slow"),
    # The window of er_period + 1 inputs is allocated at construction: bounded.
    ((MAX_PERIOD + 1, 2, 30), MAX_TEXT),
    ((2**64 - 1, 2, 30), MAX_TEXT),
])
def test_kama_errors(args, text):
    with pytest.raises(ValueError) as e:
        tavelo.KAMA(*args)
    assert str(e.value) == text


def test_kama_huge_fast_and_slow_do_not_wrap():
    k = tavelo.KAMA(1, 2**64 - 2, 2**64 - 1)
    assert feed(k, [1.0, 2.0, 4.0])[1:] == ref_kama([1.0, 2.0, 4.0], 1, 2.0**64, 2.0**64)[1:]


# ---- VIDYA


def test_vidya_hand_values():
    v = tavelo.VIDYA()
    xs = [10.0, 11.0, 10.5, 12.0, 11.0, 13.0, 12.5, 14.0, 13.0, 15.0, 16.0]
    out = feed(v, xs)
    assert out[:9] == [None] * 9 and out[9] == pytest.approx(15.0, abs=1e-12)
    assert v.warmup_period() == 10 and v.is_ready()
    assert feed(tavelo.VIDYA(), [7.5] * 20)[9:] == [7.5] * 11
    assert feed(tavelo.VIDYA(1, 2), [1.0, 2.0, 3.0, 4.0, 5.0]) == [None, None, 3.0, 4.0, 5.0]
    assert repr(tavelo.VIDYA(5, 3)) == "VIDYA(period=5, cmo_period=3)"


def test_vidya_inherits_flat_window_momentum():
    # After a move, a flat stretch has momentum exactly 0: the average stops dead.
    # Without exact zero sums the window (0, 0) below answers 100 from residues.
    v = tavelo.VIDYA(10, 2)
    out = feed(v, [0.0, 0.1, 0.2, 0.7, 0.7, 0.7])
    assert out[4] < 0.7 and out[5] == out[4]


def test_vidya_errors():
    for args, text in [((0, 9), "period must be greater than zero"),
                       ((14, 0), "period must be greater than zero"),
                       ((14, MAX_PERIOD + 1), MAX_TEXT)]:
        with pytest.raises(ValueError) as e:
            tavelo.VIDYA(*args)
        assert str(e.value) == text
    assert repr(tavelo.VIDYA(2**64 - 1, 1)) == f"VIDYA(period={2**64 - 1}, cmo_period=1)"


# ---- FRAMA


def ref_frama(xs, period):
    half, win, value, out = period // 2, [], None, []
    for x in xs:
        if not math.isfinite(x):
            out.append(None)
            continue
        if len(win) == period:
            win.pop(0)
        win.append(x)
        if len(win) < period:
            out.append(None)
            continue
        a, b = win[:half], win[half:]
        n1, n2 = (max(a) - min(a)) / half, (max(b) - min(b)) / half
        n3 = (max(win) - min(win)) / period
        f = 0.01
        if n3 > 0 and n1 > 0 and n2 > 0:
            d = (math.log(n1 + n2) - math.log(n3)) / 0.6931471805599453
            f = min(max(math.exp((d - 1.0) * (-4.6)), 0.01), 1.0)
        prev = value if value is not None else x
        value = (1.0 - f) * prev + x * f
        out.append(value)
    return out


@pytest.mark.parametrize("period", [2, 4, 16, 50])
def test_frama_reference(period):
    xs = price_series(500, seed=period)
    got = feed(tavelo.FRAMA(period), xs)
    want = ref_frama(xs, period)
    assert [g is None for g in got] == [w is None for w in want]
    np.testing.assert_allclose([g for g in got if g is not None],
                               [w for w in want if w is not None], rtol=1e-13)


def test_frama_hand_values():
    # A rising line: the raw factor exceeds 1 and is capped, so FRAMA is the input.
    f = tavelo.FRAMA(16)
    out = feed(f, [float(i) for i in range(1, 25)])
    assert out[:15] == [None] * 15 and out[15:] == [float(i) for i in range(16, 25)]
    # period 2: both halves are flat, so the factor is the floor 0.01.
    out = feed(tavelo.FRAMA(2), [1.0, 3.0, 5.0])
    second = (1.0 - 0.01) * 3.0 + 3.0 * 0.01
    assert out[0] is None and out[1] == second == pytest.approx(3.0, abs=1e-15)
    assert out[2] == (1.0 - 0.01) * second + 5.0 * 0.01
    assert f.period == 16 and f.warmup_period() == 16 and repr(f) == "FRAMA(period=16)"


def test_frama_overflowing_ranges_take_the_floor_factor():
    # Ranges spanning more than the largest double give an undefined dimension
    # (inf - inf); the factor then takes the floor 0.01 instead of turning the
    # average into NaN for good.
    xs = [-1e308, 1e308, -1e308, 1e308] + [1.0] * 8
    out = feed(tavelo.FRAMA(4), xs)
    assert out[3] == (1.0 - 0.01) * 1e308 + 1e308 * 0.01
    assert all(math.isfinite(v) for v in out[3:])


@pytest.mark.parametrize("period,text", [
    (0, "period must be greater than zero"),
    (1, "invalid period: FRAMA period must be at least 2"),
    (3, "invalid period: FRAMA period must be even"),
    (15, "invalid period: FRAMA period must be even"),
    (MAX_PERIOD + 1, MAX_TEXT),
])
def test_frama_errors(period, text):
    with pytest.raises(ValueError) as e:
        tavelo.FRAMA(period)
    assert str(e.value) == text


# ---- McGinleyDynamic


def test_mcginley_hand_values():
    m = tavelo.McGinleyDynamic(10)
    out = feed(m, [100.0] * 10 + [110.0])
    assert out[:9] == [None] * 9 and out[9] == 100.0
    assert out[10] == 100.0 + 10.0 / ((1.1 * 1.1) * (1.1 * 1.1) * 6.0)
    assert out[10] == pytest.approx(101.138, abs=5e-4)
    assert feed(tavelo.McGinleyDynamic(3), [1.0, NAN, 2.0, 3.0]) == [None, None, None, 2.0]
    assert feed(tavelo.McGinleyDynamic(3), [-1.0, -2.0, -3.0, -4.0, 5.0]) == [None, None] + [-2.0] * 3
    m = tavelo.McGinleyDynamic(2)
    assert feed(m, [4.0, 6.0, 0.0, 5.0]) == [None, 5.0, 5.0, 5.0]
    assert m.period == 2 and repr(m) == "McGinleyDynamic(period=2)"


def test_mcginley_underflowing_step_lands_on_price():
    # 1e-76 / 100 to the fourth power underflows: the plain rule gives minus
    # infinity, a line below zero; the step lands on the price instead.
    m = tavelo.McGinleyDynamic(10)
    feed(m, [100.0] * 10)
    assert m.update(1e-76) == 1e-76
    assert m.update(-5.0) == 1e-76


FLAT10 = [100.0] * 10


def step(md, x, period):
    r = x / md
    return md + (x - md) / ((r * r) * (r * r) * (period * 0.6))


@pytest.mark.parametrize("period, xs, want", [
    # A one-bar halving carries the plain step to -33.33; it lands on 50 and
    # the line moves on from there.
    (10, FLAT10 + [50.0], 50.0),
    (10, FLAT10 + [50.0, 60.0], step(50.0, 60.0, 10)),
    (10, FLAT10 + [50.0, 50.0, 50.0], 50.0),
    (1, [100.0, 20.0], 20.0),
    (3, [10.0, 10.0, 10.0, 6.0], 6.0),
    # Ordinary steps keep their bits, overshoots past the price included.
    (10, FLAT10 + [110.0], step(100.0, 110.0, 10)),
    (10, FLAT10 + [80.0], step(100.0, 80.0, 10)),
    (1, [100.0, 90.0], step(100.0, 90.0, 1)),
    (2, [10.0, 10.0, 8.0], step(10.0, 8.0, 2)),
])
def test_mcginley_step_never_crosses_zero(period, xs, want):
    got = feed(tavelo.McGinleyDynamic(period), xs)[-1]
    assert bits(got) == bits(want)
    assert bits(tavelo.McGinleyDynamic(period).batch(xs)[-1]) == bits(want)


def test_mcginley_stays_positive_on_a_crashing_walk():
    rng = np.random.default_rng(5)
    xs = list(np.exp(np.cumsum(rng.normal(0, 0.5, 400))) * 100)
    for period in (1, 2, 10):
        out = feed(tavelo.McGinleyDynamic(period), xs)
        assert all(v > 0 for v in out[period - 1:])
        assert_same_floats(out, ref_mcginley(xs, period))


def test_mcginley_errors():
    check_period_errors(tavelo.McGinleyDynamic)


# ---- JMA


def test_jma_constants():
    beta, alpha = 0.7452229299363058, 0.5553572153028521
    d = (14 - 1.0) * 0.45
    assert d / (2 + d) == beta and beta * beta == alpha
    j = tavelo.JMA(14, 0.0, 2)
    assert j.update(0.0) == 0.0 and j.is_ready() and j.warmup_period() == 1
    e0 = 0.0 * alpha + 1.0 * (1 - alpha)
    e1 = beta * 0.0 + (1 - beta) * (1.0 - e0)
    e2 = (alpha * alpha) * 0.0 + ((e1 * 1.5 + e0) - 0.0) * (1 - alpha) * (1 - alpha)
    assert bits(j.update(1.0)) == bits(e2 + 0.0)


def test_jma_shapes():
    assert feed(tavelo.JMA(1), [3.0, -2.0, 7.5]) == [3.0, -2.0, 7.5]
    xs = price_series(200, seed=3)
    for low, high in [(-150.0, -100.0), (100.0, 1000.0)]:
        assert_same_floats(feed(tavelo.JMA(14, low), xs), feed(tavelo.JMA(14, high), xs))
    assert all(abs(v - 42.0) < 1e-9 for v in feed(tavelo.JMA(), [42.0] * 50))


@pytest.mark.parametrize("args,text", [
    ((0,), "period must be greater than zero"),
    ((MAX_PERIOD + 1,), MAX_TEXT),
    ((14, NAN), "invalid period: JMA phase must be a finite value"),
    ((14, -INF), "invalid period: JMA phase must be a finite value"),
    ((14, 0.0, 0), "invalid period: JMA power must be in 1..=4"),
    ((14, 0.0, 5), "invalid period: JMA power must be in 1..=4"),
])
def test_jma_errors(args, text):
    with pytest.raises(ValueError) as e:
        tavelo.JMA(*args)
    assert str(e.value) == text
    with pytest.raises(OverflowError):
        tavelo.JMA(14, 0.0, -1)


@pytest.mark.parametrize("args,text", [
    ((), "JMA(period=14, phase=0, power=2)"),
    ((7, -50.0, 3), "JMA(period=7, phase=-50, power=3)"),
    ((7, 12.5, 1), "JMA(period=7, phase=12.5, power=1)"),
])
def test_jma_repr(args, text):
    assert repr(tavelo.JMA(*args)) == text


# ---- AdaptiveLaguerre


def test_adaptive_laguerre_hand_values():
    a = tavelo.AdaptiveLaguerre(3)
    # alpha stays 1 over the first inputs: the four-tap average with the first
    # input standing in for the missing ones.
    out = feed(a, [1.0, 2.0, 3.0, 4.0])
    assert out[:2] == [None, None]
    assert out[2] == ((1.0 + 1.0) + ((2.0 + 2.0) + 3.0) + 1.0) / 6.0
    assert a.is_ready() and a.period == 3 and repr(a) == "AdaptiveLaguerre(period=3)"
    one = tavelo.AdaptiveLaguerre(1)
    assert [v is not None for v in feed(one, [1.0, 5.0, 2.0])] == [True] * 3
    assert feed(tavelo.AdaptiveLaguerre(2), [5.0] * 6)[1:] == [5.0] * 5


def test_adaptive_laguerre_errors():
    check_period_errors(tavelo.AdaptiveLaguerre)


@pytest.mark.parametrize("period", [2, 5, 10])
def test_adaptive_laguerre_overflow_answers_one_nan(period):
    # Overflow leaves NaNs of both signs in the filter; every NaN answer is
    # the one quiet NaN, whichever copy of the step made it.
    x = [100.0, 101.0, 102.0, 103.0, 104.0] + [1.7e308] * 12
    obj = tavelo.AdaptiveLaguerre(period)
    got = [obj.update(v) for v in x]
    nans = [v for v in got if v is not None and math.isnan(v)]
    assert nans and {bits(v) for v in nans} == {bits(math.nan)}
    assert [bits(v) for v in tavelo.AdaptiveLaguerre(period).batch(x)] == \
        [bits(math.nan if v is None else v) for v in got]
