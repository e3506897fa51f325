"""AwesomeOscillator, AcceleratorOscillator and Qstick over columns longer than
their batches' chunks (16384 bars), at every processor level.

Their averages step side by side stretches between re-summations, four to a
vector (two vectors of two lanes at the baseline level, one of four with
AVX2), and the slower average of AO and the signal average of AC take their
difference from the other column in that same loop. A stretch whose inputs hold
a zero, or whose sums overflow, falls back to the one-window step. The columns
put zeros of both signs, overflowing and dwarfing medians (bodies for Qstick)
at steps that fall in different lanes of different stretches, on both sides of
the chunk edges; the batch, whole or cut at those edges and after updates, must
equal the update loop bit for bit, and every level must give the same bits.
"""
import math

import pytest

import tavelo
from harness import assert_rows_equal, update_as_row
from level_rows import PRELUDE, run_at_level

CHUNK = 16384
LENGTH = 2 * CHUNK + 5003
CUTS = (0, 1, 777, CHUNK - 1, CHUNK + 2, 2 * CHUNK, LENGTH - 100, LENGTH)

SCRIPT = PRELUDE + r"""
CHUNK = %d
LENGTH = %d
CUTS = %r

def medians(kind, seed):
    rng = np.random.default_rng(seed)
    m = rng.normal(size=LENGTH).cumsum() + 100.0
    if kind == "zeros":
        # Single zeros every 2311 steps (a different lane and stretch each
        # time), runs longer than every window inside the chunks and across an
        # edge, and zeros of both signs.
        for at in range(700, LENGTH, 2311):
            m[at] = 0.0 if at %% 2 else -0.0
        m[CHUNK - 40:CHUNK + 60] = 0.0
        for k, at in enumerate((5000, 12007, 22222, 30001)):
            m[at:at + 80] = -0.0 if k %% 2 else 0.0
        m[2 * CHUNK + 9:2 * CHUNK + 90:2] = -0.0
    elif kind == "huge":
        # Pairs whose sums overflow, and single terms that dwarf the rest.
        for at in range(1500, LENGTH - 1, 3907):
            m[at] = m[at + 1] = 1.7e308 if at %% 3 else -1.7e308
        for at in range(2900, LENGTH, 5101):
            m[at] = 1e300
    elif kind == "small":
        m = m * 1e-300
    return m

def bars(m):
    # High and low around the median whose midpoint the classes form.
    # A zero median of either sign, and a huge one, is its own high and low.
    plain = (np.abs(m) < 1e300) & (m != 0.0)
    half = np.where(plain, 0.5 + (np.arange(LENGTH) %% 7) * 0.125, 0.0)
    return m + half, m - half

def bodies(m):
    # A zero body of either sign opens at +0.0 and closes at the zero; a huge
    # one opens at +0.0 too.
    o = np.where((np.abs(m) < 1e300) & (m != 0.0), 50.0 + (np.arange(LENGTH) %% 5), 0.0)
    return o, np.where(o == 0.0, m, o + m)

CLASSES = {
    "AO": (lambda: tavelo.AwesomeOscillator(5, 34), bars),
    "AO-short": (lambda: tavelo.AwesomeOscillator(1, 3), bars),
    "AC": (lambda: tavelo.AcceleratorOscillator(5, 34, 5), bars),
    "AC-long": (lambda: tavelo.AcceleratorOscillator(3, 60, 21), bars),
    "Qstick": (lambda: tavelo.Qstick(10), bodies),
    "Qstick-long": (lambda: tavelo.Qstick(47), bodies),
}

for name, (make, columns) in CLASSES.items():
    for kind in ("walk", "zeros", "huge", "small"):
        a, b = columns(medians(kind, len(name) + len(kind)))
        ref = make()
        if columns is bars:
            args = [(x, y) for x, y in zip(a, b)]
            want = [ref.update((float(y), float(x), float(y), float(x), 1.0, i))
                    for i, (x, y) in enumerate(args)]
        else:
            args = [(x, y) for x, y in zip(a, b)]
            want = [ref.update((float(x), float(max(x, y)), float(min(x, y)), float(y), 1.0, i))
                    for i, (x, y) in enumerate(args)]
        whole = rows(make().batch(a, b), 1)
        obj, cut_rows = make(), []
        for lo, hi in zip(CUTS, CUTS[1:]):
            cut_rows += rows(obj.batch(a[lo:hi], b[lo:hi]), 1)
        # Updates first, then the rest in one batch: the batch starts on a
        # used window, a little before and after the first chunk edge.
        after = []
        for fed in (5, CHUNK - 3):
            o2 = make()
            head = []
            for i in range(fed):
                if columns is bars:
                    head.append(o2.update((float(b[i]), float(a[i]), float(b[i]), float(a[i]), 1.0, i)))
                else:
                    x, y = a[i], b[i]
                    head.append(o2.update((float(x), float(max(x, y)), float(min(x, y)), float(y), 1.0, i)))
            after.append(head + rows(o2.batch(a[fed:], b[fed:]), 1))
        wb = [bits(v) for v in want]
        same = ([bits(v) for v in whole] == wb and [bits(v) for v in cut_rows] == wb
                and all([bits(v) for v in r] == wb for r in after))
        print(name, kind, hashlib.sha256(b"".join(wb)).hexdigest()[:16],
              "same" if same else "DIFFERS")
""" % (CHUNK, LENGTH, CUTS)


