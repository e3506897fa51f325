"""The ten Fibonacci tools over swing pivots: the worked examples, a plain-Python
reference over long random series, the batch contract and the surface."""
import math

import pytest

import tavelo
from harness import (assert_rows_equal, check_batch_equals_update, check_reset_equals_fresh,
                     update_as_row)
from pivot_refs import FIB_CAPACITY, cols, fib_reference, swing_bars

FIB = sorted(FIB_CAPACITY)
WIDTH = {"FibRetracement": 7, "FibExtension": 5, "GoldenPocket": 3, "FibFan": 3, "FibArcs": 3,
         "FibTimeZones": 2, "FibProjection": 4, "FibChannel": 4, "FibConfluence": 2,
         "AutoFib": 7}
READY_AT = {"FibTimeZones": 1, "AutoFib": 2, "FibProjection": 3, "FibChannel": 3,
            "FibConfluence": 3}


def hl(pairs):
    """Candles (low, high, low, low, 0, 0) of (high, low) pairs."""
    return [(lo, h, lo, lo, 0.0, 0) for h, lo in pairs]


ONE_LEG = hl([(100, 99), (102, 101), (101, 96), (97, 95), (100, 98), (101, 99), (104, 103)])
THREE_LEGS = hl([(100, 99), (60, 50), (90, 85), (70, 60), (70, 65), (72, 68)])

# Bar index -> answer, on the bars of the worked examples (None where not ready).
WORKED = {
    "FibRetracement": (ONE_LEG, {3: None, 4: (95.0, 96.652, 97.674, 98.5, 99.326, 100.502, 102.0),
                                 6: (95.0, 96.652, 97.674, 98.5, 99.326, 100.502, 102.0)}),
    "FibExtension": (ONE_LEG, {3: None, 4: (93.096, 92.102, 90.674, 88.0, 83.674)}),
    "GoldenPocket": (ONE_LEG, {3: None, 4: (99.326, 99.438, 99.55)}),
    "FibFan": (ONE_LEG, {3: None, 4: (95.511, 96.75, 97.989), 5: (93.348, 95.0, 96.652)}),
    "FibArcs": (ONE_LEG, {3: None, 4: (97.3157519, 98.0310889, 98.7464258),
                          5: (95.0, 95.0, 95.0), 6: (95.0, 95.0, 95.0)}),
    "FibTimeZones": (ONE_LEG, {0: None, 1: None, 2: (1.0, 1.0), 3: (1.0, 1.0), 4: (1.0, 1.0),
                               5: (1.0, 1.0), 6: (1.0, 2.0)}),
    "FibProjection": (THREE_LEGS, {2: None, 3: (59.1, 40.0, 9.1, -40.9),
                                   4: (84.72, 100.0, 124.72, 164.72),
                                   5: (84.72, 100.0, 124.72, 164.72)}),
    "FibChannel": (THREE_LEGS, {2: None, 3: (85.0, 57.19, 40.0, 12.19),
                                4: (65.0, 86.63, 100.0, 121.63),
                                5: (70.0, 91.63, 105.0, 126.63)}),
    "FibConfluence": (THREE_LEGS, {2: None, 3: (69.55, 2.0), 4: (74.906666666, 3.0)}),
    "AutoFib": (THREE_LEGS, {1: None, 2: (50.0, 61.8, 69.1, 75.0, 80.9, 89.3, 100.0),
                             5: (50.0, 61.8, 69.1, 75.0, 80.9, 89.3, 100.0)}),
}


@pytest.mark.parametrize("name", FIB)
def test_worked_example(name):
    bars, want = WORKED[name]
    obj = getattr(tavelo, name)()
    got = [obj.update(b) for b in bars]
    for i, w in want.items():
        if w is None:
            assert got[i] is None
        else:
            assert got[i] == pytest.approx(w, abs=1e-6), (i, got[i])
    # The batch gives the same rows, NaN while not ready.
    m = getattr(tavelo, name)().batch([b[1] for b in bars], [b[2] for b in bars])
    assert m.shape == (len(bars), WIDTH[name])
    assert_rows_equal([tuple(r) for r in m.tolist()],
                      [update_as_row(g, WIDTH[name]) for g in got], name)


def test_auto_fib_tie_goes_to_newer_leg():
    obj = tavelo.AutoFib()
    out = [obj.update(b) for b in hl([(100, 99), (60, 50), (100, 95), (90, 80)])]
    assert out[3] == pytest.approx((100.0, 88.2, 80.9, 75.0, 69.1, 60.7, 50.0))


@pytest.mark.parametrize("e,want", [(1, (1.0, 1.0)), (2, (1.0, 1.0)), (3, (1.0, 2.0)),
                                    (4, (0.0, 1.0)), (8, (1.0, 5.0)), (9, (0.0, 4.0)),
                                    (13, (1.0, 8.0))])
