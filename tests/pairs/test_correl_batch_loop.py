"""PearsonCorrelation's and Beta's batches form the answers of four side-by-side
stretches at once: one 256-bit vector where the processor has 256-bit lanes,
two two-lane vectors elsewhere. Against the
update steps bit for bit: groups of one to four stretches at a run's end,
variance products outside the normal range in some lanes of a four (the
root taken as two roots there), exact and clamped correlations of +-1, flat
windows of either series (exactly 0.0), huge, infinite and NaN inputs that
send a group's later stretches back to one-at-a-time steps, signed zeros,
split batches and batches after updates, and the same bits at each processor
level."""
import math

import pytest

import tavelo
from harness import assert_rows_equal, bits, check_batch_equals_update, update_as_row
from level_rows import run_at_level

SERIES = r'''
import math
NAN, INF = math.nan, math.inf

def correl_pairs(n, period, seed=3, hard=True):
    """Two related walks; the scale of stretches of 3 * period + 1 pairs
    cycles through 1, 1e-90 (products of the variances below the normal
    range) and 1e70 (above it), so a four's lanes mix them. With `hard`:
    exact lines (+-1 and clamps), flat runs in x, then in y, a huge and an
    infinite pair, NaN, signed zeros and a single equal neighbour pair."""
    import random
    rng = random.Random(seed)
    xs, ys, x, y = [], [], 100.0, 40.0
    span = 3 * period + 1
    for i in range(n):
        x += rng.gauss(0.0, 1.0)
        y = 0.5 * y + 0.3 * x + rng.gauss(0.0, 1.0)
        scale = (1.0, 1e-90, 1e70, 1.0)[(i // span) % 4]
        xs.append(x * scale)
        ys.append(y * scale)
    if hard:
        def put(at, px, py):
            if at + len(px) <= n:
                xs[at:at + len(px)] = px
                ys[at:at + len(py)] = py
        m = 2 * period + 3
        put(n // 9, [float(i) for i in range(m)], [2.0 * i + 1.0 for i in range(m)])
        put(n // 9 + 4 * period, [0.1 * i for i in range(m)], [-0.3 * i for i in range(m)])
        put(n // 5, [7.5] * (period + 2), ys[n // 5:n // 5 + period + 2])
        put(n // 4, xs[n // 4:n // 4 + period + 1], [-2.25] * (period + 1))
        put(n // 3, [1e150], [1.0])
        put(n // 3 + 3 * period, [2.0], [-INF])
        put(n // 2, [NAN], [5.0])
        put(n // 2 + 2 * period, [0.0, -0.0, 0.0], [-0.0, 0.0, 1.0])
        put(2 * n // 3, [xs[2 * n // 3 - 1]], [ys[2 * n // 3 - 1]])
    return xs, ys
'''
exec(SERIES)


def columns(xs, ys):
    return lambda a, b: (xs[a:b], ys[a:b])


# The classes whose batch steps the pair stretches in groups.
GROUPED = {"PearsonCorrelation": tavelo.PearsonCorrelation, "Beta": tavelo.Beta}


@pytest.mark.parametrize("name", sorted(GROUPED))
@pytest.mark.parametrize("period", [2, 3, 5, 8, 30])
@pytest.mark.parametrize("hard", [False, True])
def test_batch_equals_update(name, period, hard):
    n = 40 * period + 17
    xs, ys = correl_pairs(n, period, hard=hard)
    cuts = [1, period - 1, period, period + 1, 2 * period, 4 * period + 1, 9 * period + 2,
            n // 2 + 1, n - 2 * period - 1, n - 1]
    check_batch_equals_update(lambda: GROUPED[name](period),
                              list(zip(xs, ys)), columns(xs, ys), splits=[c / n for c in cuts])


@pytest.mark.parametrize("name", sorted(GROUPED))
@pytest.mark.parametrize("period", [2, 5, 13])
@pytest.mark.parametrize("extra", range(9))
def test_last_group_of_each_size(name, period, extra):
    """Runs whose last group holds one to four stretches, with a stretch
    failing (a huge pair) in each lane position of a four."""
    n = 8 * period + 2 * period * (extra % 4) + extra
    xs, ys = correl_pairs(n, period, seed=extra, hard=False)
    if extra >= 4:
        at = period * (1 + extra % 4) + 1
        xs[at] = 3e145
    check_batch_equals_update(lambda: GROUPED[name](period),
                              list(zip(xs, ys)), columns(xs, ys), splits=(0.3, 0.7))


@pytest.mark.parametrize("warm", [0, 1, 4, 5, 6, 11, 33])
def test_batch_after_updates(warm):
    """A batch from every point of the re-centring schedule; the object then
    continues as the updates do."""
    period = 5
    xs, ys = correl_pairs(400, period, seed=9)
    ref, obj = tavelo.PearsonCorrelation(period), tavelo.PearsonCorrelation(period)
    want = [update_as_row(ref.update(x, y), 1) for x, y in zip(xs, ys)]
    got = [update_as_row(obj.update(x, y), 1) for x, y in zip(xs[:warm], ys[:warm])]
    got += [float(v) for v in obj.batch(xs[warm:350], ys[warm:350])]
    got += [update_as_row(obj.update(x, y), 1) for x, y in zip(xs[350:], ys[350:])]
    assert_rows_equal(got, want, f"batch after {warm} updates")


def test_hand_values_through_the_lanes():
    """Exact lines give exactly 1.0 and -1.0 in every lane of the fours, a
    flat series exactly 0.0."""
    n, period = 64, 4
    xs = [float(i % 7) + 0.5 * i for i in range(n)]
    assert [float(v) for v in tavelo.PearsonCorrelation(period).batch(xs, [3.0 * v - 1.0 for v in xs])][
        period - 1:] == [1.0] * (n - period + 1)
    assert [float(v) for v in tavelo.PearsonCorrelation(period).batch(xs, [-0.5 * v for v in xs])][
        period - 1:] == [-1.0] * (n - period + 1)
    got = tavelo.PearsonCorrelation(period).batch(xs, [2.0] * n)
    assert [bits(v) for v in got][period - 1:] == [bits(0.0)] * (n - period + 1)


LEVEL_SCRIPT = SERIES + r'''
import struct
import tavelo

def b(v):
    return struct.pack("<d", math.nan if v is None else v)

for make in (tavelo.PearsonCorrelation, tavelo.Beta):
    for period in (2, 3, 5, 30):
        n = 40 * period + 17
        xs, ys = correl_pairs(n, period)
        ref, obj = make(period), make(period)
        want = b"".join(b(ref.update(x, y)) for x, y in zip(xs, ys))
        cut = 9 * period + 2
        got = b"".join(b(v) for v in obj.batch(xs[:cut], ys[:cut]))
        got += b"".join(b(v) for v in obj.batch(xs[cut:], ys[cut:]))
        print(make.__name__, period, want.hex()[:16], "same" if got == want else "DIFFERS")
'''


def test_each_processor_level():
    runs = {level: run_at_level(LEVEL_SCRIPT, level) for level in (0, 1)}
    assert runs[0] and all(line.endswith(" same") for line in runs[0]), runs[0]
    assert runs[1] == runs[0]
