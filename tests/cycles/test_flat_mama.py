"""Flat prices in MAMA, FAMA and HT_TRENDMODE: no rounding residue decides an answer.

MAMA's phase is atan(Q1 / I1), I1 being the detrended value of three inputs
back: a Hilbert filter of smoothed prices, so of the ten inputs that ended
there. Where those are equal I1 is 0 in exact arithmetic, but the core holds
its rounding residue (about 1e-16 of the level, above the 2.2e-16 guard at
most levels), and the ratio of two residues, or of a residue and a real Q1,
chose the phase and with it the adaptive alpha. In exact arithmetic the
phase holds there, so delta is 0 and alpha is the fast limit.

A run of r equal inputs after movement, in exact arithmetic: the smoothed
price is the level from r = 4, the detrended value 0 from r = 10, I1 0 from
r = 13 (the phase holds, alpha = fast_limit, and MAMA and FAMA recurse with
it: MAMA approaches the level by the factor 1 - fast_limit a bar, reaching it
only for a fast limit of 1, FAMA follows MAMA with half the factor), Q1 0
from r = 16. Flat from the start, the phase holds at 0.0 from the first core
bar, and MAMA and FAMA are seeded with the level. On a bar whose input breaks
the run, I1 (three inputs back) is still 0, for three bars.

HT_TRENDMODE takes the phase of HT_DCPHASE in its own step, over every core
bar: where the sine sum runs over equal smoothed prices, exactly over the
phasor table's own values (so the quadrant follows the sign of the level).
"""
import math
from fractions import Fraction as F

import pytest

import tavelo
from flat_levels import LEVELS, flat_after_moving_closes, moving_closes
from harness import bits, check_batch_equals_update, sibling_module
from test_flat_windows import answers, same

NAN = float("nan")
EPS = 2.220446049250313e-16


dc = sibling_module(__file__, "test_flat_cycles")  # the DC-phase references


def prices(xs):
    return [(x,) for x in xs]


def tick(p):
    """One price a billionth off the level."""
    return p * (1.0 + 1e-9)


def ulp(p):
    return math.nextafter(p, math.inf)


def ulps(p, k):
    """k units in the last place of p, exactly."""
    return k * (F(math.nextafter(abs(p), math.inf)) - F(abs(p)))


def run(name, args, xs):
    """update's answers as rows (or None), after checking that every batch
    method answers the same bits."""
    got = answers(name, args, prices(xs))
    for method, rows in got.items():
        bad = [i for i, (a, b) in enumerate(zip(rows, got["update"])) if not same(a, b)]
        assert not bad, f"{name} {method} differs from update from row {bad[:1]}"
    return got["update"]


# ---- the Hilbert core in floating point, in the order of operations of the class

def _filter(w):
    return ((0.5769 * w[2] + 0.0962 * w[0]) - 0.5769 * w[4]) - 0.0962 * w[6]


def _push(window, v, cap):
    window.insert(0, v)
    del window[cap:]
    return len(window) == cap


def _clamp(v, lo, hi):
    return lo if v < lo else hi if v > hi else v


