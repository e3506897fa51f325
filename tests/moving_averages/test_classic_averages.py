"""EMA, WMA, HMA, SMMA, TRIMA, DEMA, TEMA, GD, T3, ZLEMA and EHMA."""
import inspect
import math

import numpy as np
import pytest
from numpy.lib.stride_tricks import sliding_window_view

import tavelo
from harness import bits, check_batch_equals_update, check_period_errors, check_price_class

NAN, INF = float("nan"), float("inf")
MAX_TEXT = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"

ALL = [tavelo.EMA, tavelo.WMA, tavelo.HMA, tavelo.SMMA, tavelo.TRIMA, tavelo.DEMA,
       tavelo.TEMA, tavelo.GD, tavelo.T3, tavelo.ZLEMA, tavelo.EHMA]


def feed(obj, xs):
    return [obj.update(x) for x in xs]


def walk(n, seed, start=100.0):
    rng = np.random.default_rng(seed)
    return rng.normal(size=n).cumsum() + start


BUILDS = [
    (tavelo.EMA, (1,)), (tavelo.EMA, (2,)), (tavelo.EMA, (13,)),
    (tavelo.WMA, (1,)), (tavelo.WMA, (3,)), (tavelo.WMA, (17,)),
    (tavelo.HMA, (1,)), (tavelo.HMA, (2,)), (tavelo.HMA, (9,)), (tavelo.HMA, (20,)),
    (tavelo.SMMA, (1,)), (tavelo.SMMA, (14,)),
    (tavelo.TRIMA, (1,)), (tavelo.TRIMA, (4,)), (tavelo.TRIMA, (11,)),
    (tavelo.DEMA, (1,)), (tavelo.DEMA, (10,)),
    (tavelo.TEMA, (1,)), (tavelo.TEMA, (7,)),
    (tavelo.GD, (1,)), (tavelo.GD, (5,)), (tavelo.GD, (6, 0.0)), (tavelo.GD, (6, 1.0)),
    (tavelo.T3, (1,)), (tavelo.T3, (4,)), (tavelo.T3, (3, 0.25)),
    (tavelo.ZLEMA, (1,)), (tavelo.ZLEMA, (2,)), (tavelo.ZLEMA, (9,)),
    (tavelo.EHMA, ()), (tavelo.EHMA, (1,)), (tavelo.EHMA, (4,)), (tavelo.EHMA, (30,)),
]


def build_id(v):
    return getattr(v, "__name__", repr(v))


# ---- the central oracle: batch (and batch_fast) == the update loop, bit for bit


@pytest.mark.parametrize("cls,args", BUILDS, ids=build_id)
def test_batch_equals_update_and_reset(cls, args):
    check_price_class(lambda: cls(*args), methods=("batch", "batch_fast"))


@pytest.mark.parametrize("cls,period", [(tavelo.WMA, 1), (tavelo.WMA, 2), (tavelo.WMA, 5),
                                        (tavelo.HMA, 4), (tavelo.HMA, 9), (tavelo.TRIMA, 5)])
