"""The Hilbert-transform studies on the moving bars after a flat run, at every level.

A run of equal prices makes the Hilbert core's fixed-window stages (the
detrender, I1, Q1, jI, jQ) exactly 0 in exact arithmetic; in floating point
they hold rounding residues of about 1e-16 of the level, which the homodyne
multiplied into Re and Im and tested against an absolute 2.22e-16. On the
first two moving bars after equal prices from the start, Im is moreover an
exact cancellation (the I1 window is all zeros and I2 is proportional to Q2),
which a rounded difference turned into a value above 2.22e-16 at high levels.
The period, and every answer through it, then depended on the price level:
on the flat start below, HilbertDominantCycle answered 22.8701 at bar 122
from 5950.65 up instead of 19.1987, HT_TRENDMODE 1 instead of 0 at bar 141,
AdaptiveCycle 4 instead of 3 at bar 107 and MAMA / p 0.9341 instead of 0.9313
at bar 132.

The reference runs the classes' steps over the exact values of the inputs
and of the constants as stored, in fixed point with 600 bits after the point
(arc tangents and sines to 40 digits), and the phase's Fourier sums exactly:
a difference of equal values is 0 there, and what the cuts to 2^-600 leave is
far below every threshold, so it decides each bar as exact arithmetic does.
The absolute thresholds make exact answers differ by level on purpose
(2.22e-16 on |Re| and |Im|, in price squared; the phase's 0.001 on |imag|):
the phase family is compared from level 64 up, and across levels the answers
agree from 64 up on the flat start and from about 1000 up after movement and
a long flat stretch, where the recursive stages still hold the movement's
memory (decaying by 0.8 a bar).
"""
import math
import random
from decimal import Decimal, localcontext
from fractions import Fraction as F

import pytest

import tavelo
from harness import bits, check_batch_equals_update, sibling_module

NAN = float("nan")


mirror = sibling_module(__file__, "test_flat_mama")  # the Hilbert core in floating point


def walk(n, seed=8):
    rng, x, out = random.Random(seed), 1.0, []
    for _ in range(n):
        x *= 1.0 + rng.uniform(-0.02, 0.02)
        out.append(x)
    return out


W = walk(60)


def flat_start(p):
    """100 equal prices, then movement."""
    return [p] * 100 + [p * v for v in W]


def after_stretch(p):
    """Movement, 200 equal prices, movement."""
    return [p * v for v in W] + [p] * 200 + [p * v for v in W]


def after_long_stretch(p):
    """Movement, 300 equal prices, movement: the movement's memory falls
    below the constants' own rounding, and on the second moving bar exact
    arithmetic's Im is the change of the gain that the held period left
    (0.8 p + 0.2 p = p (1 + 2^-54)) times the first two bars' Q1."""
    return [p * v for v in W] + [p] * 300 + [p * v for v in W]


HISTORIES = {
    "flat start": (flat_start, [0.7, 1.0, 3.3, 17.17, 64.0, 65432.1, 5950.65, 98765.4321,
                                123456.789, 1.37 * 2 ** 20]),
    "after a flat stretch": (after_stretch, [0.7, 17.17, 5950.65, 98765.4321, 123456.789,
                                             368429.98, 1.37 * 2 ** 20]),
    "after a long flat stretch": (after_long_stretch, [1234.5678, 1.37 * 2 ** 20, 4e6, 3.3e7,
                                                       1e9]),
}
CASES = [(h, p) for h, (_, levels) in HISTORIES.items() for p in levels]
PHASE_CASES = [(h, p) for h, p in CASES if p >= 64.0]
LIMITS = [(0.5, 0.05), (1.0, 0.05), (0.25, 0.01), (1.0, 1.0), (0.05, 0.05)]


# ---- the exact reference

# Fixed point: a value v is the whole number v * 2^BITS, so every float of
# these series and every constant is held exactly, and each product or
# quotient is cut to 2^-BITS (1e-180): what that leaves is some 160 orders of
# magnitude below every threshold, and a difference of equal values, the
# source of the exact zeros, is 0 exactly.
BITS = 600
ONE = 1 << BITS
DIGITS = 40  # of the arc tangents and sines


