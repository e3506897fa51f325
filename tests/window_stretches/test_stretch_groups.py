"""The batches of BollingerBands, StdDev, Variance, ZScore,
CoefficientOfVariation, Skewness, Kurtosis and PearsonCorrelation step whole groups of four
stretches between re-centrings side by side (four lanes of one 256-bit vector
at processor level 1, two vectors of two lanes at level 0), copying a group's
inputs into rows (all at once up to a period of 64, in
chunks of 64 rows beyond), and check a stretch only once it has run: its
re-centring's means and squares for huge or non-finite inputs, the two
neighbour pairs that every flat window ending in it holds (and then its runs
exactly). A run's last stretches that fill no group step as before.

Each case places one kind of input at one lane of one group: at a stretch's
first input, middle and last, in either series; flat runs that reach a whole
window exactly at a stretch's first or last input, runs one shorter, single
equal neighbour pairs at the screened places, signed zeros, values on both
sides of the huge bound, NaN and infinities. In every case, at both levels:
batch equals the update loop bit for bit, also cut at group and chunk edges
and after updates, and the object continues as the updates do."""
import pytest

from level_rows import run_at_level

SCRIPT = r'''
import math
import random
import struct

import tavelo

NAN, INF = math.nan, math.inf


def walk(n, seed, start, scale=1.0):
    rng = random.Random(seed)
    out, v = [], start
    for _ in range(n):
        v += rng.gauss(0.0, scale)
        out.append(v)
    return out


def stretch_start(period, group, lane):
    # A fresh object's first re-centring is at input period - 1; stretch k of
    # the stretch loop starts at period * (1 + k), four stretches a group.
    return period * (1 + 4 * group + lane)


def placed(xs, at, values):
    xs = list(xs)
    xs[at:at + len(values)] = values
    return xs


def placements(period):
    """(name, offset from a stretch's start, values) for one lane."""
    p = period
    out = [
        ("huge-first", 0, [3e145]),
        ("huge-middle", p // 2, [-2e150]),
        ("huge-last", p - 1, [1e150]),
        ("overflow", p // 2, [1e200]),
        ("near-bound", p - 1, [2.5e144]),
        ("within-bound", p // 2, [9e144]),
        ("cube-near-bound", p - 1, [2.5e94]),
        ("cube-within-bound", p // 2, [9e94]),
        ("nan-first", 0, [NAN]),
        ("inf-last", p - 1, [INF]),
        ("minus-inf", p // 2, [-INF]),
        ("tie-first", -1, ["same"]),
        ("tie-last", p - 2, ["same"]),
        ("flat-to-first", -(p - 1), [7.0] * p),
        ("flat-to-last", 0, [7.0] * p),
        ("short-run-to-first", -(p - 2), [7.0] * (p - 1)),
        ("short-run-to-last", 1, [7.0] * (p - 1)),
        ("zeros", 0, [0.0, -0.0] * p),
        ("tiny", 0, [1e-300 * (i % 3 - 1) for i in range(p)]),
    ]
    return out


def place(xs, period, group, lane, offset, values):
    at = stretch_start(period, group, lane) + offset
    if values == ["same"]:
        return placed(xs, at + 1, [xs[at]])
    if at < 0 or at + len(values) > len(xs):
        return xs
    return placed(xs, at, values)


def row_bits(rows):
    flat = [v for row in rows for v in row]
    return struct.pack("<%dd" % len(flat), *flat)


def bands_updates(obj, xs):
    nan4 = (NAN,) * 4
    return row_bits([r if r is not None else nan4 for r in (obj.update(x) for x in xs)])


def bands_batch(obj, xs):
    return row_bits(obj.batch(xs).tolist())


def pearson_updates(obj, xs, ys):
    return struct.pack("<%dd" % len(xs),
                       *[NAN if r is None else r for r in (obj.update(x, y) for x, y in zip(xs, ys))])


def pearson_batch(obj, xs, ys):
    return struct.pack("<%dd" % len(xs), *obj.batch(xs, ys))


def answers_updates(obj, xs):
    return struct.pack("<%dd" % len(xs),
                       *[NAN if r is None else r for r in (obj.update(x) for x in xs)])


def answers_batch(obj, xs):
    return struct.pack("<%dd" % len(xs), *obj.batch(xs))


def check(name, make, cols, updates, batch, cuts):
    n = len(cols[0])
    ref = make()
    want = updates(ref, *cols)
    tail = [c[:3 * PERIOD_OF[name] + 5] for c in cols]
    want_next = updates(ref, *tail)
    obj = make()
    got = batch(obj, *cols)
    ok = got == want and updates(obj, *tail) == want_next
    for cut in cuts:
        if 0 < cut < n:
            obj = make()
            got = batch(obj, *[c[:cut] for c in cols]) + batch(obj, *[c[cut:] for c in cols])
            ok = ok and got == want and updates(obj, *tail) == want_next
    # Updates first, then a batch from there.
    warm = cuts[0] if cuts else 0
    obj = make()
    got = updates(obj, *[c[:warm] for c in cols]) + batch(obj, *[c[warm:] for c in cols])
    ok = ok and got == want
    print(name, "same" if ok else "DIFFERS")


PERIOD_OF = {}


def cases():
    for period in PERIODS:
        groups = 3
        # Four whole groups then 0 .. 3 stretches that fill none.
        for extra in range(4):
            n = period * (1 + 4 * groups + extra) + period // 2
            base = walk(n, period + extra, 100.0)
            other = [0.5 * v + e for v, e in zip(base, walk(n, 7 * period + extra, 0.0, 0.3))]
            for lane in range(4):
                for kind, offset, values in placements(period):
                    if (lane + extra) % 2 and kind.startswith(("huge", "within")):
                        continue
                    group = 1 + (lane + len(kind)) % 2
                    xs = place(base, period, group, lane, offset, values)
                    s0 = stretch_start(period, group, 0)
                    cuts = [s0 - 1, s0 + period * lane + 1, n - period - 1]
                    yield period, extra, lane, kind, xs, other, cuts


PERIODS = (2, 3, 20, 64, 65, 130)
# The classes with one answer per input from the window's sums (and input).
ANSWERS = {"stddev ": tavelo.StdDev, "variance ": tavelo.Variance, "zscore ": tavelo.ZScore,
           "cv ": tavelo.CoefficientOfVariation}
for period, extra, lane, kind, xs, other, cuts in cases():
    tag = "%d/%d/%d/%s" % (period, extra, lane, kind)
    for name in ("bands ", "pearson-x ", "pearson-y ") + tuple(ANSWERS):
        PERIOD_OF[name + tag] = period
    check("bands " + tag, lambda: tavelo.BollingerBands(period, 2.0), [xs],
          bands_updates, bands_batch, cuts)
    for name, cls in ANSWERS.items():
        check(name + tag, lambda: cls(period), [xs], answers_updates, answers_batch, cuts)
    if period >= 3:  # the least window of a skewness
        PERIOD_OF["skewness " + tag] = period
        check("skewness " + tag, lambda: tavelo.Skewness(period), [xs], answers_updates,
              answers_batch, cuts)
    if period >= 4:  # the least window of a kurtosis
        PERIOD_OF["kurtosis " + tag] = period
        check("kurtosis " + tag, lambda: tavelo.Kurtosis(period), [xs], answers_updates,
              answers_batch, cuts)
    check("pearson-x " + tag, lambda: tavelo.PearsonCorrelation(period), [xs, other],
          pearson_updates, pearson_batch, cuts)
    check("pearson-y " + tag, lambda: tavelo.PearsonCorrelation(period), [other, xs],
          pearson_updates, pearson_batch, cuts)
'''


