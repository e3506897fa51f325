"""TrueRange, ATR and NATR: hand values, a NumPy reference of the true range
and of Wilder's average, the column checks and the batch contract."""
import math
from fractions import Fraction

import numpy as np
import pytest

import tavelo
from harness import (argument_notes, bits, check_batch_equals_update, check_period_errors,
                     check_reset_equals_fresh, notes)

NAN, INF = float("nan"), float("inf")
PREFIX = "invalid candle: "
LENGTH_TEXT = "high, low, close must be equal length"
BULK_TEXT = "high, low, close must be finite with low <= close <= high"


def fma(a, b, c):
    """a * b + c rounded once."""
    return float(Fraction(a) * Fraction(b) + Fraction(c))


def bar(h, l, c):
    return (c, h, l, c, 0.0, 0)


def candles(n, seed=3, flat_at=120, flat_len=30):
    """Valid bars of a random walk with opening gaps and a stretch of flat bars."""
    rng = np.random.default_rng(seed)
    close = rng.normal(size=n).cumsum() + 100.0
    open_ = np.concatenate([[100.0], close[:-1]]) + rng.normal(0, 0.7, n) * (rng.uniform(size=n) < 0.3)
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


def numpy_true_range(h, l, c):
    prev = np.concatenate([[NAN], c[:-1]])
    tr = np.fmax(np.fmax(h - l, np.abs(h - prev)), np.abs(l - prev))
    tr[0] = h[0] - l[0]
    return tr


def wilder_reference(tr, n):
    """The ATR of every bar: the plain mean of the first n true ranges, then
    fma(atr, n - 1, TR) * (1 / n)."""
    out = np.full(len(tr), NAN)
    seed = -0.0
    for i in range(min(n, len(tr))):
        seed = tr[i] + seed
    if len(tr) < n:
        return out
    atr = seed / n
    out[n - 1] = atr
    for i in range(n, len(tr)):
        atr = fma(atr, n - 1.0, tr[i]) * (1.0 / n)
        out[i] = atr
    return out


def same(a, b):
    return [bits(x) for x in a] == [bits(x) for x in b]


# ---- hand values


def test_true_range_hand_values_and_reset():
    t = tavelo.TrueRange()
    assert not t.is_ready()
    assert t.update(bar(12, 10, 11)) == 2.0
    assert t.is_ready()
    assert t.update((14, 15, 13, 14, 0, 0)) == 4.0  # max(2, |15 - 11|, |13 - 11|)
    t.reset()
    assert not t.is_ready()
    assert t.update(bar(20, 17, 18)) == 3.0


def test_atr_period_three_by_hand():
    a = tavelo.ATR(3)
    bars = [bar(12, 10, 11), bar(15, 13, 14), bar(14, 11, 12), bar(13, 12, 12.5)]
    assert a.update(bars[0]) is None
    assert a.update(bars[1]) is None
    assert not a.is_ready()
    seed = 2.0 + 4.0 + 3.0
    assert a.update(bars[2]) == seed / 3
    assert a.is_ready()
    assert bits(a.update(bars[3])) == bits(fma(seed / 3, 2.0, 1.0) * (1.0 / 3))


def test_atr_period_one_is_the_true_range():
    bars = candles(200)
    h, l, c = hlc(bars)
    assert same(tavelo.ATR(1).batch(h, l, c), numpy_true_range(h, l, c))


def test_natr_zero_close_and_value_getter():
    n = tavelo.NATR(2)
    assert n.value is None and not n.is_ready()
    assert n.update(bar(2, 0, 1)) is None
    assert n.value is None and not n.is_ready()
    assert n.update(bar(1, 0, 0)) == 0.0
    assert n.value == 0.0 and n.is_ready()
    v = n.update(bar(3, 1, 2))
    assert bits(v) == bits((fma(1.5, 1.0, 3.0) * 0.5 * 100.0) / 2.0)
    assert n.value == v
    n.reset()
    assert n.value is None and not n.is_ready()


# ---- NumPy references


@pytest.mark.parametrize("n", [1, 3, 14, 50])
def test_atr_and_natr_match_numpy_reference(n):
    bars = candles(700, seed=n)
    h, l, c = hlc(bars)
    tr = numpy_true_range(h, l, c)
    assert same(tavelo.TrueRange().batch(h, l, c), tr)
    want = wilder_reference(tr, n)
    assert same(tavelo.ATR(n).batch(h, l, c), want)
    natr = np.where(c == 0.0, 0.0, (want * 100.0) / c)
    assert same(tavelo.NATR(n).batch(h, l, c), natr)