@pytest.fixture(scope="module")
def runs():
    return {level: run_at_level(SCRIPT, level) for level in (0, 1)}


@pytest.mark.parametrize("level", (0, 1))
def test_batch_equals_update(runs, level):
    assert len(runs[level]) == 6 * 4
    assert [line for line in runs[level] if line.endswith("DIFFERS")] == []


def test_levels_give_the_same_bits(runs):
    assert runs[0] == runs[1]


NAN = math.nan


def rolling_means(xs, n):
    """The running-sum means of the window step by step: (s - oldest) + x,
    from 0.0 while it fills, divided by n; None while not full."""
    out, s = [], 0.0
    for i, x in enumerate(xs):
        s = (s - xs[i - n]) + x if i >= n else s + x
        out.append(s / n if i >= n - 1 else None)
    return out


def ao_of(m, fast, slow):
    f, s = rolling_means(m, fast), rolling_means(m, slow)
    return [None if b is None else a - b for a, b in zip(f, s)]


M = [1.0, 4.0, 2.0, 8.0, 0.0, 0.0, 3.0, 0.25, 0.75]
AO23 = ao_of(M, 2, 3)
AO_PRESENT = [v for v in AO23 if v is not None]
SIG = rolling_means(AO_PRESENT, 2)
AC232 = [None] * (len(M) - len(AO_PRESENT)) + [
    None if s is None else a - s for a, s in zip(AO_PRESENT, SIG)]


@pytest.mark.parametrize("make, want", [
    (lambda: tavelo.AwesomeOscillator(2, 3), AO23),
    (lambda: tavelo.AcceleratorOscillator(2, 3, 2), AC232),
], ids=["AO", "AC"])
def test_small_hand_values(make, want):
    # Bars whose midpoint is the median exactly: high = m + 1, low = m - 1.
    high, low = [m + 1.0 for m in M], [m - 1.0 for m in M]
    got = [float(v) for v in make().batch(high, low)]
    assert_rows_equal(got, [update_as_row(v, 1) for v in want])


def test_qstick_hand_values():
    opens = [2.0, 3.0, 1.0, 0.0, 5.0]
    closes = [3.0, 1.0, 1.5, 3.0, 5.0]      # bodies 1, -2, 0.5, 3, 0
    got = [float(v) for v in tavelo.Qstick(2).batch(opens, closes)]
    assert_rows_equal(got, [NAN, -0.5, -0.75, 1.75, 1.5])
