"""MACD, MACDFIX, MacdHistogram, MACDEXT, ZeroLagMACD, ElderImpulse and STC."""
import math

import numpy as np
import pytest

import tavelo
from harness import (bits, check_batch_equals_update, check_reset_equals_fresh, price_series,
                     same_bits)

ZERO_TEXT = "period must be greater than zero"
MAX_TEXT = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"
BIG = 20_000_000
NAN3 = (math.nan,) * 3


def feed(obj, xs):
    return [obj.update(float(x)) for x in xs]


# ---------------------------------------------------------------- batch == update

MULTI = [  # (factory, width, methods)
    (lambda: tavelo.MACD(), 3, ("batch",)),
    (lambda: tavelo.MACD(2, 3, 2), 3, ("batch",)),
    (lambda: tavelo.MACD(1, 2, 1), 3, ("batch",)),
    (lambda: tavelo.MACDFIX(), 3, ("batch",)),
    (lambda: tavelo.MACDFIX(1), 3, ("batch",)),
    (lambda: tavelo.MACDEXT(), 3, ("batch",)),
    (lambda: tavelo.MACDEXT(4, 1, 9, 2, 3, 3), 3, ("batch",)),
    (lambda: tavelo.MACDEXT(3, 4, 7, 5, 4, 0), 3, ("batch",)),
    (lambda: tavelo.MACDEXT(1, 5, 2, 5, 1, 5), 3, ("batch",)),
    (lambda: tavelo.ZeroLagMACD(), 3, ("batch",)),
    (lambda: tavelo.ZeroLagMACD(2, 5, 4), 3, ("batch",)),
]
SINGLE = [
    lambda: tavelo.MacdHistogram(),
    lambda: tavelo.MacdHistogram(3, 7, 2),
    lambda: tavelo.ElderImpulse(),
    lambda: tavelo.ElderImpulse(2, 2, 3, 2),
    lambda: tavelo.ElderImpulse(40),
    lambda: tavelo.STC(),
    lambda: tavelo.STC(2, 3, 2, 0.5),
    lambda: tavelo.STC(3, 8, 4, 1.0),
]


@pytest.mark.parametrize("make,width,methods", MULTI)
def test_matrix_batch_equals_update(make, width, methods):
    for xs in (price_series(400, seed=3), price_series(400, seed=4, with_gaps=False)):
        for m in methods:
            check_batch_equals_update(make, [(x,) for x in xs], lambda a, b: (xs[a:b],),
                                      width=width, method=m, splits=(0.0, 0.02, 0.5, 1.0))
        check_reset_equals_fresh(make, [(x,) for x in xs], width=width)


@pytest.mark.parametrize("make", SINGLE)
def test_array_batch_equals_update(make):
    xs = price_series(400, seed=9)
    for m in ("batch", "batch_fast"):
        check_batch_equals_update(make, [(x,) for x in xs], lambda a, b: (xs[a:b],), method=m,
                                  splits=(0.0, 0.5, 1.0))
    check_reset_equals_fresh(make, [(x,) for x in xs])


@pytest.mark.parametrize("xs", [
    [1.0, 2.0, 1e301, 4.0, 5.0, 6.0, 7.0, 8.0],        # above the exact-path limit
    [1e308, 1e308, 1e308, 5.0, 6.0, 7.0],               # seed sums overflow
    [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0],      # clean, fresh: exact path
])
def test_macd_batch_paths_agree_with_update(xs):
    make = lambda: tavelo.MACD(2, 3, 2)
    check_batch_equals_update(make, [(x,) for x in xs], lambda a, b: (xs[a:b],), width=3)


def ema_reference(x, n, alpha=None):
    alpha = 2.0 / (n + 1.0) if alpha is None else alpha
    out = np.full(len(x), np.nan)
    v = np.mean(x[:n])
    out[n - 1] = v
    for i in range(n, len(x)):
        v = alpha * x[i] + (1.0 - alpha) * v
        out[i] = v
    return out


@pytest.mark.parametrize("fix", [False, True])
def test_macd_against_numpy_reference(fix):
    x = np.array(price_series(300, seed=11, with_gaps=False))
    if fix:
        obj, fast, slow, sig = tavelo.MACDFIX(9), 12, 26, 9
        f, s = ema_reference(x, 12, 0.15), ema_reference(x, 26, 0.075)
    else:
        obj, fast, slow, sig = tavelo.MACD(5, 13, 4), 5, 13, 4
        f, s = ema_reference(x, fast), ema_reference(x, slow)
    line = f - s
    signal = np.full(len(x), np.nan)
    signal[slow - 1:] = ema_reference(line[slow - 1:], sig)
    got = np.array(obj.batch(x).tolist())
    want = np.column_stack([line, signal, line - signal])
    want[:slow + sig - 2] = np.nan
    assert np.allclose(got, want, rtol=1e-11, atol=1e-11, equal_nan=True)


