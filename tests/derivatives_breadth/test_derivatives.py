"""Derivatives readings: the validation of a reading and its order, the batch
contract (batch equals update bit for bit, stops at the first refused row after
feeding the rows before it, unequal columns change nothing), the worked values
of every class, and independent references for the windowed measures."""
import array
import math
import random

import numpy as np
import pytest

import tavelo
from harness import (argument_notes, assert_rows_equal, bits, check_batch_equals_update,
                     check_period_errors, check_reset_equals_fresh, notes, update_as_row)

T = tavelo._tavelo

FUNDING_MSG = "invalid derivatives tick: funding_rate must be finite"
PRICE_MSG = ("invalid derivatives tick: mark_price, index_price and futures_price must be "
             "finite and positive")
QTY_MSG = ("invalid derivatives tick: open interest, sizes, volumes and liquidations must be "
           "finite and non-negative")

# name -> (make, kinds of the arguments in order, equal-length text, width)
# kinds: "rate" any finite, "price" finite > 0, "qty" finite >= 0
CLASSES = {
    "FundingRate": (T.FundingRate, ("rate",), None, 1),
    "FundingRateMean": (lambda: T.FundingRateMean(4), ("rate",), None, 1),
    "FundingRateZScore": (lambda: T.FundingRateZScore(4), ("rate",), None, 1),
    "FundingImpliedApr": (lambda: T.FundingImpliedApr(1095), ("rate",), None, 1),
    "FundingBasis": (T.FundingBasis, ("price", "price"),
                     "mark_price and index_price must be equal length", 1),
    "PerpetualPremiumIndex": (T.PerpetualPremiumIndex, ("price", "price"),
                              "mark_price and index_price must be equal length", 1),
    "TermStructureBasis": (T.TermStructureBasis, ("price", "price"),
                           "futures_price and index_price must be equal length", 1),
    "CalendarSpread": (T.CalendarSpread, ("price", "price"),
                       "futures_price and mark_price must be equal length", 1),
    "OIPriceDivergence": (lambda: T.OIPriceDivergence(3), ("qty", "price"),
                          "open_interest and mark_price must be equal length", 1),
    "OIWeighted": (T.OIWeighted, ("price", "qty"),
                   "mark_price and open_interest must be equal length", 1),
    "OpenInterestDelta": (T.OpenInterestDelta, ("qty",), None, 1),
    "OpenInterestMomentum": (lambda: T.OpenInterestMomentum(3), ("qty",), None, 1),
    "OiToVolumeRatio": (T.OiToVolumeRatio, ("qty", "qty", "qty"),
                        "open_interest, taker_buy_volume, taker_sell_volume must be equal length", 1),
    "LongShortRatio": (T.LongShortRatio, ("qty", "qty"),
                       "long_size and short_size must be equal length", 1),
    "TakerBuySellRatio": (T.TakerBuySellRatio, ("qty", "qty"),
                          "taker_buy_volume and taker_sell_volume must be equal length", 1),
    "LiquidationFeatures": (T.LiquidationFeatures, ("qty", "qty"),
                            "long_liquidation and short_liquidation must be equal length", 5),
}
NAMES = sorted(CLASSES)


def readings(kinds, n=300, seed=3):
    """Valid rows: zeros, signed zeros, tiny, huge and ordinary values."""
    rng = random.Random(seed)

    def one(kind, i):
        if kind == "rate":
            pool = [rng.gauss(0, 1e-3), 0.0, -0.0, rng.uniform(-1e300, 1e300), 5e-324]
        elif kind == "price":
            pool = [100 + rng.gauss(0, 3), 5e-324, rng.uniform(1e290, 1e300), 1.0]
        else:
            pool = [abs(rng.gauss(1000, 300)), 0.0, -0.0, rng.uniform(1e290, 1e300), 5e-324]
        # mostly ordinary values, the extremes now and then
        return pool[0] if rng.random() < 0.8 else rng.choice(pool)

    return [tuple(one(k, i) for k in kinds) for i in range(n)]


