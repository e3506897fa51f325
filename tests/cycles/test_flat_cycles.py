"""Flat prices answer the flat value in the cycle studies, at every price level.

A run of equal prices leaves a rounding residue in the mean of ADAPTIVECCI's
first window, in the super smoother under REFLEX and TRENDFLEX, in the two sums
of CenterOfGravity and in the Fourier sums of HT_DCPHASE and SineWave. Divided
by a spread of the same size, or compared with zero, that residue decided the
answer, which then changed with the price level (10.46 is not 7.77 is not 100).
Every case holds at each level of flat_levels.LEVELS, by update, batch and
batch_fast; the references are exact rational arithmetic over the inputs (and
over the smoothed prices and the phasor table's own floats), or the formula in
floating point where the answer is the formula's own.
"""
import math
from fractions import Fraction as F

import pytest

import tavelo
from flat_levels import (LEVELS, PERIODS, flat_after_moving_candles, flat_after_moving_closes,
                         flat_candle, flat_candles, moving_candles, moving_closes)
from harness import bits, check_batch_equals_update
from quoted_bars import band_flat
from test_flat_windows import answers, same

NAN = float("nan")
ZERO = bits(0.0)


def run(name, args, rows):
    """update's answers (the first output, or None), after checking that every
    batch method answers the same bits."""
    got = answers(name, args, rows)
    for method, rows_m in got.items():
        bad = [i for i, (a, b) in enumerate(zip(rows_m, got["update"])) if not same(a, b)]
        assert not bad, f"{method} differs from update from row {bad[:1]}"
    return [None if r is None else r[0] for r in got["update"]]


def prices(xs):
    return [(x,) for x in xs]


def bars(candles):
    return [(c,) for c in candles]


def rows_of(name, level, n):
    return bars(flat_candles(level, n)) if name == "ADAPTIVECCI" else prices([level] * n)


def tick(p):
    """One price a billionth off the level."""
    return p * (1.0 + 1e-9)


def close_to(got, want, rel=1e-4):
    return abs(got - want) <= rel * abs(want)


# ---- from the start: the classes whose flat value is 0.0

ZERO_CASES = ([("REFLEX", ()), ("TRENDFLEX", ()), ("ADAPTIVECCI", ())] +
              [(name, (p,)) for name in ("REFLEX", "TRENDFLEX", "ADAPTIVECCI", "CenterOfGravity")
               for p in PERIODS] + [("CenterOfGravity", (20,))])


@pytest.mark.parametrize("level", LEVELS)
@pytest.mark.parametrize("name, args", ZERO_CASES, ids=[f"{n}{a}" for n, a in ZERO_CASES])
def test_flat_from_the_start_answers_zero(name, args, level):
    warmup = getattr(tavelo, name)(*args).warmup_period()
    got = run(name, args, rows_of(name, level, warmup + 40))
    assert got[:warmup - 1] == [None] * (warmup - 1)
    assert [bits(v) for v in got[warmup - 1:]] == [ZERO] * 41, (level, got[warmup - 1:][:5])


@pytest.mark.parametrize("name, args", ZERO_CASES, ids=[f"{n}{a}" for n, a in ZERO_CASES])
def test_reset_starts_the_run_afresh(name, args):
    """Movement, reset, then flat input: the flat answers of a new object."""
    obj = getattr(tavelo, name)(*args)
    warmup = obj.warmup_period()
    moving = (bars(moving_candles(warmup + 30, 10.46)) if name == "ADAPTIVECCI"
              else prices(moving_closes(warmup + 30, 10.46)))
    for r in moving:
        obj.update(*r)
    obj.reset()
    got = [obj.update(*r) for r in rows_of(name, 10.46, warmup + 10)]
    assert [bits(v) for v in got[warmup - 1:]] == [ZERO] * 11


# ---- CenterOfGravity: 0.0 once its window is full of equal values

def exact_cog(window):
    """The centre of a window (oldest first) in exact arithmetic."""
    ws = [F(v) for v in reversed(window)]
    return F(len(ws) + 1, 2) - sum((k + 1) * w for k, w in enumerate(ws)) / sum(ws)