class Core:
    """One finite input a step: answers (smoothed price or None, whether the
    smooth window is full, (I1, Q1, period) of a core bar or None). The
    homodyne reads its own detrended values: exactly 0 where the four
    smoothed prices filtered are equal; and its cross term is exactly 0 on a
    bar whose I1 window is all such zeros and whose jQ filters Q1 alone (the
    detrended values 3, 5, 7, 9 back, and 2 to 12 back at even places), from
    a state that is 0 or was left by such a bar that held the period. After
    movement, on the second moving bar of that kind after a first one that
    held the period, its cross term is made from the first bar's values and
    the change of the gain that the period held in exact arithmetic left
    (0.8 p + 0.2 p = p (1 + 2**-54))."""

    def __init__(self):
        self.price, self.smooth, self.dt, self.dz, self.q1w, self.i1w = [], [], [], [], [], []
        self.zeros = []  # newest first: whether each detrended value is an exact zero
        self.i2 = self.q2 = self.re = self.im = self.period = 0.0
        self.aligned = False
        self.first = None  # (Q1, period, c Q2' + I2', Q2') of a first moving bar

    def step(self, x):
        if not _push(self.price, x, 4):
            return None, False, None
        p = self.price
        s = ((2.0 * p[2] + (3.0 * p[1] + 4.0 * p[0])) + p[3]) / 10.0
        if not _push(self.smooth, s, 7):
            return s, False, None
        adj = _clamp(self.period, 6.0, 50.0) * 0.075 + 0.54
        d = _filter(self.smooth) * adj
        w = self.smooth
        flat = w[0] == w[2] == w[4] == w[6] and math.isfinite(w[0])
        _push(self.dz, 0.0 if flat else d, 7)
        _push(self.zeros, flat, 16)
        if not _push(self.dt, d, 7):
            return s, True, None
        q1, i1 = _filter(self.dt) * adj, self.dt[3]
        hq1, hi1 = _filter(self.dz) * adj, self.dz[3]
        _push(self.q1w, hq1, 7)
        if not _push(self.i1w, hi1, 7):
            return s, True, None
        ji, jq = _filter(self.i1w) * adj, _filter(self.q1w) * adj
        lone = all(self.zeros[k] for k in (2, 3, 4, 5, 6, 7, 8, 9, 10, 12))
        cancel = lone and (self.aligned or (self.i2 == 0.0 and self.q2 == 0.0))
        second = lone and self.first is not None and hq1 != 0.0
        mu = (0.0962 * adj) * self.q2 + self.i2
        i2p, q2p, pp = self.i2, self.q2, self.period
        self.i2 = 0.2 * (hi1 - jq) + 0.8 * i2p
        self.q2 = 0.8 * q2p + 0.2 * (ji + hq1)
        self.re = 0.2 * (self.q2 * q2p + i2p * self.i2) + 0.8 * self.re
        if second:
            fq, fp, fmu, fq2 = self.first
            dc = 0.0962 * (0.075 * (fp * 2.0 ** -54))
            cross = -0.2 * hq1 * ((0.2 * fq * dc + 0.8 * fmu) + 0.8 * dc * fq2)
        else:
            cross = 0.0 if cancel else self.i2 * q2p - i2p * self.q2
        self.im = 0.2 * cross + 0.8 * self.im
        cand = pp
        turn = abs(self.re) > EPS and abs(self.im) > EPS
        if turn:
            cand = 6.283185307179586 / math.atan2(self.im, self.re)
        # The min and the max ignore a NaN candidate.
        cand = 1.5 * pp if math.isnan(cand) or 1.5 * pp < cand else cand
        cand = 0.67 * pp if math.isnan(cand) or 0.67 * pp > cand else cand
        cand = _clamp(cand, 6.0, 50.0)
        self.period = 0.8 * pp + 0.2 * cand
        self.aligned = cancel and not turn
        held = lone and hq1 != 0.0 and not turn and 6.0 <= pp < 50.0
        self.first = (hq1, pp, mu, q2p) if held else None
        return s, True, (i1, q1, self.period)


def test_the_reference_core_is_the_class_core():
    """Its I1 and Q1 are HT_PHASOR's, its smoothed period HilbertDominantCycle's."""
    xs = moving_closes(150, 10.46) + [10.46] * 40 + [NAN] + moving_closes(30, 0.3, seed=2)
    phasor = tavelo.HT_PHASOR().batch(xs)
    cycle = tavelo.HilbertDominantCycle().batch(xs)
    core, sp, count = Core(), 0.0, 0
    for i, x in enumerate(xs):
        if not math.isfinite(x):
            continue
        count += 1
        bar = core.step(x)[2]
        assert (bar is None) == math.isnan(phasor[i][0])
        if bar is not None:
            sp = 0.33 * bar[2] + 0.67 * sp
            assert (bits(bar[0]), bits(bar[1])) == (bits(phasor[i][0]), bits(phasor[i][1]))
            assert count < 50 or bits(sp) == bits(cycle[i])


