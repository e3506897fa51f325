"""WilliamsFractals and PivotReversal: worked examples, plain-Python references,
the batch contract and the constructor checks."""
import math

import pytest

import tavelo
from harness import assert_rows_equal, check_batch_equals_update, check_reset_equals_fresh
from pivot_refs import cols, fractals_reference, pivot_reversal_reference, swing_bars

MAX_TEXT = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"


def hl(pairs):
    return [(lo, h, lo, lo, 0.0, 0) for h, lo in pairs]


def fractal_row(v):
    if v is None:
        return (math.nan, math.nan)
    return tuple(math.nan if x is None else x for x in v)


@pytest.mark.parametrize("pairs,want4", [
    ([(10, 5), (11, 6), (13, 4), (12, 7), (11, 8)], (13.0, 4.0)),
    ([(10, 5), (13, 6), (13, 4), (12, 7), (11, 8)], (None, 4.0)),  # equal high: no up fractal
])
def test_fractals_worked(pairs, want4):
    obj = tavelo.WilliamsFractals()
    out = [obj.update(b) for b in hl(pairs + [(14, 9)])]
    assert out[:4] == [None] * 4 and out[4] == want4
    assert obj.is_ready()


def test_fractals_batch_worked():
    m = tavelo.WilliamsFractals().batch([10, 11, 13, 12, 11, 14], [5, 6, 4, 7, 8, 9])
    rows = m.tolist()
    assert m.shape == (6, 2) and rows[4] == [13.0, 4.0]
    assert all(math.isnan(x) for i, r in enumerate(rows) if i != 4 for x in r)


@pytest.mark.parametrize("seed", [1, 2])
def test_fractals_against_reference(seed):
    bars = swing_bars(500, seed)
    obj = tavelo.WilliamsFractals()
    got = [obj.update(b) for b in bars]
    assert got == fractals_reference(bars)
    assert any(g and g[0] is not None for g in got) and any(g and g[1] is not None for g in got)
    # batch == update, fed whole and in two pieces, and continuing afterwards.
    hi, lo = [b[1] for b in bars], [b[2] for b in bars]
    for cut in (0, 137, 500):
        o = tavelo.WilliamsFractals()
        rows = [tuple(r) for r in o.batch(hi[:cut], lo[:cut]).tolist()] + \
            [tuple(r) for r in o.batch(hi[cut:], lo[cut:]).tolist()]
        assert_rows_equal(rows, [fractal_row(g) for g in got], f"cut {cut}")
    obj.reset()
    assert not obj.is_ready() and [obj.update(b) for b in bars] == got


def test_fractals_surface_and_failures():
    obj = tavelo.WilliamsFractals()
    assert obj.name() == "WilliamsFractals" and obj.warmup_period() == 5
    assert "object at" in repr(obj)
    with pytest.raises(ValueError, match="^high and low must be equal length$"):
        obj.batch([1.0, 2.0], [1.0])
    with pytest.raises(ValueError, match="^invalid candle: high must be >= low$"):
        obj.batch([2.0, 1.0, 3.0], [1.0, 2.0, 1.0])
    with pytest.raises(ValueError, match="^invalid candle: open, high, low, close must all be finite$"):
        obj.batch([math.nan], [1.0])
    # The first row went in before the failure: three more bars fill nothing yet,
    # the fourth is the fifth bar held.
    assert [obj.update(b) for b in hl([(1, 0.5)] * 3)] == [None] * 3
    assert obj.update((0.5, 1, 0.5, 0.5, 0, 0)) == (None, None)


def test_pivot_reversal_worked():
    bars = [(c, h, l, c, 0.0, 0) for h, l, c in [(10, 8, 9), (12, 9, 11), (11, 9, 10),
                                                 (13, 10, 12.5), (12, 7, 7.5), (9, 8, 8.5),
                                                 (8, 5, 6)]]
    obj = tavelo.PivotReversal(1, 1)
    assert [obj.update(b) for b in bars] == [None, None, 0.0, 1.0, 0.0, 0.0, -1.0]
    m = tavelo.PivotReversal(left=1, right=1).batch([b[1] for b in bars], [b[2] for b in bars],
                                                    [b[3] for b in bars])
    assert list(m)[2:] == [0.0, 1.0, 0.0, 0.0, -1.0] and all(math.isnan(x) for x in list(m)[:2])


@pytest.mark.parametrize("left,right", [(1, 1), (2, 2), (3, 1), (1, 4)])
def test_pivot_reversal_against_reference(left, right):
    bars = swing_bars(600, left * 10 + right)
    make = lambda: tavelo.PivotReversal(left, right)  # noqa: E731
    obj = make()
    got = [obj.update(b) for b in bars]
    want = pivot_reversal_reference(bars, left, right)
    assert got == want
    assert got.count(1.0) > 3 and got.count(-1.0) > 3
    check_batch_equals_update(make, [(b,) for b in bars], cols(bars, ("high", "low", "close")))
    check_reset_equals_fresh(make, [(b,) for b in bars])


def test_pivot_reversal_surface_and_checks():
    obj = tavelo.PivotReversal()
    assert obj.name() == "PivotReversal" and obj.warmup_period() == 5 and not obj.is_ready()
    bars = swing_bars(5, 3)
    assert [obj.update(b) for b in bars][:4] == [None] * 4 and obj.is_ready()
    for args in [(0, 2), (2, 0), (0, 0)]:
        with pytest.raises(ValueError, match="^period must be greater than zero$"):
            tavelo.PivotReversal(*args)
    # The window of left + right + 1 bars is bounded like every window.
    for args in [(16_777_215, 1), (1, 2**63), (2**64 - 1, 2**64 - 1)]:
        with pytest.raises(ValueError) as e:
            tavelo.PivotReversal(*args)
        assert str(e.value) == MAX_TEXT
    with pytest.raises(OverflowError):
        tavelo.PivotReversal(-1, 2)
    with pytest.raises(ValueError, match="^high, low, close must be equal length$"):
        obj.batch([1.0] * 3, [1.0] * 3, [1.0] * 2)
    with pytest.raises(ValueError, match="^invalid candle: high must be >= open and >= close$"):
        obj.batch([2.0], [1.0], [3.0])
    with pytest.raises(ValueError, match="^invalid candle: low must be <= open and <= close$"):
        obj.batch([2.0], [1.0], [0.5])