def float_cog(window):
    """The centre of a window (oldest first) by the formula in floating point."""
    num = den = 0.0
    for k, w in enumerate(reversed(window), start=1):
        num = num + k * w
        den = den + w
    return (len(window) + 1.0) * 0.5 - num / den if abs(den) > 2.220446049250313e-16 else 0.0


def check_cog(xs, period):
    """CenterOfGravity over xs: 0.0 where the window of the last `period`
    finite inputs holds one value, the formula's bits elsewhere."""
    got = run("CenterOfGravity", (period,), prices(xs))
    finite = [i for i, x in enumerate(xs) if math.isfinite(x)]
    for j in range(period - 1, len(finite)):
        window = [xs[k] for k in finite[j - period + 1:j + 1]]
        want = 0.0 if len(set(window)) == 1 else float_cog(window)
        assert bits(got[finite[j]]) == bits(want), (finite[j], got[finite[j]], want)
    return got


@pytest.mark.parametrize("period", PERIODS + [20])
@pytest.mark.parametrize("level", LEVELS)
def test_center_of_gravity_after_movement(level, period):
    """The first bar whose window holds only the flat value answers 0.0; the
    bar before answers its own centre."""
    start = 40
    xs = flat_after_moving_closes(start, 2 * period + 12, level)
    got = check_cog(xs, period)
    assert bits(got[start + period - 1]) == ZERO
    last_before = start + period - 2
    want = float(exact_cog(xs[last_before - period + 1:last_before + 1]))
    assert abs(got[last_before] - want) <= 1e-12 * period and abs(want) > 1e-6


@pytest.mark.parametrize("period", PERIODS + [20])
@pytest.mark.parametrize("level", LEVELS)
def test_center_of_gravity_one_tick_after_a_flat_run(level, period):
    xs = [level] * (period + 9) + [tick(level)]
    got = run("CenterOfGravity", (period,), prices(xs))[-1]
    want = float(exact_cog(xs[-period:]))  # about 1e-9 (period - 1) / (2 period)
    assert close_to(got, want), (got, want)


@pytest.mark.parametrize("period", [2, 5, 12])
def test_center_of_gravity_keeps_the_run_across_gaps_and_breaks_it_on_an_ulp(period):
    """Non-finite inputs are skipped and do not break a run; a value one unit
    in the last place away does, and its windows answer the formula. The runs
    are long enough for batch's eight-window road."""
    p = 10.46
    xs = ([p] * 3 + [NAN] + [p] * 2 + [math.inf] + [p] * 30 + [math.nextafter(p, 2 * p)]
          + [p] * 30 + [-math.inf, NAN] + [p] * 20)
    check_cog(xs, period)


# ---- ADAPTIVECCI: 0.0 from the start; after movement its own answers

ADAPTIVE_SC_SLOW = 0.004162330905306971


def adaptive_cci_reference(candles, period, num=float):
    """The update steps in `num` arithmetic (float: the bits update gives;
    Fraction: exact). A first window of equal typical prices has its own
    value as mean: in exact arithmetic that is the sum over the period. A
    window whose bars' h + l + c lie within 3 units in the last place of its
    largest price is flat: no volatility, the first mean its newest price, and
    0.0 where 3 x the mean lies within that band too."""
    window, bars, mean, out = [], [], None, []
    for candle in candles:
        _, h, lo, c, _, _ = candle
        tp = ((num(h) + num(lo)) + num(c)) / num(3.0)
        window = (window + [tp])[-period:]
        bars = (bars + [candle])[-period:]
        if len(window) < period:
            out.append(None)
            continue
        flat = band_flat(bars)
        vol = num(0.0)
        for k in range(1, period):
            vol = vol + abs(window[k] - window[k - 1])
        sc = num(ADAPTIVE_SC_SLOW)
        if vol > 0 and not flat:
            e = min(abs(tp - window[0]) / vol, num(1.0))
            r = e * num(0.6021505376344085) + num(0.06451612903225806)
            sc = r * r
        if mean is not None:
            mean = sc * (tp - mean) + mean
        elif flat or all(w == tp for w in window):
            mean = tp
        else:
            total = num(0.0)
            for w in window:
                total = total + w
            mean = total / num(period)
        if flat and band_flat(bars, [3 * F(mean)]):
            out.append(0.0)
            continue
        dev = num(0.0)
        for w in window:
            dev = dev + abs(w - mean)
        md = dev / num(period)
        out.append(float((tp - mean) / (md * num(0.015))) if md > 0 else 0.0)
    return out