# ---------------------------------------------------------------- worked values

def test_macd_worked_values():
    m = tavelo.MACD(2, 3, 2)
    got = feed(m, [1, 2, 4])
    assert got == [None, None, None] and not m.is_ready()
    assert m.update(8.0) == (1.2222222222222214, 1.0277777777777772, 0.1944444444444442)
    assert m.is_ready()
    assert m.update(16.0) == (2.212962962962962, 1.8179012345679002, 0.3950617283950617)
    assert m.warmup_period() == 4
    h = tavelo.MacdHistogram(2, 3, 2)
    assert feed(h, [1, 2, 4, 8, 16]) == [None] * 3 + [0.1944444444444442, 0.3950617283950617]


def test_defaults_and_getters():
    for obj in (tavelo.MACD(), tavelo.MacdHistogram(), tavelo.MACDFIX()):
        assert obj.warmup_period() == 34
    f = tavelo.MACDFIX()
    got = feed(f, range(1, 35))
    assert got[:33] == [None] * 33 and got[33] is not None
    assert tavelo.MACD().periods == (12, 26, 9)
    f5 = tavelo.MACDFIX(5)
    assert f5.signal_period == 5 and f5.warmup_period() == 30
    assert repr(tavelo.MACDFIX()) == "MACDFIX(signal=9)"
    assert repr(tavelo.MACD(3, 5, 2)) == "MACD(fast=3, slow=5, signal=2)"
    assert repr(tavelo.MacdHistogram()) == "MacdHistogram(fast=12, slow=26, signal=9)"
    assert [o.name() for o in (tavelo.MACD(), tavelo.MACDFIX(), tavelo.MacdHistogram())] == \
        ["MACD", "MACDFIX", "MacdHistogram"]


def test_macdfix_uses_fixed_factors():
    # Seeds of 12 and 26 inputs, then the factors 0.15 and 0.075 (not 2/13, 2/27).
    x = np.array(price_series(80, seed=2, with_gaps=False))
    got = np.array(tavelo.MACDFIX(1).batch(x).tolist())[:, 0]
    want = ema_reference(x, 12, 0.15) - ema_reference(x, 26, 0.075)
    assert np.allclose(got[25:], want[25:], rtol=1e-12)
    other = ema_reference(x, 12) - ema_reference(x, 26)
    assert not np.allclose(got[30:], other[30:], rtol=1e-6)


def test_batch_edges():
    m = tavelo.MACD(2, 3, 2)
    assert m.batch([]).shape == (0, 3)
    short = m.batch([1.0, 2.0])
    assert short.shape == (2, 3) and all(math.isnan(v) for row in short for v in row)
    # partly seeded averages carry on
    assert m.update(4.0) is None
    assert m.update(8.0) == (1.2222222222222214, 1.0277777777777772, 0.1944444444444442)


def test_nan_inside_batch_is_skipped():
    xs = [1.0, 2.0, 4.0, 8.0, 16.0, 32.0]
    with_nan = xs[:3] + [math.nan] + xs[3:]
    a = tavelo.MACD(2, 3, 2).batch(xs).tolist()
    b = tavelo.MACD(2, 3, 2).batch(with_nan).tolist()
    assert all(math.isnan(v) for v in b[3])
    rest = b[:3] + b[4:]
    assert all(same_bits(tuple(r), tuple(w)) for r, w in zip(rest, a)) and len(rest) == len(a)


def test_overflowed_seed_leaves_no_line():
    m = tavelo.MACD(2, 3, 2)
    assert feed(m, [1e308, 1e308, 1e308, 1.0, 2.0]) == [None] * 5


@pytest.mark.parametrize("cls", [tavelo.MACD, tavelo.MacdHistogram])
@pytest.mark.parametrize("args,text", [
    ((30, 26, 0), ZERO_TEXT),
    ((0, 26, 9), ZERO_TEXT),
    ((26, 26, 9), "invalid period: fast period must be strictly less than slow period"),
    ((30_000_000, 20_000_000, 9), "invalid period: fast period must be strictly less than slow period"),
    ((20_000_000, 30_000_000, 9), MAX_TEXT),
    ((2, 3, BIG), MAX_TEXT),
])
def test_macd_constructor_errors(cls, args, text):
    with pytest.raises(ValueError) as e:
        cls(*args)
    assert str(e.value) == text


