"""Values of the order-book measures and the order-flow imbalance: the worked
cases, plain-Python statements of each formula bit for bit over random books,
and NumPy cross-checks of the depth slope and the order-flow window sum."""
import math

import numpy as np
import pytest

import tavelo
from harness import bits, check_period_errors
from micro_data import books, ref_book_measure, ref_ofi_events

T = tavelo._tavelo


@pytest.mark.parametrize("make,book,want", [
    (T.OrderBookImbalanceTop1, ([100.0], [3.0], [101.0], [1.0]), 0.5),
    (T.OrderBookImbalanceTop1, ([100.0], [0.0], [101.0], [0.0]), 0.0),
    (T.OrderBookImbalanceTop1, ([100.0], [-0.0], [101.0], [-0.0]), 0.0),
    (T.OrderBookImbalanceFull, ([100.0, 99.0], [1.0, 3.0], [101.0], [4.0]), 0.0),
    (T.OrderBookImbalanceFull, ([100.0, 99.0], [1.0, 3.0], [101.0, 102.0], [0.0, 2.0]), 2.0 / 6.0),
    (lambda: T.OrderBookImbalanceTopN(2), ([100.0, 99.0, 98.0], [1.0, 1.0, 10.0], [101.0], [1.0]),
     (2.0 - 1.0) / 3.0),
    (lambda: T.OrderBookImbalanceTopN(1), ([100.0, 99.0, 98.0], [1.0, 1.0, 10.0], [101.0], [1.0]), 0.0),
    (lambda: T.OrderBookImbalanceTopN(50), ([100.0, 99.0], [1.0, 1.0], [101.0], [6.0]), -0.5),
    (T.QuotedSpread, ([99.0], [1.0], [101.0], [1.0]), 200.0),
    (T.Microprice, ([100.0], [3.0], [102.0], [1.0]), 101.5),
    (T.Microprice, ([100.0], [0.0], [102.0], [0.0]), 101.0),
    (T.DepthSlope, ([100.0], [1.0], [101.0, 102.0], [1.0, 4.0]), 0.0),
    (T.DepthSlope, ([100.0, 99.0], [1.0, 9.0], [101.0], [1.0]), 0.0),
    (T.DepthSlope, ([100.0, 99.0], [1.0, 2.0], [101.0, 102.0], [1.0, 4.0]), 3.0),
])
def test_worked_values(make, book, want):
    obj = make()
    got = obj.update(*book)
    assert got == want and isinstance(got, float)
    assert obj.is_ready() and obj.warmup_period() == 1
    obj.reset()
    assert not obj.is_ready()


def test_microprice_and_mid_use_the_safe_midpoint():
    # The plain sum of the two prices would overflow.
    assert T.Microprice().update([1.5e308], [0.0], [1.6e308], [0.0]) == 1.55e308
    assert T.QuotedSpread().update([1.5e308], [1.0], [1.6e308], [1.0]) == \
        (1.6e308 - 1.5e308) / (1.5e308 * 0.5 + 1.6e308 * 0.5) * 10000.0


SNAPS = books(300, seed=21, max_levels=7)
MEASURES = ["OrderBookImbalanceTop1", "OrderBookImbalanceFull", "QuotedSpread", "Microprice",
            "DepthSlope"]


@pytest.mark.parametrize("name", MEASURES)
def test_measures_match_reference_bit_for_bit(name):
    obj = getattr(T, name)()
    for book in SNAPS:
        assert bits(obj.update(*book)) == bits(ref_book_measure(name, book))


@pytest.mark.parametrize("levels", [1, 2, 3, 100])
def test_top_n_matches_reference(levels):
    obj = T.OrderBookImbalanceTopN(levels)
    for book in SNAPS:
        assert bits(obj.update(*book)) == bits(ref_book_measure("OrderBookImbalanceTopN", book, levels))
    one = T.OrderBookImbalanceTop1()
    if levels == 1:
        assert list(T.OrderBookImbalanceTopN(1).batch(SNAPS)) == list(one.batch(SNAPS))


def test_depth_slope_agrees_with_numpy_least_squares():
    for bp, bs, ap, as_ in SNAPS:
        if len(bp) < 2 or len(ap) < 2:
            continue
        mid = (bp[0] + ap[0]) * 0.5
        slopes = []
        for xs, ys in (([mid - p for p in bp], np.cumsum(bs)), ([p - mid for p in ap], np.cumsum(as_))):
            slopes.append(np.polyfit(np.array(xs), ys, 1)[0])
        got = T.DepthSlope().update(bp, bs, ap, as_)
        assert got == pytest.approx(0.5 * (slopes[0] + slopes[1]), rel=1e-7, abs=1e-7)


