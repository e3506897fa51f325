"""Flat prices: AdaptiveLaguerre and LaguerreRSI answer what exact arithmetic gives.

Both run a four-stage Laguerre filter. On equal prices every stage equals the
price in exact arithmetic, whatever the coefficient, but rounded the stages
(and AdaptiveLaguerre's output, the sum (2 L2 + 2 L1 + L0 + L3) / 6) land a
unit in the last place off the price at most levels. LaguerreRSI placed those
residues between its elements and answered 0, 66.67 or 100 instead of 50;
AdaptiveLaguerre normalised a window of residues of |price - output| and took
a level-dependent alpha into the bars after the run (1e-4 of the price at
period 13, 2.5e-3 at period 2). Where the price equals all four stages, both
now keep the stages as they are and take the error as 0 (AdaptiveLaguerre)
or answer 50 (LaguerreRSI), so every later bar follows exact arithmetic at
every level. Exact oracles: Python's fractions over the classes' steps where
the numbers stay small, decimal at 400 digits elsewhere (which keeps the
exact zeros: on equal prices its sums and quotients are exact too).
"""
import decimal
import random
from decimal import Decimal
from fractions import Fraction

import pytest

import tavelo
from flat_levels import moving_closes
from harness import bits, check_batch_equals_update
from test_flat_windows import answers

LEVELS = [1.0, 2.0, 100.0, 3.3, 7.77, 0.7, 17.17, 5950.65, 1.37 * 2**20, 123456.789,
          -123456.789]
LEVEL_IDS = [repr(p) for p in LEVELS]
PERIODS = [13, 2, 3, 5, 7, 11, 30]
GAMMAS = [0.05, 0.1, 0.3, 0.33, 0.5, 0.618, 0.685, 0.9, 0.0, 1.0]
NAN = float("nan")


def ticks(n, level, seed):
    """n prices on a grid of 0.2 % of the level that stay put on 60 % of the
    bars: flat stretches inside movement."""
    rng = random.Random(seed)
    k, out = 0, []
    for _ in range(n):
        r = rng.random()
        if r > 0.6:
            k += 1 if r > 0.8 else -1
        out.append(level * (1.0 + 0.002 * k))
    return out


# Histories (name -> prices at level p, the first bar after the flat run).
HISTORIES = {
    "flat, then movement": lambda p: ([p] * 40 + moving_closes(40, p, 8), 40),
    "movement, flat stretch, movement":
        lambda p: (moving_closes(40, p, 3) + [p] * 30 + moving_closes(30, p, 5), 70),
    "movement, a short flat stretch, movement":
        lambda p: (moving_closes(40, p, 3) + [p] * 5 + moving_closes(30, p, 5), 45),
}


def all_methods(name, args, xs):
    """update's answers, after checking that batch and batch_fast equal them
    bit for bit."""
    got = answers(name, args, [(x,) for x in xs])
    for method, col in got.items():
        assert [r and bits(r[0]) for r in col] == [r and bits(r[0]) for r in got["update"]], method
    return [r and r[0] for r in got["update"]]


# ---- exact oracles: the classes' steps over exact numbers

def exact_laguerre_rsi(xs, gamma, num=Fraction):
    g = num(gamma)
    one_minus_g = 1 - g  # exactly: on equal prices l0 is a mean of equal values
    out, el = [], None
    for x in xs:
        x = num(x)
        if el is None:
            el = [x] * 4
            out.append(num(50))
            continue
        l0 = el[0] * g + x * one_minus_g
        l1 = el[1] * g + (el[0] - g * l0)
        l2 = el[2] * g + (el[1] - g * l1)
        l3 = g * el[3] + (el[2] - g * l2)
        el = [l0, l1, l2, l3]
        cu = sum((u - w for u, w in zip(el, el[1:]) if u >= w), num(0))
        cd = sum((w - u for u, w in zip(el, el[1:]) if u < w), num(0))
        out.append(cu * 100 / (cu + cd) if cu + cd > 0 else num(50))
    return out