@pytest.mark.parametrize("signal,text", [(0, ZERO_TEXT), (BIG, MAX_TEXT)])
def test_macdfix_constructor_errors(signal, text):
    with pytest.raises(ValueError) as e:
        tavelo.MACDFIX(signal)
    assert str(e.value) == text


def test_non_finite_update_changes_nothing():
    for make in (lambda: tavelo.MACD(2, 3, 2), lambda: tavelo.MACDEXT(2, 1, 3, 1, 2, 1),
                 lambda: tavelo.ZeroLagMACD(2, 3, 2)):
        a, b = make(), make()
        for x in [1.0, 2.0, math.nan, 4.0, math.inf, 8.0, -math.inf, 16.0]:
            ra = a.update(x)
            if math.isfinite(x):
                assert ra == b.update(x)
            else:
                assert ra is None


# ---------------------------------------------------------------- MACDEXT

def test_macdext_sma_worked_values():
    e = tavelo.MACDEXT(2, 0, 3, 0, 2, 0)
    assert feed(e, [3, 3, 3, 6, 9, 12]) == [None, None, None, (0.5, 0.25, 0.25), (1.5, 1.0, 0.5),
                                           (1.5, 1.5, 0.0)]
    assert e.warmup_period() == 4
    assert repr(e) == "MACDEXT()" and e.name() == "MACDEXT"
    e.reset()
    assert not e.is_ready()
    assert feed(e, [3, 3, 3, 6]) == [None, None, None, (0.5, 0.25, 0.25)]


def test_macdext_ema_equals_macd():
    xs = price_series(300, seed=21)
    e = tavelo.MACDEXT(5, 1, 11, 1, 4, 1)
    m = tavelo.MACD(5, 11, 4)
    for x in xs:
        assert same_bits(tuple(e.update(x) or NAN3), tuple(m.update(x) or NAN3))


# warmup_period counts the inputs up to and including the first output: the
# slower of the fast and slow lines, then the signal line's own warm-up.
@pytest.mark.parametrize("kwargs,first", [
    # A TEMA fast line (3 * 12 - 2 = 34 inputs) is slower than an SMA slow line (26).
    (dict(fast=12, fast_matype=4, slow=26, slow_matype=0, signal=9, signal_matype=0), 42),
    (dict(fast=10, fast_matype=3, slow=12, slow_matype=1, signal=3, signal_matype=2), 21),
    (dict(fast=9, fast_matype=4, slow=25, slow_matype=0, signal=4, signal_matype=4), 34),
    (dict(fast=1, fast_matype=4, slow=2, slow_matype=0, signal=1, signal_matype=0), 2),
    # The slow line is the slower one: slow warm-up plus signal warm-up, less one.
    (dict(fast=9, fast_matype=4, slow=26, slow_matype=0, signal=9, signal_matype=0), 34),
    (dict(fast=12, fast_matype=0, slow=26, slow_matype=3, signal=9, signal_matype=0), 59),
    (dict(fast=3, fast_matype=5, slow=4, slow_matype=5, signal=1, signal_matype=5), 4),
    (dict(fast=2, fast_matype=2, slow=5, slow_matype=2, signal=3, signal_matype=2), 7),
    (dict(), 34),
])
def test_macdext_warmup(kwargs, first):
    e = tavelo.MACDEXT(**kwargs)
    assert e.warmup_period() == first
    got = feed(e, range(1, first + 1))
    assert got[:first - 1] == [None] * (first - 1) and got[first - 1] is not None
    assert e.is_ready()


@pytest.mark.parametrize("args,text", [
    ((12, 6, 26, 0, 9, 0), "invalid period: unsupported moving-average type code (expected 0..=5)"),
    ((0, 0, 26, 0, 9, 6), "invalid period: unsupported moving-average type code (expected 0..=5)"),
    ((12, 0, 0, 0, 9, 0), ZERO_TEXT),
    ((26, 0, 26, 0, 9, 0), "invalid period: fast period must be < slow period"),
    ((12, 0, BIG, 0, 9, 0), MAX_TEXT),
    ((12, 0, 26, 0, BIG, 5), MAX_TEXT),
])
def test_macdext_constructor_errors(args, text):
    with pytest.raises(ValueError) as e:
        tavelo.MACDEXT(*args)
    assert str(e.value) == text


def test_macdext_negative_code_is_conversion_error():
    with pytest.raises(OverflowError):
        tavelo.MACDEXT(fast_matype=-1)


