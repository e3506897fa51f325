"""Trade statistics over the last `period` results: WinRate, Expectancy,
ProfitFactor, GainLossRatio, KellyCriterion and GainToPainRatio."""
import inspect
import math
import random

import pytest

import tavelo
from harness import bits, check_period_errors, check_price_class

INF = float("inf")
NAN = float("nan")
CLASSES = [tavelo.WinRate, tavelo.Expectancy, tavelo.ProfitFactor, tavelo.GainLossRatio,
           tavelo.KellyCriterion, tavelo.GainToPainRatio]
DEFAULTS = {tavelo.WinRate: 20, tavelo.Expectancy: 20, tavelo.GainToPainRatio: 12}


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_batch_equals_update_reset_and_errors(cls):
    check_price_class(lambda: cls(6), methods=("batch", "batch_fast"))
    check_period_errors(cls)
    obj = cls(1)
    assert obj.period == 1 and obj.update(0.5) is not None


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_surface(cls):
    d = DEFAULTS.get(cls)
    assert str(inspect.signature(cls)) == ("(period)" if d is None else f"(period={d})")
    obj = cls(7)
    assert repr(obj) == f"{cls.__name__}(period=7)" and obj.name() == cls.__name__
    assert obj.warmup_period() == 7 and not obj.is_ready()


XS5 = [0.02, -0.01, 0.03, 0.0, -0.02]


@pytest.mark.parametrize("cls, mixed, gains, losses, zeros", [
    (tavelo.WinRate, 0.4, 1.0, 0.0, 0.0),
    (tavelo.Expectancy, 0.26666666666666666, 0.0, -1.0, 0.0),
    (tavelo.ProfitFactor, 1.6666666666666667, INF, 0.0, 1.0),
    (tavelo.GainLossRatio, 1.6666666666666667, INF, 0.0, 1.0),
    (tavelo.KellyCriterion, 0.040000000000000036, 1.0, -1.0, 0.0),
    (tavelo.GainToPainRatio, 0.6666666666666667, 0.0, -1.0, 0.0),
])
def test_worked_values(cls, mixed, gains, losses, zeros):
    assert cls(5).batch(XS5)[-1] == mixed
    assert cls(5).batch([0.01, 0.02, 0.5, 0.03, 0.07])[-1] == gains
    assert cls(5).batch([-0.01, -0.02, -0.5, -0.03, -0.07])[-1] == losses
    assert cls(5).batch([0.0, -0.0, 0.0, 0.0, 0.0])[-1] == zeros


def test_period_one_win_rate():
    w = tavelo.WinRate(1)
    assert [w.update(x) for x in (0.3, 0.0, -0.1, -0.0)] == [1.0, 0.0, 0.0, 0.0]


def test_running_totals_after_losses_leave():
    xs = [-0.1, -0.2, 0.5, 0.5, 0.5]
    g = list(tavelo.GainToPainRatio(3).batch(xs))
    e = list(tavelo.Expectancy(3).batch(xs))
    assert g[2:4] == [0.6666666666666664, 3.999999999999999]
    assert e[2:] == [0.44444444444444425, 1.333333333333333, 0.0]
    # Once every loss has left, the loss total holds no term: exactly 0, not a residue.
    assert g[4] == 0.0


def reference(cls, w):
    wins = [x for x in w if x > 0]
    losses = [-x for x in w if x < 0]
    gains, pain = sum(wins), sum(losses)
    n = len(w)
    if cls is tavelo.WinRate:
        return len(wins) / n
    if cls is tavelo.Expectancy:
        return 0.0 if not losses else (sum(w) / n) / (pain / len(losses))
    if cls is tavelo.ProfitFactor:
        return gains / pain if pain else (INF if gains else 1.0)
    if cls is tavelo.GainLossRatio:
        if not losses:
            return INF if wins else 1.0
        return (gains / len(wins) if wins else 0.0) / (pain / len(losses))
    if cls is tavelo.KellyCriterion:
        W = len(wins) / n
        if not losses:
            return W
        if not wins:
            return -1.0
        return W - (1 - W) / ((gains / len(wins)) / (pain / len(losses)))
    return sum(w) / pain if pain > 0 else 0.0


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_against_reference(cls):
    rng = random.Random(41)
    xs = [round(rng.gauss(0, 1), 2) for _ in range(300)]
    got = cls(9).batch(xs)
    for i in range(8, 300):
        assert got[i] == pytest.approx(reference(cls, xs[i - 8:i + 1]), rel=1e-9, abs=1e-12)


def test_gaps_and_negative_zero():
    w = tavelo.WinRate(3)
    assert [w.update(x) for x in (0.1, NAN, INF, -0.0)] == [None] * 4
    assert w.update(0.2) == pytest.approx(2 / 3)
    k = tavelo.KellyCriterion(2)
    assert k.batch([-0.0, 0.0])[-1] == 0.0


# The net sum takes both signs, so a large result that has left the window would
# linger in it as rounding; it is summed afresh from the window once per lap of
# `period` accepted values (the loss total with it).
SPIKE = [0.01, -0.02, 1e15, 0.03, -0.01] + [0.01, -0.02, 0.015, 0.03, -0.01] * 4


@pytest.mark.parametrize("cls, xs, period, index, want", [
    (tavelo.Expectancy, SPIKE, 5, -1, 0.3333333333333333),
    (tavelo.GainToPainRatio, SPIKE, 5, -1, 0.8333333333333331),
    # The lap before the re-sum still carries the spike's rounding.
    (tavelo.Expectancy, SPIKE, 5, 8, 0.2),
    (tavelo.Expectancy, SPIKE, 5, 9, 0.3333333333333333),
    # A spike of the other sign, then a window of gains only.
    (tavelo.GainToPainRatio, [-1e15, 0.1, 0.2, -0.3, 0.4, 0.5, 0.1, 0.2], 3, -1, 0.0),
    (tavelo.GainToPainRatio, [-1e15, 0.1, 0.2, -0.3, 0.4, 0.5, -0.1, 0.2, 0.3], 3, -1, 4.0),
    # Ordinary windows filled for the first time keep their values.
    (tavelo.Expectancy, XS5, 5, -1, 0.26666666666666666),
    (tavelo.GainToPainRatio, XS5, 5, -1, 0.6666666666666667),
])
def test_net_sum_forgets_what_left(cls, xs, period, index, want):
    assert cls(period).batch(xs)[index] == want


@pytest.mark.parametrize("cls", [tavelo.Expectancy, tavelo.GainToPainRatio],
                         ids=lambda c: c.__name__)
@pytest.mark.parametrize("period", [1, 4, 7])
def test_resum_schedule_matches_a_fresh_window(cls, period):
    # At the end of every lap both totals are summed afresh from the window, so
    # the answer is bit for bit that of a new object fed only the window.
    rng = random.Random(period)
    xs = [rng.choice([1e12, -1e12, 0.0]) if rng.random() < 0.05 else rng.gauss(0, 1)
          for _ in range(12 * period + 3)]
    got = cls(period).batch(xs)
    for i in range(period - 1, len(xs), period):
        fresh = cls(period).batch(xs[i + 1 - period:i + 1])[-1]
        assert bits(got[i]) == bits(fresh), i