@pytest.mark.parametrize("level", [0, 1])
def test_groups_against_updates(level):
    lines = run_at_level(SCRIPT, level)
    assert len(lines) > 1000, lines[:3]
    bad = [line for line in lines if not line.endswith(" same")]
    assert not bad, bad[:20]


HUGE_LEFT_SCRIPT = r'''
import math
import random
import struct

import tavelo

# A huge value (its square still finite) in the last stretch of a group that
# passes, the next stretch failing (NaN), so the object lands right after the
# huge value's stretch; then a value whose square overflows the sums, entering
# while the huge one is still held or after it left: the sums are rebuilt
# only once neither is held.
def series(period, huge_at, overflow_at, seed):
    rng = random.Random(seed)
    xs, v = [], 50.0
    for _ in range(period * 40):
        v += rng.gauss(0.0, 1.0)
        xs.append(v)
    last = period * (1 + 3)  # the group's fourth stretch
    xs[last + huge_at] = 1e150
    xs[last + period + 1] = math.nan
    xs[last + period + overflow_at] = 1e200
    return xs

def same(a, b):
    return struct.pack("<%dd" % len(a), *a) == struct.pack("<%dd" % len(b), *b)

for period in (3, 20):
    ok = True
    for huge_at, overflow_at in ((period // 2, 3 * period), (period - 1, 3), (0, period - 1)):
        xs = series(period, huge_at, overflow_at, period + huge_at)
        other = [0.25 * v + (i % 5) for i, v in enumerate(xs)]
        nan4 = (math.nan,) * 4
        ref, obj = tavelo.BollingerBands(period, 2.0), tavelo.BollingerBands(period, 2.0)
        want = [v for r in (ref.update(x) for x in xs) for v in (r or nan4)]
        got = [v for row in obj.batch(xs).tolist() for v in row]
        ok = ok and same(want, got)
        for cls in (tavelo.StdDev, tavelo.Variance, tavelo.ZScore, tavelo.CoefficientOfVariation):
            ref, obj = cls(period), cls(period)
            want = [math.nan if r is None else r for r in (ref.update(x) for x in xs)]
            ok = ok and same(want, list(obj.batch(xs))) and (
                repr(getattr(obj, "value", None)) == repr(getattr(ref, "value", None)))
        for us, vs in ((xs, other), (other, xs)):
            ref, obj = tavelo.PearsonCorrelation(period), tavelo.PearsonCorrelation(period)
            want = [math.nan if r is None else r for r in (ref.update(u, v) for u, v in zip(us, vs))]
            ok = ok and same(want, list(obj.batch(us, vs)))
    print(period, "same" if ok else "DIFFERS")
'''