def ulp_candle(p, i):
    """A flat candle whose typical price is the nearest one above that of p."""
    tp = ((p + p) + p) / 3.0
    q = p
    while ((q + q) + q) / 3.0 == tp:
        q = math.nextafter(q, math.inf)
    return flat_candle(q, i)


@pytest.mark.parametrize("period", [20] + PERIODS)
@pytest.mark.parametrize("level", LEVELS)
def test_adaptive_cci_histories(level, period):
    """From the start 0.0; after movement the flat run keeps the formula's
    answers (the adaptive mean has not reached the price: +-66.67); a first
    window with one price a unit in the last place off is flat within the
    band of its prices (0.0 from the start), two units off (at 0.1 and 0.0123,
    where one does not move the typical price) it is not, and answers the
    formula's own value."""
    histories = {
        "after movement": flat_after_moving_candles(period + 20, 3 * period, level),
        "ulp in the first window": [ulp_candle(level, 0)] + flat_candles(level, 2 * period, 1),
    }
    for what, candles in histories.items():
        got = run("ADAPTIVECCI", (period,), bars(candles))
        want = adaptive_cci_reference(candles, period)
        assert [None if v is None else bits(v) for v in got] == \
               [None if v is None else bits(v) for v in want], what
    after = run("ADAPTIVECCI", (period,), bars(histories["after movement"]))
    assert abs(abs(after[-1]) - 200.0 / 3.0) < 1e-6


@pytest.mark.parametrize("period", [20] + PERIODS)
@pytest.mark.parametrize("level", LEVELS)
def test_adaptive_cci_one_tick_after_a_flat_run(level, period):
    candles = flat_candles(level, period + 5) + [flat_candle(tick(level), period + 5)]
    got = run("ADAPTIVECCI", (period,), bars(candles))
    want = adaptive_cci_reference(candles, period, num=F)
    assert [bits(v) for v in got[period - 1:-1]] == [ZERO] * 6
    assert close_to(got[-1], want[-1]), (got[-1], want[-1])


# ---- REFLEX and TRENDFLEX: 0.0 from the start, and once the history has faded

def smoother_coefficients(period):
    angle = 4.442882938158366 / (period * 0.5)
    a = math.exp(-angle)
    c2 = (a + a) * math.cos(angle)
    c3 = -a * a
    return (1.0 - c2) - c3, c2, c3


def flex_reference(xs, period, trend, exact=False):
    """The formula over finite inputs: in floating point, the bits of the
    unmended class; exact, with c1 = 1 - c2 - c3 so that equal inputs are
    smoothed to themselves."""
    c1, c2, c3 = smoother_coefficients(period)
    num = F if exact else float
    if exact:
        c2, c3 = F(c2), F(c3)
        c1 = 1 - c2 - c3
    x1 = y1 = y2 = None
    window, ms, out = [], num(0.0), []
    for x in map(num, xs):
        y = x if y2 is None else (c1 * ((x + x1) * num(0.5)) + c2 * y1) + c3 * y2
        y2, y1, x1 = y1, y, x
        window = (window + [y])[-(period + 1):]
        if len(window) <= period:
            out.append(None)
            continue
        f0, total = window[period], num(0.0)
        slope = (window[0] - f0) / num(period)
        for i in range(1, period + 1):
            term = f0 - window[period - i] if trend else (num(i) * slope + f0) - window[period - i]
            total = total + term
        mean = total / num(period)
        ms = ms * num(0.96) + (num(0.04) * mean) * mean
        if not ms > 0:
            out.append(0.0)
        elif exact:
            out.append(math.copysign(math.sqrt(mean * mean / ms), mean))
        else:
            out.append(mean / math.sqrt(ms))
    return out


