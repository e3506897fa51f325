"""MurreyMathLines, AndrewsPitchfork and VolumeWeightedSr: worked examples,
plain-Python references, the batch contract and the constructor checks."""
import math

import pytest

import tavelo
from harness import (assert_rows_equal, check_batch_equals_update, check_period_errors,
                     check_reset_equals_fresh, update_as_row)
from pivot_refs import cols, murrey_reference, pitchfork_reference, swing_bars, vwsr_reference

HL = ("high", "low")
CLASSES = {"MurreyMathLines": (9, HL), "AndrewsPitchfork": (3, HL),
           "VolumeWeightedSr": (2, ("high", "low", "volume"))}


def bar(h, l, v=0.0):
    return (l, h, l, l, v, 0)


@pytest.mark.parametrize("name", sorted(CLASSES))
def test_period_errors(name):
    check_period_errors(getattr(tavelo, name))
    if name == "MurreyMathLines":  # the largest window is still accepted
        tavelo.MurreyMathLines(16_777_216)


def test_murrey_worked():
    obj = tavelo.MurreyMathLines(2)
    assert obj.update(bar(10, 8)) is None and not obj.is_ready()
    assert obj.update(bar(12, 9)) == (12, 11.5, 11, 10.5, 10, 9.5, 9, 8.5, 8)
    assert obj.update(bar(11, 10)) == tuple(9 + k * 0.375 for k in range(8, -1, -1))
    assert tavelo.MurreyMathLines(1).update(bar(5, 5)) == (5.0,) * 9


def test_murrey_range_wider_than_a_double():
    lines = tavelo.MurreyMathLines(1).update(bar(1.5e308, -1.5e308))
    assert lines[0] == 1.5e308 and lines[8] == -1.5e308 and lines[4] == 0.0
    assert all(a > b for a, b in zip(lines, lines[1:]))


@pytest.mark.parametrize("n", [1, 3, 64])
def test_murrey_against_reference(n):
    bars = swing_bars(400, n)
    obj = tavelo.MurreyMathLines(n)
    got = [update_as_row(obj.update(b), 9) for b in bars]
    assert_rows_equal(got, [update_as_row(w, 9) for w in murrey_reference(bars, n)], "murrey")


def test_pitchfork_worked():
    obj = tavelo.AndrewsPitchfork(1)
    m = obj.batch([10, 12, 11, 10, 13, 12], [9, 10, 8, 9, 10, 11])
    rows = m.tolist()
    assert all(math.isnan(x) for r in rows[:5] for x in r)
    assert rows[5] == [9.0, 12.25, 5.75]
    assert obj.update(bar(12.5, 11.5)) == (8.25, 11.5, 5.0)
    assert obj.warmup_period() == 3 and tavelo.AndrewsPitchfork().warmup_period() == 5


def test_pitchfork_replaces_a_higher_pivot_of_the_same_kind():
    # Pivot highs at indices 1 (12) and 3 (13) with no low between: the second replaces
    # the first; an equal or lower one later is ignored.
    obj = tavelo.AndrewsPitchfork(1)
    ref = pitchfork_reference([bar(h, l) for h, l in [(10, 9), (12, 10), (11, 10), (13, 10.5),
                                                        (12, 11), (11, 5), (12, 9), (13, 9.5),
                                                        (12, 10), (11, 10)]], 1)
    got = [obj.update(bar(h, l)) for h, l in [(10, 9), (12, 10), (11, 10), (13, 10.5),
                                              (12, 11), (11, 5), (12, 9), (13, 9.5), (12, 10),
                                              (11, 10)]]
    assert got == ref


def test_pitchfork_flat_bars_never_answer():
    obj = tavelo.AndrewsPitchfork(2)
    assert all(obj.update(bar(5, 5)) is None for _ in range(50))
    assert not obj.is_ready()


@pytest.mark.parametrize("s", [1, 2, 4])
def test_pitchfork_against_reference(s):
    bars = swing_bars(600, s + 20)
    obj = tavelo.AndrewsPitchfork(s)
    got = [update_as_row(obj.update(b), 3) for b in bars]
    want = [update_as_row(w, 3) for w in pitchfork_reference(bars, s)]
    assert_rows_equal(got, want, "pitchfork")
    first = next(i for i, r in enumerate(want) if not math.isnan(r[0]))
    assert first >= 3 * s + 1  # the eighth bar at the earliest for strength 2


