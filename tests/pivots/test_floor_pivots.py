"""The floor-pivot families: the worked values, NumPy references over random
bars, the batch contract and its row checks."""
import math

import numpy as np
import pytest

import tavelo
from harness import assert_rows_equal, check_batch_equals_update, check_reset_equals_fresh
from pivot_refs import cols, swing_bars

HLC = ("high", "low", "close")
CLASSES = {"ClassicPivots": (7, HLC), "FibonacciPivots": (7, HLC), "Camarilla": (9, HLC),
           "WoodiePivots": (5, HLC), "CentralPivotRange": (3, HLC),
           "DemarkPivots": (3, ("open",) + HLC)}


def numpy_levels(name, o, h, l, c):
    """Columns of the level sets, the same expressions evaluated on arrays."""
    pp = ((h + l) + c) / 3
    if name == "ClassicPivots":
        return [pp, (pp + pp) - l, pp + (h - l), 2 * (pp - l) + h, (pp + pp) - h, pp - (h - l),
                l - 2 * (h - pp)]
    if name == "FibonacciPivots":
        r = h - l
        return [pp, pp + 0.382 * r, pp + 0.618 * r, pp + r, pp - 0.382 * r, pp - 0.618 * r, pp - r]
    if name == "Camarilla":
        d = (h - l) * 1.1
        return [pp, c + d / 12, c + d / 6, c + d * 0.25, c + d * 0.5,
                c - d / 12, c - d / 6, c - d * 0.25, c - d * 0.5]
    if name == "WoodiePivots":
        p = ((c + c) + (h + l)) * 0.25
        return [p, (p + p) - l, p + (h - l), (p + p) - h, p - (h - l)]
    if name == "CentralPivotRange":
        bc = (h + l) * 0.5
        tc = (pp + pp) - bc
        return [pp, np.maximum(tc, bc), np.minimum(tc, bc)]
    if name == "DemarkPivots":
        x = np.where(c < o, (h + 2 * l) + c, np.where(c > o, (2 * h + l) + c, (h + l) + 2 * c))
        return [x * 0.25, x * 0.5 - l, x * 0.5 - h]
    raise KeyError(name)


def bars_with_equal_open_close(n):
    bars = swing_bars(n, 8)
    # Every fifth bar closes at its open: the DeMark third case.
    return [(b[0], b[1], b[2], b[0] if i % 5 == 0 else b[3], b[4], 0) for i, b in enumerate(bars)]


@pytest.mark.parametrize("name", sorted(CLASSES))
def test_against_numpy(name):
    bars = bars_with_equal_open_close(400)
    a = np.array([b[:4] for b in bars])
    want = np.column_stack(numpy_levels(name, a[:, 0], a[:, 1], a[:, 2], a[:, 3]))
    obj = getattr(tavelo, name)()
    got = [obj.update(b) for b in bars]
    assert_rows_equal(got, [tuple(float(v) for v in r) for r in want], name)
    width, names = CLASSES[name]
    check_batch_equals_update(getattr(tavelo, name), [(b,) for b in bars], cols(bars, names),
                              width=width)
    check_reset_equals_fresh(getattr(tavelo, name), [(b,) for b in bars], width=width)


@pytest.mark.parametrize("name,candle,want", [
    ("ClassicPivots", (9, 12, 8, 10, 0, 0), (10, 12, 14, 16, 8, 6, 4)),
    ("FibonacciPivots", (9, 12, 8, 10, 0, 0), (10, 11.528, 12.472, 14, 8.472, 7.528, 6)),
    ("Camarilla", (9, 12, 8, 10, 0, 0),
     (10, 10 + 4.4 / 12, 10 + 4.4 / 6, 11.1, 12.2, 10 - 4.4 / 12, 10 - 4.4 / 6, 8.9, 7.8)),
    ("WoodiePivots", (9, 12, 8, 11, 0, 0), (10.5, 13, 14.5, 9, 6.5)),
    ("DemarkPivots", (10, 12, 8, 9, 0, 0), (9.25, 10.5, 6.5)),
    ("DemarkPivots", (10, 12, 8, 11, 0, 0), (43 / 4, 43 / 2 - 8, 43 / 2 - 12)),
    ("DemarkPivots", (10, 12, 8, 10, 0, 0), (10, 12, 8)),
    ("CentralPivotRange", (9, 12, 8, 11, 0, 0), (31 / 3, 2 * 31 / 3 - 10, 10)),
    ("CentralPivotRange", (9, 12, 8, 9, 0, 0), (29 / 3, 10, 28 / 3)),
])
def test_worked_values(name, candle, want):
    assert getattr(tavelo, name)().update(candle) == pytest.approx(want, rel=1e-12)


@pytest.mark.parametrize("name", sorted(CLASSES))
def test_flat_bar_collapses_every_level(name):
    assert getattr(tavelo, name)().update((5, 5, 5, 5, 0, 0)) == (5.0,) * CLASSES[name][0]


def test_central_pivot_range_midpoint_does_not_overflow():
    out = tavelo.CentralPivotRange().update((1e308, 1.7e308, 1e308, 1.7e308, 0, 0))
    # The pivot's own sum overflows, but the midpoint candidate stays exact.
    assert out[2] == 1e308 * 0.5 + 1.7e308 * 0.5
    assert out[1] >= out[2]


@pytest.mark.parametrize("name", sorted(CLASSES))
def test_surface_and_ready_flag(name):
    width, names = CLASSES[name]
    obj = getattr(tavelo, name)()
    assert obj.name() == name and obj.warmup_period() == 1 and not obj.is_ready()
    assert repr(obj).startswith(f"<tavelo._tavelo.{name} object") or "object at" in repr(obj)
    assert obj.batch(*[[]] * len(names)).shape == (0, width)
    assert not obj.is_ready()
    obj.update((9, 12, 8, 10, 0, 0))
    assert obj.is_ready() and obj.warmup_period() == 1
    obj.reset()
    assert not obj.is_ready()
    with pytest.raises(ValueError, match="^invalid candle: volume must be non-negative$"):
        obj.update((9, 12, 8, 10, -1, 0))
    assert not obj.is_ready()


@pytest.mark.parametrize("name", sorted(CLASSES))
def test_batch_failures(name):
    width, names = CLASSES[name]
    good = {"open": [9.0, 9.0], "high": [12.0, 12.0], "low": [8.0, 8.0], "close": [10.0, 10.0]}
    obj = getattr(tavelo, name)()
    short = [good[k] if k != "close" else good[k][:1] for k in names]
    with pytest.raises(ValueError) as e:
        obj.batch(*short)
    assert str(e.value) == ", ".join(names) + " must be equal length"
    assert not obj.is_ready()
    cases = [("close", math.nan, "open, high, low, close must all be finite"),
             ("low", 13.0, "high must be >= low"),
             ("close", 12.5, "high must be >= open and >= close"),
             ("close", 7.0, "low must be <= open and <= close")]
    if "open" in names:
        cases += [("open", 12.5, "high must be >= open and >= close"),
                  ("open", 7.0, "low must be <= open and <= close"),
                  ("open", math.inf, "open, high, low, close must all be finite")]
    for key, value, text in cases:
        obj = getattr(tavelo, name)()
        args = {k: list(v) for k, v in good.items()}
        args[key][1] = value
        with pytest.raises(ValueError) as e:
            obj.batch(*[args[k] for k in names])
        assert str(e.value) == "invalid candle: " + text
        assert obj.is_ready()  # the first row was processed