# ---------------------------------------------------------------- ZeroLagMACD, ElderImpulse

def test_zero_lag_macd_worked_values():
    z = tavelo.ZeroLagMACD(2, 3, 2)
    assert z.warmup_period() == 5
    assert feed(z, [1, 2, 4, 8, 16, 32, 64]) == [None] * 4 + [
        (-2.703703703703704, -1.6574074074074079, -1.0462962962962963),
        (-6.151234567901234, -4.653292181069959, -1.4979423868312756),
        (-12.675411522633745, -10.001371742112482, -2.6740397805212623)]
    d = tavelo.ZeroLagMACD()
    assert d.warmup_period() == 50
    got = feed(d, range(1, 51))
    assert got[48] is None and got[49] is not None and d.is_ready()
    assert repr(d) == "ZeroLagMACD(fast=12, slow=26, signal=9)"


def test_elder_impulse_worked_values():
    e = tavelo.ElderImpulse(2, 2, 3, 2)
    assert e.warmup_period() == 5
    assert feed(e, [1, 2, 4, 8, 16, 8, 4, 4]) == [None] * 4 + [1.0, -1.0, -1.0, 0.0]
    assert repr(tavelo.ElderImpulse()) == \
        "ElderImpulse(ema_period=13, macd_fast=12, macd_slow=26, macd_signal=9)"


@pytest.mark.parametrize("args", [(13, 12, 26, 9), (2, 2, 3, 2), (40, 12, 26, 9)])
def test_elder_impulse_codes_follow_its_average_and_histogram(args):
    # Over a long batch (the steady loop) and update alike: 1.0 where the
    # average (EMA) and the MACD histogram both rose from the row before,
    # -1.0 where both fell, else 0.0 (never -0.0); a flat stretch gives ties.
    rng = np.random.default_rng(1)
    x = np.cumsum(rng.normal(size=3000)) + 100.0
    x[1000:1100] = x[999]
    e = np.asarray(tavelo.EMA(args[0]).batch(x))
    h = np.array(tavelo.MACD(*args[1:]).batch(x).tolist())[:, 2]
    rose = (np.diff(e) > 0) & (np.diff(h) > 0)
    fell = (np.diff(e) < 0) & (np.diff(h) < 0)
    want = np.where(rose, 1.0, np.where(fell, -1.0, 0.0))
    for got in (np.asarray(tavelo.ElderImpulse(*args).batch(x)),
                np.array(feed(tavelo.ElderImpulse(*args), x), dtype=float)):
        ready = ~np.isnan(got[1:])
        assert ready.sum() > 2900
        assert np.array_equal(got[1:][ready], want[ready])
        assert not np.signbit(got[1:][ready & (want == 0.0)]).any()


@pytest.mark.parametrize("ema,first", [(13, 35), (40, 41)])
def test_elder_impulse_first_code(ema, first):
    e = tavelo.ElderImpulse(ema)
    got = feed(e, range(1, first + 1))
    assert got[:first - 1] == [None] * (first - 1) and got[first - 1] in (1.0, 0.0, -1.0)
    assert e.warmup_period() == first


@pytest.mark.parametrize("cls,args,text", [
    (tavelo.ZeroLagMACD, (26, 26, 9), "invalid period: ZeroLagMACD fast period must be strictly less than slow"),
    (tavelo.ZeroLagMACD, (26, 26, 0), ZERO_TEXT),
    (tavelo.ZeroLagMACD, (2, 3, BIG), MAX_TEXT),
    (tavelo.ElderImpulse, (0, 30, 26, 9), ZERO_TEXT),
    (tavelo.ElderImpulse, (BIG, 30, 26, 9), MAX_TEXT),
    (tavelo.ElderImpulse, (13, 26, 26, 9), "invalid period: fast period must be strictly less than slow period"),
    (tavelo.ElderImpulse, (13, 2, 3, BIG), MAX_TEXT),
])
def test_zero_lag_and_impulse_errors(cls, args, text):
    with pytest.raises(ValueError) as e:
        cls(*args)
    assert str(e.value) == text


# ---------------------------------------------------------------- STC

def test_stc_worked_values():
    s = tavelo.STC(2, 3, 2, 0.5)
    assert s.warmup_period() == 5
    assert feed(s, [1, 2, 4, 8, 16, 8, 4, 2, 3]) == [None] * 4 + [0.0, 0.0, 0.0, 0.0, 50.0]


