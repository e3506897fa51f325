"""MACD.batch_fast and MACDFIX.batch_fast, bit for bit, against a plain-Python
model of the kernel's arithmetic, at every processor level.

The model takes the same operations in the same order as the kernel: the
seeds as the exact batch takes them (sums from -0.0, fused multiply-adds),
then the rows past the first complete one in groups of eight, each of the
three averages through the grouping of ema_block_scan (u = alpha x; four
lanes at a time, p = u + beta (u one lane back), q = p + beta^2 (p two lanes
back), the second four also taking beta^k times the first four's last q; the
carry times beta^k added last), the line as fast minus slow and the signal over
the lines, and the 0 to 7 rows past the groups one step at a time
(alpha x + beta y, rounded separately).

Each level runs in its own interpreter (TAVELO_CPU_LEVEL) on the same table:
lengths ending inside and at the edges of the groups of eight and of the
blocks of 512 rows, and a long input; walks, inputs of magnitude 1e100 (the
fast road's limit), tiny inputs, zeros of both signs, constant prices. Inputs
beyond the limit (NaN, infinities, just above 1e100) placed around those same
edges must give batch's bits and leave batch's state at every level.
"""
import math

import numpy as np
import pytest

from kernel_cases import ABOVE_LIMIT, INF, NAN, block8, fma, lines_at_levels

LEVELS = (0, 1)
GROUP = 8
BLOCK = 512
# (class name, constructor arguments)
SHAPES = [("MACD", (1, 2, 1)), ("MACD", (2, 3, 2)), ("MACD", (5, 13, 4)),
          ("MACD", (12, 26, 9)), ("MACD", (3, 40, 17)), ("MACDFIX", (9,)), ("MACDFIX", (1,))]
KINDS = ["walk", "magnitude 1e100", "tiny", "zeros of both signs", "constant"]
# Rows past the first complete one: none, within the first group, at the
# edges of the first five groups (the kernel's stages run one group apart, so
# up to four groups all of them are still filling or draining), at the edges
# of the first and second blocks, and long.
EXTRA = [0, 1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 39, 40, 41, BLOCK - 1, BLOCK,
         BLOCK + 1, BLOCK + 7, BLOCK + 8, BLOCK + 9, 2 * BLOCK + 3, 2 * BLOCK + 8, 6000]


def periods(name, args):
    """(fast, slow, signal) periods and the three smoothing factors."""
    if name == "MACDFIX":
        (signal,) = args
        return (12, 26, signal), (0.15, 0.075, 2.0 / (signal + 1.0))
    fast, slow, signal = args
    return (fast, slow, signal), tuple(2.0 / (p + 1.0) for p in (fast, slow, signal))


def first_row(name, args):
    (_, slow, signal), _ = periods(name, args)
    return slow + signal - 2


def case_inputs(name, args, extra, kind):
    length = first_row(name, args) + 1 + extra
    seed = length * 31 + KINDS.index(kind) * 7 + sum(args)
    rng = np.random.default_rng(seed)
    x = rng.normal(size=length).cumsum() + 100.0
    if kind == "magnitude 1e100":
        x = np.clip(x / np.max(np.abs(x)) * 1e100, -1e100, 1e100)
        x[::7] = -x[::7]
    elif kind == "tiny":
        x = x * 1e-305
    elif kind == "zeros of both signs":
        x = np.where(rng.random(length) < 0.5, 0.0, -0.0)
        x[::9] = 1.0
    elif kind == "constant":
        x = np.full(length, 42.0)
    return x


def cases():
    for name, args in SHAPES:
        for extra in EXTRA:
            for kind in KINDS:
                if extra == 6000 and kind != "walk" and args != (12, 26, 9):
                    continue
                yield name, args, extra, kind


# ---- the model


def model(name, args, x):
    """The rows of the fast road (3 values each) and the final averages."""
    (nf, ns, ng), (af, as_, ag) = periods(name, args)
    bf, bs, bg = 1.0 - af, 1.0 - as_, 1.0 - ag
    x = [float(v) for v in x]
    r0 = ns + ng - 2
    rows = [math.nan] * (3 * r0)
    total = -0.0
    for v in x[:nf]:
        total = total + v
    f = total / float(nf)
    for v in x[nf:ns]:
        f = fma(af, v, f * bf)
    total = -0.0
    for v in x[:ns]:
        total = total + v
    s = total / float(ns)
    g = -0.0 + (f - s)
    for v in x[ns:r0 + 1]:
        f = fma(af, v, f * bf)
        s = fma(as_, v, s * bs)
        g = g + (f - s)
    g = g / float(ng)
    rows += [f - s, g, (f - s) - g]
    i = r0 + 1
    while len(x) - i >= GROUP:
        fs, f = block8(f, x[i:i + GROUP], af, bf)
        ss, s = block8(s, x[i:i + GROUP], as_, bs)
        lines = [fs[j] - ss[j] for j in range(GROUP)]
        gs, g = block8(g, lines, ag, bg)
        for j in range(GROUP):
            rows += [lines[j], gs[j], lines[j] - gs[j]]
        i += GROUP
    for v in x[i:]:
        f = af * v + bf * f
        s = as_ * v + bs * s
        line = f - s
        g = ag * line + bg * g
        rows += [line, g, line - g]
    return rows, (f, s, g)


