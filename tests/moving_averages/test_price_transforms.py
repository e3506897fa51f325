"""The candle classes: MIDPRICE and the price transforms TypicalPrice, MedianPrice,
WeightedClose and AVGPRICE (update takes a candle, batch takes columns)."""
import numpy as np
import pytest
from numpy.lib.stride_tricks import sliding_window_view

import tavelo
from harness import bits, check_batch_equals_update, check_period_errors

NAN, INF = float("nan"), float("inf")
PREFIX = "invalid candle: "


def candles(n, seed=5):
    """Valid OHLC bars of a random walk: (open, high, low, close, volume, ts)."""
    rng = np.random.default_rng(seed)
    close = rng.normal(size=n).cumsum() + 100.0
    open_ = np.concatenate([[100.0], close[:-1]])
    high = np.maximum(open_, close) + rng.uniform(0.0, 2.0, n)
    low = np.minimum(open_, close) - rng.uniform(0.0, 2.0, n)
    return [(float(o), float(h), float(l), float(c), 1.0, i)
            for i, (o, h, l, c) in enumerate(zip(open_, high, low, close))]


def columns(bars, names):
    idx = {"open": 0, "high": 1, "low": 2, "close": 3}
    return [[b[idx[k]] for b in bars] for k in names]


# Each class: its batch columns and an independent NumPy formula over the columns.
TRANSFORMS = {
    "TypicalPrice": (("high", "low", "close"), lambda h, l, c: ((h + l) + c) / 3.0),
    "MedianPrice": (("high", "low"), lambda h, l: (h + l) * 0.5),
    "WeightedClose": (("high", "low", "close"), lambda h, l, c: (2.0 * c + (h + l)) * 0.25),
    "AVGPRICE": (("open", "high", "low", "close"), lambda o, h, l, c: (((o + h) + l) + c) * 0.25),
}
LENGTH_TEXTS = {
    "TypicalPrice": "high, low, close must be equal length",
    "MedianPrice": "high and low must be equal length",
    "WeightedClose": "high, low, close must be equal length",
    "AVGPRICE": "open, high, low, close must be equal length",
    "MIDPRICE": "high, low, close must be equal length",
}
BATCH_COLUMNS = {name: cols for name, (cols, _) in TRANSFORMS.items()}
BATCH_COLUMNS["MIDPRICE"] = ("high", "low", "close")


def make(name, *args):
    return getattr(tavelo, name)(*args)


def hlc_bar(bar):
    """The candle a high/low/close column bar enters the step as."""
    o, h, l, c, v, t = bar
    return (c, h, l, c, 0.0, 0)


# ---- batch == update, bit for bit


@pytest.mark.parametrize("name", sorted(TRANSFORMS))
def test_transform_batch_equals_update_and_numpy(name):
    bars = candles(500)
    cols, formula = TRANSFORMS[name]
    # The batch has no open column for three of the classes; update sees the
    # whole candle, and none of those three formulas reads the open.
    want = check_batch_equals_update(lambda: make(name), [(b,) for b in bars],
                                     lambda a, b: columns(bars[a:b], cols))
    ref = formula(*[np.asarray(c) for c in columns(bars, cols)])
    assert [bits(w) for w in want] == [bits(r) for r in ref]


@pytest.mark.parametrize("period", [1, 2, 14, 40])
def test_midprice_batch_equals_update_and_numpy(period):
    bars = candles(500, seed=period)
    want = check_batch_equals_update(lambda: tavelo.MIDPRICE(period),
                                     [(hlc_bar(b),) for b in bars],
                                     lambda a, b: columns(bars[a:b], ("high", "low", "close")))
    h, l = (np.asarray(c) for c in columns(bars, ("high", "low")))
    ref = (sliding_window_view(h, period).max(axis=1) + sliding_window_view(l, period).min(axis=1)) * 0.5
    assert np.all(np.isnan(want[: period - 1]))
    np.testing.assert_array_equal(want[period - 1:], ref)
    # update takes the whole candle: the open and the volume do not matter.
    m = tavelo.MIDPRICE(period)
    got = [m.update(b) for b in bars]
    np.testing.assert_array_equal([np.nan if g is None else g for g in got], want)


# ---- hand values


@pytest.mark.parametrize("name,bar,want", [
    ("TypicalPrice", (1.0, 3.0, 1.0, 1.0, 0.0, 0), 1.6666666666666667),
    ("TypicalPrice", (1.0, 1.0, 1.0, 1.0, 0.0, 0), 1.0),
    ("TypicalPrice", (0.1, 0.1, 0.1, 0.1, 0.0, 0), 0.10000000000000002),
    ("TypicalPrice", (1.7e308, 1.7e308, 1.7e308, 1.7e308, 0.0, 0), INF),
    ("MedianPrice", (0.1, 0.1, 0.1, 0.1, 0.0, 0), 0.1),
    ("MedianPrice", (1.7e308, 1.7e308, 1.7e308, 1.7e308, 0.0, 0), 1.7e308),
    ("MedianPrice", (1.0, 3.0, 1.0, 2.0, 5.0, 0), 2.0),
    ("WeightedClose", (0.1, 0.1, 0.1, 0.1, 0.0, 0), 0.1),
    ("WeightedClose", (1.0, 4.0, 0.0, 2.0, 0.0, 0), 2.0),
    ("AVGPRICE", (0.1, 0.1, 0.1, 0.1, 0.0, 0), 0.1),
    ("AVGPRICE", (2.0, 4.0, 1.0, 3.0, 0.0, 0), 2.5),
])
def test_transform_hand_values(name, bar, want):
    obj = make(name)
    assert not obj.is_ready() and obj.warmup_period() == 1
    assert bits(obj.update(bar)) == bits(want)
    assert obj.is_ready()
    obj.reset()
    assert not obj.is_ready()