@pytest.mark.parametrize("level", [0, 1])
def test_huge_value_then_overflow(level):
    assert run_at_level(HUGE_LEFT_SCRIPT, level) == ["3 same", "20 same"]


def test_hand_values_in_every_lane():
    """Bands, deviation, variance, z-score and coefficient of variation of a
    window of 1, 2, 3, 4 (repeated) and its exact correlation with a line,
    through four whole groups at the machine's level."""
    import tavelo

    period = 4
    xs = [1.0, 2.0, 3.0, 4.0] * 20
    rows = tavelo.BollingerBands(period, 2.0).batch(xs).tolist()
    sd = (1.25) ** 0.5  # population variance of 1, 2, 3, 4: 1.25
    for row in rows[period - 1:]:
        assert row == [2.5 + 2.0 * sd, 2.5, 2.5 - 2.0 * sd, sd]
    newest = xs[period - 1:]
    for cls, want in (
        (tavelo.StdDev, [sd] * len(newest)),
        (tavelo.Variance, [1.25] * len(newest)),
        (tavelo.ZScore, [(v - 2.5) / sd for v in newest]),
        (tavelo.CoefficientOfVariation, [sd / 2.5] * len(newest)),
    ):
        assert list(cls(period).batch(xs))[period - 1:] == want, cls
    line = [3.0 * v - 1.0 for v in xs]
    got = list(tavelo.PearsonCorrelation(period).batch(xs, line))
    assert got[period - 1:] == [1.0] * (len(xs) - period + 1)


FLAT_RUNS_SCRIPT = SCRIPT.split("PERIODS = (2, 3, 20, 64, 65, 130)")[0] + r'''
# Runs of equal inputs one shorter than the window, as long and one longer,
# ending around the seams of the stretches: a stretch's first input and its
# last, the last stretch of a group and the first of the next, the 64-row
# chunks of a long window, and the stretches after the last whole group.
def flat_runs(period):
    n = period * (1 + 4 * 4 + 3) + period // 2
    base = walk(n, 3 * period + 1, 100.0)
    for k in (4, 7, 17):
        s = period * (1 + k)
        ends = {s - 1, s, s + 1, s + period - 2, s + period - 1, s + period}
        if period > 64:
            ends |= {s + 63, s + 64}
        for length in (period - 1, period, period + 1):
            for end in sorted(ends):
                first = end - length + 1
                xs = placed(base, first, [base[first]] * length)
                yield "%d/%d/%d/%d" % (period, k, length, end - s), xs, [end + 1]


for period in (3, 4, 20, 64, 65, 130):
    for tag, xs, cuts in flat_runs(period):
        PERIOD_OF["skewness " + tag] = period
        check("skewness " + tag, lambda: tavelo.Skewness(period), [xs], answers_updates,
              answers_batch, cuts)
'''


@pytest.mark.parametrize("level", [0, 1])
def test_skewness_flat_runs_at_the_seams(level):
    lines = run_at_level(FLAT_RUNS_SCRIPT, level)
    assert len(lines) > 300, lines[:3]
    bad = [line for line in lines if not line.endswith(" same")]
    assert not bad, bad[:20]
