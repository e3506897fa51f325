"""WMA's batch_fast, every output's bits, against a model written out here.

The model takes the operations of the kernel's fast road one by one, in plain
Python floats: laps of 16 periods, each lap's first plain sum from the
fixed-order window total and its first weighted sum weighted directly; within a
lap the plain sums in pairs of four-lane groups and then one at a time, the
weighted sums group by group and then one at a time, each group's four running
values from the prefix sums of its changes; groups that may end a window of
zeros one output at a time. The two laps run one after the other here, so the
kernel's loop, which runs them side by side, must give the same bits whatever
order it does its work in.

The lengths put the lap ends on every spot of the two tails (0 to 7 plain sums
and 0 to 3 weighted sums one at a time) and cross several laps; zeros and
signed zeros inside and across groups send groups down the one-at-a-time road
and back. Each processor level runs the cases in its own interpreter.
"""
import os
import subprocess
import sys

import numpy as np
import pytest

from children import python_env
from kernel_cases import bits, window_sum

LAP_LAPS = 16


def scan4(f):
    s = [f[0] + 0.0, f[1] + f[0], f[2] + f[1], f[3] + f[2]]
    return [s[0] + 0.0, s[1] + 0.0, s[2] + s[0], s[3] + s[1]]


class Zeros:
    """The last non-zero input seen, and the windows of zeros it implies."""

    def __init__(self, x, n):
        self.x, self.n, self.last = x, n, -1
        for j in range(n - 1):
            self.see(j)

    def see(self, j):
        if self.x[j] != 0.0:
            self.last = j

    def all_zero_at(self, i):
        return self.last + self.n <= i

    def group_clear(self, i):
        mask = all(self.x[i + k] != 0.0 for k in range(4))
        return mask or self.last + self.n > i + 3

    def see_group(self, i):
        for k in range(4):
            self.see(i + k)


def plain_lap(x, n, plain, z, t, e):
    z.see(t)
    c = window_sum(x[t + 1 - n : t + 1])
    plain[t] = c * 1.0
    i = t + 1

    def one(j, c):
        c = c + (x[j] - x[j - n])
        z.see(j)
        if z.all_zero_at(j):
            c = 0.0
        plain[j] = c * 1.0
        return c

    while e - i >= 8:
        for g in (i, i + 4):
            if z.group_clear(g):
                q = scan4([x[g + k] - x[g + k - n] for k in range(4)])
                for k in range(4):
                    plain[g + k] = (c + q[k]) * 1.0
                c = c + q[3]
                z.see_group(g)
            else:
                for j in range(g, g + 4):
                    c = one(j, c)
        i += 8
    for j in range(i, e):
        c = one(j, c)


def weighted_lap(x, n, plain, out, z, t, e):
    dn = float(n)
    inv = 1.0 / (((dn + 1.0) * dn) * 0.5)
    z.see(t)
    w = -0.0
    for k, v in enumerate(x[t + 1 - n : t + 1]):
        w = w + (k + 1.0) * v
    if z.all_zero_at(t):
        w = 0.0
    p = plain[t]
    out[t] = w * inv
    i = t + 1

    def one(j, w, p):
        w = w + (dn * x[j] - p)
        p = plain[j]
        z.see(j)
        if z.all_zero_at(j):
            w = 0.0
        out[j] = w * inv
        return w, p

    while e - i >= 4:
        if z.group_clear(i):
            before = [p] + plain[i : i + 3]
            q = scan4([dn * x[i + k] - before[k] for k in range(4)])
            for k in range(4):
                out[i + k] = (w + q[k]) * inv
            w = w + q[3]
            p = plain[i + 3]
            z.see_group(i)
        else:
            for j in range(i, i + 4):
                w, p = one(j, w, p)
        i += 4
    for j in range(i, e):
        w, p = one(j, w, p)


def wma_model(x, n):
    a = len(x)
    plain = [0.0] * a
    out = [float("nan")] * a
    zp, zw = Zeros(x, n), Zeros(x, n)
    t = n - 1
    while t < a:
        e = min(a, t + LAP_LAPS * n)
        plain_lap(x, n, plain, zp, t, e)
        weighted_lap(x, n, plain, out, zw, t, e)
        t = e
    return out