def fx(v):
    q = F(v) * ONE
    assert q.denominator == 1
    return q.numerator


def mul(a, b):
    return (a * b) >> BITS


def div(a, b):
    return (a << BITS) // b


def _atan_series(x):
    eps = Decimal(10) ** -(DIGITS + 8)
    term, total, n, x2 = x, x, 1, x * x
    while abs(term) >= eps:
        term = -term * x2
        n += 2
        total += term / n
    return total


def _atan(x):
    if x < 0:
        return -_atan(-x)
    if x > 1:
        return PI / 2 - _atan(1 / x)
    halvings = 0
    while x > Decimal("0.05"):
        x = x / (1 + (1 + x * x).sqrt())
        halvings += 1
    return _atan_series(x) * 2 ** halvings


def _fixed(d):
    return int((d * ONE).to_integral_value())


with localcontext() as _c:
    _c.prec = DIGITS + 10
    PI = 16 * _atan_series(Decimal(1) / 5) - 4 * _atan_series(Decimal(1) / 239)


def atan_ratio(y, x):
    """atan(y / x) of two whole numbers, in fixed point."""
    with localcontext() as c:
        c.prec = DIGITS + 10
        return _fixed(_atan(Decimal(y) / Decimal(x)))


def atan2(y, x):
    """Both nonzero, as where the core calls it."""
    with localcontext() as c:
        c.prec = DIGITS + 10
        r = _atan(Decimal(y) / Decimal(x))
        if x < 0:
            r += PI if y > 0 else -PI
        return _fixed(r)


def sin(v):
    with localcontext() as c:
        c.prec = DIGITS + 10
        x = Decimal(v) / ONE
        x -= 2 * PI * (x / (2 * PI)).to_integral_value()
        eps = Decimal(10) ** -(DIGITS + 8)
        term, total, n, x2 = x, x, 1, x * x
        while abs(term) >= eps:
            term = -term * x2 / ((n + 1) * (n + 2))
            n += 2
            total += term
        return _fixed(total)


# The constants of the steps, as stored.
EPS = fx(2.220446049250313e-16)
C1, C2, K2, K8 = fx(0.5769), fx(0.0962), fx(0.2), fx(0.8)
HALF = ONE >> 1
TREND_GAP = fx(0.015)
RADIANS = fx(0.017453292519943295)
ADJ_SLOPE = fx(0.075)
SP_NEW = fx(0.33)
JUST_BELOW_HALF = fx(0.49999999999999994)
ADJ_BASE = fx(0.54)
SP_OLD = FALL = fx(0.67)
QUARTER_PI = fx(0.7853981633974483)
RISE = fx(1.5)
PI_AS_STORED = fx(3.141592653589793)
TWO_PI = fx(6.283185307179586)
DEGREES = fx(57.29577951308232)
SLOW_TURN = fx(241.20000000000002)
# The Fourier sums run exactly, over the smoothed prices times 10 and the
# table's floats, all whole multiples of 2^-1074.
UNIT = 1 << 1074
TABLE = [[(int(F(math.sin((float(2 * k) * 3.141592653589793) / n)) * UNIT),
           int(F(math.cos((float(2 * k) * 3.141592653589793) / n)) * UNIT)) for k in range(n)]
         for n in range(51)]
IMAG_LIMIT = F(0.001) * 10 * UNIT * UNIT


def hilbert(w):
    return ((mul(C1, w[2]) + mul(C2, w[0])) - mul(C1, w[4])) - mul(C2, w[6])


def clamp(v, lo, hi):
    return lo if v < lo else hi if v > hi else v


def push(window, v, cap):
    window.insert(0, v)
    del window[cap:]
    return len(window) == cap


