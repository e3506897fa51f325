"""The trade contract shared by the trade-flow classes: scalar and column
conversions (bools only for is_buy), the trade checks in their order with their
texts, equal columns, and the batch that stops at the first bad row after
applying the rows before it. Also batch == update bit for bit and reset ==
fresh for every class, Footprint included."""
import array
import math

import numpy as np
import pytest

import tavelo
from harness import (argument_notes, assert_rows_equal, check_batch_equals_update,
                     check_reset_equals_fresh, notes, update_as_row)
from micro_data import columns, trades

T = tavelo._tavelo

# name -> (make, takes mid)
TRADE_CLASSES = {
    "SignedVolume": (T.SignedVolume, False),
    "CumulativeVolumeDelta": (T.CumulativeVolumeDelta, False),
    "TradeImbalance": (lambda: T.TradeImbalance(5), False),
    "TradeSignAutocorrelation": (lambda: T.TradeSignAutocorrelation(4), False),
    "Pin": (lambda: T.Pin(6), False),
    "Vpin": (lambda: T.Vpin(7.5, 3), False),
    "AmihudIlliquidity": (lambda: T.AmihudIlliquidity(4), False),
    "RollMeasure": (lambda: T.RollMeasure(5), False),
    "EffectiveSpread": (T.EffectiveSpread, True),
    "RealizedSpread": (lambda: T.RealizedSpread(3), True),
    "KylesLambda": (lambda: T.KylesLambda(5), True),
}
NAMES = sorted(TRADE_CLASSES)
PRICE_MSG = "invalid trade: trade price must be finite and positive"
SIZE_MSG = "invalid trade: trade size must be finite and non-negative"
MID_MSG = "invalid trade: trade-quote mid must be finite and positive"

ROWS = trades(400)


def args_of(name, row):
    return row if TRADE_CLASSES[name][1] else row[:3]


@pytest.mark.parametrize("name", NAMES)
def test_batch_equals_update_and_reset(name):
    make, quoted = TRADE_CLASSES[name]
    k = 4 if quoted else 3
    ups = [args_of(name, r) for r in ROWS]
    cols = columns(ROWS, k)
    check_batch_equals_update(make, ups, lambda a, b: tuple(c[a:b] for c in cols),
                              splits=(0.0, 0.5, 1.0))
    check_reset_equals_fresh(make, ups)


INVALID_ROWS = [
    ((0.0, 1.0, True, 100.0), PRICE_MSG),
    ((-0.0, 1.0, True, 100.0), PRICE_MSG),
    ((-1.0, 1.0, False, 0.0), PRICE_MSG),
    ((float("nan"), 1.0, True, 100.0), PRICE_MSG),
    ((float("inf"), 1.0, True, 100.0), PRICE_MSG),
    ((100.0, -1e-300, True, 100.0), SIZE_MSG),
    ((100.0, float("nan"), True, 0.0), SIZE_MSG),
    ((100.0, float("inf"), False, 100.0), SIZE_MSG),
    ((100.0, 1.0, True, 0.0), MID_MSG),
    ((100.0, 1.0, True, float("nan")), MID_MSG),
    ((100.0, 1.0, True, -3.0), MID_MSG),
]


@pytest.mark.parametrize("name,row,text", [
    (name, row, text) for name in NAMES for row, text in INVALID_ROWS
    if text != MID_MSG or TRADE_CLASSES[name][1]])
def test_invalid_trade_changes_nothing(name, row, text):
    make, _ = TRADE_CLASSES[name]
    obj, ref = make(), make()
    for r in ROWS[:10]:
        obj.update(*args_of(name, r))
        ref.update(*args_of(name, r))
    with pytest.raises(ValueError) as e:
        obj.update(*args_of(name, row))
    assert str(e.value) == text
    for r in ROWS[10:20]:
        assert update_as_row(obj.update(*args_of(name, r)), 1) == pytest.approx(
            update_as_row(ref.update(*args_of(name, r)), 1), nan_ok=True, rel=0, abs=0)


@pytest.mark.parametrize("name", NAMES)
def test_zero_and_negative_zero_sizes_and_subnormal_price_are_valid(name):
    make, _ = TRADE_CLASSES[name]
    obj = make()
    for row in [(5e-324, 0.0, True, 1.0), (1.0, -0.0, False, 5e-324), (2.0, 0.0, True, 2.0)]:
        obj.update(*args_of(name, row))


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("is_buy", [1, 0, 1.0, None, "True", np.int64(1)])
def test_is_buy_accepts_only_bools(name, is_buy):
    make, quoted = TRADE_CLASSES[name]
    obj = make()
    row = (-5.0, 1.0, is_buy, 100.0)  # conversion runs before the price check
    with pytest.raises(TypeError) as e:
        obj.update(*args_of(name, row))
    assert str(e.value) == f"'{type(is_buy).__qualname__}' object is not an instance of 'bool'"
    assert notes(e.value) == argument_notes("is_buy")


