"""Market breadth: the cross-section's conversion and checks with their texts,
the batch procedure (tick counts, stopping at a tick that cannot be built after
feeding the ones before it), the worked values of every class, and a plain
Python reference of every formula, compared bit for bit."""
import array
import math
import random
from fractions import Fraction

import numpy as np
import pytest

import tavelo
from harness import (argument_notes, assert_rows_equal, bits, check_batch_equals_update,
                     check_period_errors, check_reset_equals_fresh, notes, update_as_row)

T = tavelo._tavelo

FOUR = ["AdvanceDecline", "AdvanceDeclineRatio", "AdVolumeLine", "CumulativeVolumeIndex",
        "AbsoluteBreadthIndex", "UpDownVolumeRatio", "Trin", "TickIndex", "NewHighsNewLows",
        "McClellanOscillator", "McClellanSummationIndex"]
PERIODIC = ["HighLowIndex", "BreadthThrust"]
FIFTH = {"PercentAboveMa": "above_ma", "BullishPercentIndex": "on_buy_signal"}
ALL = FOUR + PERIODIC + list(FIFTH)


def make_of(name, period=3):
    cls = getattr(T, name)
    return (lambda: cls(period)) if name in PERIODIC else cls


def n_lists(name):
    return 5 if name in FIFTH else 4


def random_ticks(n, lists, seed=11):
    """Cross-sections of 1 to 9 members with zero, signed-zero and huge values."""
    rng = random.Random(seed)
    ticks = []
    for _ in range(n):
        m = rng.randint(1, 9)
        change = [rng.choice([rng.gauss(0, 1), 0.0, -0.0, 1e308, -5e-324, 3]) for _ in range(m)]
        volume = [rng.choice([abs(rng.gauss(100, 50)), 0.0, -0.0, 0.5, 1e308, 7]) for _ in range(m)]
        flags = [[rng.random() < 0.3 for _ in range(m)] for _ in range(lists - 2)]
        ticks.append((change, volume, *flags))
    return ticks


def as_batch(ticks, a, b, lists):
    return tuple([t[k] for t in ticks[a:b]] for k in range(lists))


# ------------------------------------------------------------------ references


def fma(a, b, c):
    return float(Fraction(a) * Fraction(b) + Fraction(c))


class Reference:
    """Every formula from the tallies, in the order of operations of the classes."""

    def __init__(self, name, period=3):
        self.name, self.period = name, period
        self.line = 0.0
        self.fast = self.slow = None
        self.summation = 0.0
        self.alpha = 2.0 / (period + 1.0)
        self.oma = 1.0 - self.alpha
        self.seed, self.count, self.value = 0.0, 0, None
        self.ps = []

    def __call__(self, change, volume, hi, lo, fifth=None):
        a = sum(1 for c in change if c > 0)
        d = sum(1 for c in change if c < 0)
        up, down = -0.0, -0.0
        for c, v in zip(change, volume):
            if c > 0:
                up = up + v
            elif c < 0:
                down = down + v
        A, D = float(a), float(d)
        d1 = float(d or 1)
        floor = lambda v: v if v > 1.0 else 1.0  # noqa: E731
        n = self.name
        if n == "AdvanceDecline":
            self.line = (A - D) + self.line
            return self.line
        if n in ("AdVolumeLine", "CumulativeVolumeIndex"):
            self.line = (up - down) + self.line
            return self.line
        if n == "AdvanceDeclineRatio":
            return A / d1
        if n == "TickIndex":
            return A - D
        if n == "AbsoluteBreadthIndex":
            return abs(A - D)
        if n == "UpDownVolumeRatio":
            return up / floor(down)
        if n == "Trin":
            with np.errstate(all="ignore"):  # infinite volume sums pass through
                return float(np.float64(A / d1) / np.float64(floor(up) / floor(down)))
        if n == "NewHighsNewLows":
            return float(sum(hi)) - float(sum(lo))
        if n in FIFTH:
            return (float(sum(fifth)) * 100.0) / float(len(change))
        if n == "HighLowIndex":
            h, l = sum(hi), sum(lo)
            self.ps.append((float(h) * 100.0) / float((h + l) or 1))
            if len(self.ps) < self.period:
                return None
            return float(np.mean(self.ps[-self.period:]))
        if n == "BreadthThrust":
            f = A / float((a + d) or 1)
            if self.value is not None:
                self.value = fma(self.alpha, f, self.oma * self.value)
                return self.value
            self.seed += f
            self.count += 1
            if self.count == self.period:
                self.value = self.seed / self.count
            return self.value
        r = ((A - D) / float((a + d) or 1)) * 1000.0
        if self.fast is None:
            self.fast = self.slow = r
        else:
            self.fast = (r - self.fast) * 0.1 + self.fast
            self.slow = (r - self.slow) * 0.05 + self.slow
        osc = self.fast - self.slow
        if n == "McClellanOscillator":
            return osc
        self.summation = self.summation + osc
        return self.summation