# ---- batch contract


@pytest.mark.parametrize("make,methods", [
    (lambda: tavelo.TrueRange(), ("batch",)),
    (lambda: tavelo.ATR(14), ("batch",)),
    (lambda: tavelo.ATR(1), ("batch",)),
    (lambda: tavelo.NATR(5), ("batch",)),
])
def test_batch_equals_update(make, methods):
    bars = candles(400)
    cols = hlc(bars)
    args = [(b,) for b in bars]
    for m in methods:
        check_batch_equals_update(make, args, lambda a, b: tuple(x[a:b] for x in cols),
                                  method=m, splits=(0.0, 0.01, 0.5))
    check_reset_equals_fresh(make, args)


@pytest.mark.parametrize("make", [lambda: tavelo.TrueRange(), lambda: tavelo.ATR(3),
                                  lambda: tavelo.NATR(3)])
def test_empty_columns_change_nothing(make):
    obj = make()
    obj.update(bar(12, 10, 11))
    ref = make()
    ref.update(bar(12, 10, 11))
    methods = ["batch"] + (["batch_fast"] if hasattr(obj, "batch_fast") else [])
    for m in methods:
        assert len(getattr(obj, m)([], [], [])) == 0
    nxt = bar(15, 13, 14)
    assert obj.update(nxt) == ref.update(nxt)


@pytest.mark.parametrize("cls", [tavelo.TrueRange, tavelo.ATR, tavelo.NATR])
def test_unequal_columns_feed_nothing(cls):
    obj = cls()
    methods = ["batch"] + (["batch_fast"] if hasattr(obj, "batch_fast") else [])
    for m in methods:
        with pytest.raises(ValueError) as e:
            getattr(obj, m)([12.0, 15.0], [10.0], [11.0, 14.0])
        assert str(e.value) == LENGTH_TEXT
    assert not obj.is_ready()
    assert obj.update(bar(12, 10, 11)) == (2.0 if cls is tavelo.TrueRange else None)


BAD_BARS = [
    ((NAN, 10.0, 11.0), "open, high, low, close must all be finite"),
    ((12.0, -INF, 11.0), "open, high, low, close must all be finite"),
    ((12.0, 10.0, NAN), "open, high, low, close must all be finite"),
    ((10.0, 12.0, 11.0), "high must be >= low"),
    ((12.0, 10.0, 13.0), "high must be >= open and >= close"),
    ((12.0, 10.0, 9.0), "low must be <= open and <= close"),
]


@pytest.mark.parametrize("cls", [tavelo.TrueRange, tavelo.NATR])
@pytest.mark.parametrize("bad,text", BAD_BARS)
def test_bar_batches_stop_at_the_first_bad_bar(cls, bad, text):
    bars = candles(40)
    k = 17
    h, l, c = (list(x) for x in hlc(bars))
    h[k], l[k], c[k] = bad
    obj = cls(3) if cls is tavelo.NATR else cls()
    with pytest.raises(ValueError) as e:
        obj.batch(h, l, c)
    assert str(e.value) == PREFIX + text
    ref = cls(3) if cls is tavelo.NATR else cls()
    for b in bars[:k]:
        ref.update(b)
    probe = bar(500.0, 1.0, 250.0)  # its true range depends on the kept previous close
    assert bits(obj.update(probe)) == bits(ref.update(probe))


@pytest.mark.parametrize("method", ["batch", "batch_fast"])
@pytest.mark.parametrize("k", [0, 7, 8, 21, 22])  # in a full block of eight and in the tail
@pytest.mark.parametrize("bad,_text", BAD_BARS)
def test_atr_checks_every_bar_before_feeding(method, k, bad, _text):
    bars = candles(23)
    h, l, c = (list(x) for x in hlc(bars))
    h[k], l[k], c[k] = bad
    a = tavelo.ATR(3)
    with pytest.raises(ValueError) as e:
        getattr(a, method)(h, l, c)
    assert str(e.value) == BULK_TEXT
    assert not a.is_ready()
    assert a.update(bar(12, 10, 11)) is None  # nothing was fed
    assert a.update(bar(15, 13, 14)) is None
    assert a.update(bar(14, 11, 12)) == 3.0