def columns(rows, a, b):
    return tuple(list(col) for col in zip(*rows[a:b])) if rows[a:b] else \
        tuple([] for _ in rows[0])


@pytest.mark.parametrize("name", NAMES)
def test_batch_equals_update_and_reset_equals_fresh(name):
    make, kinds, _, width = CLASSES[name]
    rows = readings(kinds)
    check_batch_equals_update(make, rows, lambda a, b: columns(rows, a, b), width=width,
                              splits=(0.0, 0.3, 1.0))
    check_reset_equals_fresh(make, rows, width=width)


BAD = {"rate": [math.nan, math.inf, -math.inf],
       "price": [0.0, -0.0, -1.0, math.nan, math.inf, -math.inf],
       "qty": [-1.0, -5e-324, math.nan, math.inf, -math.inf]}
MSG = {"rate": FUNDING_MSG, "price": PRICE_MSG, "qty": QTY_MSG}
GOOD = {"rate": 0.001, "price": 100.0, "qty": 10.0}


@pytest.mark.parametrize("name", NAMES)
def test_refused_reading_changes_nothing(name):
    make, kinds, _, width = CLASSES[name]
    rows = readings(kinds, n=20)
    for pos, kind in enumerate(kinds):
        for bad in BAD[kind]:
            obj, ref = make(), make()
            for r in rows[:10]:
                obj.update(*r)
                ref.update(*r)
            args = [GOOD[k] for k in kinds]
            args[pos] = bad
            with pytest.raises(ValueError) as e:
                obj.update(*args)
            assert str(e.value) == MSG[kind]
            assert obj.is_ready() == ref.is_ready()
            got = [update_as_row(obj.update(*r), width) for r in rows[10:]]
            want = [update_as_row(ref.update(*r), width) for r in rows[10:]]
            assert_rows_equal(got, want, f"{name} after a refused reading")


@pytest.mark.parametrize("name", NAMES)
def test_batch_stops_at_first_refused_row(name):
    make, kinds, _, width = CLASSES[name]
    rows = readings(kinds, n=12)
    bad_row = list(rows[5])
    bad_row[0] = BAD[kinds[0]][0]
    given = rows[:5] + [tuple(bad_row)] + rows[6:]
    obj = make()
    with pytest.raises(ValueError) as e:
        obj.batch(*columns(given, 0, len(given)))
    assert str(e.value) == MSG[kinds[0]]
    # The five rows before the bad one were fed, nothing after it.
    ref = make()
    for r in rows[:5]:
        ref.update(*r)
    assert obj.is_ready() == ref.is_ready()
    got = [update_as_row(obj.update(*r), width) for r in rows[6:]]
    want = [update_as_row(ref.update(*r), width) for r in rows[6:]]
    assert_rows_equal(got, want, f"{name} after a stopped batch")


@pytest.mark.parametrize("name", [n for n in NAMES if CLASSES[n][2]])
def test_unequal_columns_feed_nothing(name):
    make, kinds, text, width = CLASSES[name]
    rows = readings(kinds, n=6)
    cols = list(columns(rows, 0, 6))
    cols[-1] = cols[-1][:-1]
    obj = make()
    with pytest.raises(ValueError) as e:
        obj.batch(*cols)
    assert str(e.value) == text
    assert not obj.is_ready()
    # unequal lengths win over an invalid value in the columns
    cols[0][0] = BAD[kinds[0]][0]
    with pytest.raises(ValueError, match="must be equal length"):
        obj.batch(*cols)


