"""The order-book snapshot contract shared by the seven book classes: list
conversion, every book check in its order with its text, and the batch of
snapshots (converted whole before anything is applied, stopping at the first
bad book after applying the ones before it)."""
import array

import numpy as np
import pytest

import tavelo
from harness import argument_notes, bits, check_batch_equals_update, check_reset_equals_fresh, notes
from micro_data import books

T = tavelo._tavelo

BOOK_CLASSES = {
    "OrderBookImbalanceTop1": T.OrderBookImbalanceTop1,
    "OrderBookImbalanceTopN": lambda: T.OrderBookImbalanceTopN(2),
    "OrderBookImbalanceFull": T.OrderBookImbalanceFull,
    "Microprice": T.Microprice,
    "QuotedSpread": T.QuotedSpread,
    "DepthSlope": T.DepthSlope,
    "OrderFlowImbalance": lambda: T.OrderFlowImbalance(3),
}

GOOD = ([100.0], [1.0], [101.0], [2.0])
CROSSED = ([102.0], [1.0], [101.0], [2.0])
PREFIX = "invalid order book: "


# (book, expected text); the book is bid prices / bid sizes / ask prices / ask sizes.
BOOK_ERRORS = [
    (([100.0, 99.0], [1.0], [101.0], [2.0]), "bid/ask price and size arrays must be equal length"),
    (([100.0], [1.0], [101.0, 102.0], [2.0]), "bid/ask price and size arrays must be equal length"),
    (([], [], [101.0], [2.0]), PREFIX + "order book must have at least one bid and one ask"),
    (([100.0], [1.0], [], []), PREFIX + "order book must have at least one bid and one ask"),
    (([0.0], [1.0], [101.0], [2.0]), PREFIX + "level price must be finite and positive"),
    (([-0.0], [1.0], [101.0], [2.0]), PREFIX + "level price must be finite and positive"),
    (([-1.0], [1.0], [101.0], [2.0]), PREFIX + "level price must be finite and positive"),
    (([float("nan")], [1.0], [101.0], [2.0]), PREFIX + "level price must be finite and positive"),
    (([100.0], [1.0], [float("inf")], [2.0]), PREFIX + "level price must be finite and positive"),
    (([100.0], [-1e-300], [101.0], [2.0]), PREFIX + "level size must be finite and non-negative"),
    (([100.0], [float("inf")], [101.0], [2.0]), PREFIX + "level size must be finite and non-negative"),
    (([100.0], [1.0], [101.0], [float("nan")]), PREFIX + "level size must be finite and non-negative"),
    (([100.0, 100.0], [1.0, 1.0], [101.0], [2.0]), PREFIX + "bids must be strictly descending in price"),
    (([99.0, 100.0], [1.0, 1.0], [101.0], [2.0]), PREFIX + "bids must be strictly descending in price"),
    (([100.0], [1.0], [101.0, 101.0], [2.0, 1.0]), PREFIX + "asks must be strictly ascending in price"),
    (([100.0], [1.0], [102.0, 101.0], [2.0, 1.0]), PREFIX + "asks must be strictly ascending in price"),
    (([101.0], [1.0], [101.0], [2.0]), PREFIX + "order book must be uncrossed (best_bid < best_ask)"),
    (CROSSED, PREFIX + "order book must be uncrossed (best_bid < best_ask)"),
    # Every level is checked before any ordering, bids before asks.
    (([100.0, 101.0], [1.0, 1.0], [102.0], [float("nan")]), PREFIX + "level size must be finite and non-negative"),
    (([100.0], [-1.0], [-5.0], [1.0]), PREFIX + "level size must be finite and non-negative"),
    # The length check comes first of all.
    (([], [1.0], [101.0, 100.0], [float("nan"), 1.0]), "bid/ask price and size arrays must be equal length"),
]


@pytest.mark.parametrize("name", sorted(BOOK_CLASSES))
@pytest.mark.parametrize("book,text", BOOK_ERRORS)
def test_book_checks_in_order(name, book, text):
    obj = BOOK_CLASSES[name]()
    with pytest.raises(ValueError) as e:
        obj.update(*book)
    assert str(e.value) == text
    assert not obj.is_ready()


@pytest.mark.parametrize("book", [
    ([100.0], [-0.0], [101.0], [0.0]),
    ([100.0, 99.0], [1.0, 2.0], [101.0, 102.0, 103.0], [1.0, 0.0, 5.0]),
    ([5e-324], [1.0], [1e-300], [1.0]),
])
def test_valid_books(book):
    obj = T.OrderBookImbalanceTop1()
    assert isinstance(obj.update(*book), float)
    assert obj.is_ready()