@pytest.mark.parametrize("period", [1, 3, 10])
@pytest.mark.parametrize("name", ALL)
def test_against_reference(name, period):
    ticks = random_ticks(300, n_lists(name), seed=period)
    obj, ref = make_of(name, period)(), Reference(name, period)
    for t in ticks:
        got, want = obj.update(*t), ref(*t)
        if want is None:
            assert got is None
        elif name == "HighLowIndex":  # a running sum against a fresh mean
            assert math.isclose(got, want, rel_tol=1e-12, abs_tol=1e-12)
        else:
            assert bits(got) == bits(want), (name, t, got, want)


def test_high_low_index_is_the_module_sma_of_the_percentages():
    ticks = random_ticks(500, 4, seed=2)
    obj, sma = T.HighLowIndex(7), T.SMA(7)
    for change, volume, hi, lo in ticks:
        p = (float(sum(hi)) * 100.0) / float((sum(hi) + sum(lo)) or 1)
        got, want = obj.update(change, volume, hi, lo), sma.update(p)
        assert (got is None and want is None) or bits(got) == bits(want)


@pytest.mark.parametrize("name", ALL)
def test_batch_equals_update_and_reset_equals_fresh(name):
    lists = n_lists(name)
    ticks = random_ticks(200, lists)
    make = make_of(name)
    check_batch_equals_update(make, ticks, lambda a, b: as_batch(ticks, a, b, lists),
                              splits=(0.0, 0.5, 1.0))
    check_reset_equals_fresh(make, ticks)
    out = make().batch(*as_batch(ticks, 0, 0, lists))
    assert isinstance(out, array.array) and out.typecode == "d" and len(out) == 0


# ------------------------------------------------------------------ worked values


def one(name, change, volume, hi=None, lo=None, fifth=None, obj=None):
    m = len(change)
    hi = hi if hi is not None else [False] * m
    lo = lo if lo is not None else [False] * m
    args = [change, volume, hi, lo] + ([fifth if fifth is not None else [False] * m]
                                       if name in FIFTH else [])
    obj = obj or make_of(name)()
    return obj.update(*args)


@pytest.mark.parametrize("name, first, second", [
    ("AdvanceDecline", 1.0, 2.0), ("AdVolumeLine", 5.0, 10.0),
    ("CumulativeVolumeIndex", 5.0, 10.0), ("AdvanceDeclineRatio", 1.0, 1.0),
    ("TickIndex", 1.0, 1.0), ("AbsoluteBreadthIndex", 1.0, 1.0),
    ("UpDownVolumeRatio", 5.0, 5.0), ("Trin", 0.2, 0.2),
])
def test_one_advancer_of_volume_five(name, first, second):
    obj = getattr(T, name)()
    assert not obj.is_ready() and obj.warmup_period() == 1
    assert one(name, [0.5], [5.0], obj=obj) == first
    assert obj.is_ready()
    assert one(name, [0.5], [5.0], obj=obj) == second


@pytest.mark.parametrize("name, want", [
    ("AdvanceDeclineRatio", 2.0), ("TickIndex", 1.0), ("UpDownVolumeRatio", 4.0), ("Trin", 0.5),
])
def test_three_members(name, want):
    assert one(name, [1.0, 2.0, -1.0], [300.0, 100.0, 100.0]) == want


@pytest.mark.parametrize("name, want", [
    ("AdvanceDecline", 0.0), ("AdVolumeLine", 0.0), ("CumulativeVolumeIndex", 0.0),
    ("AdvanceDeclineRatio", 0.0), ("TickIndex", 0.0), ("AbsoluteBreadthIndex", 0.0),
    ("Trin", 0.0), ("UpDownVolumeRatio", -0.0), ("McClellanOscillator", 0.0),
])
def test_only_unchanged_members(name, want):
    got = one(name, [0.0, -0.0], [10.0, 20.0])
    assert bits(got) == bits(want)


