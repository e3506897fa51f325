"""Windows where closes repeat, for the classes whose running sums weigh each
departing term: CMO, VerticalHorizontalFilter, DPO, RealizedVolatility and
BipowerVariation. Repeated closes make windows of no move up (or down), zero
returns and flat stretches; a bad print among them makes a term that dwarfs
the window and leaves it again. batch equals update bit for bit there, and the
answers are the window's own."""
import math
from fractions import Fraction

import numpy as np
import pytest

import tavelo
from harness import bits, check_batch_equals_update

CLASSES = [
    ("CMO", lambda: tavelo.CMO(14)),
    ("CMO", lambda: tavelo.CMO(3)),
    ("VerticalHorizontalFilter", lambda: tavelo.VerticalHorizontalFilter(28)),
    ("VerticalHorizontalFilter", lambda: tavelo.VerticalHorizontalFilter(2)),
    ("DPO", lambda: tavelo.DPO(20)),
    ("RealizedVolatility", lambda: tavelo.RealizedVolatility(20)),
    ("RealizedVolatility", lambda: tavelo.RealizedVolatility(1)),
    ("BipowerVariation", lambda: tavelo.BipowerVariation(20)),
]


def tick_closes(n, z, seed, bad_print=None):
    """A cent-tick walk about 100 where a share z of the closes repeats the
    one before; bad_print: (place, factor) multiplies one close."""
    rng = np.random.default_rng(seed)
    steps = rng.integers(1, 4, size=n) * rng.choice([-1, 1], size=n)
    steps[rng.uniform(size=n) < z] = 0
    x = np.round(100.0 + 0.01 * np.cumsum(steps), 2)
    if bad_print is not None:
        x[bad_print[0]] *= bad_print[1]
    return x


@pytest.mark.parametrize("name,make", CLASSES)
@pytest.mark.parametrize("z,bad_print", [
    (0.5, None),
    (0.9, (700, 1e6)),
    (0.99, (1500, 1e-6)),
    (0.9, (900, 1e200)),
])
def test_batch_equals_update_where_closes_repeat(name, make, z, bad_print):
    x = tick_closes(2600, z, 5, bad_print)
    check_batch_equals_update(make, [(float(v),) for v in x], lambda a, b: (x[a:b],),
                              splits=(0.3, 0.71))


def window_answers(name, period, xs):
    """Each ready answer from the window alone, in exact arithmetic (the
    return classes' logarithms as the interpreter takes them)."""
    out = []
    if name == "CMO":
        d = [Fraction(b) - Fraction(a) for a, b in zip(xs, xs[1:])]
        for k in range(period, len(d) + 1):
            up = sum(max(v, 0) for v in d[k - period:k])
            down = sum(max(-v, 0) for v in d[k - period:k])
            out.append(0.0 if up + down == 0 else float((up - down) * 100 / (up + down)))
    elif name == "VerticalHorizontalFilter":
        for k in range(period, len(xs)):
            w = [Fraction(v) for v in xs[k - period + 1:k + 1]]
            moves = sum(abs(Fraction(b) - Fraction(a))
                        for a, b in zip(xs[k - period:k], xs[k - period + 1:k + 1]))
            out.append(0.0 if moves == 0 else float((max(w) - min(w)) / moves))
    return out


@pytest.mark.parametrize("name,period", [("CMO", 5), ("VerticalHorizontalFilter", 5)])
def test_answers_after_a_bad_print_leaves(name, period):
    # Flat stretches on either side of a bad print: once the print has left,
    # the sums are the window's own again (the rounding the print left behind,
    # near 1e-4, would be a visible part of sums of cents), and windows of no
    # move answer exactly 0.0.
    xs = [100.0, 100.01, 100.01, 100.02, 100.02, 100.02, 1e12, 100.02, 100.02, 100.03,
          100.03, 100.03, 100.03, 100.03, 100.03, 100.03, 100.02, 100.02, 100.04, 100.04]
    obj = getattr(tavelo, name)(period)
    got = [v for v in (obj.update(x) for x in xs) if v is not None]
    want = window_answers(name, period, xs)
    # got[j] answers input j + period; its window holds the moves into inputs
    # j + 1 .. j + period, clear of the print's two from j = 7 on.
    assert len(got) == len(want) == len(xs) - period
    for j in range(7, len(want)):
        if want[j] == 0.0:
            assert bits(got[j]) == bits(0.0), j
        else:
            assert math.isclose(got[j], want[j], rel_tol=1e-9), (j, got[j], want[j])
    assert any(w == 0.0 for w in want[7:]) and any(w != 0.0 for w in want[7:])
    batch = getattr(tavelo, name)(period).batch(np.array(xs))
    assert [bits(v) for v in batch[period:]] == [bits(v) for v in got]


def test_vhf_flat_window_with_both_zeros_answers_positive_zero():
    # The window holds 0.0 and -0.0 only, the change into it is not zero: its
    # range is +0.0 (a value less itself), whichever zero is read first.
    xs = [1.0, 0.0, -0.0, 0.0, -0.0, -0.0, 0.0]
    obj = tavelo.VerticalHorizontalFilter(3)
    got = [obj.update(x) for x in xs]
    batch = tavelo.VerticalHorizontalFilter(3).batch(np.array(xs))
    assert got[3] == 0.0 and math.copysign(1.0, got[3]) == 1.0
    assert [bits(v) for v in batch[3:]] == [bits(v) for v in got[3:]]


@pytest.mark.parametrize("cls", [tavelo.RealizedVolatility, tavelo.BipowerVariation])
def test_repeated_closes_return_exact_zero(cls):
    # Returns of repeated closes are +0: a window of them answers exactly 0.0,
    # and a window with one move answers from that move's logarithm alone.
    xs = [100.0, 100.0, 100.0, 100.0, 100.0, 100.5, 100.5, 100.5, 100.5, 100.5]
    got = list(cls(3).batch(np.array(xs)))
    assert [bits(v) for v in got[3:5]] == [bits(0.0)] * 2
    r = math.log(100.5 / 100.0)
    if cls is tavelo.RealizedVolatility:
        assert got[5:8] == [math.sqrt(r * r)] * 3 and got[8] == 0.0
    else:
        assert got[5:7] == [0.0, 0.0] and got[8] == 0.0
    upd = cls(3)
    assert [bits(v) for v in got] == [bits(math.nan if v is None else v)
                                      for v in map(upd.update, xs)]