def settled_run(period):
    """The run of equal inputs from which a history has faded below 1e-15 in
    the answer: the window (period + 2 inputs), half a turn of the smoother's
    poles and the bars in which a / sqrt(0.96) per bar shrinks it by 1e-15."""
    angle = 4.442882938158366 / (period * 0.5)
    log_rho = -angle - 0.5 * math.log(0.96)
    if log_rho >= 0.0:
        return None
    turn = math.fmod(angle, 2 * math.pi)
    if turn > math.pi:
        turn = 2 * math.pi - turn
    return period + 2 + math.ceil(math.pi / turn) + math.ceil(math.log(1e-15) / log_rho)


FLEX = ["REFLEX", "TRENDFLEX"]
FLEX_PERIODS = [20] + PERIODS


@pytest.mark.parametrize("period", FLEX_PERIODS)
@pytest.mark.parametrize("name", FLEX)
def test_flex_keeps_its_formula_until_the_run_has_settled(name, period):
    """After movement the formula's answers stand, bit for bit, up to the last
    bar before the settled run; from that bar on 0.0. A run broken by one ulp
    starts again."""
    k = settled_run(period)
    assert k <= 500
    start = 150
    for level in [100.0, 10.46, 7.77, 0.3, 65432.1, -7.77]:
        xs = flat_after_moving_closes(start, 2 * k + 20, level)
        ulp = start + k + 10
        xs[ulp] = math.nextafter(level, math.inf)
        got = run(name, (period,), prices(xs))
        want = flex_reference(xs, period, name == "TRENDFLEX")
        for i in range(period, len(xs)):
            r = i - start + 1 if i < ulp else i - ulp  # the run of equal inputs ending at i
            if r >= k:
                assert bits(got[i]) == ZERO, (level, i)
            else:
                assert bits(got[i]) == bits(want[i]), (level, i, got[i], want[i])


@pytest.mark.parametrize("period", [1, 2, 3, 7, 20])
@pytest.mark.parametrize("name", FLEX)
def test_flex_settled_run_is_where_the_exact_answer_has_faded(name, period):
    """In exact arithmetic the answers from the settled run on are below 1e-12,
    after histories that end calmly, on a spike and on a reversal."""
    k = settled_run(period)
    for seed, end in [(1, []), (2, [30.0]), (3, [2.0, 50.0])]:
        xs = moving_closes(30, 10.46, seed) + end
        start = len(xs)
        xs = xs + [10.46] * (k + 10)
        exact = flex_reference(xs, period, name == "TRENDFLEX", exact=True)
        assert max(abs(v) for v in exact[start + k - 1:]) < 1e-12
        if not (name == "REFLEX" and period == 1):  # its line always runs through both values
            assert max(abs(v) for v in exact[start:start + period + 2]) > 1e-6


@pytest.mark.parametrize("period", FLEX_PERIODS)
@pytest.mark.parametrize("name", FLEX)
def test_flex_long_flat_run_after_movement_stays_at_zero(name, period):
    """Within 1e-9 of 0.0 once the run has lasted 500 bars, up to bar 4000
    (the smoother's residue, divided by its own shrinking RMS, used to end
    at about +-1 on many of these)."""
    for level in LEVELS:
        for seed in (1, 2):
            xs = flat_after_moving_closes(200, 4000, level, seed)
            got = run(name, (period,), prices(xs))
            assert max(abs(v) for v in got[200 + 499:]) <= 1e-9, (level, seed)


@pytest.mark.parametrize("period", FLEX_PERIODS)
@pytest.mark.parametrize("name", FLEX)
def test_flex_one_tick_after_a_flat_run(name, period):
    """The flat run answered 0.0; the tick moves the mean away from exactly 0
    with no mean square before it, so the answer is +-5."""
    for level in LEVELS:
        xs = [level] * (period + 20) + [tick(level)]
        got = run(name, (period,), prices(xs))
        want = flex_reference(xs, period, name == "TRENDFLEX", exact=True)
        assert [bits(v) for v in got[period:-1]] == [ZERO] * 20
        assert close_to(got[-1], want[-1]), (level, got[-1], want[-1])
        assert abs(abs(want[-1]) - 5.0) < 1e-12