@pytest.mark.parametrize("name, want", [
    ("UpDownVolumeRatio", -0.0), ("AbsoluteBreadthIndex", 3.0), ("AdvanceDeclineRatio", 0.0),
    ("Trin", 0.0),
])
def test_only_decliners(name, want):
    assert bits(one(name, [-1.0, -2.0, -3.0], [5.0, 6.0, 7.0])) == bits(want)


def test_volume_floors():
    assert one("UpDownVolumeRatio", [1.0, -1.0], [2.0, 0.5]) == 2.0
    # Trin floors both sums: (1/1) / (1/1)
    assert one("Trin", [1.0, -1.0], [0.5, 0.25]) == 1.0
    # huge volumes pass through: both sums infinite give NaN
    assert math.isnan(one("Trin", [1.0, 1.0, -1.0, -1.0], [1e308, 1e308, 1e308, 1e308]))


def test_cumulative_line_reset():
    obj = T.AdVolumeLine()
    for _ in range(3):
        one("AdVolumeLine", [1.0, -1.0], [10.0, 4.0], obj=obj)
    obj.reset()
    assert not obj.is_ready()
    assert one("AdVolumeLine", [1.0, -1.0], [10.0, 4.0], obj=obj) == 6.0


def test_flags_and_percentages():
    assert one("NewHighsNewLows", [1.0] * 3, [1.0] * 3, [True, True, False],
               [False, True, True]) == 0.0
    assert one("NewHighsNewLows", [1.0] * 3, [1.0] * 3, [True] * 3, [False] * 3) == 3.0
    for name in FIFTH:
        for pattern, want in [([True, False, False], 33.333333333333336),
                              ([True, True, False], 66.66666666666667),
                              ([False] * 3, 0.0), ([True] * 3, 100.0)]:
            assert bits(one(name, [1.0, -1.0, 0.0], [1.0] * 3, fifth=pattern)) == bits(want)
        # the other class's flag and new highs do not count
        assert one(name, [1.0], [1.0], [True], [True], [False]) == 0.0


def test_high_low_index():
    obj = T.HighLowIndex(3)
    assert obj.warmup_period() == 3 and repr(obj) == "HighLowIndex(period=3)"
    answers = [one("HighLowIndex", [1.0], [1.0], [h], [l], obj=obj)
               for h, l in [(True, False), (True, True), (False, False)]]
    assert answers == [None, None, 50.0] and obj.is_ready()
    obj.reset()
    assert not obj.is_ready()
    assert one("HighLowIndex", [1.0], [1.0], [True], [False], obj=obj) is None
    obj = T.HighLowIndex(1)
    assert one("HighLowIndex", [1.0] * 3, [1.0] * 3, [True, True, False], [False, True, False],
               obj=obj) == 200.0 / 3.0
    obj = T.HighLowIndex(2)
    out = obj.batch([[1.0]] * 3, [[1.0]] * 3, [[True]] * 3, [[False]] * 3)
    assert math.isnan(out[0]) and list(out)[1:] == [100.0, 100.0] and obj.is_ready()


def test_mcclellan():
    for name, want in [("McClellanOscillator", [0.0, -50.0]),
                       ("McClellanSummationIndex", [0.0, -50.0])]:
        obj = getattr(T, name)()
        assert not obj.is_ready()
        got = [one(name, [1.0, 2.0], [1.0, 1.0], obj=obj), one(name, [0.0], [1.0], obj=obj)]
        assert got == want and obj.is_ready()
        obj.reset()
        assert not obj.is_ready() and one(name, [-1.0], [1.0], obj=obj) == 0.0
    # r = (1 / 3) x 1000, the quotient rounded first
    obj = T.McClellanOscillator()
    one("McClellanOscillator", [0.0], [1.0], obj=obj)
    r = (1.0 / 3.0) * 1000.0
    want = ((r - 0.0) * 0.1 + 0.0) - ((r - 0.0) * 0.05 + 0.0)
    assert bits(one("McClellanOscillator", [1.0, 2.0, -1.0, 0.0], [1.0] * 4, obj=obj)) == bits(want)


def test_breadth_thrust():
    obj = T.BreadthThrust(3)
    assert obj.warmup_period() == 3 and repr(obj) == "BreadthThrust(period=3)"
    ticks = [([1.0], [1.0]), ([-1.0], [1.0]), ([1.0, -1.0], [1.0, 1.0]), ([2.0], [1.0])]
    got = [one("BreadthThrust", c, v, obj=obj) for c, v in ticks]
    assert got == [None, None, 0.5, 0.75] and obj.is_ready()
    obj = T.BreadthThrust(1)
    assert one("BreadthThrust", [1.0, 2.0, -1.0, 0.0], [1.0] * 4, obj=obj) == 2.0 / 3.0
    assert one("BreadthThrust", [0.0], [1.0], obj=obj) == 0.0


