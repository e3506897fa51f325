"""EMA.batch_fast, DEMA.batch_fast and TEMA.batch_fast on the fast road, bit
for bit, against a plain-Python model of the kernels' arithmetic, at every
processor level.

The model takes the same operations in the same order as the kernels: the
seeds as the exact batch takes them (sums from -0.0, divisions by the period,
fused multiply-adds for the stages that run on during the later seeds), the
first complete value (2 E1 - E2 for DEMA, (3 E1 - 3 E2) + E3 for TEMA), then
the groups of eight past it through the grouping of ema_block_scan (block8),
stage after stage, and the 0 to 7 values past the groups one step at a time
(alpha x + beta y, rounded separately).

Zeros of both signs single out the lanes: the eight-value step adds the
+0.0 values its shifts bring in, so on zero inputs some lanes of each four come
out +0.0 where one step at a time gives -0.0. Columns of -0.0 only, of zeros
of both signs with -0.0 on the first lane of every group, and walks run
through lengths that end inside and at the edges of the groups of eight and of
the blocks of 512 values.
"""
import math

import numpy as np
import pytest

from kernel_cases import block8, fma, lines_at_levels

LEVELS = (0, 1)
STAGES = {"EMA": 1, "DEMA": 2, "TEMA": 3}
PERIODS = [1, 2, 3, 5, 20]
KINDS = ["walk", "negative zeros", "zeros of both signs"]
# Values past the first complete one: none, within the first group, at its
# edges, a few groups, and past the first block of 512.
EXTRA = [0, 1, 7, 8, 9, 17, 40, 67, 530]


def first_index(name, n):
    return STAGES[name] * (n - 1)


def case_inputs(name, n, extra, kind):
    start = first_index(name, n)
    length = start + 1 + extra
    rng = np.random.default_rng(length * 13 + n * 7 + KINDS.index(kind))
    if kind == "walk":
        return rng.normal(size=length).cumsum() + 100.0
    if kind == "negative zeros":
        return np.full(length, -0.0)
    x = np.where(rng.random(length) < 0.5, 0.0, -0.0)
    x[: start + 1] = -0.0
    x[start + 1 :: 8] = -0.0  # the first lane of every group of eight
    return x


def cases():
    for name in STAGES:
        for n in PERIODS:
            for extra in EXTRA:
                for kind in KINDS:
                    yield name, n, extra, kind


def model(name, n, x):
    """The outputs of batch_fast on the fast road."""
    a = 2.0 / (n + 1.0)
    b = 1.0 - a
    x = [float(v) for v in x]
    dn = float(n)
    k = STAGES[name]
    start = first_index(name, n)
    total = -0.0
    for v in x[:n]:
        total = total + v
    e = [total / dn]
    # Each later stage seeds on the first n values of the one before it, the
    # stages before it stepping on meanwhile.
    for s in range(1, k):
        total = e[s - 1]
        for v in x[s * n - (s - 1):(s + 1) * n - s]:
            e[0] = fma(a, v, e[0] * b)
            for j in range(1, s):
                e[j] = fma(a, e[j - 1], e[j] * b)
            total = total + e[s - 1]
        e.append(total / dn)

    def combine(v):
        if k == 1:
            return v[0]
        if k == 2:
            return (v[0] + v[0]) - v[1]
        return ((v[0] * 3.0) - (v[1] * 3.0)) + v[2]

    out = [math.nan] * start + [combine(e)]
    i = start + 1
    while len(x) - i >= 8:
        values, feed = [], x[i:i + 8]
        for s in range(k):
            feed, e[s] = block8(e[s], feed, a, b)
            values.append(feed)
        out += [combine([values[s][j] for s in range(k)]) for j in range(8)]
        i += 8
    for v in x[i:]:
        for s in range(k):
            e[s] = a * v + b * e[s]
            v = e[s]
        out.append(combine(e))
    return out


def bit_pattern(values):
    return np.asarray(values, dtype=np.float64).view(np.uint64).tolist()


def test_the_model_reads_the_kernels_right_on_tiny_inputs():
    # Period 1 (alpha 1, beta 0) on -0.0: the seed is -0.0; in each four of
    # the group the shifted-in +0.0 makes p0 = u0 + 0.0 and q1 = p1 + 0.0
    # +0.0, and q2 = p2 + 0 x p0 too, while q3 = p3 + 0 x p1 stays -0.0.
    four = [0.0, 0.0, 0.0, -0.0]
    assert bit_pattern(model("EMA", 1, [-0.0] * 9)) == bit_pattern([-0.0] + four + four)
    # DEMA(2): seeds (x0 + x1) / 2, then E1 on x2 by one fused step.
    x = [1.0, 3.0, 5.0]
    a, b = 2.0 / 3.0, 1.0 / 3.0
    e1 = fma(a, 5.0, 2.0 * b)
    e2 = (2.0 + e1) / 2.0
    assert model("DEMA", 2, x)[2] == (e1 + e1) - e2


KERNEL_SCRIPT = r"""
import sys
import numpy as np
import tavelo
sys.path[:0] = %r
from test_smoothing_kernel_bits import case_inputs, cases
for name, n, extra, kind in cases():
    got = np.asarray(getattr(tavelo, name)(n).batch_fast(case_inputs(name, n, extra, kind)))
    print(" ".join(str(v) for v in got.view(np.uint64).tolist()))
"""


@pytest.fixture(scope="module")
def kernel_bits():
    return lines_at_levels(KERNEL_SCRIPT, LEVELS)


@pytest.mark.parametrize("level", LEVELS)
@pytest.mark.parametrize("name", sorted(STAGES))
@pytest.mark.parametrize("kind", KINDS)
def test_fast_road_bits_equal_the_model(kernel_bits, level, name, kind):
    rows = kernel_bits[level]
    for row, (cname, n, extra, ckind) in zip(rows, cases()):
        if cname != name or ckind != kind:
            continue
        want = bit_pattern(model(name, n, case_inputs(name, n, extra, kind)))
        assert [int(v) for v in row.split()] == want, (n, extra)
    assert len(rows) == len(list(cases()))