def test_candle_dict_form():
    bar = {"open": 1.0, "high": 3.0, "low": 1.0, "close": 1.0, "volume": 2.0}
    assert tavelo.TypicalPrice().update(bar) == 1.6666666666666667


def test_midprice_hand_values():
    m = tavelo.MIDPRICE(2)
    assert m.update((2.0, 3.0, 1.0, 2.0, 0.0, 0)) is None
    assert m.update((5.0, 9.0, 4.0, 5.0, 0.0, 0)) == 5.0
    assert m.update((5.0, 6.0, 5.0, 5.0, 0.0, 0)) == 6.5
    assert tavelo.MIDPRICE(1).update((1.0, 3.0, 1.0, 2.0, 0.0, 0)) == 2.0
    assert (m.period, m.warmup_period(), m.is_ready(), repr(m)) == (2, 2, True, "MIDPRICE(period=2)")
    m.reset()
    assert not m.is_ready() and m.update((1.0, 2.0, 1.0, 1.0, 0.0, 0)) is None and m.period == 2


@pytest.mark.parametrize("name", sorted(TRANSFORMS))
def test_transform_surface(name):
    obj = make(name)
    assert repr(obj) == name + "()" and obj.name() == name
    assert getattr(tavelo, name).__text_signature__ == "()"
    assert not hasattr(obj, "batch_fast")


# ---- bad input


@pytest.mark.parametrize("name", sorted(BATCH_COLUMNS))
def test_batch_length_mismatch_changes_nothing(name):
    obj = make(name)
    k = len(BATCH_COLUMNS[name])
    cols = [[3.0, 3.0, 3.0]] * (k - 1) + [[3.0, 3.0]]
    with pytest.raises(ValueError) as e:
        obj.batch(*cols)
    assert str(e.value) == LENGTH_TEXTS[name]
    assert not obj.is_ready()
    assert len(obj.batch(*([[]] * k))) == 0 and not obj.is_ready()


def bad_bar(name, kind):
    """A bar for the class's columns that fails with the given check."""
    cols = BATCH_COLUMNS[name]
    base = {"open": 2.0, "high": 3.0, "low": 1.0, "close": 2.0}
    if kind == "finite":
        base["low"] = NAN
    elif kind == "high_low":
        base["high"], base["low"] = 1.0, 3.0
        base["open"] = base["close"] = 2.0
    elif kind == "above_high":
        base["close"] = 4.0
    elif kind == "below_low":
        base["close"] = 0.5
    elif kind == "open_above_high":
        base["open"] = 4.0
    elif kind == "open_below_low":
        base["open"] = 0.5
    return [base[c] for c in cols]


TEXTS = {
    "finite": "open, high, low, close must all be finite",
    "high_low": "high must be >= low",
    "above_high": "high must be >= open and >= close",
    "below_low": "low must be <= open and <= close",
    "open_above_high": "high must be >= open and >= close",
    "open_below_low": "low must be <= open and <= close",
}
CASES = [(n, k) for n in ("TypicalPrice", "WeightedClose", "MIDPRICE")
         for k in ("finite", "high_low", "above_high", "below_low")]
CASES += [("MedianPrice", k) for k in ("finite", "high_low")]
CASES += [("AVGPRICE", k) for k in TEXTS]


@pytest.mark.parametrize("name,kind", CASES)
def test_batch_bad_bar_after_good_ones(name, kind):
    args = (1,) if name == "MIDPRICE" else ()
    good = [1.0 if c != "high" else 3.0 for c in BATCH_COLUMNS[name]]
    bad = bad_bar(name, kind)
    obj = make(name, *args)
    with pytest.raises(ValueError) as e:
        obj.batch(*[[g, b] for g, b in zip(good, bad)])
    assert str(e.value) == PREFIX + TEXTS[kind]
    assert obj.is_ready()  # the good bar before it was fed
    fresh = make(name, *args)
    with pytest.raises(ValueError):
        fresh.batch(*[[b] for b in bad])
    assert not fresh.is_ready()


def test_batch_checks_only_what_the_columns_allow():
    # MedianPrice has no close column: a close outside the range cannot be seen.
    assert list(tavelo.MedianPrice().batch([3.0], [1.0])) == [2.0]
    with pytest.raises(ValueError) as e:
        tavelo.MedianPrice().update((2.0, 3.0, 1.0, 5.0, 0.0, 0))
    assert str(e.value) == PREFIX + "high must be >= open and >= close"
    # Infinity is as bad as NaN, in any column.
    with pytest.raises(ValueError) as e:
        tavelo.MedianPrice().batch([INF], [1.0])
    assert str(e.value) == PREFIX + "open, high, low, close must all be finite"


@pytest.mark.parametrize("name", sorted(BATCH_COLUMNS))
@pytest.mark.parametrize("bar,text", [
    ((1.0, 2.0, 1.0, 1.0, -1.0, 0), "volume must be non-negative"),
    ((1.0, 2.0, 1.0, 1.0, NAN, 0), "volume must be finite"),
    ((1.0, NAN, 1.0, 1.0, 0.0, 0), "open, high, low, close must all be finite"),
    ((1.0, 1.0, 2.0, 1.0, 0.0, 0), "high must be >= low"),
])
def test_update_validates_the_whole_candle(name, bar, text):
    obj = make(name)
    with pytest.raises(ValueError) as e:
        obj.update(bar)
    assert str(e.value) == PREFIX + text
    assert not obj.is_ready()


def test_midprice_period_errors():
    check_period_errors(tavelo.MIDPRICE)