@pytest.mark.parametrize("name", PERIODIC)
def test_period_errors(name):
    cls = getattr(T, name)
    check_period_errors(cls)
    assert cls(16_777_216).warmup_period() == 16_777_216
    with pytest.raises(OverflowError) as e:
        cls(-1)
    assert notes(e.value) == argument_notes("period")


@pytest.mark.parametrize("name", ALL)
def test_surface(name):
    obj = make_of(name, 20)()
    want = f"{name}(period=20)" if name in PERIODIC else f"{name}()"
    assert repr(obj) == want and obj.name() == name
    assert obj.warmup_period() == (20 if name in PERIODIC else 1)


# ------------------------------------------------------------------ cross-section checks

LENGTH = {4: "change, volume, new_high and new_low must be equal length",
          "above_ma": "change, volume, new_high, new_low and above_ma must be equal length",
          "on_buy_signal": "change, volume, new_high, new_low and on_buy_signal must be equal length"}
TICKS = {4: "change, volume, new_high and new_low must have the same number of ticks",
         "above_ma": "change, volume, new_high, new_low and above_ma must have the same number "
                     "of ticks",
         "on_buy_signal": "change, volume, new_high, new_low and on_buy_signal must have the same "
                          "number of ticks"}
EMPTY = "invalid cross-section: cross-section must contain at least one member"
CHANGE = "invalid cross-section: member change must be finite"
VOLUME = "invalid cross-section: member volume must be finite and non-negative"


def key(name):
    return FIFTH.get(name, 4)


@pytest.mark.parametrize("name", ALL)
@pytest.mark.parametrize("lists, text", [
    (([], [1.0], [], []), "length"),
    (([1.0], [1.0], [True, False], [False]), "length"),
    (([1.0], [1.0], [True], []), "length"),
    (([], [], [], []), EMPTY),
    (([1.0, math.nan], [1.0, -1.0], [False] * 2, [False] * 2), CHANGE),
    (([1.0, 2.0], [1.0, -1.0], [False] * 2, [False] * 2), VOLUME),
    (([1.0, 2.0], [1.0, -5e-324], [False] * 2, [False] * 2), VOLUME),
    (([1.0, 2.0], [math.inf, 1.0], [False] * 2, [False] * 2), VOLUME),
    (([-math.inf, 2.0], [1.0, math.nan], [False] * 2, [False] * 2), CHANGE),
    (([1.0, -math.inf], [math.nan, 1.0], [False] * 2, [False] * 2), VOLUME),
])
def test_cross_section_errors_change_nothing(name, lists, text):
    lists = list(lists)
    if name in FIFTH:
        lists.append([False] * len(lists[2]))
    want = LENGTH[key(name)] if text == "length" else text
    obj, ref = make_of(name)(), make_of(name)()
    warm = random_ticks(4, n_lists(name), seed=1)
    for t in warm:
        obj.update(*t)
        ref.update(*t)
    with pytest.raises(ValueError) as e:
        obj.update(*lists)
    assert str(e.value) == want
    probe = random_ticks(3, n_lists(name), seed=2)
    assert_rows_equal([update_as_row(obj.update(*t), 1) for t in probe],
                      [update_as_row(ref.update(*t), 1) for t in probe], name)


@pytest.mark.parametrize("name", ["AdvanceDecline", "PercentAboveMa", "BullishPercentIndex"])
def test_fifth_list_length(name):
    obj = make_of(name)()
    args = [[1.0], [1.0], [True], [False]]
    if name in FIFTH:
        with pytest.raises(ValueError) as e:
            obj.update(*args, [True, True])
        assert str(e.value) == LENGTH[key(name)]
    with pytest.raises(TypeError):
        obj.update(*args, *([[True]] * (2 if name in FIFTH else 1)))


def test_signed_zero_members():
    # -0.0 volume passes; -0.0 change is unchanged and its volume enters no sum
    assert one("AdVolumeLine", [-0.0, 1.0], [-0.0, 3.0]) == 3.0
    assert one("TickIndex", [-0.0, 0.0, 1.0], [1.0, 1.0, 1.0]) == 1.0