# ---- MAMA and FAMA

def held(finite):
    """Whether the ten inputs that I1 filters (three back) are equal."""
    return len(finite) >= 13 and len(set(finite[-13:-3])) == 1


def mama_reference(xs, fast, slow):
    """Per input: None, or (mama, fama, alpha) of a core bar from the 33rd
    finite input on."""
    core, finite, out = Core(), [], []
    prev = mama = fama = 0.0
    for x in xs:
        if not math.isfinite(x):
            out.append(None)
            continue
        finite.append(x)
        s, full, bar = core.step(x)
        if s is not None and not full:
            mama = fama = s
        if bar is None:
            out.append(None)
            continue
        i1, q1, _ = bar
        phase = prev
        if not held(finite) and abs(i1) > EPS:
            phase = math.atan(q1 / i1) * 57.29577951308232
        delta, prev = prev - phase, phase
        alpha = fast / (delta if delta > 1.0 or math.isnan(delta) else 1.0)
        alpha = alpha if math.isnan(alpha) or alpha > slow else slow
        mama = (1.0 - alpha) * mama + x * alpha
        fama = (1.0 - 0.5 * alpha) * fama + (0.5 * alpha) * mama
        out.append((mama, fama, alpha) if len(finite) >= 33 else None)
    return out


def check_mama(xs, limits):
    """MAMA (update, batch) and FAMA (update, batch, batch_fast) against the
    reference, bit for bit; answers the reference."""
    want = mama_reference(xs, *limits)
    pairs = run("MAMA", limits, xs)
    famas = run("FAMA", limits, xs)
    for i, (w, m, f) in enumerate(zip(want, pairs, famas)):
        if w is None:
            assert m is None and f is None, i
        else:
            assert (bits(m[0]), bits(m[1]), bits(f[0])) == (bits(w[0]), bits(w[1]), bits(w[1])), \
                (i, m, f, w[:2])
    return want


LIMITS = [(0.5, 0.05), (1.0, 1.0), (0.05, 0.05), (0.25, 0.01), (1.0, 0.05)]


def fast_recursion(first, xs, fast):
    """MAMA and FAMA on from the pair `first`, with alpha the fast limit."""
    mama, fama = first
    out = []
    for x in xs:
        mama = (1.0 - fast) * mama + x * fast
        fama = (1.0 - 0.5 * fast) * fama + (0.5 * fast) * mama
        out.append((mama, fama))
    return out


@pytest.mark.parametrize("limits", LIMITS, ids=str)
@pytest.mark.parametrize("level", LEVELS)
def test_mama_flat_from_the_start(level, limits):
    """The phase holds at 0.0 from the first core bar: alpha is the fast
    limit, and both averages stay within a few ulps of the level, where their
    own rounding leaves them (0.95 m + p 0.05 stalls up to 6 ulps off; on the
    level for a fast limit of 1)."""
    xs = [level] * 120
    want = check_mama(xs, limits)
    assert want[:32] == [None] * 32
    assert all(w[2] == limits[0] for w in want[32:])
    seed = ((2.0 * level + (3.0 * level + 4.0 * level)) + level) / 10.0
    got = [w[:2] for w in want[32:]]
    assert got == fast_recursion((seed, seed), xs[21:], limits[0])[11:]
    assert max(abs(F(v) - F(level)) for w in got for v in w) <= ulps(level, 8)
    if limits[0] == 1.0:
        assert all(bits(w[0]) == bits(level) for w in got)


