"""PearsonCorrelation.batch_fast, bit for bit, against a plain-Python model of
its arithmetic.

The model takes the same operations in the same order as the kernel: the
first window's sums in four lanes (window_sum and the centred pair sums), then
blocks of n outputs whose five sums slide by the changes of each step in the
grouping of block_scan with groups of eight (a group of four: f + (f shifted
by one lane), then that + (it shifted by two lanes), added to the carry), the
0 to 7 changes past the groups one at a time; between blocks the centre moves
to the window mean, and every sixteenth block (every block below n = 16) the
sums are taken afresh. An output is 0 where the x or y window holds one value
throughout, else the correlation of the five sums, the roots of the two
variances taken one by one where their product leaves the normal range; where
the x or y window holds only magnitudes below 2^-400, the correlation of the
window's pairs at a power-of-two scale per series. Beside Sxx and Syy the
model keeps the guard's estimates of their rounding error (the squares added
and removed since the sums were taken afresh, with the re-centrings' terms):
a row that is not flat and whose estimate x 2^-22 / n exceeds a variance (and
is not below the normal range) starts a new block on sums taken afresh from
its own window; a call past the guard's budget of re-sums is the exact batch.

Each processor level runs in its own interpreter (TAVELO_CPU_LEVEL) on the
same table of inputs: periods 2 to 300, lengths ending inside and at the edges
of the groups of four and eight, of a block and of the sixteenth block, flat
runs starting and ending at every lane of a group, tiny sums, inputs of
magnitude 1e100, zeros of both signs and ties.
"""
import math
import os
import subprocess
import sys

import numpy as np
import pytest

from children import python_env

NORMAL_MIN = 2.0 ** -1022
NORMAL_MAX = sys.float_info.max
PERIODS = [2, 3, 4, 5, 8, 9, 15, 16, 17, 30, 33, 64, 100, 257, 300]
KINDS = ["walk", "flat runs", "tiny", "one tiny stretch", "magnitude 1e100", "zeros and ties"]


def case_inputs(n, length, kind):
    rng = np.random.default_rng(n * 1009 + length * 7 + KINDS.index(kind))
    x = rng.normal(size=length).cumsum() + 100.0
    y = 0.5 * x + rng.normal(size=length)
    if kind == "flat runs":
        # Runs of n - 1, n and n + 1 equal inputs starting at each lane.
        for k, start in enumerate(range(1, length - 1, n + 7)):
            end = start + n - 1 + k % 3
            (x if k % 2 == 0 else y)[start:end] = (x if k % 2 == 0 else y)[start]
            if k % 5 == 4:
                x[start:end] = x[start]
                y[start:end] = y[start]
    elif kind == "tiny":
        x *= 1e-160
        y *= 1e-161
    elif kind == "one tiny stretch":
        x[length // 3:length // 3 + n + 5] *= 1e-170
    elif kind == "magnitude 1e100":
        x = np.clip(x / np.max(np.abs(x)) * 1e100, -1e100, 1e100)
        y = np.clip(-y / np.max(np.abs(y)) * 1e100, -1e100, 1e100)
    elif kind == "zeros and ties":
        x = np.where(rng.random(length) < 0.5, 0.0, -0.0)
        x[::5] = 1.0
        y = np.round(y / 4.0)
    return x, y


def cases():
    for n in PERIODS:
        for length in (n, n + 9, n + 2 * n % 8 + 4, 17 * n + 5):
            for kind in KINDS:
                yield n, length, kind


# ---- the model


def window_sum(v):
    a, b = [0.0] * 4, [0.0] * 4
    i, m = 0, len(v)
    while m - i >= 8:
        a = [a[j] + v[i + j] for j in range(4)]
        b = [b[j] + v[i + 4 + j] for j in range(4)]
        i += 8
    if m - i >= 4:
        a = [a[j] + v[i + j] for j in range(4)]
        i += 4
    lanes = [b[j] + a[j] for j in range(4)]
    total = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3])
    for k in range(i, m):
        total = total + v[k]
    return total


def centred_pair_sums(x, y, kx, ky):
    acc = [[0.0] * 4 for _ in range(5)]
    i, m = 0, len(x)
    while m - i >= 4:
        for j in range(4):
            dx, dy = x[i + j] - kx, y[i + j] - ky
            for k, term in enumerate((dx, dy, dx * dx, dy * dy, dx * dy)):
                acc[k][j] = acc[k][j] + term
        i += 4
    sums = [(l[0] + l[1]) + (l[2] + l[3]) for l in acc]
    for k in range(i, m):
        dx, dy = x[k] - kx, y[k] - ky
        for s, term in enumerate((dx, dy, dx * dx, dy * dy, dx * dy)):
            sums[s] = sums[s] + term
    return sums