def bit_pattern(values):
    return np.asarray(values, dtype=np.float64).view(np.uint64).tolist()


def test_the_model_reads_the_kernel_right_on_a_tiny_input():
    # MACD(1, 2, 1): the fast average is the input itself, the slow seed the
    # mean of the first two, the signal seed the first line; then
    # y <- alpha x + beta y with alpha 1, 2/3 and 1.
    rows, last = model("MACD", (1, 2, 1), [3.0, 6.0, 0.0])
    assert bit_pattern(rows[:3]) == bit_pattern([math.nan] * 3)
    assert rows[3:6] == [1.5, 1.5, 0.0]
    slow = (2.0 / 3.0) * 0.0 + (1.0 - 2.0 / 3.0) * 4.5
    assert rows[6:] == [0.0 - slow, 0.0 - slow, 0.0]
    assert last == (0.0, slow, 0.0 - slow)


# ---- the kernel at every level

KERNEL_SCRIPT = r"""
import sys
import numpy as np
import tavelo
sys.path[:0] = %r
from kernel_cases import flat
from test_macd_kernel_bits import case_inputs, cases
for name, args, extra, kind in cases():
    obj = getattr(tavelo, name)(*args)
    got = flat(obj.batch_fast(case_inputs(name, args, extra, kind)))
    # The averages the object continues from, seen through one more update.
    got = np.concatenate([got, np.asarray(obj.update(0.5), dtype=np.float64)])
    print(" ".join(str(v) for v in got.view(np.uint64).tolist()))
"""


@pytest.fixture(scope="module")
def kernel_bits():
    return lines_at_levels(KERNEL_SCRIPT, LEVELS)


def next_update(name, args, averages):
    """The row of update(0.5) after the fast road left these averages."""
    _, (af, as_, ag) = periods(name, args)
    one_minus = {"MACDFIX": (0.85, 0.925)}.get(name, (1.0 - af, 1.0 - as_))
    f, s, g = averages
    f = fma(af, 0.5, one_minus[0] * f)
    s = fma(as_, 0.5, one_minus[1] * s)
    line = f - s
    g = fma(ag, line, (1.0 - ag) * g)
    return [line, g, line - g]


@pytest.mark.parametrize("level", LEVELS)
def test_batch_fast_equals_the_model_bit_for_bit(kernel_bits, level):
    lines = kernel_bits[level]
    table = list(cases())
    assert len(lines) == len(table)
    for (name, args, extra, kind), line in zip(table, lines):
        rows, averages = model(name, args, case_inputs(name, args, extra, kind))
        want = bit_pattern(rows + next_update(name, args, averages))
        got = [int(v) for v in line.split()]
        assert got == want, (name, args, extra, kind)


# ---- inputs beyond the fast road's limit, met as the kernel reads them

BAD = [NAN, INF, -INF, ABOVE_LIMIT, -ABOVE_LIMIT]
LONG_EXTRA = 3 * BLOCK + 21


def bad_positions(r0):
    """The seeds, the first group's first and last lanes, the last input of a
    block and the first of the next (the verdict is read once per block), the
    last group of eight, the rows past it and the last input."""
    begin = r0 + 1
    end = begin + LONG_EXTRA
    last_group = begin + (LONG_EXTRA // GROUP - 1) * GROUP
    spots = {0, r0, begin, begin + 7, begin + 8, begin + BLOCK - 1, begin + BLOCK,
             begin + 2 * BLOCK - 1, begin + 2 * BLOCK, last_group, last_group + 7,
             last_group + 8, end - 1}
    return sorted(spots)


BAD_SCRIPT = r"""
import sys
import numpy as np
import tavelo
sys.path[:0] = %r
from kernel_cases import flat
from test_macd_kernel_bits import BAD, LONG_EXTRA, SHAPES, bad_positions, case_inputs, first_row
for name, args in SHAPES:
    base = case_inputs(name, args, LONG_EXTRA, "walk")
    for k, pos in enumerate(bad_positions(first_row(name, args))):
        x = base.copy()
        x[pos] = BAD[k %% len(BAD)]
        fast, exact = getattr(tavelo, name)(*args), getattr(tavelo, name)(*args)
        same = []
        for obj, method in ((fast, "batch_fast"), (exact, "batch")):
            out = flat(getattr(obj, method)(x))
            more = [obj.update(v) for v in (101.0, float("nan"), 99.5)]
            more = [u for row in more for u in (row or (float("nan"),) * 3)]
            same.append(out.view(np.uint64).tolist() + np.asarray(more).view(np.uint64).tolist())
        print(name, args, pos, "same" if same[0] == same[1] else "DIFFERS")
"""


@pytest.mark.parametrize("level", LEVELS)
def test_a_value_beyond_the_limit_at_the_loop_edges_gives_batch(level):
    lines = lines_at_levels(BAD_SCRIPT, [level])[level]
    assert len(lines) == sum(len(bad_positions(first_row(n, a))) for n, a in SHAPES)
    assert [line for line in lines if not line.endswith("same")] == []