@pytest.mark.parametrize("seed", [1, 2, 3])
@pytest.mark.parametrize("limits", LIMITS, ids=str)
@pytest.mark.parametrize("level", LEVELS)
def test_mama_flat_after_movement(level, limits, seed):
    """The 13th equal input is the first whose I1 filters only equal inputs:
    from it on alpha is the fast limit and the averages follow the recursion
    with it; on the 12th the phase is still atan(Q1 / I1) of real values."""
    start = 150
    xs = flat_after_moving_closes(start, 60, level, seed)
    want = check_mama(xs, limits)
    first = start + 12
    got = [(v[0], v[1]) for v in want[first:]]
    assert got == fast_recursion(want[first - 1][:2], xs[first:], limits[0])
    core = Core()
    bars = [core.step(x)[2] for x in xs[:first]]
    assert abs(bars[-1][0]) > 1e-6 * abs(level)  # the 12th: I1 three inputs back moved


@pytest.mark.parametrize("level", LEVELS)
def test_mama_one_tick_and_one_ulp_after_a_flat_run(level):
    """The odd input's bar and the two after it filter equal inputs in I1:
    the phase holds, so MAMA moves by fast_limit times the step and FAMA by
    half the fast limit times MAMA's move, as exact arithmetic gives from
    averages at the level; the bars after are the formula's own."""
    for limits in LIMITS:
        xs = [level] * 60 + [tick(level)]
        got = run("MAMA", limits, xs)[-1]
        fast, step = F(limits[0]), F(xs[-1]) - F(level)
        assert abs(F(got[0]) - (F(level) + fast * step)) <= ulps(level, 8)
        assert abs(F(got[1]) - (F(level) + fast * fast * step / 2)) <= ulps(level, 8)
        for odd in (tick(level), ulp(level)):
            xs = [level] * 60 + [odd] + [level] * 20
            want = check_mama(xs, limits)
            assert [w[2] for w in want[60:63]] == [limits[0]] * 3


def test_mama_flat_run_across_gaps_and_one_ulp_off():
    """Non-finite inputs do not break the run; a value one ulp away does,
    and the bars whose I1 filters it take the formula's phase."""
    p = 10.46
    xs = (moving_closes(60, p) + [p] * 5 + [NAN] + [p] * 8 + [math.inf] + [p] * 10 +
          [ulp(p)] + [p] * 20 + [-math.inf, NAN] + [p] * 15)
    for limits in LIMITS[:2]:
        check_mama(xs, limits)


# ---- HT_TRENDMODE

PI = 3.141592653589793


def trend_mode_reference(xs):
    """The trend-mode steps in floating point, the phase that of HT_DCPHASE:
    exact where the sine sum runs over equal smoothed prices."""
    core, history, smooth, out = Core(), [], [], []
    sp = prev_phase = prev_sine = prev_lead = days = t1 = t2 = t3 = 0.0
    count = 0
    for x in xs:
        if not math.isfinite(x):
            out.append(None)
            continue
        count += 1
        _push(history, x, 50)
        s0, _, bar = core.step(x)
        if s0 is not None:
            _push(smooth, s0, 50)
        if bar is None:
            out.append(None)
            continue
        sp = 0.33 * bar[2] + 0.67 * sp
        # Row 2 (a smoothed period below 2.5, on the early core bars whatever
        # the prices): its sine sum is one product and its cosine sum one
        # difference, so the float sums are the exact ones. The flat windows
        # here keep |imag| below 0.001 (the newest smoothed price at most a
        # tick off the others), as exact_phase needs.
        n = dc.row_of(smooth, sp)
        flat = n > 2 and dc.flat_sine_sum(smooth, n)
        phase = dc.exact_phase(smooth, sp) if flat else dc.float_phase(smooth, sp)
        sine = math.sin((phase * PI) / 180.0)
        lead = math.sin(((45.0 + phase) * PI) / 180.0)
        total = 0.0
        for v in history[:n]:
            total = total + v
        it = total / n
        trendline = ((2.0 * t2 + (3.0 * t1 + 4.0 * it)) + t3) / 10.0
        t1, t2, t3 = it, t1, t2
        trend = 1.0
        if (sine > lead and prev_lead >= prev_sine) or (sine < lead and prev_sine >= prev_lead):
            days, trend = 0.0, 0.0
        days = days + 1.0
        if days < 0.5 * sp:
            trend = 0.0
        diff = phase - prev_phase
        if sp != 0.0 and 241.20000000000002 / sp < diff < 540.0 / sp:
            trend = 0.0
        if trendline != 0.0 and abs((s0 - trendline) / trendline) >= 0.015:
            trend = 1.0
        prev_phase, prev_sine, prev_lead = phase, sine, lead
        out.append((trend, phase, flat) if count >= 50 else None)
    return out