@pytest.mark.parametrize("bad", [0, 1, 1.0, None, "True", np.int64(1)])
def test_flags_accept_only_bools(bad):
    obj = T.AdvanceDecline()
    with pytest.raises(TypeError) as e:
        obj.update([1.0], [1.0], [True], [bad])
    assert notes(e.value) == argument_notes("new_low")
    assert not obj.is_ready()


def test_numpy_bools_and_integer_values_accepted():
    a = T.NewHighsNewLows().update(np.array([1, -2]), (3, 4), np.array([True, False]),
                                   [np.bool_(True), False])
    assert a == 0.0
    assert T.PercentAboveMa().update([1, 2], [1, 2], [False] * 2, [False] * 2,
                                     np.array([True, True])) == 100.0


@pytest.mark.parametrize("pos, value, exc", [
    (0, "12", TypeError), (1, "12", TypeError), (0, 5.0, TypeError), (1, ["x"], TypeError),
    (2, "tt", TypeError), (3, [1], TypeError),
])
def test_conversion_errors_name_the_argument(pos, value, exc):
    names = ["change", "volume", "new_high", "new_low"]
    args = [[1.0], [1.0], [True], [False]]
    args[pos] = value
    obj = T.TickIndex()
    with pytest.raises(exc) as e:
        obj.update(*args)
    if isinstance(value, str):
        assert str(e.value) == "Can't extract `str` to `Vec`"
    assert notes(e.value) == argument_notes(names[pos])
    assert not obj.is_ready()


def test_keywords():
    obj = T.BullishPercentIndex()
    assert obj.update(on_buy_signal=[True, False], new_low=[False] * 2, new_high=[False] * 2,
                      volume=[1.0, 1.0], change=[1.0, 1.0]) == 50.0
    assert list(T.TickIndex().batch(new_low=[[False]], new_high=[[False]], volume=[[1.0]],
                                    change=[[-1.0]])) == [-1.0]


# ------------------------------------------------------------------ batch procedure


@pytest.mark.parametrize("name", ALL)
def test_batch_tick_counts_feed_nothing(name):
    lists = n_lists(name)
    ticks = random_ticks(3, lists)
    args = list(as_batch(ticks, 0, 3, lists))
    args[1] = args[1][:2]
    obj = make_of(name)()
    with pytest.raises(ValueError) as e:
        obj.batch(*args)
    assert str(e.value) == TICKS[key(name)]
    assert not obj.is_ready()


@pytest.mark.parametrize("name", ALL)
@pytest.mark.parametrize("bad, text", [
    (lambda t: (t[0][:1] + [math.nan] + t[0][2:],) + t[1:], CHANGE),
    (lambda t: tuple([] for _ in t), EMPTY),
    (lambda t: (t[0], t[1][:-1]) + t[2:], "length"),
])
def test_batch_stops_at_a_tick_that_cannot_be_built(name, bad, text):
    lists = n_lists(name)
    ticks = random_ticks(6, lists, seed=4)
    ticks = [tuple(list(c) * 2 for c in t) for t in ticks]  # at least two members
    given = ticks[:2] + [bad(ticks[2])] + ticks[3:]
    obj, ref = make_of(name, 2)(), make_of(name, 2)()
    with pytest.raises(ValueError) as e:
        obj.batch(*as_batch(given, 0, len(given), lists))
    assert str(e.value) == (LENGTH[key(name)] if text == "length" else text)
    for t in ticks[:2]:
        ref.update(*t)
    assert obj.is_ready() == ref.is_ready()
    probe = ticks[3:]
    assert_rows_equal([update_as_row(obj.update(*t), 1) for t in probe],
                      [update_as_row(ref.update(*t), 1) for t in probe], name)


def test_batch_conversion_error_feeds_nothing():
    ticks = random_ticks(3, 4)
    args = list(as_batch(ticks, 0, 3, 4))
    args[1] = args[1][:2] + [args[1][2][:-1] + ["x"]]
    obj = T.AdvanceDecline()
    with pytest.raises(TypeError) as e:
        obj.batch(*args)
    assert notes(e.value) == argument_notes("volume")
    assert not obj.is_ready()
    for bad in ("abc", [[1.0], "x"], 3):
        with pytest.raises(TypeError):
            obj.batch(bad, [[1.0]], [[True]], [[False]])
    with pytest.raises(TypeError):
        obj.batch([[1.0]], [[1.0]], [[1]], [[False]])
    assert not obj.is_ready()