def test_top_n_constructor():
    check_period_errors(T.OrderBookImbalanceTopN)
    obj = T.OrderBookImbalanceTopN(16_777_216)
    assert repr(obj) == "OrderBookImbalanceTopN(levels=16777216)"
    assert T.OrderBookImbalanceTopN(levels=4).name() == "OrderBookImbalanceTopN"


@pytest.mark.parametrize("cls,text", [
    (T.OrderBookImbalanceTop1, "OrderBookImbalanceTop1()"), (T.QuotedSpread, "QuotedSpread()"),
    (T.DepthSlope, "DepthSlope()"), (T.OrderBookImbalanceFull, "OrderBookImbalanceFull()"),
    (T.Microprice, "Microprice()"),
])
def test_reprs_and_no_arguments(cls, text):
    assert repr(cls()) == text
    with pytest.raises(TypeError):
        cls(1)


# ---------------------------------------------------------------- order-flow imbalance

A = ([100.0], [1.0], [101.0], [1.0])
B = ([100.0], [3.0], [101.0], [1.0])
C = ([101.0], [2.0], [102.0], [5.0])


@pytest.mark.parametrize("period,want", [(1, [None, 2.0, 3.0]), (2, [None, None, 5.0])])
def test_ofi_worked_values(period, want):
    obj = T.OrderFlowImbalance(period)
    assert obj.warmup_period() == period + 1
    got = []
    for book in (A, B, C):
        got.append(obj.update(*book))
    assert got == want
    assert obj.is_ready()
    obj.reset()
    assert not obj.is_ready() and obj.update(*C) is None


@pytest.mark.parametrize("first,second,event", [
    (A, A, 0.0),
    (([100.0], [2.0], [101.0], [3.0]), ([100.0], [2.0], [100.5], [4.0]), -4.0),
    (([100.0], [2.0], [101.0], [3.0]), ([99.0], [7.0], [101.0], [3.0]), -2.0),
    (([100.0], [2.0], [101.0], [3.0]), ([100.0], [2.0], [101.5], [9.0]), 3.0),
])
def test_ofi_events(first, second, event):
    obj = T.OrderFlowImbalance(1)
    obj.update(*first)
    assert obj.update(*second) == event


def test_ofi_batch_and_repr():
    obj = T.OrderFlowImbalance(2)
    out = list(obj.batch([A, B, C]))
    assert math.isnan(out[0]) and math.isnan(out[1]) and out[2] == 5.0
    assert repr(obj) == "OrderFlowImbalance(period=2)"
    check_period_errors(T.OrderFlowImbalance)


@pytest.mark.parametrize("period", [1, 3, 10])
def test_ofi_is_the_window_sum_of_events(period):
    events = ref_ofi_events(SNAPS)
    obj = T.OrderFlowImbalance(period)
    got = [obj.update(*b) for b in SNAPS]
    assert got[:period] == [None] * period
    for i in range(period, len(SNAPS)):
        want = math.fsum(events[i - period:i])
        assert got[i] == pytest.approx(want, abs=1e-9 * (1 + sum(abs(e) for e in events[i - period:i])))


def test_ofi_sum_is_exactly_zero_after_cancelling_events():
    # Events 0.1, 0.2 then only zero events: once the non-zero ones leave the
    # window the sum is 0.0 exactly, not the residue of the subtractions.
    obj = T.OrderFlowImbalance(2)
    seq = [([100.0], [1.0], [101.0], [1.0]), ([100.0], [1.1], [101.0], [1.0]),
           ([100.0], [1.3], [101.0], [1.0])] + [([100.0], [1.3], [101.0], [1.0])] * 3
    got = [obj.update(*b) for b in seq]
    assert got[-1] == 0.0 and math.copysign(1.0, got[-1]) == 1.0


def test_ofi_recovers_from_an_overflowing_event():
    huge = ([100.0], [1.7e308], [101.0], [1.0])
    tiny = ([100.0], [0.0], [101.0], [1.7e308])
    obj = T.OrderFlowImbalance(2)
    seq = [A, huge, tiny, A, A, B, B]
    got = [obj.update(*b) for b in seq]
    assert math.isinf(got[2]) or math.isnan(got[2])
    # Once the non-finite event has left the window the sum is finite again.
    assert got[-1] == 2.0 + 0.0