def check_trend_mode(xs):
    """HT_TRENDMODE against the reference, every method; answers the
    reference."""
    want = trend_mode_reference(xs)
    got = run("HT_TRENDMODE", (), xs)
    assert [None if g is None else bits(g[0]) for g in got] == \
           [None if w is None else bits(w[0]) for w in want]
    return want


@pytest.mark.parametrize("level", LEVELS)
def test_trend_mode_flat_from_the_start(level):
    """The phase about 240 degrees at every positive level and about 60 at
    every negative one, as HT_DCPHASE's: the answers depend on the sign of
    the level only."""
    xs = [level] * 200
    want = check_trend_mode(xs)
    assert want[:49] == [None] * 49 and all(w[2] for w in want[49:])
    other = run("HT_TRENDMODE", (), [math.copysign(100.0, level)] * 200)
    assert run("HT_TRENDMODE", (), xs) == other


@pytest.mark.parametrize("seed", [1, 2, 3, 4])
@pytest.mark.parametrize("level", LEVELS)
def test_trend_mode_flat_after_movement(level, seed):
    """From the first bar whose sine sum runs over equal smoothed prices the
    exact phase, before it the float sums' own; the flags the same at every
    level of one sign from 1 up (below it, the phase's absolute 0.001 test on
    the moving prices' sums makes the level matter)."""
    start = 120
    xs = flat_after_moving_closes(start, 100, level, seed)
    want = check_trend_mode(xs)
    flat = [i for i in range(start, len(xs)) if want[i][2]]
    assert flat == list(range(flat[0], len(xs))) and not want[flat[0] - 1][2]
    if abs(level) < 1.0:
        return
    ref = math.copysign(100.0, level)
    scaled = check_trend_mode(flat_after_moving_closes(start, 100, ref, seed))
    assert [w[0] for w in want[49:]] == [w[0] for w in scaled[49:]]


@pytest.mark.parametrize("level", LEVELS)
def test_trend_mode_one_tick_and_one_ulp_after_a_flat_run(level):
    for odd in (tick(level), ulp(level)):
        check_trend_mode([level] * 80 + [odd] + [level] * 60)


def test_trend_mode_flat_run_across_gaps():
    p = 7.77
    check_trend_mode(moving_closes(60, p) + [p] * 30 + [NAN] + [p] * 10 + [math.inf] * 3 +
                     [p] * 40 + [ulp(p)] + [p] * 30)


# ---- batch continues where update would

CLASSES = [("MAMA", (0.5, 0.05), 2), ("MAMA", (1.0, 0.05), 2), ("FAMA", (0.25, 0.01), 1),
           ("HT_TRENDMODE", (), 1)]
IDS = [f"{n}{a}" for n, a, _ in CLASSES]


@pytest.mark.parametrize("name, args, width", CLASSES, ids=IDS)
def test_batch_continues_a_flat_run(name, args, width):
    xs = ([7.77] * 70 + [NAN] + [7.77] * 40 + flat_after_moving_closes(90, 150, 0.3)
          + [0.3] * 5 + [NAN, 0.3, math.inf] + [0.3] * 30)
    methods = ["batch"] + (["batch_fast"] if hasattr(getattr(tavelo, name), "batch_fast") else [])
    for method in methods:
        check_batch_equals_update(lambda: getattr(tavelo, name)(*args), prices(xs),
                                  lambda a, b: (xs[a:b],), width=width, method=method,
                                  splits=(0.2, 0.45, 0.5, 0.7))