def running(carry, changes):
    """block_scan with groups of eight."""
    out, i, m = [], 0, len(changes)
    while m - i >= 8:
        for _ in range(2):
            f = changes[i:i + 4]
            s = [f[0] + 0.0, f[1] + f[0], f[2] + f[1], f[3] + f[2]]
            q = [s[0] + 0.0, s[1] + 0.0, s[2] + s[0], s[3] + s[1]]
            out += [carry + v for v in q]
            carry = carry + q[3]
            i += 4
    for v in changes[i:]:
        carry = carry + v
        out.append(carry)
    return out


def correlation(s, r):
    mx, my = s[0] * r, s[1] * r
    vx, vy = s[2] * r - mx * mx, s[3] * r - my * my
    px, py = (vx if vx > 0.0 else 0.0), (vy if vy > 0.0 else 0.0)
    if px == 0.0 or py == 0.0:
        return 0.0
    q = px * py
    den = math.sqrt(q) if NORMAL_MIN <= q <= NORMAL_MAX else math.sqrt(px) * math.sqrt(py)
    rho = (s[4] * r - mx * my) / den
    return min(max(rho, -1.0), 1.0) if rho == rho else rho


def ilogb(v):
    return math.frexp(v)[1] - 1


def rescaled_correlation(u, v):
    """The correlation of a window at a power-of-two scale per series."""
    if all(e == u[0] for e in u) or all(e == v[0] for e in v):
        return 0.0
    n = float(len(u))
    eu, ev = -ilogb(max(abs(e) for e in u)), -ilogb(max(abs(e) for e in v))
    su = sv = 0.0
    for a, b in zip(u, v):
        su, sv = su + math.ldexp(a, eu), sv + math.ldexp(b, ev)
    mu, mv = su / n, sv / n
    fu = -ilogb(max(abs(math.ldexp(a, eu) - mu) for a in u))
    fv = -ilogb(max(abs(math.ldexp(b, ev) - mv) for b in v))
    suu = svv = suv = 0.0
    for a, b in zip(u, v):
        du, dv = math.ldexp(math.ldexp(a, eu) - mu, fu), math.ldexp(math.ldexp(b, ev) - mv, fv)
        suu, svv, suv = suu + du * du, svv + dv * dv, suv + du * dv
    return min(max(suv / math.sqrt(suu * svv), -1.0), 1.0)


def tiny_runs(v):
    """The run of magnitudes below 2^-400 (whose squared offsets may
    underflow) ending at each input."""
    runs, k = [], 0
    for e in v:
        k = k + 1 if abs(e) < 2.0 ** -400 else 0
        runs.append(k)
    return runs


def equal_runs(v):
    runs = [1] * len(v)
    for i in range(1, len(v)):
        runs[i] = runs[i - 1] + 1 if v[i] == v[i - 1] else 1
    return runs


def guard_stops(s, r, bx, by, g):
    """Whether the guard's estimates bx + Sxx, by + Syy stop a row."""
    mx, my = s[0] * r, s[1] * r
    vx, vy = s[2] * r - mx * mx, s[3] * r - my * my
    gx, gy = (bx + s[2]) * g, (by + s[3]) * g
    return (gx > vx and gx >= NORMAL_MIN) or (gy > vy and gy >= NORMAL_MIN)


def carried_estimate(e, dn, delta):
    return e + 3.0 * dn * (delta * delta)