def phase_of(history, sp):
    """The DC phase over the smoothed prices (newest first, times 10 UNIT);
    and its row N."""
    n = min(max((sp + HALF) >> BITS, 1), len(history))
    row = TABLE[n]
    real = sum(history[i] * row[i][0] for i in range(n))
    imag = sum(history[i] * row[i][1] for i in range(n))
    if abs(imag) > IMAG_LIMIT:
        phase = mul(atan_ratio(real, imag), DEGREES) + 90 * ONE
    else:
        phase = 0 if real < 0 else 180 * ONE
    phase = div(360 * ONE, sp) + phase
    if imag < 0:
        phase += 180 * ONE
    if phase > 315 * ONE:
        phase -= 360 * ONE
    return phase, n


def exact_answers(xs):
    """Every study's answers over the finite prices xs: {name: [answer or
    None per input]}, floats (pairs for HT_PHASOR and MAMA); SineWave's last
    lead as "lead"."""
    price, smooth, dt, q1w, i1w = [], [], [], [], []
    i2 = q2 = re = im = period = sp = 0
    history, prices = [], []
    prev_phase = prev_sine = prev_lead = days = t1 = t2 = t3 = 0
    mama_phase = 0
    averages = {lim: [0, 0] for lim in LIMITS}
    fast = {lim: fx(lim[0]) for lim in LIMITS}
    slow = {lim: fx(lim[1]) for lim in LIMITS}
    out = {name: [] for name in ("HT_PHASOR", "HilbertDominantCycle", "AdaptiveCycle",
                                 "HT_DCPHASE", "SineWave", "HT_TRENDMODE")}
    out.update({("MAMA", lim): [] for lim in LIMITS})
    lead = None
    for count, x in enumerate(xs, 1):
        answers = dict.fromkeys(out)
        x = fx(x)
        push(prices, x, 50)
        bar = None
        if push(price, x, 4):
            p = price
            s = ((2 * p[2] + (3 * p[1] + 4 * p[0])) + p[3]) // 10
            push(history, ((2 * p[2] + (3 * p[1] + 4 * p[0])) + p[3]) * (UNIT >> BITS), 50)
            if not push(smooth, s, 7):
                for lim in LIMITS:
                    averages[lim] = [s, s]
            else:
                adj = mul(clamp(period, 6 * ONE, 50 * ONE), ADJ_SLOPE) + ADJ_BASE
                if push(dt, mul(hilbert(smooth), adj), 7):
                    q1, i1 = mul(hilbert(dt), adj), dt[3]
                    push(q1w, q1, 7)
                    if push(i1w, i1, 7):
                        ji, jq = mul(hilbert(i1w), adj), mul(hilbert(q1w), adj)
                        i2p, q2p, pp = i2, q2, period
                        i2 = mul(K2, i1 - jq) + mul(K8, i2p)
                        q2 = mul(K8, q2p) + mul(K2, ji + q1)
                        re = mul(K2, mul(q2, q2p) + mul(i2p, i2)) + mul(K8, re)
                        im = mul(K2, mul(i2, q2p) - mul(i2p, q2)) + mul(K8, im)
                        cand = pp
                        if abs(re) > EPS and abs(im) > EPS:
                            cand = div(TWO_PI, atan2(im, re))
                        cand = min(cand, mul(RISE, pp))
                        cand = clamp(max(cand, mul(FALL, pp)), 6 * ONE, 50 * ONE)
                        period = mul(K8, pp) + mul(K2, cand)
                        bar = (i1, q1, s)
        if bar is not None:
            i1, q1, s0 = bar
            answers["HT_PHASOR"] = (i1 / ONE, q1 / ONE)
            sp = mul(SP_NEW, period) + mul(SP_OLD, sp)
            if count >= 50:
                answers["HilbertDominantCycle"] = sp / ONE
                half = mul(sp, HALF)
                answers["AdaptiveCycle"] = float(
                    clamp((half + JUST_BELOW_HALF) >> BITS, 3, 25))
            # the phase of HT_DCPHASE, SineWave and HT_TRENDMODE
            phase, n = phase_of(history, sp)
            sine = sin(mul(phase, PI_AS_STORED) // 180)
            lead_t = sin(mul(45 * ONE + phase, PI_AS_STORED) // 180)
            it = sum(prices[:n]) // n
            trend_line = ((2 * t2 + (3 * t1 + 4 * it)) + t3) // 10
            t3, t2, t1 = t2, t1, it
            trend = 1.0
            if (sine > lead_t and prev_lead >= prev_sine) or (sine < lead_t and prev_sine >= prev_lead):
                days, trend = 0, 0.0
            days += ONE
            if days < mul(HALF, sp):
                trend = 0.0
            diff = phase - prev_phase
            if div(SLOW_TURN, sp) < diff < div(540 * ONE, sp):
                trend = 0.0
            if trend_line != 0 and abs(div(s0 - trend_line, trend_line)) >= TREND_GAP:
                trend = 1.0
            prev_phase, prev_sine, prev_lead = phase, sine, lead_t
            if count >= 50:
                answers["HT_DCPHASE"] = phase / ONE
                r = mul(phase, RADIANS)
                answers["SineWave"] = sin(r) / ONE
                lead = sin(r + QUARTER_PI) / ONE
                answers["HT_TRENDMODE"] = trend
            # MAMA and FAMA: the phase of I1 and Q1, then each setting's averages
            phase_m = mama_phase
            if abs(i1) > EPS:
                phase_m = mul(atan_ratio(q1, i1), DEGREES)
            delta, mama_phase = mama_phase - phase_m, phase_m
            for lim in LIMITS:
                alpha = max(slow[lim], div(fast[lim], max(ONE, delta)))
                m, f = averages[lim]
                m = mul(ONE - alpha, m) + mul(x, alpha)
                f = mul(ONE - mul(HALF, alpha), f) + mul(mul(HALF, alpha), m)
                averages[lim] = [m, f]
                if count >= 33:
                    answers[("MAMA", lim)] = (m / ONE, f / ONE)
        for k, v in answers.items():
            out[k].append(v)
    out["lead"] = lead
    return out


@pytest.fixture(scope="module")
def exact():
    """The exact answers of every case, computed once."""
    return {(h, p): exact_answers(HISTORIES[h][0](p)) for h, p in CASES}


# ---- the classes against it

def all_bits(rows):
    return [bits(v) for r in rows for v in (r if isinstance(r, tuple) else (r,))]


def answers_of(name, args, xs):
    """update's answers (None, a float or a tuple) and the object, after
    checking that batch and batch_fast answer the same bits."""
    obj = getattr(tavelo, name)(*args)
    got = [obj.update(x) for x in xs]
    pairs = name in ("MAMA", "HT_PHASOR")
    rows = [((NAN, NAN) if pairs else NAN) if g is None else g for g in got]
    for method in ("batch", "batch_fast"):
        if hasattr(obj, method):
            res = getattr(getattr(tavelo, name)(*args), method)(xs)
            res = [tuple(r) for r in res] if pairs else list(res)
            assert all_bits(res) == all_bits(rows), f"{name} {method} differs from update"
    return got, obj


def check_close(got, want, tol, what):
    assert (got is None) == (want is None), what
    if want is not None:
        assert abs(got - float(want)) <= tol, (what, got, float(want))


@pytest.mark.parametrize("history, level", CASES, ids=[f"{h}-{p}" for h, p in CASES])
def test_core_studies_answer_the_exact_values(exact, history, level):
    """HT_PHASOR, HilbertDominantCycle, AdaptiveCycle, MAMA and FAMA: within
    1e-9 (of the level, or of the period) of exact arithmetic on every bar,
    the whole numbers equal; the old faults were 1e-3 to 0.2 of it."""
    xs, want = HISTORIES[history][0](level), exact[(history, level)]
    cycle, _ = answers_of("HilbertDominantCycle", (), xs)
    adaptive, _ = answers_of("AdaptiveCycle", (), xs)
    for i, (c, e) in enumerate(zip(cycle, want["HilbertDominantCycle"])):
        check_close(c, e, 1e-9 * float(e or 0), ("cycle", i))
    assert adaptive == [None if e is None else float(e) for e in want["AdaptiveCycle"]]
    phasor, _ = answers_of("HT_PHASOR", (), xs)
    for i, (g, e) in enumerate(zip(phasor, want["HT_PHASOR"])):
        for k in (0, 1):
            check_close(None if g is None else g[k], None if e is None else e[k], 1e-9 * level,
                        ("phasor", i, k))
    for lim in LIMITS:
        pairs, _ = answers_of("MAMA", lim, xs)
        famas, _ = answers_of("FAMA", lim, xs)
        for i, (g, f, e) in enumerate(zip(pairs, famas, want[("MAMA", lim)])):
            assert (g is None) == (f is None) == (e is None), (lim, i)
            if e is not None:
                assert bits(f) == bits(g[1])
                for k in (0, 1):
                    check_close(g[k], e[k], 1e-9 * level, ("mama", lim, i, k))


@pytest.mark.parametrize("history, level", PHASE_CASES, ids=[f"{h}-{p}" for h, p in PHASE_CASES])
def test_phase_studies_answer_the_exact_values(exact, history, level):
    """HT_DCPHASE within 1e-7 degrees (modulo 360), SineWave and its lead
    within 1e-9, HT_TRENDMODE equal, on every bar, from level 64 up."""
    xs, want = HISTORIES[history][0](level), exact[(history, level)]
    phases, _ = answers_of("HT_DCPHASE", (), xs)
    for i, (g, e) in enumerate(zip(phases, want["HT_DCPHASE"])):
        assert (g is None) == (e is None), i
        if e is not None:
            d = abs(g - float(e)) % 360.0
            assert min(d, 360.0 - d) <= 1e-7, (i, g, float(e))
    sines, wave = answers_of("SineWave", (), xs)
    for i, (g, e) in enumerate(zip(sines, want["SineWave"])):
        check_close(g, e, 1e-9, ("sine", i))
    check_close(wave.lead, want["lead"], 1e-9, "lead")
    trends, _ = answers_of("HT_TRENDMODE", (), xs)
    assert trends == [None if e is None else float(e) for e in want["HT_TRENDMODE"]]


def test_the_reported_bars(exact):
    """The reported bars on the flat start, at each of its levels."""
    for level in HISTORIES["flat start"][1]:
        want = exact[("flat start", level)]
        assert round(float(want["HilbertDominantCycle"][122]), 4) == 19.1987
        assert want["AdaptiveCycle"][107] == 3
        assert round(float(want[("MAMA", (0.5, 0.05))][132][0]) / level, 4) == 0.9313
        if level >= 64.0:
            assert want["HT_TRENDMODE"][141] == 0
        xs = flat_start(level)
        assert round(tavelo.HilbertDominantCycle().batch(xs)[122], 4) == 19.1987


# ---- levels a power of two apart scale the floats exactly: the same bits

STUDIES = [("HT_PHASOR", ()), ("HilbertDominantCycle", ()), ("AdaptiveCycle", ()),
           ("HT_DCPHASE", ()), ("SineWave", ()), ("HT_TRENDMODE", ())] + \
          [("MAMA", lim) for lim in LIMITS] + [("FAMA", lim) for lim in LIMITS[:2]]
PRICE_SCALED = {"HT_PHASOR", "MAMA", "FAMA"}


def scaled_bits(name, args, xs, scale):
    got, _ = answers_of(name, args, xs)
    rows = [() if g is None else g if isinstance(g, tuple) else (g,) for g in got]
    if name in PRICE_SCALED:
        rows = [tuple(v / scale for v in r) for r in rows]
    return [tuple(bits(v) for v in r) for r in rows]


@pytest.mark.parametrize("history, lowest", [("flat start", 6), ("after a flat stretch", 11)])
@pytest.mark.parametrize("base", [1.0, 1.37, 5950.65 / 4096])
def test_levels_a_power_of_two_apart_answer_the_same_bits(history, lowest, base):
    """From 2^6 up on the flat start, from 2^11 up after the flat stretch
    (below, exact arithmetic branches differently too), every study answers
    the same bits at p 2^k, its price outputs scaled by 2^k."""
    make = HISTORIES[history][0]
    for name, args in STUDIES:
        ref = scaled_bits(name, args, make(base * 2.0 ** lowest), 2.0 ** lowest)
        for k in (lowest + 1, lowest + 7, 20, 31):
            assert scaled_bits(name, args, make(base * 2.0 ** k), 2.0 ** k) == ref, (name, args, k)


# ---- the flat run keeps its own answers

@pytest.mark.parametrize("level", [0.7, 17.17, 5950.65, 1.37 * 2 ** 20, 1e10, 1e100, -123456.789])
def test_a_flat_run_holds_the_period_at_every_level(level):
    """Over equal prices Re and Im are 0, so the period is held: it runs 1.2,
    2.16, 2.928, ... towards 6 (p = 0.8 p + 0.2 6) at every level (at 1e100
    the residues had turned it from bar 189 on); HT_PHASOR answers the
    filters' residues as computed (within 1e-14 of the level)."""
    period = sp = 0.0
    want = []
    for _ in range(280):
        period = 0.8 * period + 0.2 * 6.0
        sp = 0.33 * period + 0.67 * sp
        want.append(sp)
    got, _ = answers_of("HilbertDominantCycle", (), [level] * 301)
    assert [bits(v) for v in got[49:]] == [bits(v) for v in want[28:]]
    phasor, _ = answers_of("HT_PHASOR", (), [level] * 60)
    assert all(abs(v) <= 1e-14 * abs(level) for row in phasor[21:] for v in row)
    core = mirror.Core()
    bars = [core.step(level)[2] for _ in range(60)]
    assert all_bits(phasor[21:]) == all_bits([bar[:2] for bar in bars[21:]])


@pytest.mark.parametrize("history, level", CASES, ids=[f"{h}-{p}" for h, p in CASES])
def test_the_core_is_its_float_reference(history, level):
    """HT_PHASOR's I1 and Q1 and HilbertDominantCycle's period, bit for bit
    those of the float reference (tests/cycles/test_flat_mama.py), which
    reads the exact zeros on the homodyne's side only."""
    xs = HISTORIES[history][0](level)
    core, sp, want_phasor, want_cycle = mirror.Core(), 0.0, [], []
    for count, x in enumerate(xs, 1):
        bar = core.step(x)[2]
        want_phasor.append(None if bar is None else bar[:2])
        if bar is not None:
            sp = 0.33 * bar[2] + 0.67 * sp
        want_cycle.append(sp if bar is not None and count >= 50 else None)
    phasor, _ = answers_of("HT_PHASOR", (), xs)
    cycle, _ = answers_of("HilbertDominantCycle", (), xs)
    assert [None if r is None else all_bits([r]) for r in phasor] == \
           [None if r is None else all_bits([r]) for r in want_phasor]
    assert [None if v is None else bits(v) for v in cycle] == \
           [None if v is None else bits(v) for v in want_cycle]


# ---- batch continues update through the bars the mend decides

BATCH_STUDIES = [("HT_PHASOR", (), 2), ("HilbertDominantCycle", (), 1), ("AdaptiveCycle", (), 1),
                 ("HT_DCPHASE", (), 1), ("SineWave", (), 1), ("HT_TRENDMODE", (), 1),
                 ("MAMA", (0.5, 0.05), 2), ("FAMA", (0.25, 0.01), 1)]


@pytest.mark.parametrize("name, args, width", BATCH_STUDIES,
                         ids=[f"{n}{a}" for n, a, _ in BATCH_STUDIES])
def test_batch_equals_update_through_the_mended_bars(name, args, width):
    """Cuts on the first moving bars after the flat start (100, 101, 102) and
    inside and after the flat stretch, with gaps across them."""
    p = 123456.789
    xs = flat_start(p)[:101] + [NAN] + flat_start(p)[101:] + after_stretch(p)[:70] + \
        [math.inf] + after_stretch(p)[70:]
    methods = ["batch"] + (["batch_fast"] if hasattr(getattr(tavelo, name), "batch_fast") else [])
    for method in methods:
        check_batch_equals_update(lambda: getattr(tavelo, name)(*args), [(x,) for x in xs],
                                  lambda a, b: (xs[a:b],), width=width, method=method,
                                  splits=(100 / len(xs), 102 / len(xs), 103 / len(xs),
                                          350 / len(xs), 450 / len(xs)))