def lengths(n):
    # Laps end with every count of one-at-a-time plain sums (0 .. 7) and of
    # weighted sums (0 .. 3); a last lap cut short; several whole laps.
    lap = LAP_LAPS * n
    tails = range(n - 1 + lap - 8, n - 1 + lap + 1)
    return sorted({n, n + 1, n + 4, n + 8, n + 9, *tails, n - 1 + 2 * lap + 5, n - 1 + 3 * lap})


def inputs(n, length, kind):
    rng = np.random.default_rng(length * 31 + n)
    x = rng.normal(size=length).cumsum() + 50.0
    if kind == "zeros":
        # A run of zeros long enough to empty windows, ending inside a group,
        # signed zeros, and lone zeros inside groups further on.
        start = length // 3
        x[start : start + n + 5] = 0.0
        x[start + 1 : start + 2] = -0.0
        x[2 * length // 3 :: 7] = 0.0
    elif kind == "large":
        x = np.round(x) * 1e96
    return [float(v) for v in x]


CASES = [(n, length, kind)
         for n in (1, 2, 3, 4, 5, 7, 9, 20, 33, 200)
         for length in lengths(n)
         for kind in ("walk", "zeros", "large")]


def run_cases():
    """The cases whose batch_fast differs from the model, as text."""
    import tavelo

    bad = []
    for n, length, kind in CASES:
        x = inputs(n, length, kind)
        got = [bits(v) for v in tavelo.WMA(n).batch_fast(x)]
        want = [bits(v) for v in wma_model(x, n)]
        if got != want:
            first = next(i for i, (g, w) in enumerate(zip(got, want)) if g != w)
            bad.append(f"n={n} length={length} {kind}: first difference at {first}")
    return bad


def test_model_matches_itself_on_a_hand_worked_window():
    # Period 2, inputs 1, 2, 4: weights 1 and 2 over 3, so 5 / 3 and 10 / 3.
    out = wma_model([1.0, 2.0, 4.0], 2)
    inv = 1.0 / 3.0
    assert bits(out[1]) == bits(5.0 * inv)
    assert bits(out[2]) == bits(10.0 * inv)


@pytest.mark.parametrize("level", [0, 1, 2])
def test_batch_fast_gives_the_model_bits_at_every_level(level):
    here = os.path.dirname(os.path.abspath(__file__))
    script = (f"import sys; sys.path.insert(0, {here!r}); "
              "import test_wma_lap_model as m; print('\\n'.join(m.run_cases()))")
    env = python_env(TAVELO_CPU_LEVEL=str(level))
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True,
                          text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == ""


GUARDED = r"""
import ctypes, mmap, sys
import numpy as np
import tavelo

libc = ctypes.CDLL(None, use_errno=True)
libc.mmap.restype = ctypes.c_void_p
libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                      ctypes.c_long]
libc.mprotect.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
page = mmap.PAGESIZE
count = 16384  # long enough to be read in place
size = count * 8 + page
base = libc.mmap(None, size, 3, 0x22, -1, 0)  # read-write, private, anonymous
assert base not in (None, ctypes.c_void_p(-1).value)
assert libc.mprotect(base, page, 0) == 0  # the page before the input: no access
x = np.frombuffer((ctypes.c_double * count).from_address(base + page), dtype=np.float64)
x[:] = np.arange(count) % 17 + 1.0
for n in (1, 2, 3, 4, 5, 8, 20):
    for cls in (tavelo.WMA, tavelo.HMA):
        if cls is tavelo.HMA and n < 2:
            continue
        cls(n).batch_fast(x)
print("read nothing before the input")
"""


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="maps pages through libc")
@pytest.mark.parametrize("level", [0, 1, 2])
def test_batch_fast_reads_nothing_before_its_input(level):
    # The first group of the first lap has no inputs one back to load again:
    # the input here starts right after a page that may not be read.
    env = python_env(TAVELO_CPU_LEVEL=str(level))
    done = subprocess.run([sys.executable, "-c", GUARDED], env=env, capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, (done.returncode, done.stderr)
    assert done.stdout.strip() == "read nothing before the input"