@pytest.mark.parametrize("name", NAMES)
def test_column_conversion(name):
    make, kinds, _, width = CLASSES[name]
    obj = make()
    good = [[GOOD[k]] for k in kinds]
    bad = list(good)
    bad[-1] = "1.0"
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`") as e:
        obj.batch(*bad)
    param = obj.batch.__text_signature__.split(",")[-1].strip(" )")
    assert notes(e.value) == argument_notes(param)
    bad[-1] = 5
    with pytest.raises(TypeError):
        obj.batch(*bad)
    bad[-1] = [object()]
    with pytest.raises(TypeError):
        obj.batch(*bad)
    assert not obj.is_ready()
    # tuples, array('d'), numpy arrays and integers all convert
    tup = [tuple(c) for c in good]
    arr = [array.array("d", c) for c in good]
    npa = [np.asarray(c) for c in good]
    ints = [[3] for _ in kinds]
    threes = [[3.0] for _ in kinds]
    def flat(o):
        vals = list(o) if isinstance(o, array.array) else [x for row in o.tolist() for x in row]
        return [bits(x) for x in vals]

    outs = [flat(make().batch(*form)) for form in (good, tup, arr, npa)]
    assert all(o == outs[0] for o in outs)
    assert flat(make().batch(*ints)) == flat(make().batch(*threes))
    # empty columns: an empty result and nothing fed
    empty = obj.batch(*[[] for _ in kinds])
    if width == 1:
        assert isinstance(empty, array.array) and empty.typecode == "d" and len(empty) == 0
    else:
        assert empty.shape == (0, width)
    assert not obj.is_ready()


def test_update_argument_note_and_keywords():
    with pytest.raises(TypeError) as e:
        T.FundingBasis().update(100.0, "x")
    assert notes(e.value) == argument_notes("index_price")
    assert T.FundingBasis().update(index_price=100.0, mark_price=101.0) == \
        T.FundingBasis().update(101.0, 100.0)
    assert T.OiToVolumeRatio().batch(taker_sell_volume=[20.0], open_interest=[100.0],
                                     taker_buy_volume=[30.0]).tolist() == [2.0]


# ------------------------------------------------------------------ validation order


@pytest.mark.parametrize("cls, args", [
    (T.OIPriceDivergence(1), (-1.0, 0.0)),   # price checked first though it comes second
    (T.OIPriceDivergence(1), (math.nan, math.nan)),
    (T.OIWeighted(), (0.0, -1.0)),
])
def test_price_group_before_quantity_group(cls, args):
    with pytest.raises(ValueError) as e:
        cls.update(*args)
    assert str(e.value) == PRICE_MSG


def test_signed_zero_and_subnormal_edges():
    assert T.LongShortRatio().update(0.0, -0.0) == 0.0
    assert T.FundingBasis().update(5e-324, 5e-324) == 0.0
    for bad in (0.0, -0.0):
        with pytest.raises(ValueError, match="finite and positive"):
            T.FundingBasis().update(100.0, bad)
    obj = T.CalendarSpread()
    with pytest.raises(ValueError) as e:
        obj.update(105.0, 0.0)
    assert str(e.value) == PRICE_MSG and not obj.is_ready()
    obj = T.FundingRate()
    with pytest.raises(ValueError) as e:
        obj.update(math.nan)
    assert str(e.value) == FUNDING_MSG and not obj.is_ready()


def test_funding_batch_feeds_rows_before_the_bad_one():
    obj = T.FundingRate()
    with pytest.raises(ValueError) as e:
        obj.batch([0.001, math.inf, 0.002])
    assert str(e.value) == FUNDING_MSG
    assert obj.is_ready()
    obj = T.FundingBasis()
    with pytest.raises(ValueError) as e:
        obj.batch([101.0, 102.0], [100.0])
    assert str(e.value) == "mark_price and index_price must be equal length"
    assert not obj.is_ready()


# ------------------------------------------------------------------ constructors


@pytest.mark.parametrize("cls", [T.FundingRateMean, T.FundingRateZScore, T.OIPriceDivergence,
                                 T.OpenInterestMomentum])
def test_window_errors(cls):
    check_period_errors(cls)
    assert cls(16_777_216).warmup_period() >= 16_777_216
    with pytest.raises(OverflowError) as e:
        cls(-1)
    name = cls.__text_signature__.strip("()")
    assert notes(e.value) == argument_notes(name)


@pytest.mark.parametrize("value", [0.0, -0.0, -1.0, math.nan, math.inf, -math.inf])
def test_intervals_per_year_must_be_finite_and_positive(value):
    with pytest.raises(ValueError) as e:
        T.FundingImpliedApr(value)
    assert str(e.value) == "invalid parameter: intervals_per_year must be finite and positive"


@pytest.mark.parametrize("obj, text", [
    (T.FundingRate(), "FundingRate()"),
    (T.FundingRateMean(7), "FundingRateMean(window=7)"),
    (T.FundingRateZScore(16_777_216), "FundingRateZScore(window=16777216)"),
    (T.FundingImpliedApr(1095), "FundingImpliedApr(intervals_per_year=1095)"),
    (T.FundingImpliedApr(365.0), "FundingImpliedApr(intervals_per_year=365)"),
    (T.FundingImpliedApr(0.5), "FundingImpliedApr(intervals_per_year=0.5)"),
    (T.FundingImpliedApr(1e-7), "FundingImpliedApr(intervals_per_year=0.0000001)"),
    (T.FundingImpliedApr(5e-324).is_ready(), False),
    (T.FundingBasis(), "FundingBasis()"),
    (T.PerpetualPremiumIndex(), "PerpetualPremiumIndex()"),
    (T.TermStructureBasis(), "TermStructureBasis()"),
    (T.CalendarSpread(), "CalendarSpread()"),
    (T.OIPriceDivergence(3), "OIPriceDivergence(window=3)"),
    (T.OIWeighted(), "OIWeighted()"),
    (T.OpenInterestDelta(), "OpenInterestDelta()"),
    (T.OpenInterestMomentum(14), "OpenInterestMomentum(period=14)"),
    (T.OiToVolumeRatio(), "OiToVolumeRatio()"),
    (T.LongShortRatio(), "LongShortRatio()"),
    (T.TakerBuySellRatio(), "TakerBuySellRatio()"),
    (T.LiquidationFeatures(), "LiquidationFeatures()"),
    (T.EstimatedLeverageRatio(), "EstimatedLeverageRatio()"),
])
def test_reprs(obj, text):
    assert (repr(obj) if not isinstance(obj, bool) else obj) == text


@pytest.mark.parametrize("obj, warmup", [
    (T.FundingRate(), 1), (T.FundingRateMean(5), 5), (T.FundingRateZScore(6), 6),
    (T.FundingImpliedApr(3), 1), (T.FundingBasis(), 1), (T.OIPriceDivergence(3), 4),
    (T.OIWeighted(), 1), (T.OpenInterestDelta(), 2), (T.OpenInterestMomentum(2), 3),
    (T.OiToVolumeRatio(), 1), (T.LongShortRatio(), 1), (T.LiquidationFeatures(), 1),
    (T.EstimatedLeverageRatio(), 1),
])
def test_warmup_and_name(obj, warmup):
    assert obj.warmup_period() == warmup
    assert obj.name() == type(obj).__name__
    assert obj.is_ready() is False


# ------------------------------------------------------------------ worked values


def run(obj, rows):
    return [obj.update(*r) for r in rows]


@pytest.mark.parametrize("obj, rows, want", [
    (T.FundingRateMean(2), [(1.0,), (2.0,), (3.0,)], [None, 1.5, 2.5]),
    (T.FundingRateMean(1), [(1e20,), (1.0,)], [1e20, 1.0]),
    (T.FundingRateZScore(2), [(1.0,), (3.0,)], [None, 1.0]),
    (T.FundingRateZScore(1), [(1.0,), (-4.0,), (7.5,)], [0.0, 0.0, 0.0]),
    (T.FundingRateZScore(3), [(2.0,)] * 5, [None, None, 0.0, 0.0, 0.0]),
    (T.FundingImpliedApr(1095), [(0.0001,)], [0.0001 * 1095]),
    (T.FundingBasis(), [(101.0, 100.0), (100.0, 100.0)], [0.01, 0.0]),
    (T.PerpetualPremiumIndex(), [(101.0, 100.0), (100.0, 100.0)], [0.01, 0.0]),
    (T.TermStructureBasis(), [(99.0, 100.0)], [-0.01]),
    (T.CalendarSpread(), [(105.0, 100.0)], [0.05]),
    (T.OIPriceDivergence(1), [(100.0, 10.0), (200.0, 15.0)], [None, 0.5]),
    (T.OIPriceDivergence(1), [(0.0, 10.0), (50.0, 12.0)], [None, (12.0 - 10.0) / 10.0 * -1]),
    (T.OIWeighted(), [(10.0, 0.0), (12.0, 2.0), (9.0, 1.0)], [10.0, 12.0, 11.0]),
    (T.OpenInterestDelta(), [(100.0,), (105.0,)], [None, 5.0]),
    (T.OpenInterestMomentum(2), [(100.0,), (110.0,), (120.0,), (0.0,)], [None, None, 20.0, -100.0]),
    (T.OpenInterestMomentum(1), [(0.0,), (50.0,)], [None, 0.0]),
    (T.OiToVolumeRatio(), [(100.0, 30.0, 20.0), (100.0, 0.0, 0.0)], [2.0, 0.0]),
    (T.LongShortRatio(), [(3.0, 2.0), (3.0, 0.0)], [1.5, 0.0]),
    (T.TakerBuySellRatio(), [(10.0, 4.0), (0.0, 0.0)], [2.5, 0.0]),
    (T.LiquidationFeatures(), [(30.0, 10.0), (0.0, 5.0), (0.0, 0.0)],
     [(30.0, 10.0, 20.0, 40.0, 0.5), (0.0, 5.0, -5.0, 5.0, -1.0), (0.0,) * 5]),
    (T.EstimatedLeverageRatio(), [(1000.0, 250.0), (1000.0, 0.0), (1000.0, -5.0), (-5.0, 2.0)],
     [4.0, 0.0, 0.0, -2.5]),
])
def test_worked_values(obj, rows, want):
    got = run(obj, rows)
    assert len(got) == len(want)
    for g, w in zip(got, want):
        if w is None:
            assert g is None
        else:
            assert same(g, w), (got, want)


def same(g, w):
    if isinstance(w, tuple):
        return isinstance(g, tuple) and all(bits(a) == bits(b) for a, b in zip(g, w))
    return isinstance(g, float) and bits(g) == bits(w)


def test_open_interest_delta_batch_continues_from_update():
    obj = T.OpenInterestDelta()
    obj.update(100.0)
    obj.update(105.0)
    assert obj.batch([103.0]).tolist() == [-2.0]
    obj.reset()
    assert not obj.is_ready() and obj.update(1.0) is None


def test_momentum_and_divergence_readiness():
    obj = T.OIPriceDivergence(3)
    answers = run(obj, [(10.0, 5.0)] * 4)
    assert answers[:3] == [None] * 3 and answers[3] == 0.0 and obj.is_ready()
    obj = T.OpenInterestMomentum(2)
    run(obj, [(1.0,), (2.0,), (3.0,)])
    assert obj.is_ready()
    obj.reset()
    assert not obj.is_ready()
    assert run(obj, [(1.0,), (2.0,)]) == [None, None] and not obj.is_ready()
    assert obj.update(4.0) == 300.0 and obj.is_ready()


def test_estimated_leverage_skips_non_finite():
    obj = T.EstimatedLeverageRatio()
    assert obj.update(math.inf, 1.0) is None and not obj.is_ready()
    assert obj.update(math.nan, 1.0) is None and not obj.is_ready()
    out = obj.batch([1000.0, math.nan, 600.0], [250.0, 1.0, 200.0])
    assert isinstance(out, array.array)
    assert out[0] == 4.0 and math.isnan(out[1]) and out[2] == 3.0 and obj.is_ready()
    with pytest.raises(ValueError) as e:
        obj.batch([1.0, 2.0, 3.0], [1.0, 2.0])
    assert str(e.value) == "open_interest and exchange_reserve must be equal length"
    # a large numpy column is read as a float series
    rng = np.random.default_rng(1)
    oi = rng.uniform(-10, 1000, 9000)
    res = rng.uniform(-5, 100, 9000)
    oi[::97] = np.nan
    fresh = T.EstimatedLeverageRatio()
    got = np.asarray(fresh.batch(oi, res))
    want = np.where(np.isfinite(oi), np.where(res > 0, oi / np.where(res > 0, res, 1), 0.0), np.nan)
    assert np.array_equal(got, want, equal_nan=True)
    with pytest.raises(TypeError):
        fresh.batch("12", "12")


# ------------------------------------------------------------------ references


def test_funding_mean_against_numpy():
    rng = np.random.default_rng(4)
    xs = rng.normal(1e-4, 5e-4, 2000)
    for w in (1, 3, 50):
        got = np.asarray(T.FundingRateMean(w).batch(xs.tolist()))
        want = np.array([np.nan] * (w - 1) +
                        [xs[i - w + 1:i + 1].mean() for i in range(w - 1, len(xs))])
        assert np.allclose(got, want, rtol=1e-12, atol=1e-18, equal_nan=True)


def test_funding_zscore_against_numpy():
    rng = np.random.default_rng(5)
    xs = 1000.0 + rng.normal(0, 1e-3, 1500)  # far from zero: the shift matters
    for w in (2, 5, 40):
        got = np.asarray(T.FundingRateZScore(w).batch(xs.tolist()))
        want = [math.nan] * (w - 1)
        for i in range(w - 1, len(xs)):
            win = xs[i - w + 1:i + 1]
            want.append((xs[i] - win.mean()) / win.std())
        assert np.allclose(got, np.array(want), rtol=1e-6, atol=1e-6, equal_nan=True)


def test_funding_mean_all_zero_window_and_overflow_recovery():
    obj = T.FundingRateMean(3)
    answers = run(obj, [(1e-3,), (-1e-3,), (0.0,), (0.0,), (0.0,), (0.0,)])
    assert bits(answers[-1]) == bits(0.0)
    obj = T.FundingRateMean(3)
    big = [(1.7e308,), (1.7e308,)] + [(1.0,)] * 5
    answers = run(obj, big)
    assert answers[-1] == 1.0
    obj = T.FundingRateZScore(3)
    answers = run(obj, [(1e200,), (-1e200,)] + [(1.0,), (2.0,), (3.0,), (4.0,)])
    assert math.isclose(answers[-1], (4.0 - 3.0) / math.sqrt(2.0 / 3.0), rel_tol=1e-12)


def test_open_interest_references():
    rng = random.Random(8)
    oi = [max(0.0, rng.gauss(1000, 400)) for _ in range(400)]
    px = [abs(rng.gauss(50, 5)) + 1 for _ in range(400)]
    for i in range(0, 400, 37):
        oi[i] = 0.0
    w = 5
    got = T.OIPriceDivergence(w).batch(oi, px)
    for i in range(len(oi)):
        if i < w:
            assert math.isnan(got[i])
            continue
        o0, p0 = oi[i - w], px[i - w]
        want = ((oi[i] - o0) / o0 if o0 != 0 else 0.0) - (px[i] - p0) / p0
        assert bits(got[i]) == bits(want)
    got = T.OpenInterestMomentum(w).batch(oi)
    for i in range(w, len(oi)):
        o0 = oi[i - w]
        want = (oi[i] - o0) * 100.0 / o0 if o0 > 0 else 0.0
        assert bits(got[i]) == bits(want)
    got = T.OIWeighted().batch(px, oi)
    num = den = 0.0
    for i in range(len(oi)):
        num += px[i] * oi[i]
        den += oi[i]
        assert bits(got[i]) == bits(num / den if den != 0 else px[i])