def test_vwsr_worked():
    obj = tavelo.VolumeWeightedSr(2)
    assert obj.update(bar(10, 8, 1)) is None
    assert obj.update(bar(12, 9, 3)) == (8.75, 11.5)
    assert obj.update(bar(11, 10, 0)) == (9.0, 12.0)
    zero = tavelo.VolumeWeightedSr(2)
    zero.update(bar(10, 8))
    assert zero.update(bar(12, 9)) == (8.5, 11.0)
    assert tavelo.VolumeWeightedSr(1).update(bar(1, 0.1, 3)) == (0.10000000000000002, 1.0)
    assert tavelo.VolumeWeightedSr(1).update(bar(1, 0.1, 0)) == (0.1, 1.0)


def test_vwsr_refresh_wipes_out_drift():
    # A huge volume passes through a window of small ones; the sums are taken
    # afresh every n steps, after which the levels are exact again.
    obj = tavelo.VolumeWeightedSr(3)
    bars = [bar(10, 8, 1), bar(12, 9, 1e30), bar(11, 10, 1), bar(13, 7, 2), bar(14, 6, 1),
            bar(15, 5, 1)]
    got = [obj.update(b) for b in bars]
    assert got[5] == ((7 * 2 + 6 + 5) / 4, (13 * 2 + 14 + 15) / 4)


def test_vwsr_sums_recover_from_overflow():
    obj = tavelo.VolumeWeightedSr(2)
    obj.update(bar(1e300, 1e300, 1e10))  # high * volume overflows
    assert obj.update(bar(2, 1, 1)) == (math.inf, math.inf)
    assert obj.update(bar(4, 3, 1)) == (2.0, 3.0)
    # Zero volumes only: exactly the plain means, whatever came before.
    for _ in range(2):
        out = obj.update(bar(4, 2, 0))
    assert out == (2.0, 4.0)


@pytest.mark.parametrize("n", [1, 2, 20])
def test_vwsr_against_reference(n):
    bars = swing_bars(500, n + 40)
    obj = tavelo.VolumeWeightedSr(n)
    got = [obj.update(b) for b in bars]
    for g, w in zip(got, vwsr_reference(bars, n)):
        assert (g is None) == (w is None)
        if g is not None:
            assert g == pytest.approx(w, rel=1e-12)


@pytest.mark.parametrize("name", sorted(CLASSES))
@pytest.mark.parametrize("period", [1, 3, 7])
def test_batch_equals_update_and_reset(name, period):
    width, names = CLASSES[name]
    bars = swing_bars(400, period)
    make = lambda: getattr(tavelo, name)(period)  # noqa: E731
    check_batch_equals_update(make, [(b,) for b in bars], cols(bars, names), width=width,
                              splits=(0.0, 0.3, 1.0))
    check_reset_equals_fresh(make, [(b,) for b in bars], width=width)


@pytest.mark.parametrize("name", sorted(CLASSES))
def test_surface_and_batch_failures(name):
    width, names = CLASSES[name]
    obj = getattr(tavelo, name)(3)
    assert obj.name() == name and "object at" in repr(obj)
    assert obj.batch(*[[]] * len(names)).shape == (0, width)
    with pytest.raises(ValueError) as e:
        obj.batch(*[[1.0, 1.0, 1.0]] * (len(names) - 1), [1.0, 1.0])
    assert str(e.value) == ", ".join(names).replace(", low", " and low" if len(names) == 2
                                                    else ", low") + " must be equal length"
    good = {"high": [2.0] * 3, "low": [1.0] * 3, "volume": [1.0] * 3}
    cases = [("high", math.nan, "open, high, low, close must all be finite"),
             ("low", 3.0, "high must be >= low")]
    if "volume" in names:
        cases += [("volume", math.nan, "volume must be finite"),
                  ("volume", -1.0, "volume must be non-negative")]
    for key, value, text in cases:
        obj = getattr(tavelo, name)(3)
        args = {k: list(v) for k, v in good.items()}
        args[key][2] = value
        with pytest.raises(ValueError) as e:
            obj.batch(*[args[k] for k in names])
        assert str(e.value) == "invalid candle: " + text
        assert not obj.is_ready()
        obj.update(bar(2.0, 1.0, 1.0))  # continues from the two rows fed
        assert obj.is_ready() or name == "AndrewsPitchfork"
    if "volume" in names:
        obj = getattr(tavelo, name)(3)
        with pytest.raises(ValueError, match="must all be finite"):
            obj.batch([math.nan], [1.0], [math.nan])
        obj.batch([2.0], [1.0], [-0.0])  # a negative zero volume passes