def exact_adaptive_laguerre(xs, period, num=Fraction):
    value, errors, stages, alpha, recent, out = None, [], None, num(1), [], []
    for x in xs:
        x = num(x)
        if value is None:
            stages, err = [x] * 4, num(0)
        else:
            err = abs(x - value)
        errors = (errors + [err])[-period:]
        hi, lo = max(errors), min(errors)
        if hi - lo > 0:
            recent = (recent + [(err - lo) / (hi - lo)])[-5:]
            s, n = sorted(recent), len(recent)
            alpha = s[n // 2] if n % 2 else (s[n // 2 - 1] + s[n // 2]) / 2
        a = 1 - alpha
        p0, p1, p2, p3 = stages
        l0 = a * p0 + x * alpha
        l1 = a * p1 + (p0 - a * l0)
        l2 = a * p2 + (p1 - a * l1)
        l3 = a * p3 + (p2 - a * l2)
        stages = [l0, l1, l2, l3]
        value = (2 * l2 + 2 * l1 + l0 + l3) / 6
        out.append(value if len(errors) == period else None)
    return out


def decimal_oracle(oracle, xs, arg):
    with decimal.localcontext() as ctx:
        ctx.prec = 400
        return oracle(xs, arg, Decimal)


# ---- LaguerreRSI

@pytest.mark.parametrize("p", LEVELS, ids=LEVEL_IDS)
@pytest.mark.parametrize("gamma", GAMMAS)
def test_laguerre_rsi_answers_50_while_every_input_is_equal(gamma, p):
    xs = [p] * 6 + [NAN] + [p] * 6  # a gap changes nothing
    got = all_methods("LaguerreRSI", (gamma,), xs)
    assert got[6] is None
    assert [bits(v) for v in got[:6] + got[7:]] == [bits(50.0)] * 12


@pytest.mark.parametrize("p", LEVELS, ids=LEVEL_IDS)
@pytest.mark.parametrize("history", HISTORIES)
@pytest.mark.parametrize("gamma", GAMMAS)
def test_laguerre_rsi_after_a_flat_run_follows_exact_arithmetic(gamma, history, p):
    xs, start = HISTORIES[history](p)
    xs.append(xs[-1] * (1.0 + 1e-6))  # and a small step at the end
    got = all_methods("LaguerreRSI", (gamma,), xs)
    want = decimal_oracle(exact_laguerre_rsi, xs, gamma)
    if history.startswith("flat"):
        assert got[:start] == [50.0] * start
    # Answers on a scale of 100: within 1e-11 of it.
    bad = [(i, got[i], float(want[i])) for i in range(start, len(xs))
           if abs(Decimal(got[i]) - want[i]) > Decimal("1e-9")]
    assert not bad, bad[:3]


# ---- AdaptiveLaguerre

@pytest.mark.parametrize("p", LEVELS, ids=LEVEL_IDS)
@pytest.mark.parametrize("period", PERIODS)
def test_adaptive_laguerre_holds_its_stages_on_a_flat_run(period, p):
    xs = [p] * (period + 20)
    xs[period + 5] = NAN
    got = all_methods("AdaptiveLaguerre", (period,), xs)
    flat = ((p + p) + ((p + p) + p) + p) / 6.0  # the output of four stages at p
    assert got[:period - 1] == [None] * (period - 1)
    assert got[period + 5] is None
    assert [bits(v) for i, v in enumerate(got) if i >= period - 1 and i != period + 5] == \
        [bits(flat)] * 20


def assert_relative(got, want, start):
    bad = [(i, got[i], float(want[i])) for i in range(start, len(got))
           if want[i] is not None and abs(Decimal(got[i]) - Decimal(want[i])) >
           Decimal("1e-9") * abs(Decimal(want[i]))]
    assert not bad, bad[:3]


@pytest.mark.parametrize("p", LEVELS, ids=LEVEL_IDS)
@pytest.mark.parametrize("period", PERIODS)
def test_adaptive_laguerre_first_bars_after_a_flat_start_are_exact(period, p):
    # The bars where the residues chose alpha, against exact fractions.
    xs = [p] * 40 + moving_closes(8, p, 8)
    got = all_methods("AdaptiveLaguerre", (period,), xs)
    want = exact_adaptive_laguerre(xs, period)
    assert_relative(got, [None if w is None else w.numerator / Decimal(w.denominator)
                          for w in want], 40)


@pytest.mark.parametrize("p", LEVELS, ids=LEVEL_IDS)
@pytest.mark.parametrize("history", HISTORIES)
@pytest.mark.parametrize("period", PERIODS)
def test_adaptive_laguerre_after_a_flat_run_follows_exact_arithmetic(period, history, p):
    xs, start = HISTORIES[history](p)
    got = all_methods("AdaptiveLaguerre", (period,), xs)
    assert_relative(got, decimal_oracle(exact_adaptive_laguerre, xs, period), start)


# Prices on a tick grid that stay put on most bars: flat stretches that bring
# the stages onto the price (alpha exactly 1 for four bars), from the start
# and after movement (the leading bar two ticks below). Where two errors of
# a window are equal in exact arithmetic but not rounded (a lone tick passing
# through the stages of a flat stretch), rounding still breaks the tie: these
# histories have none.
@pytest.mark.parametrize("p", LEVELS, ids=LEVEL_IDS)
@pytest.mark.parametrize("period, seed, lead", [(n, 9, False) for n in PERIODS] + [(3, 105, True)])
def test_adaptive_laguerre_on_ticks_follows_exact_arithmetic(period, seed, lead, p):
    xs = [p * 0.996] + ticks(79, p, seed) if lead else ticks(80, p, seed)
    got = all_methods("AdaptiveLaguerre", (period,), xs)
    assert_relative(got, decimal_oracle(exact_adaptive_laguerre, xs, period), 0)


# ---- batch leaves the state of the same updates, also inside a flat run

@pytest.mark.parametrize("method", ["batch", "batch_fast"])
@pytest.mark.parametrize("name, args", [("LaguerreRSI", (0.3,)), ("LaguerreRSI", (0.685,)),
                                        ("AdaptiveLaguerre", (13,)), ("AdaptiveLaguerre", (2,))])
def test_batch_split_inside_a_flat_run_continues_as_update(name, args, method):
    xs = [3.3] * 30 + moving_closes(20, 3.3, 8) + [3.3] * 30 + moving_closes(10, 3.3, 5)
    check_batch_equals_update(lambda: getattr(tavelo, name)(*args), [(x,) for x in xs],
                              lambda a, b: [xs[a:b]], method=method,
                              splits=[10 / len(xs), 35 / len(xs), 65 / len(xs)])