def test_batch_equals_update_across_resum_points(cls, period):
    # Long enough for several re-sums (the first at 17 x period for WMA), with
    # a spike that leaves rounding residue in the running sums.
    n = 16 * period * 4 + 50
    xs = [((i * 7919) % 1013) / 7.0 + (1e6 if i % 97 == 0 else 0.0) for i in range(n)]
    xs[n // 2] = NAN
    # batch_fast takes the vectorised road here (clean input, fresh object), which
    # agrees with update only to rounding; tests/kernels holds its checks.
    check_batch_equals_update(lambda: cls(period), [(x,) for x in xs],
                              lambda a, b: (xs[a:b],), method="batch",
                              splits=(0.0, 0.3, 0.71, 1.0))


@pytest.mark.parametrize("cls,args", [(tavelo.EMA, (5,)), (tavelo.WMA, (5,)), (tavelo.HMA, (5,)),
                                      (tavelo.SMMA, (5,)), (tavelo.TRIMA, (5,)),
                                      (tavelo.DEMA, (5,)), (tavelo.TEMA, (5,))],
                         ids=build_id)
def test_batch_fast_falls_back_exactly(cls, args):
    # Short inputs, non-finite or huge values and objects that already hold
    # values all give exactly what batch gives.
    xs = list(walk(300, 11))
    cases = [xs[:3], xs[:40] + [NAN] + xs[40:], xs[:10] + [1e101] + xs[10:], xs[:20] + [INF]]
    for case in cases:
        a, b = cls(*args), cls(*args)
        assert [bits(v) for v in a.batch(case)] == [bits(v) for v in b.batch_fast(case)]
    a, b = cls(*args), cls(*args)
    a.update(1.0)
    b.update(1.0)
    assert [bits(v) for v in a.batch(xs)] == [bits(v) for v in b.batch_fast(xs)]
    assert bits(a.update(3.0)) == bits(b.update(3.0))


# ---- hand-computed values for tiny inputs


HAND = [
    (tavelo.EMA, (3,), [1, 2, 3, 4, 5], [None, None, 2.0, 3.0, 4.0]),
    (tavelo.EMA, (3,), [1, NAN, 2, 3], [None, None, None, 2.0]),
    (tavelo.WMA, (3,), [1, 2, 3, 4], [None, None, 14 / 6, 20 / 6]),
    (tavelo.HMA, (4,), [1, 2, 3, 4, 5, 6], [None] * 4 + [5.0, 6.0]),
    (tavelo.SMMA, (3,), [1, 2, 3, 4], [None, None, 2.0, 8 / 3]),
    (tavelo.TRIMA, (4,), [1, 2, 3, 4, 5, 6], [None, None, None, 2.5, 3.5, 4.5]),
    (tavelo.TRIMA, (5,), [1, 2, 3, 4, 5], [None] * 4 + [3.0]),
    (tavelo.DEMA, (3,), range(1, 9), [None] * 4 + [5.0, 6.0, 7.0, 8.0]),
    (tavelo.TEMA, (3,), range(1, 11), [None] * 6 + [7.0, 8.0, 9.0, 10.0]),
    (tavelo.DEMA, (3,), [5.0] * 8, [None] * 4 + [5.0] * 4),
    (tavelo.ZLEMA, (3,), range(1, 8), [None] * 3 + [4.0, 5.0, 6.0, 7.0]),
    (tavelo.EHMA, (), range(1, 12), [None] * 10 + [11.0]),
    (tavelo.EHMA, (4,), range(1, 6), [None] * 4 + [5.0]),
]


@pytest.mark.parametrize("cls,args,xs,want", HAND, ids=build_id)
def test_hand_values(cls, args, xs, want):
    got = feed(cls(*args), [float(x) for x in xs])
    assert got == want


@pytest.mark.parametrize("cls,args,xs,want,tol", [
    (tavelo.GD, (3,), range(1, 9), [None] * 4 + [4.7, 5.7, 6.7, 7.7], 1e-12),
    (tavelo.T3, (3,), range(1, 16), [None] * 12 + [12.1, 13.1, 14.1], 1e-12),
    (tavelo.ZLEMA, (5,), range(1, 10), [None] * 6 + [7.0, 8.0, 9.0], 1e-12),
    (tavelo.EHMA, (), range(1, 15), [None] * 10 + [11.0, 12.0, 13.0, 14.0], 1e-12),
], ids=build_id)
def test_hand_values_up_to_rounding(cls, args, xs, want, tol):
    got = feed(cls(*args), [float(x) for x in xs])
    assert [g is None for g in got] == [w is None for w in want]
    for g, w in zip(got, want):
        if w is not None:
            assert g == pytest.approx(w, rel=tol)


@pytest.mark.parametrize("cls,args", [(c, a) for c, a in BUILDS if a in ((1,),)], ids=build_id)
def test_period_one_returns_inputs(cls, args):
    obj = cls(*args)
    assert obj.warmup_period() == 1
    for x in (1.5, -2.0, 1e300, 3.25):
        assert obj.update(x) == pytest.approx(x, rel=1e-15)


def test_period_one_exact_for_window_averages():
    for cls in (tavelo.EMA, tavelo.WMA, tavelo.HMA, tavelo.SMMA, tavelo.TRIMA, tavelo.DEMA,
                tavelo.TEMA, tavelo.ZLEMA, tavelo.EHMA):
        obj = cls(1)
        assert feed(obj, [1.5, -2.0, 1e300, 0.1]) == [1.5, -2.0, 1e300, 0.1], cls.__name__


# ---- surface: reprs, names, warm-ups, getters


SURFACE = [
    (tavelo.EMA, (20,), "EMA(period=20)", 20),
    (tavelo.WMA, (20,), "WMA(period=20)", 20),
    (tavelo.HMA, (20,), "HMA(period=20)", 23),
    (tavelo.HMA, (4,), "HMA(period=4)", 5),
    (tavelo.HMA, (9,), "HMA(period=9)", 11),
    (tavelo.SMMA, (20,), "SMMA(period=20)", 20),
    (tavelo.TRIMA, (20,), "TRIMA(period=20)", 20),
    (tavelo.DEMA, (20,), "DEMA(period=20)", 39),
    (tavelo.TEMA, (20,), "TEMA(period=20)", 58),
    (tavelo.GD, (5,), "GD(period=5, v=0.7)", 9),
    (tavelo.GD, (5, 1.0), "GD(period=5, v=1)", 9),
    (tavelo.GD, (5, 0.0), "GD(period=5, v=0)", 9),
    (tavelo.T3, (5,), "T3(period=5, v=0.7)", 25),
    (tavelo.T3, (5, 0.25), "T3(period=5, v=0.25)", 25),
    (tavelo.ZLEMA, (5,), "ZLEMA(period=5)", 7),
    (tavelo.ZLEMA, (20,), "ZLEMA(period=20)", 29),
    (tavelo.EHMA, (), "EHMA(period=9)", 11),
    (tavelo.EHMA, (20,), "EHMA(period=20)", 23),
]


@pytest.mark.parametrize("cls,args,text,warmup", SURFACE, ids=build_id)
def test_repr_name_warmup(cls, args, text, warmup):
    obj = cls(*args)
    assert repr(obj) == text
    assert obj.name() == cls.__name__
    assert obj.warmup_period() == warmup
    # The first value comes exactly on the warm-up input.
    got = feed(obj, list(walk(warmup + 2, 5)))
    assert got[:warmup - 1] == [None] * (warmup - 1) and None not in got[warmup - 1:]
    assert obj.is_ready()


@pytest.mark.parametrize("cls,sig", [
    (tavelo.EMA, "(period)"), (tavelo.WMA, "(period)"), (tavelo.HMA, "(period)"),
    (tavelo.SMMA, "(period)"), (tavelo.TRIMA, "(period)"), (tavelo.DEMA, "(period)"),
    (tavelo.TEMA, "(period)"), (tavelo.GD, "(period, v=0.7)"), (tavelo.T3, "(period, v=0.7)"),
    (tavelo.ZLEMA, "(period)"), (tavelo.EHMA, "(period=9)"),
], ids=build_id)
def test_signatures(cls, sig):
    assert str(inspect.signature(cls)) == sig
    assert cls.update.__text_signature__ == "($self, value)"
    assert cls.batch.__text_signature__ == "($self, prices)"
    assert cls.batch_fast.__text_signature__ == "($self, prices)"


def test_getters():
    e = tavelo.EMA(2)
    assert e.alpha == 0.6666666666666666 and e.period == 2 and e.value is None
    assert tavelo.EMA(3).alpha == 0.5
    e.update(1.0)
    assert e.value is None
    e.update(2.0)
    assert e.value == 1.5
    assert [tavelo.ZLEMA(n).lag for n in (1, 2, 3, 4, 5, 6, 9)] == [0, 0, 1, 1, 2, 2, 4]
    z = tavelo.ZLEMA(3)
    feed(z, [1.0, 2.0, 3.0])
    assert z.value is None
    z.update(4.0)
    assert z.value == 4.0
    g = tavelo.GD(4, 0.5)
    assert g.period == 4 and g.volume_factor == 0.5 and tavelo.GD(4).volume_factor == 0.7
    t = tavelo.T3(2, v=0.3)
    assert t.volume_factor == 0.3 and t.period == 2 and t.value is None
    last = feed(t, list(walk(10, 1)))[-1]
    assert t.value == last
    w = tavelo.WMA(3)
    feed(w, [1.0, 2.0, 3.0, 4.0])
    assert w.value == 20 / 6
    s = tavelo.SMMA(3)
    feed(s, [1.0, 2.0])
    assert s.value is None
    s.update(3.0)
    assert s.value == 2.0
    r = tavelo.TRIMA(4)
    feed(r, [1.0, 2.0, 3.0])
    assert r.value is None
    r.update(4.0)
    assert r.value == 2.5
    for cls in (tavelo.HMA, tavelo.DEMA, tavelo.TEMA, tavelo.EHMA):
        assert cls(6).period == 6


@pytest.mark.parametrize("cls,args", [(tavelo.EMA, (3,)), (tavelo.WMA, (3,)), (tavelo.SMMA, (3,)),
                                      (tavelo.TRIMA, (3,)), (tavelo.T3, (2,)),
                                      (tavelo.ZLEMA, (3,))], ids=build_id)
def test_reset_clears_value(cls, args):
    obj = cls(*args)
    feed(obj, list(walk(30, 2)))
    assert obj.is_ready() and obj.value is not None
    obj.reset()
    assert not obj.is_ready() and obj.value is None
    assert obj.update(1.0) is None


@pytest.mark.parametrize("cls,args", BUILDS, ids=build_id)
def test_non_finite_inputs_leave_no_trace(cls, args):
    xs = list(walk(60, 4))
    a, b = cls(*args), cls(*args)
    want = feed(a, xs)
    got = []
    for x in xs:
        assert b.update(NAN) is None and b.update(INF) is None and b.update(-INF) is None
        got.append(b.update(x))
    assert [bits(g) if g is not None else None for g in got] == \
           [bits(w) if w is not None else None for w in want]


TOP = 1.7976931348623157e308
ORDINARY = [100.0 + 0.5 * math.sin(0.3 * i) for i in range(40)]
# Inputs near the top of the range, where (x + (n - 1) * average) and the seed
# sum overflow although the average of finite inputs is finite.
HUGE_STREAMS = {
    "after seed": (14, ORDINARY[:14] + [1.5e308] * 4 + ORDINARY),
    "in seed": (3, [1.5e308] * 5 + ORDINARY),
    "both signs": (5, [-1.5e308] * 7 + [1.5e308, NAN, 1.6e308, INF] + ORDINARY),
    "largest": (3, [TOP] * 20 + [-TOP, -TOP] + ORDINARY),
    "period 2": (2, [TOP, TOP, 1e308, TOP, 9e307] * 3 + ORDINARY),
}


def smma_rescaled(xs, n):
    """SMMA with every step in the form that cannot overflow: the seed as a sum
    of x / n, then average * ((n - 1) / n) + x / n, each held within the range
    its true value lies in (rounding alone can carry it past the largest float)."""
    avg, seed, count, out = None, 0.0, 0, []
    for x in xs:
        if not math.isfinite(x):
            out.append(None)
            continue
        if avg is None:
            seed = min(max(seed + x / n, -TOP), TOP)
            count += 1
            if count == n:
                avg = seed
            out.append(avg)
        else:
            avg = min(max(avg * ((n - 1) / n) + x / n, min(avg, x)), max(avg, x))
            out.append(avg)
    return out


@pytest.mark.parametrize("case", list(HUGE_STREAMS))
def test_smma_stays_finite_after_huge_inputs(case):
    n, xs = HUGE_STREAMS[case]
    got = feed(tavelo.SMMA(n), xs)
    want = smma_rescaled(xs, n)
    assert [g is None for g in got] == [w is None for w in want]
    for i, (g, w) in enumerate(zip(got, want)):
        if w is not None:
            assert math.isfinite(g) and g == pytest.approx(w, rel=1e-12), (i, g, w)
    check_batch_equals_update(lambda: tavelo.SMMA(n), [(x,) for x in xs],
                              lambda a, b: (xs[a:b],), splits=(0.1, 0.5, 0.8))
    check_batch_equals_update(lambda: tavelo.SMMA(n), [(x,) for x in xs],
                              lambda a, b: (np.array(xs[a:b]),), method="batch_fast",
                              splits=(0.5,))


# ---- constructor checks


@pytest.mark.parametrize("cls", ALL, ids=build_id)
def test_period_errors(cls):
    check_period_errors(cls)


@pytest.mark.parametrize("cls", [tavelo.EMA, tavelo.SMMA, tavelo.DEMA, tavelo.TEMA, tavelo.GD,
                                 tavelo.T3, tavelo.EHMA, tavelo.ZLEMA], ids=build_id)
def test_max_period_accepted(cls):
    obj = cls(16_777_216)
    assert obj.period == 16_777_216 and obj.update(1.0) is None


@pytest.mark.parametrize("cls", [tavelo.GD, tavelo.T3], ids=build_id)
@pytest.mark.parametrize("v", [1.5, -0.1, NAN, INF, -INF, 1.0000000000000002])
def test_volume_factor_range(cls, v):
    text = f"invalid period: {cls.__name__} volume factor must be a finite value in [0.0, 1.0]"
    with pytest.raises(ValueError) as e:
        cls(5, v)
    assert str(e.value) == text
    with pytest.raises(ValueError) as e:
        cls(0, v)  # the period is checked first
    assert str(e.value) == "period must be greater than zero"
    with pytest.raises(ValueError) as e:
        cls(16_777_217, v=v)
    assert str(e.value) == MAX_TEXT


@pytest.mark.parametrize("cls", [tavelo.GD, tavelo.T3], ids=build_id)
def test_volume_factor_bounds_accepted(cls):
    for v in (0.0, -0.0, 1.0, 0.5):
        assert cls(3, v).volume_factor == v
    with pytest.raises(TypeError):
        cls(3, "0.5")


def test_t3_coefficients_at_the_ends():
    xs = list(walk(80, 9))
    # v = 0: exactly the third stage, still answering from input 6n - 5 on.
    t = tavelo.T3(3, 0.0)
    e1, e2, e3 = tavelo.EMA(3), tavelo.EMA(3), tavelo.EMA(3)
    got = feed(t, xs)
    want = []
    for x in xs:
        a = e1.update(x)
        b = e2.update(a) if a is not None else None
        c = e3.update(b) if b is not None else None
        want.append(c)
    assert got[:12] == [None] * 12
    assert got[12:] == want[12:]
    # GD with v = 1 is DEMA exactly; with v = 0 the first stage, from input 2n - 1 on.
    assert feed(tavelo.GD(4, 1.0), xs) == feed(tavelo.DEMA(4), xs)
    g0 = feed(tavelo.GD(4, 0.0), xs)
    ema = feed(tavelo.EMA(4), xs)
    assert g0[:6] == [None] * 6 and g0[6:] == ema[6:]


# ---- overflow and the repairs of the running sums


def test_chained_stage_overflow_stays_until_reset():
    d = tavelo.DEMA(3)
    assert feed(d, [1e308] * 3 + [1.0] * 10) == [None] * 13
    assert not d.is_ready()
    d.reset()
    assert feed(d, [1.0, 2.0, 3.0, 4.0, 5.0]) == [None] * 4 + [5.0]
    e = tavelo.EHMA(4)
    assert feed(e, [1e308] * 4 + [1.0] * 10) == [None] * 14


def test_zlema_skips_overflowing_delag():
    z = tavelo.ZLEMA(3)  # lag 1: y = 2 x - previous
    out = feed(z, [0.0, 1.7e308, 1.0, 2.0, 3.0])
    # 2 x 1.7e308 - 0 overflows and is skipped (not a seed value); 1.7e308
    # still entered the ring, so the seeds are 2 - 1.7e308, 3 and 4.
    assert out[:4] == [None] * 4
    assert out[4] == pytest.approx((2.0 - 1.7e308 + 3.0 + 4.0) / 3.0, rel=1e-15)


def test_wma_resum_at_seventeen_laps():
    # The spike leaves rounding residue; the first exact re-sum of a period-2
    # window comes with input 34 (17 x 2), after which the mean is exact again.
    w = tavelo.WMA(2)
    out = feed(w, [1e16] + [1.0] * 40)
    assert out[32] != 1.0
    assert out[33:] == [1.0] * 8


def test_wma_all_zero_window_is_exactly_zero():
    w = tavelo.WMA(3)
    out = feed(w, [0.1, 0.2, 0.3, 0.7, 0.0, 0.0, 0.0, 0.0])
    assert bits(out[-2]) == bits(0.0) and bits(out[-1]) == bits(0.0)
    h = tavelo.HMA(4)
    out = feed(h, [0.1, 0.2, 0.3, 0.7, 0.9] + [0.0] * 8)
    assert bits(out[-1]) == bits(0.0)


@pytest.mark.parametrize("cls,period", [(tavelo.WMA, 3), (tavelo.HMA, 4)])
def test_overflow_does_not_outlive_its_term(cls, period):
    # Finite inputs whose sums overflow; once they have left the windows the
    # answers are finite again (well before the next scheduled re-sum).
    obj = cls(period)
    xs = list(walk(12, 3)) + [1e308] * 3 + list(walk(40, 4))
    out = feed(obj, xs)
    assert any(v is None or not math.isfinite(v) for v in out[12:15 + period])
    tail = out[15 + 2 * period:]
    assert all(v is not None and math.isfinite(v) for v in tail)
    b = cls(period)
    assert [bits(v) for v in b.batch(xs)] == \
           [bits(math.nan if v is None else v) for v in out]


@pytest.mark.parametrize("cls", [tavelo.SMA, tavelo.WMA], ids=build_id)
def test_overflowing_rebuild_is_retried_when_its_term_leaves(cls):
    # The rebuild from the window on the fifth input overflows again (at the
    # fourth input); once that value has left, with the seventh input, the
    # window holds 1, 1, 1 and the answer is exact again.
    xs = [1e308] * 4 + [1.0] * 5
    out = feed(cls(3), xs)
    assert out[4] == INF
    assert out[6:] == [1.0, 1.0, 1.0]
    assert [bits(v) for v in cls(3).batch(xs)] == \
           [bits(math.nan if v is None else v) for v in out]


def test_wma_overflow_recovers_with_the_exact_mean():
    w = tavelo.WMA(3)
    out = feed(w, [1e308, 1e308, 1e308, 1.0, 2.0])
    assert out[2] == INF
    # The last overflowing term left with the fifth input: 1e308 x 1 + 1 x 2 + 2 x 3.
    assert out[4] == pytest.approx((1e308 + 2.0 + 6.0) / 6.0, rel=1e-15)


# ---- independent NumPy references on the steady state


def ema_ref(x, n):
    """Exponential average of x; element k belongs to input k + n - 1."""
    a = 2.0 / (n + 1.0)
    out = np.empty(len(x) - n + 1)
    v = x[:n].sum() / n
    out[0] = v
    for k, xi in enumerate(x[n:], 1):
        v = a * xi + (1.0 - a) * v
        out[k] = v
    return out


def wma_ref(x, n):
    w = np.arange(1, n + 1, dtype=float)
    return sliding_window_view(x, n) @ w / w.sum()


def sma_ref(x, n):
    return sliding_window_view(x, n).mean(axis=1)


def smma_ref(x, n):
    out = np.empty(len(x) - n + 1)
    v = x[:n].mean()
    out[0] = v
    for k, xi in enumerate(x[n:], 1):
        v = (xi + (n - 1) * v) / n
        out[k] = v
    return out


def hull(x, n, avg, half):
    s = max(int(math.floor(math.sqrt(n) + 0.5)), 1)
    a = avg(x, half)[n - half:]
    b = avg(x, n)
    return avg(2 * a - b, s)


def t3_ref(x, n, v):
    e = [x]
    for _ in range(6):
        e.append(ema_ref(e[-1], n))
    c1, c2 = -v ** 3, 3 * v ** 2 + 3 * v ** 3
    c3, c4 = -6 * v ** 2 - 3 * v - 3 * v ** 3, 1 + 3 * v + v ** 3 + 3 * v ** 2
    return c1 * e[6] + c2 * e[5][n - 1:] + c3 * e[4][2 * n - 2:] + c4 * e[3][3 * n - 3:]


def dema_like(x, n, v):
    e1 = ema_ref(x, n)
    e2 = ema_ref(e1, n)
    return e1[n - 1:] * (1 + v) - e2 * v


def tema_ref(x, n):
    e1 = ema_ref(x, n)
    e2 = ema_ref(e1, n)
    e3 = ema_ref(e2, n)
    return 3 * e1[2 * n - 2:] - 3 * e2[n - 1:] + e3


def zlema_ref(x, n):
    lag = (n - 1) // 2
    y = 2 * x[lag:] - x[:len(x) - lag]
    return ema_ref(y, n)


REFS = [
    (tavelo.EMA, (10,), lambda x: ema_ref(x, 10)),
    (tavelo.WMA, (10,), lambda x: wma_ref(x, 10)),
    (tavelo.HMA, (16,), lambda x: hull(x, 16, wma_ref, 8)),
    (tavelo.HMA, (7,), lambda x: hull(x, 7, wma_ref, 3)),
    (tavelo.SMMA, (14,), lambda x: smma_ref(x, 14)),
    (tavelo.TRIMA, (10,), lambda x: sma_ref(sma_ref(x, 5), 6)),
    (tavelo.TRIMA, (7,), lambda x: sma_ref(sma_ref(x, 4), 4)),
    (tavelo.DEMA, (8,), lambda x: dema_like(x, 8, 1.0)),
    (tavelo.TEMA, (6,), lambda x: tema_ref(x, 6)),
    (tavelo.GD, (5,), lambda x: dema_like(x, 5, 0.7)),
    (tavelo.GD, (5, 0.2), lambda x: dema_like(x, 5, 0.2)),
    (tavelo.T3, (5,), lambda x: t3_ref(x, 5, 0.7)),
    (tavelo.T3, (3, 0.9), lambda x: t3_ref(x, 3, 0.9)),
    (tavelo.ZLEMA, (9,), lambda x: zlema_ref(x, 9)),
    (tavelo.ZLEMA, (6,), lambda x: zlema_ref(x, 6)),
    (tavelo.EHMA, (), lambda x: hull(x, 9, ema_ref, 4)),
    (tavelo.EHMA, (25,), lambda x: hull(x, 25, ema_ref, 12)),
]


@pytest.mark.parametrize("cls,args,ref", REFS, ids=build_id)
def test_numpy_reference(cls, args, ref):
    xs = walk(3000, 21)
    obj = cls(*args)
    got = np.asarray(obj.batch(xs))
    want = ref(xs)
    k = obj.warmup_period() - 1
    assert len(want) == len(xs) - k
    assert np.all(np.isnan(got[:k])) and not np.any(np.isnan(got[k:]))
    np.testing.assert_allclose(got[k:], want, rtol=1e-11, atol=1e-9)
    fast = np.asarray(cls(*args).batch_fast(xs))
    np.testing.assert_allclose(fast[k:], want, rtol=1e-11, atol=1e-9)


# ---- exact references: the stated order of operations, in plain Python floats,
# with the fused multiply-adds computed exactly through fractions


def fma(a, b, c):
    from fractions import Fraction
    return float(Fraction(a) * Fraction(b) + Fraction(c))


def ema_exact(xs, n):
    """The exponential-average stage over finite inputs: None while seeding."""
    alpha = 2.0 / (float(n) + 1.0)
    oma = 1.0 - alpha
    seed, count, v, out = -0.0, 0, None, []
    for x in xs:
        if v is not None:
            v = fma(alpha, x, oma * v)
        else:
            seed += x
            count += 1
            if count == n:
                v = seed / float(n)
        out.append(v)
    return out


def chain_exact(xs, n, depth):
    """Stage answers of a chain of exponential averages, stage k fed the answers of k - 1."""
    stages = [xs]
    for _ in range(depth):
        prev = stages[-1]
        fed = [x for x in prev if x is not None]
        ans = iter(ema_exact(fed, n))
        stages.append([next(ans) if x is not None else None for x in prev])
    return stages[1:]


def wma_exact(xs, n):
    """The weighted window's rolling sums and its re-sum every 16 laps after filling."""
    window, out = [], []
    ws = s = 0.0
    divisor = ((1.0 + n) * n) * 0.5
    head = laps = 0
    for x in xs:
        if len(window) < n:
            window.append(x)
            s = x + s
            if len(window) == n:
                ws = -0.0
                for k in range(n):
                    ws += float(k + 1) * window[k]
                out.append(ws / divisor)
            else:
                out.append(None)
            continue
        oldest = window[head]
        window[head] = x
        ws, s = (float(n) * x) + (ws - s), x + (s - oldest)
        head += 1
        if head == n:
            head, laps = 0, laps + 1
            if laps == 16:
                s = -0.0
                for v in window:
                    s += v
                ws = -0.0
                for k in range(n):
                    ws += float(k + 1) * window[k]
                laps = 0
        out.append(ws / divisor)
    return out


def as_bits(values):
    return [None if v is None else bits(v) for v in values]


@pytest.mark.parametrize("n", [1, 2, 3, 5, 10])
def test_exponential_family_bit_exact(n):
    xs = [float(x) for x in walk(25 * n + 20, n)]
    e1, e2, e3, e4, e5, e6 = chain_exact(xs, n, 6)
    assert as_bits(feed(tavelo.EMA(n), xs)) == as_bits(e1)
    dema = [None if b is None else (a + a) - b for a, b in zip(e1, e2)]
    assert as_bits(feed(tavelo.DEMA(n), xs)) == as_bits(dema)
    tema = [None if c is None else (a * 3.0 - b * 3.0) + c for a, b, c in zip(e1, e2, e3)]
    assert as_bits(feed(tavelo.TEMA(n), xs)) == as_bits(tema)
    v = 0.7
    gd = [None if b is None else a * (1.0 + v) - b * v for a, b in zip(e1, e2)]
    assert as_bits(feed(tavelo.GD(n), xs)) == as_bits(gd)
    v2 = v * v
    v3 = v2 * v
    c1, c2 = -v3, 3.0 * v2 + 3.0 * v3
    c3, c4 = ((-6.0 * v2) - 3.0 * v) - 3.0 * v3, ((3.0 * v + 1.0) + v3) + 3.0 * v2
    t3 = [None if f is None else ((c1 * f + c2 * e) + c3 * d) + c4 * c
          for c, d, e, f in zip(e3, e4, e5, e6)]
    assert as_bits(feed(tavelo.T3(n), xs)) == as_bits(t3)


@pytest.mark.parametrize("n", [1, 3, 6, 10])
def test_zlema_bit_exact(n):
    xs = [float(x) for x in walk(20 * n + 20, n + 40)]
    lag = (n - 1) >> 1
    ys = [fma(xs[i], 2.0, -xs[i - lag]) if i >= lag else None for i in range(len(xs))]
    ans = iter(ema_exact([y for y in ys if y is not None], n))
    want = [next(ans) if y is not None else None for y in ys]
    assert as_bits(feed(tavelo.ZLEMA(n), xs)) == as_bits(want)


@pytest.mark.parametrize("n", [1, 2, 5])
def test_wma_bit_exact_across_resums(n):
    xs = [float(x) for x in walk(40 * n + 10, n + 7)]
    assert as_bits(feed(tavelo.WMA(n), xs)) == as_bits(wma_exact(xs, n))
    assert [bits(v) for v in tavelo.WMA(n).batch(xs)] == \
           [bits(math.nan if v is None else v) for v in wma_exact(xs, n)]


def test_hma_bit_exact():
    n, h, s = 9, 4, 3
    xs = [float(x) for x in walk(500, 77)]
    a, b = wma_exact(xs, h), wma_exact(xs, n)
    c = [None if q is None else (p * 2.0) - q for p, q in zip(a, b)]
    ans = iter(wma_exact([v for v in c if v is not None], s))
    want = [next(ans) if v is not None else None for v in c]
    assert as_bits(feed(tavelo.HMA(n), xs)) == as_bits(want)


def test_smma_bit_exact():
    n = 5
    xs = [float(x) for x in walk(200, 8)]
    seed, count, v, want = 0.0, 0, None, []
    for x in xs:
        if v is not None:
            v = (x + (float(n) - 1.0) * v) / float(n)
        else:
            seed, count = x + seed, count + 1
            if count == n:
                v = seed / float(n)
        want.append(v)
    assert as_bits(feed(tavelo.SMMA(n), xs)) == as_bits(want)