def model(x, y, n):
    """The kernel's outputs, or None where its guard hands the call to the
    exact batch."""
    x, y = [float(v) for v in x], [float(v) for v in y]
    a, dn = len(x), float(n)
    r, g = 1.0 / dn, 2.0 ** -22 / dn
    laps = 1 if n < 16 else 16
    run_x, run_y = equal_runs(x), equal_runs(y)
    out = [math.nan] * (n - 1)
    counter, b = 0, n - 1
    est_x = est_y = 0.0
    afresh, resums = True, 0

    def afresh_at(i):
        kx = window_sum(x[i + 1 - n:i + 1]) / dn
        ky = window_sum(y[i + 1 - n:i + 1]) / dn
        return kx, ky, centred_pair_sums(x[i + 1 - n:i + 1], y[i + 1 - n:i + 1], kx, ky)

    kx, ky, s = afresh_at(b)

    def changes(i):
        xn, xo, yn, yo = x[i] - kx, x[i - n] - kx, y[i] - ky, y[i - n] - ky
        return (xn - xo, yn - yo, xn * xn - xo * xo, yn * yn - yo * yo, xn * yn - xo * yo)

    while True:
        e = min(a, b + n)
        bx, by = est_x + s[2], est_y + s[3]
        ch = [changes(i) for i in range(b + 1, e)]
        run = [[s[k]] + running(s[k], [c[k] for c in ch]) for k in range(5)]
        stop = None
        for j in range(e - b):
            at = [run[k][j] for k in range(5)]
            flat = run_x[b + j] >= n or run_y[b + j] >= n
            if not flat and not (j == 0 and afresh) and guard_stops(at, r, bx, by, g):
                stop = b + j
                break
            out.append(0.0 if flat else correlation(at, r))
        if stop is not None:
            resums += 1
            if resums > 8 + 2 * (stop // n):
                return None
            b = stop
            kx, ky, s = afresh_at(b)
            counter, est_x, est_y, afresh = 0, 0.0, 0.0, True
            continue
        if e >= a:
            break
        s = [run[k][-1] + c for k, c in enumerate(changes(e))]
        counter += 1
        if counter == laps:
            kx, ky, s = afresh_at(e)
            counter, est_x, est_y, afresh = 0, 0.0, 0.0, True
        else:
            kx2, ky2 = s[0] / dn + kx, s[1] / dn + ky
            dkx, dky = kx - kx2, ky - ky2
            est_x = carried_estimate(bx + s[2], dn, dkx)
            est_y = carried_estimate(by + s[3], dn, dky)
            afresh = False
            sx, sy = s[0], s[1]
            sx2, sy2 = sx + dkx * dn, sy + dky * dn
            s = [sx2, sy2, ((sx + sx) + dkx * dn) * dkx + s[2],
                 ((sy + sy) + dky * dn) * dky + s[3], (s[4] + sy * dkx) + dky * sx2]
            kx, ky = kx2, ky2
        b = e
    # Windows of a series whose values are all tiny: the pairs themselves.
    tiny_x, tiny_y = tiny_runs(x), tiny_runs(y)
    for i in range(n - 1, a):
        if tiny_x[i] >= n or tiny_y[i] >= n:
            out[i] = rescaled_correlation(x[i + 1 - n:i + 1], y[i + 1 - n:i + 1])
    return out


def bit_pattern(values):
    return np.asarray(values, dtype=np.float64).view(np.uint64).tolist()


# ---- the kernel at every level

SCRIPT = r"""
import sys
import numpy as np
import tavelo
sys.path.insert(0, sys.argv[1])
from test_pearson_kernel_bits import case_inputs, cases
for n, length, kind in cases():
    x, y = case_inputs(n, length, kind)
    got = np.asarray(tavelo.PearsonCorrelation(n).batch_fast(x, y), dtype=np.float64)
    print(" ".join(str(v) for v in got.view(np.uint64).tolist()))
"""


@pytest.fixture(scope="module")
def kernel_bits():
    here = os.path.dirname(os.path.abspath(__file__))
    by_level = {}
    for level in ("0", "1", "2"):
        env = python_env(TAVELO_CPU_LEVEL=level)
        done = subprocess.run([sys.executable, "-c", SCRIPT, here], env=env,
                              capture_output=True, text=True, check=True)
        by_level[level] = done.stdout.splitlines()
    return by_level


def test_the_model_reads_the_kernel_right_on_a_tiny_input():
    # n = 2: blocks of two outputs, the sums taken afresh for every block;
    # windows (1, 2)/(2, 4), (2, 2)/(4, 1) (x flat), (2, 5)/(1, 3).
    got = model([1.0, 2.0, 2.0, 5.0], [2.0, 4.0, 1.0, 3.0], 2)
    assert got[1:] == [1.0, 0.0, 1.0]
    assert math.isnan(got[0])


@pytest.mark.parametrize("level", ["0", "1", "2"])
def test_batch_fast_equals_the_model_bit_for_bit(kernel_bits, level):
    lines = kernel_bits[level]
    table = list(cases())
    assert len(lines) == len(table)
    for (n, length, kind), line in zip(table, lines):
        x, y = case_inputs(n, length, kind)
        want = model(x, y, n)
        if want is None:
            import tavelo

            want = tavelo.PearsonCorrelation(n).batch(x, y)
        want = bit_pattern(want)
        got = [int(v) for v in line.split()]
        assert got == want, (n, length, kind)


# ---- inputs beyond the fast road's limit, met as the kernel reads them


def limit_positions(n, length):
    """The first window, each lane of a block's first group, the changes past
    the groups of eight, the input read between two blocks, the last input."""
    block_end = 2 * n - 1
    spots = {0, n - 1, n, n + 1, n + 2, n + 3, block_end - 1, block_end, block_end + 1,
             17 * n - 1, length - 1}
    return sorted(p for p in spots if 0 <= p < length)


@pytest.mark.parametrize("n", [2, 3, 14, 30])
@pytest.mark.parametrize("bad", [math.nan, math.inf, -1.5e100])
@pytest.mark.parametrize("column", [0, 1])
def test_an_input_beyond_the_limit_anywhere_sends_the_exact_road(n, bad, column):
    import tavelo

    length = 18 * n + 3
    more = np.random.default_rng(n).normal(size=6).cumsum()
    for pos in limit_positions(n, length):
        cols = list(case_inputs(n, length, "walk"))
        cols[column] = cols[column].copy()
        cols[column][pos] = bad
        fast, exact = tavelo.PearsonCorrelation(n), tavelo.PearsonCorrelation(n)
        got = list(fast.batch_fast(*cols)) + [fast.update(v, -v) for v in more]
        want = list(exact.batch(*cols)) + [exact.update(v, -v) for v in more]
        got = [math.nan if v is None else v for v in got]
        want = [math.nan if v is None else v for v in want]
        assert bit_pattern(got) == bit_pattern(want), pos
