"""Footprint: volume by price level and side, the whole footprint answered as
a Matrix after every trade, levels keyed by rounding half away from zero."""
import math
import sys

import pytest

import tavelo
from harness import argument_notes, notes
from micro_data import trades

T = tavelo._tavelo
BUY, SELL = True, False


def test_worked_levels():
    fp = T.Footprint(0.5)
    m = fp.update(100.2, 2.0, BUY)
    assert type(m).__name__ == "Matrix" and m.shape == (1, 3)
    assert m.tolist() == [[100.0, 0.0, 2.0]]
    assert fp.update(100.25, 1.0, SELL).tolist() == [[100.0, 0.0, 2.0], [100.5, 1.0, 0.0]]
    assert fp.update(99.9, 3.0, SELL).tolist() == [[100.0, 3.0, 2.0], [100.5, 1.0, 0.0]]
    assert fp.update(98.0, 0.0, BUY).tolist() == [[98.0, 0.0, 0.0], [100.0, 3.0, 2.0],
                                                   [100.5, 1.0, 0.0]]
    assert fp.is_ready() and fp.warmup_period() == 1 and fp.name() == "Footprint"
    fp.reset()
    assert not fp.is_ready()
    assert fp.update(7.0, 1.0, BUY).tolist() == [[7.0, 0.0, 1.0]]


@pytest.mark.parametrize("tick,price,level", [
    (10.0, 4.0, 0.0),
    (10.0, 5.0, 10.0),          # a half rounds away from zero
    (1.0, 0.49999999999999994, 0.0),  # just below a half stays down
    (1.0, 2.5, 3.0),
    (0.25, 1.125, 1.25),
    (5e-324, 1e300, 9223372036854775807 * 5e-324),  # the key saturates
])
def test_level_keys(tick, price, level):
    assert T.Footprint(tick).update(price, 1.0, SELL).tolist() == [[level, 1.0, 0.0]]


@pytest.mark.parametrize("tick", [0.0, -0.0, -1.0, float("nan"), float("inf"), float("-inf")])
def test_tick_size_checks(tick):
    with pytest.raises(ValueError) as e:
        T.Footprint(tick)
    assert str(e.value) == "invalid tick: footprint tick_size must be finite and positive"


def test_constructor_conversion_and_repr():
    with pytest.raises(TypeError) as e:
        T.Footprint("1")
    if sys.version_info >= (3, 11):
        assert notes(e.value) == argument_notes("tick_size")
    assert repr(T.Footprint(1.0)) == "Footprint(tick_size=1)"
    assert repr(T.Footprint(0.25)) == "Footprint(tick_size=0.25)"
    assert repr(T.Footprint(tick_size=1e-7)) == "Footprint(tick_size=0.0000001)"


def test_batch_results_and_failure():
    fp = T.Footprint(0.5)
    out = fp.batch([100.2, 100.25, 99.9], [2.0, 1.0, 3.0], [BUY, SELL, SELL])
    assert isinstance(out, list) and [m.shape for m in out] == [(1, 3), (2, 3), (2, 3)]
    assert out[-1].tolist() == [[100.0, 3.0, 2.0], [100.5, 1.0, 0.0]]
    assert T.Footprint(0.5).batch([], [], []) == []
    bad = T.Footprint(0.5)
    with pytest.raises(ValueError) as e:
        bad.batch([100.0, 100.0], [1.0, -1.0], [BUY, BUY])
    assert str(e.value) == "invalid trade: trade size must be finite and non-negative"
    assert bad.is_ready()
    assert bad.update(100.0, 1.0, SELL).tolist() == [[100.0, 1.0, 1.0]]
    with pytest.raises(ValueError) as e:
        bad.batch([1.0], [1.0, 2.0], [BUY])
    assert str(e.value) == "price, size, is_buy must be equal length"
    with pytest.raises(ValueError, match="trade price must be finite and positive"):
        bad.update(0.0, 1.0, BUY)


@pytest.mark.parametrize("tick", [0.05, 0.5, 3.0])
def test_reference(tick):
    rows = trades(300, seed=5)
    levels = {}
    fp = T.Footprint(tick)
    for p, q, b, _ in rows:
        key = math.trunc(p / tick + 0.49999999999999994)
        sell, buy = levels.get(key, (0.0, 0.0))
        levels[key] = (sell, buy + q) if b else (sell + q, buy)
        want = [[k * tick, s, v] for k, (s, v) in sorted(levels.items())]
        assert fp.update(p, q, b).tolist() == want