def test_atr_accepts_the_column_edge_cases():
    # close on the high, on the low, flat bars, signed zeros: all valid.
    h = [1.0, 2.0, 3.0, 0.0, 5.0, 5.0, 7.0, 8.0, 9.0]
    l = [0.0, 1.0, 3.0, -0.0, 4.0, 5.0, 6.0, 7.0, 8.0]
    c = [1.0, 1.0, 3.0, 0.0, 4.0, 5.0, 7.0, 7.5, 8.0]
    got = tavelo.ATR(2).batch(h, l, c)
    ref = tavelo.ATR(2)
    assert same(got, [NAN if v is None else v for v in (ref.update(bar(*x)) for x in zip(h, l, c))])


def test_atr_batch_fast_falls_back_to_batch():
    bars = candles(300)
    h, l, c = hlc(bars)
    # Fewer bars than the period.
    assert same(tavelo.ATR(14).batch_fast(h[:10], l[:10], c[:10]),
                tavelo.ATR(14).batch(h[:10], l[:10], c[:10]))
    # An object already fed.
    a, b = tavelo.ATR(14), tavelo.ATR(14)
    a.update(bars[0])
    b.update(bars[0])
    assert same(a.batch_fast(h, l, c), b.batch(h, l, c))
    # Magnitudes beyond 1e100.
    big = [x * 1e99 for x in (h, l, c)]
    big[0][5] = 2e101
    assert same(tavelo.ATR(14).batch_fast(*big), tavelo.ATR(14).batch(*big))


def test_atr_batch_fast_on_a_long_fresh_input():
    bars = candles(10_000, seed=11)
    h, l, c = hlc(bars)
    fast, exact = tavelo.ATR(14), tavelo.ATR(14)
    f = np.asarray(fast.batch_fast(h, l, c))
    e = np.asarray(exact.batch(h, l, c))
    assert np.all(np.isnan(f[:13]))
    assert bits(f[13]) == bits(e[13])
    np.testing.assert_allclose(f[13:], e[13:], rtol=1e-12)
    nxt = bar(200.0, 1.0, 100.0)
    tr = max(199.0, abs(200.0 - c[-1]), abs(1.0 - c[-1]))
    assert bits(fast.update(nxt)) == bits(fma(f[-1], 13.0, tr) * (1.0 / 14))


# ---- constructors and the surface


@pytest.mark.parametrize("cls", [tavelo.ATR, tavelo.NATR])
def test_period_checks(cls):
    check_period_errors(cls)
    with pytest.raises(OverflowError):
        cls(-1)
    assert cls(16_777_216).warmup_period() == 16_777_216


@pytest.mark.parametrize("obj,name,text,warmup", [
    (tavelo.TrueRange(), "TrueRange", "TrueRange()", 1),
    (tavelo.ATR(), "ATR", "ATR(period=14)", 14),
    (tavelo.ATR(period=5), "ATR", "ATR(period=5)", 5),
    (tavelo.NATR(), "NATR", "NATR(period=14)", 14),
    (tavelo.NATR(7), "NATR", "NATR(period=7)", 7),
])
def test_names_reprs_and_warmups(obj, name, text, warmup):
    assert obj.name() == name
    assert repr(obj) == text
    assert obj.warmup_period() == warmup
    if name != "TrueRange":
        assert obj.period == warmup


def test_candle_update_is_validated():
    a = tavelo.ATR(2)
    with pytest.raises(ValueError) as e:
        a.update((11.0, 10.0, 12.0, 11.0, 0.0, 0))
    assert str(e.value) == PREFIX + "high must be >= low"
    with pytest.raises(TypeError):
        a.update((1.0, 2.0))
    assert a.update({"open": 11.0, "high": 12.0, "low": 10.0, "close": 11.0, "volume": 0.0}) is None
    assert a.update(bar(15, 13, 14)) == 3.0


@pytest.mark.parametrize("method", ["batch", "batch_fast"])
def test_atr_batch_arguments(method):
    a = tavelo.ATR(2)
    got = getattr(a, method)(close=[11.0, 14.0], low=[10.0, 13.0], high=[12.0, 15.0])
    assert math.isnan(got[0]) and got[1] == 3.0
    for pos, name in enumerate(("high", "low", "close")):
        args = [[1.0], [1.0], [1.0]]
        args[pos] = "abc"
        with pytest.raises(TypeError) as e:
            getattr(a, method)(*args)
        assert notes(e.value) == argument_notes(name)
    with pytest.raises(TypeError):
        getattr(a, method)([1.0], [1.0])
    assert a.update(bar(13, 12, 12.5)) == (3.0 + 2.0) * 0.5  # fma(3, 1, 2) * 0.5