def test_stc_defaults_constant_and_range():
    s = tavelo.STC()
    assert s.warmup_period() == 68
    got = feed(s, [7.5] * 80)
    assert got[:67] == [None] * 67 and got[67:] == [0.0] * 13
    vals = [v for v in tavelo.STC(3, 8, 4, 0.3).batch(price_series(2000, seed=8))
            if not math.isnan(v)]
    assert vals and all(0.0 <= v <= 100.0 for v in vals)


def stc_reference(xs, fast, slow, p, factor):
    """STC in plain Python: the two averages seeded by their first means and
    stepped by a fused multiply-add (exact in fractions, rounded once), the line
    between them through two smoothed stochastic stages over p values."""
    from fractions import Fraction

    def ema(n):
        alpha = 2.0 / (n + 1.0)
        oma = 1.0 - alpha
        st = {"sum": -0.0, "count": 0, "value": None}

        def step(x):
            if st["value"] is None:
                st["sum"] += x
                st["count"] += 1
                if st["count"] == n:
                    st["value"] = st["sum"] / n
                return st["value"]
            st["value"] = float(Fraction(alpha) * Fraction(x) + Fraction(oma * st["value"]))
            return st["value"]
        return step

    def stoch(v, w):
        hi, lo = max(w), min(w)
        return (v - lo) * 100.0 / (hi - lo) if hi > lo else 0.0

    f, s = ema(fast), ema(slow)
    line, first = [], []
    k_prev = d_prev = None
    out = []
    for x in xs:
        a, b = f(x), s(x)
        if a is None or b is None:
            out.append(None)
            continue
        line = (line + [a - b])[-p:]
        if len(line) < p:
            out.append(None)
            continue
        k = stoch(line[-1], line)
        k = k if k_prev is None else (k - k_prev) * factor + k_prev
        k_prev = k
        first = (first + [k])[-p:]
        if len(first) < p:
            out.append(None)
            continue
        d = stoch(k, first)
        d = d if d_prev is None else (d - d_prev) * factor + d_prev
        d_prev = d
        out.append(min(max(d, 0.0), 100.0))
    return out


@pytest.mark.parametrize("args", [(23, 50, 10, 0.5), (2, 3, 2, 0.5), (3, 8, 4, 0.3),
                                  (1, 2, 1, 1.0), (4, 9, 7, 0.25)])
def test_stc_matches_reference(args):
    # A flat start, whose line is exactly zero, then a rise out of it (windows
    # whose lowest entry is that zero), a walk, flat stretches with a rise and
    # a fall out of them, and a step to negative prices.
    xs = [100.0] * 80 + [100.0 + 0.5 * i for i in range(1, 30)]
    xs += [xs[-1] - 0.75 * i for i in range(1, 30)]
    xs += price_series(600, seed=21, start=xs[-1], with_gaps=False)
    xs += [xs[-1]] * 80 + [xs[-1] + 0.5 * i for i in range(1, 30)]
    xs += [xs[-1]] * 70 + [xs[-1] - 0.75 * i for i in range(1, 30)] + [-3.0] * 40
    xs += [-3.0 - i for i in range(12)]
    want = stc_reference(xs, *args)
    s = tavelo.STC(*args)
    assert [s.update(x) for x in xs] == want
    assert [bits(v) for v in tavelo.STC(*args).batch(xs)] == [
        bits(math.nan if v is None else v) for v in want]


@pytest.mark.parametrize("args,text", [
    ((23, 50, 10, 0.0), "invalid period: STC factor must be a finite value in (0, 1]"),
    ((23, 50, 10, -0.5), "invalid period: STC factor must be a finite value in (0, 1]"),
    ((23, 50, 10, math.nan), "invalid period: STC factor must be a finite value in (0, 1]"),
    ((23, 50, 10, 1.5), "invalid period: STC factor must be a finite value in (0, 1]"),
    ((50, 50, 10, 7.0), "invalid period: STC fast period must be strictly less than slow"),
    ((50, 50, 0, 7.0), ZERO_TEXT),
    ((2, BIG, 10, 0.5), MAX_TEXT),
    ((2, 3, BIG, 0.5), MAX_TEXT),  # the two windows are bounded like every window
])
def test_stc_constructor_errors(args, text):
    with pytest.raises(ValueError) as e:
        tavelo.STC(*args)
    assert str(e.value) == text


def test_stc_factor_bounds_and_repr():
    assert repr(tavelo.STC(factor=1.0)) == "STC(fast=23, slow=50, schaff_period=10, factor=1)"
    assert repr(tavelo.STC()) == "STC(fast=23, slow=50, schaff_period=10, factor=0.5)"
    tavelo.STC(factor=5e-324)