def test_time_zones_after_a_pivot(e, want):
    # Bar 2 confirms the pivot (102, index 1); later bars inside the leg confirm nothing.
    bars = hl([(100, 99), (102, 101), (101, 96)] + [(97, 96.5)] * 20)
    obj = tavelo.FibTimeZones()
    out = [obj.update(b) for b in bars]
    assert out[1 + e] == want


def test_reversal_thresholds_are_inclusive():
    # Low exactly (1 - 0.05) * 100 confirms the swing high; an equal high does not extend.
    obj = tavelo.FibTimeZones()
    assert obj.update((99, 100, 99, 99, 0, 0)) is None
    assert obj.update((99, 100, (1 - 0.05) * 100, 99, 0, 0)) == (1.0, 1.0)  # pivot at index 0
    # A new high with a low far below extends the leg without a pivot.
    obj = tavelo.FibTimeZones()
    obj.update((99, 100, 99, 99, 0, 0))
    assert obj.update((50, 101, 50, 50, 0, 0)) is None
    assert not obj.is_ready()


@pytest.mark.parametrize("seed", [1, 2, 3])
@pytest.mark.parametrize("name", FIB)
def test_against_reference(name, seed):
    bars = swing_bars(600, seed)
    want = [update_as_row(w, WIDTH[name]) for w in fib_reference(name, bars)]
    obj = getattr(tavelo, name)()
    got = [update_as_row(obj.update(b), WIDTH[name]) for b in bars]
    assert_rows_equal(got, want, name)
    assert sum(1 for r in want if not math.isnan(r[0])) > 400


@pytest.mark.parametrize("name", FIB)
def test_batch_equals_update_and_reset(name):
    bars = swing_bars(500, 4)
    make = getattr(tavelo, name)
    check_batch_equals_update(make, [(b,) for b in bars], cols(bars, ("high", "low")),
                              width=WIDTH[name], splits=(0.0, 0.3, 1.0))
    check_reset_equals_fresh(make, [(b,) for b in bars], width=WIDTH[name])


@pytest.mark.parametrize("name", FIB)
def test_surface(name):
    obj = getattr(tavelo, name)()
    assert obj.name() == name
    assert repr(obj) == name + "()"
    assert obj.warmup_period() == (3 if READY_AT.get(name) == 3 else 2)
    assert not obj.is_ready()
    with pytest.raises(TypeError):
        getattr(tavelo, name)(1)
    bars = swing_bars(200, 5)
    for b in bars:
        obj.update(b)
    assert obj.is_ready()
    obj.reset()
    assert not obj.is_ready()
    assert obj.batch([], []).shape == (0, WIDTH[name])


@pytest.mark.parametrize("name", FIB)
def test_batch_row_failures(name):
    bars = swing_bars(60, 6)
    hi, lo = [b[1] for b in bars], [b[2] for b in bars]
    obj = getattr(tavelo, name)()
    with pytest.raises(ValueError, match="^high and low must be equal length$"):
        obj.batch(hi, lo[:-1])
    assert obj.update(bars[0]) is None or name == "FibTimeZones"  # nothing was fed
    for bad, text in [((10.0, 11.0), "high must be >= low"),
                      ((math.nan, 1.0), "open, high, low, close must all be finite"),
                      ((1.0, math.inf), "open, high, low, close must all be finite")]:
        obj = getattr(tavelo, name)()
        with pytest.raises(ValueError) as e:
            obj.batch(hi[:40] + [bad[0]] + hi[40:], lo[:40] + [bad[1]] + lo[40:])
        assert str(e.value) == "invalid candle: " + text
        # The 40 rows before the bad one were fed.
        ref = getattr(tavelo, name)()
        for b in bars[:40]:
            ref.update(b)
        assert update_as_row(obj.update(bars[40]), WIDTH[name]) == \
            pytest.approx(update_as_row(ref.update(bars[40]), WIDTH[name]), nan_ok=True)


def test_update_rejects_bad_candles_without_change():
    obj = tavelo.FibRetracement()
    for b in hl([(100, 99), (102, 101), (101, 96)]):
        obj.update(b)
    with pytest.raises(ValueError, match="^invalid candle: high must be >= open and >= close$"):
        obj.update((97, 97, 95, 98, 0, 0))
    with pytest.raises(ValueError, match="^invalid candle: volume must be non-negative$"):
        obj.update((97, 97, 95, 96, -1, 0))
    assert obj.update((95, 97, 95, 95, 0, 0)) is None
    assert obj.update((98, 100, 98, 98, 0, 0))[0] == 95.0  # indices unchanged by the failures