# ---- HT_DCPHASE and SineWave: the Fourier sums of equal smoothed prices

PI = 3.141592653589793
TABLE = [[(math.sin((float(2 * k) * PI) / n), math.cos((float(2 * k) * PI) / n))
          for k in range(n)] for n in range(51)]


def smoothed_history(xs, i):
    """The smoothed prices of the finite inputs up to xs[i], the last 50,
    newest first."""
    x = [v for v in xs[:i + 1] if math.isfinite(v)]
    s = [((2.0 * x[t - 2] + (3.0 * x[t - 1] + 4.0 * x[t])) + x[t - 3]) / 10.0
         for t in range(3, len(x))]
    return s[::-1][:50]


def row_of(history, sp):
    n = int(sp + 0.5) if sp + 0.5 > 0 else 0
    return min(max(n, 1), len(history))


def finish(base, imag, sp):
    phase = 360.0 / sp + base
    if imag < 0:
        phase = phase + 180.0
    if phase > 315.0:
        phase = phase - 360.0
    return phase


def float_phase(history, sp):
    """The phase with the sums in floating point: the answer of a window that
    is not flat, bit for bit."""
    n = row_of(history, sp)
    real = imag = 0.0
    for i in range(n):
        real = real + history[i] * TABLE[n][i][0]
        imag = imag + history[i] * TABLE[n][i][1]
    if abs(imag) > 0.001:
        base = math.atan(real / imag) * 57.29577951308232 + 90.0
    else:
        base = 0.0 if real < 0.0 else 180.0
    return finish(base, imag, sp)


def exact_phase(history, sp):
    """The phase with both sums taken exactly over the smoothed prices and the
    table's own floats. The levels here keep |imag| far below 0.001, so the
    phase before the advance is 0 or 180 by the exact sign of real."""
    n = row_of(history, sp)
    real = sum(F(history[i]) * F(TABLE[n][i][0]) for i in range(n))
    imag = sum(F(history[i]) * F(TABLE[n][i][1]) for i in range(n))
    assert abs(imag) <= F(0.001)
    return finish(0.0 if real < 0 else 180.0, imag, sp)


def flat_sine_sum(history, n):
    """Whether the sine sum of row n runs over equal smoothed prices: s[0]
    enters it with the weight sin 0 = 0, so over s[1] .. s[n - 1]."""
    return n >= 2 and len(set(history[1:n])) == 1


def dc_phase_reference(xs):
    """Per input: None before the 50th finite one, else the exact phase where
    the sine sum runs over equal smoothed prices and the float one elsewhere,
    with the smoothed period read from HilbertDominantCycle (the same core and
    the same smoothing)."""
    periods = tavelo.HilbertDominantCycle().batch(xs)
    out = []
    for i, sp in enumerate(periods):
        if math.isnan(sp):
            out.append(None)
            continue
        history = smoothed_history(xs, i)
        n = row_of(history, sp)
        out.append(exact_phase(history, sp) if flat_sine_sum(history, n)
                   else float_phase(history, sp))
    return out


def check_dc_phase(xs):
    """HT_DCPHASE against the reference, SineWave and its lead against the
    phase; answers HT_DCPHASE's phases."""
    got = run("HT_DCPHASE", (), prices(xs))
    want = dc_phase_reference(xs)
    bad = [i for i, (g, w) in enumerate(zip(got, want))
           if (g is None) != (w is None) or g is not None and bits(g) != bits(w)]
    assert not bad, [(i, got[i], want[i]) for i in bad[:3]]
    sines = run("SineWave", (), prices(xs))
    radians = [None if p is None else p * 0.017453292519943295 for p in got]
    assert [None if s is None else bits(s) for s in sines] == \
           [None if r is None else bits(math.sin(r)) for r in radians]
    last = [r for r in radians if r is not None][-1]
    for method in ("update", "batch", "batch_fast"):
        wave = tavelo.SineWave()
        if method == "update":
            for x in xs:
                wave.update(x)
        else:
            getattr(wave, method)(xs)
        assert bits(wave.lead) == bits(math.sin(last + 0.7853981633974483)), method
        assert bits(wave.value) == bits(math.sin(last)), method
    return got