@pytest.mark.parametrize("form", [list, tuple, lambda v: array.array("d", v), np.array,
                                  lambda v: np.array(v, dtype=np.float32)])
def test_list_forms_agree(form):
    book = ([100.0, 99.5], [1.0, 3.0], [101.0, 101.5], [2.0, 4.0])
    want = T.DepthSlope().update(*book)
    assert bits(T.DepthSlope().update(*(form(v) for v in book))) == bits(want)
    ints = T.OrderBookImbalanceFull().update([100, 99], [1, 3], [101], [4])
    assert ints == 0.0


@pytest.mark.parametrize("bad,exc", [("101", TypeError), (101.0, TypeError), (["x"], TypeError),
                                     ([None], TypeError), ({"a": 1.0}, TypeError)])
def test_update_conversion_failures_name_the_argument(bad, exc):
    obj = T.Microprice()
    # The conversion runs before any book check: the invalid bid price is never seen.
    with pytest.raises(exc) as e:
        obj.update([-1.0], [1.0], bad, [2.0])
    if bad == "101":
        assert str(e.value) == "Can't extract `str` to `Vec`"
    assert notes(e.value) == argument_notes("ask_px")
    assert not obj.is_ready()


def test_keywords_and_argument_errors():
    obj = T.QuotedSpread()
    assert obj.update(ask_sz=[1.0], ask_px=[101.0], bid_sz=[1.0], bid_px=[99.0]) == 200.0
    with pytest.raises(TypeError):
        obj.update([99.0], [1.0], [101.0])
    with pytest.raises(TypeError):
        obj.batch()


def test_batch_forms_and_empty():
    obj = T.OrderBookImbalanceTop1()
    out = obj.batch([])
    assert isinstance(out, array.array) and out.typecode == "d" and len(out) == 0
    assert not obj.is_ready()
    out = obj.batch((GOOD,))
    assert list(out) == [obj.update(*GOOD)]
    assert obj.is_ready()


@pytest.mark.parametrize("snapshots,exc,text", [
    ([GOOD, list(GOOD)], TypeError, None),
    ([GOOD, GOOD[:3]], ValueError, "expected tuple of length 4, but got tuple of length 3"),
    ([GOOD, GOOD + ([1.0],)], ValueError, "expected tuple of length 4, but got tuple of length 5"),
    ([GOOD, GOOD, ([100.0], [1.0], "101", [2.0])], TypeError, "Can't extract `str` to `Vec`"),
    ("abc", TypeError, "Can't extract `str` to `Vec`"),
    (5, TypeError, None),
])
def test_batch_conversion_failures_apply_nothing(snapshots, exc, text):
    obj = T.OrderBookImbalanceTop1()
    with pytest.raises(exc) as e:
        obj.batch(snapshots)
    if text:
        assert str(e.value) == text
    assert notes(e.value) == argument_notes("snapshots")
    assert not obj.is_ready()


def test_batch_stops_at_the_first_bad_book():
    obj = T.OrderBookImbalanceTop1()
    with pytest.raises(ValueError) as e:
        obj.batch([GOOD, GOOD, CROSSED, GOOD])
    assert str(e.value) == PREFIX + "order book must be uncrossed (best_bid < best_ask)"
    assert obj.is_ready()
    fresh = T.OrderBookImbalanceTop1()
    with pytest.raises(ValueError) as e:
        fresh.batch([GOOD, ([100.0, 99.0], [1.0], [101.0], [2.0])])
    assert str(e.value) == "bid/ask price and size arrays must be equal length"
    assert fresh.is_ready()


def test_order_flow_batch_failure_keeps_the_books_before_it():
    first = ([100.0], [1.0], [101.0], [1.0])
    second = ([100.0], [3.0], [101.0], [1.0])
    obj = T.OrderFlowImbalance(1)
    with pytest.raises(ValueError):
        obj.batch([first, CROSSED])
    # The first book is the previous one: the next valid book gives its event.
    assert obj.update(*second) == 2.0


SNAPS = books(240)


@pytest.mark.parametrize("name", sorted(BOOK_CLASSES))
def test_batch_equals_update_and_reset(name):
    make = BOOK_CLASSES[name]
    check_batch_equals_update(make, SNAPS, lambda a, b: (SNAPS[a:b],), splits=(0.0, 0.3, 1.0))
    check_reset_equals_fresh(make, SNAPS)


@pytest.mark.parametrize("name", sorted(BOOK_CLASSES))
def test_surface(name):
    obj = BOOK_CLASSES[name]()
    assert obj.name() == name
    assert not obj.is_ready()
    assert obj.warmup_period() == (4 if name == "OrderFlowImbalance" else 1)
    assert obj.reset() is None