def test_numpy_bool_is_a_side():
    obj = T.SignedVolume()
    assert obj.update(10.0, 2.0, np.bool_(True)) == 2.0
    assert obj.update(10.0, 2.0, np.bool_(False)) == -2.0
    out = T.SignedVolume().batch([10.0, 10.0], [1.0, 3.0], np.array([True, False]))
    assert list(out) == [1.0, -3.0]
    with pytest.raises(TypeError):
        T.SignedVolume().batch([10.0], [1.0], np.array([1]))


def test_scalar_conversions():
    obj = T.CumulativeVolumeDelta()
    assert obj.update(10, True, True) == 1.0  # ints and bools convert as numbers
    assert obj.update(price=np.float64(3.0), size=np.int32(2), is_buy=False) == -1.0
    with pytest.raises(TypeError) as e:
        obj.update("10", 1.0, True)
    assert notes(e.value) == argument_notes("price")
    with pytest.raises(TypeError):
        obj.update(10.0, 1.0)


@pytest.mark.parametrize("name", NAMES)
def test_batch_column_conversions(name):
    make, quoted = TRADE_CLASSES[name]
    k = 4 if quoted else 3
    cols = columns(ROWS[:30], k)
    want = list(make().batch(*cols))
    forms = [tuple(tuple(c) for c in cols),
             (np.array(cols[0]), array.array("d", cols[1]), np.array(cols[2])) + tuple(
                 np.array(c) for c in cols[3:])]
    for f in forms:
        got = list(make().batch(*f))
        assert_rows_equal(got, want, name)
    for j, pname in enumerate(["price", "size", "is_buy", "mid"][:k]):
        for bad, text in [("abc", "Can't extract `str` to `Vec`"),
                          (7, "'int' object is not an instance of 'Sequence'")]:
            args = list(cols)
            args[j] = bad
            obj = make()
            with pytest.raises(TypeError) as e:
                obj.batch(*args)
            assert str(e.value) == text
            assert notes(e.value) == argument_notes(pname)
            assert not obj.is_ready()


@pytest.mark.parametrize("name", NAMES)
def test_batch_lengths(name):
    make, quoted = TRADE_CLASSES[name]
    k = 4 if quoted else 3
    cols = list(columns(ROWS[:3], k))
    cols[2] = cols[2][:1]
    obj = make()
    with pytest.raises(ValueError) as e:
        obj.batch(*cols)
    want = "price, size, is_buy, mid must be equal length" if quoted else \
        "price, size, is_buy must be equal length"
    assert str(e.value) == want
    assert not obj.is_ready()
    empty = make().batch(*([[]] * k))
    assert isinstance(empty, array.array) and len(empty) == 0


@pytest.mark.parametrize("name", NAMES)
def test_batch_stops_at_first_bad_row(name):
    make, quoted = TRADE_CLASSES[name]
    k = 4 if quoted else 3
    good = ROWS[:40]
    bad_row = (good[0][0], float("nan"), True, good[0][3])
    cols = columns(good[:25] + [bad_row] + good[25:], k)
    obj, ref = make(), make()
    with pytest.raises(ValueError) as e:
        obj.batch(*cols)
    assert str(e.value) == SIZE_MSG
    for r in good[:25]:
        ref.update(*args_of(name, r))
    assert obj.is_ready() == ref.is_ready()
    for r in good[25:]:
        a = update_as_row(obj.update(*args_of(name, r)), 1)
        b = update_as_row(ref.update(*args_of(name, r)), 1)
        assert math.isnan(a) and math.isnan(b) or a == b


def test_footprint_batch_equals_update_and_reset():
    make = lambda: T.Footprint(0.25)  # noqa: E731
    rows = [r[:3] for r in ROWS[:120]]
    want = []
    ref = make()
    for r in rows:
        want.append(ref.update(*r).tolist())
    cols = columns(rows, 3)
    obj = make()
    got = [m.tolist() for m in obj.batch(*cols[:3])]
    assert got == want
    half = make()
    got = [m.tolist() for m in half.batch(*(c[:60] for c in cols))] + \
        [m.tolist() for m in half.batch(*(c[60:] for c in cols))]
    assert got == want
    obj.reset()
    assert not obj.is_ready()
    assert obj.update(*rows[0]).tolist() == make().update(*rows[0]).tolist()