@pytest.mark.parametrize("level", LEVELS)
def test_dc_phase_flat_from_the_start(level):
    """About 240 degrees (sine about -0.866) at every positive level, about 60
    (+0.866) at every negative one: row 6's sines sum to +4.6e-16 and its
    cosines to 0, so real has the sign of the level and imag is 0."""
    got = check_dc_phase([level] * 120)
    assert got[:49] == [None] * 49
    want = 240.0 if level > 0 else 60.0
    assert all(abs(p - want) < 1.0 for p in got[49:])
    # The phase does not depend on the level, only on its sign.
    other = run("HT_DCPHASE", (), prices([100.0 if level > 0 else -100.0] * 120))
    assert [bits(p) for p in got[49:]] == [bits(p) for p in other[49:]]
    sine = run("SineWave", (), prices([level] * 120))
    assert all(abs(s + math.copysign(math.sqrt(3.0) / 2.0, level)) < 0.02 for s in sine[49:])


@pytest.mark.parametrize("seed", [1, 2, 3])
@pytest.mark.parametrize("level", LEVELS)
def test_dc_phase_flat_after_movement(level, seed):
    """From the first bar whose sine sum runs over equal smoothed prices, the
    exact phase; before it, the float sums' own (check_dc_phase holds both)."""
    start = 120
    xs = flat_after_moving_closes(start, 80, level, seed)
    got = check_dc_phase(xs)
    periods = tavelo.HilbertDominantCycle().batch(xs)
    flat = [i for i in range(start, len(xs))
            if flat_sine_sum(smoothed_history(xs, i), row_of(smoothed_history(xs, i), periods[i]))]
    assert flat == list(range(flat[0], len(xs)))
    assert got[flat[0] - 1] is not None


@pytest.mark.parametrize("level", LEVELS)
def test_dc_phase_one_tick_and_one_ulp_after_a_flat_run(level):
    """The newest smoothed price enters the sine sum with weight sin 0 = 0, so
    on the tick's bar real is still that of equal values and imag carries the
    tick: the phase of exact arithmetic. The bars after it are ordinary."""
    for odd in (tick(level), math.nextafter(level, math.inf)):
        check_dc_phase([level] * 80 + [odd] + [level] * 30)


def test_dc_phase_flat_run_across_gaps():
    xs = [10.46] * 60 + [NAN] + [10.46] * 10 + [math.inf] * 3 + [10.46] * 10
    check_dc_phase(xs)


# ---- batch continues where update would, on the mended paths

CONTINUATION = [("REFLEX", (20,)), ("TRENDFLEX", (7,)), ("CenterOfGravity", (7,)),
                ("CenterOfGravity", (2,)), ("HT_DCPHASE", ()), ("SineWave", ())]


@pytest.mark.parametrize("method", ["batch", "batch_fast"])
@pytest.mark.parametrize("name, args", CONTINUATION, ids=[f"{n}{a}" for n, a in CONTINUATION])
def test_batch_continues_a_flat_run(name, args, method):
    xs = ([7.77] * 70 + [NAN] + [7.77] * 40 + flat_after_moving_closes(90, 150, 0.3)
          + [0.3] * 5 + [NAN, 0.3, math.inf] + [0.3] * 30)
    check_batch_equals_update(lambda: getattr(tavelo, name)(*args), prices(xs),
                              lambda a, b: (xs[a:b],), method=method, splits=(0.2, 0.35, 0.7))


def test_adaptive_cci_batch_continues_a_flat_run():
    candles = flat_candles(7.77, 30) + flat_after_moving_candles(40, 60, 0.3)
    cols = [[c[k] for c in candles] for k in (1, 2, 3)]
    check_batch_equals_update(lambda: tavelo.ADAPTIVECCI(20), bars(candles),
                              lambda a, b: tuple(col[a:b] for col in cols), splits=(0.2, 0.5))
