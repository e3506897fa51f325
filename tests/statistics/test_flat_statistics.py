"""Flat prices answer the flat value at every price level: Autocorrelation,
HurstExponent, DPO and TRIX.

The mean of equal values lands a unit in the last place off them at most
levels (10.46 * 20 / 20 is not 10.46), and so do the seeds of an exponential
average. An answer built on the deviations from that mean then divides one
residue by another (Autocorrelation, a Hurst sub-window) or answers the
residue itself (DPO, TRIX), and changes with the level. A window of equal
values (a Hurst sub-window counting as one) answers its exact value instead,
and a window that holds one value a unit in the last place away keeps the
bits it had.
"""
import math
import pathlib
import random
import shutil
import subprocess
from fractions import Fraction

import pytest

import tavelo
from flat_levels import LEVELS, PERIODS, flat_after_moving_closes, moving_closes
from harness import bits, check_batch_equals_update, check_reset_equals_fresh


def answers(make, xs):
    """update's answers for xs (NaN for none), after checking that batch and
    batch_fast give the same bits, whole and split, and leave a state that
    update continues."""
    rows = [(x,) for x in xs]
    for method in ("batch", "batch_fast"):
        want = check_batch_equals_update(make, rows, lambda a, b: (xs[a:b],), method=method,
                                         splits=(0.3, 0.7))
    return want


def tick(p):
    return p * (1.0 + 1e-9)


def up(p):
    return math.nextafter(p, math.inf)


# ---- the answers in exact arithmetic, from the last inputs

def autocorrelation_exact(xs, period, lag=1):
    x = [Fraction(v) for v in xs[-period:]]
    mean = sum(x) / period
    den = sum((v - mean) ** 2 for v in x)
    num = sum((x[i + lag] - mean) * (x[i] - mean) for i in range(period - lag))
    return float(num / den) if den else 0.0


def hurst_exact(xs, period, chunks):
    s = [Fraction(v) for v in xs[-period:]]
    points = []
    for k in range(1, chunks + 1):
        w = period // k
        ratios = []
        for j in range(k):
            sub = s[j * w:(j + 1) * w]
            mean = sum(sub) / w
            y, ys = 0, []
            for v in sub:
                y += v - mean
                ys.append(y)
            r, s2 = max(ys) - min(ys), sum((v - mean) ** 2 for v in sub) / w
            if r and s2:
                ratios.append(float(r) / math.sqrt(float(s2)))
        if ratios:
            points.append((math.log(w), math.log(sum(ratios) / len(ratios))))
    if len(points) < 2:
        return 0.5
    n = len(points)
    sx, sy = sum(p for p, _ in points), sum(q for _, q in points)
    sxy, sxx = sum(p * q for p, q in points), sum(p * p for p, _ in points)
    return min(1.0, max(0.0, (n * sxy - sx * sy) / (n * sxx - sx * sx)))


def dpo_exact(xs, period):
    shift = period // 2 + 1
    mean = sum(Fraction(v) for v in xs[-period:]) / period
    return float(Fraction(xs[-1 - shift]) - mean)


# ---- the settings: (id, factory, inputs an answer reads, exact answer of the last inputs)

def dpo_span(n):
    return max(n, n // 2 + 2)


WINDOWED = (
    [("Autocorrelation()", tavelo.Autocorrelation, 20, lambda xs: autocorrelation_exact(xs, 20))]
    + [(f"Autocorrelation({n})", lambda n=n: tavelo.Autocorrelation(n), n,
        lambda xs, n=n: autocorrelation_exact(xs, n)) for n in PERIODS]
    # Periods 2 and 3 are below 2 * chunks for every chunks >= 2.
    + [(f"HurstExponent({n}, {c})", lambda n=n, c=c: tavelo.HurstExponent(n, c), n,
        lambda xs, n=n, c=c: hurst_exact(xs, n, c))
       for n, c in ((100, 4), (4, 2), (7, 3), (50, 4))]
    + [("DPO()", tavelo.DPO, 20, lambda xs: dpo_exact(xs, 20))]
    + [(f"DPO({n})", lambda n=n: tavelo.DPO(n), dpo_span(n), lambda xs, n=n: dpo_exact(xs, n))
       for n in PERIODS]
)
FLAT_VALUE = {"Autocorrelation": 0.0, "HurstExponent": 0.5, "DPO": 0.0}


def flat_value(label):
    return FLAT_VALUE[label.split("(")[0]]


def close_to(got, want, level, label):
    """Within the rounding of the float steps: DPO answers a price difference."""
    scale = abs(level) if label.startswith("DPO") else 1.0
    return abs(got - want) <= 1e-9 * max(abs(want), scale)


@pytest.mark.parametrize("level", LEVELS)
@pytest.mark.parametrize("label, make, span, exact", WINDOWED, ids=[w[0] for w in WINDOWED])
def test_flat_window_from_the_start(label, make, span, exact, level):
    got = answers(make, [level] * (3 * span + 10))
    assert all(math.isnan(v) for v in got[:span - 1])
    assert all(bits(v) == bits(flat_value(label)) for v in got[span - 1:]), got[span - 1:]


@pytest.mark.parametrize("level", LEVELS)
@pytest.mark.parametrize("label, make, span, exact", WINDOWED, ids=[w[0] for w in WINDOWED])
def test_flat_window_after_movement(label, make, span, exact, level):
    moving = 2 * span + 5
    xs = flat_after_moving_closes(moving, 3 * span + 10, level)
    got = answers(make, xs)
    first = moving + span - 1  # the first bar whose window holds only the flat value
    assert all(bits(v) == bits(flat_value(label)) for v in got[first:]), got[first:]
    # The bar before holds one moving value: the formula's own answer.
    before = got[first - 1]
    assert before != flat_value(label)
    assert close_to(before, exact(xs[:first]), level, label)


@pytest.mark.parametrize("level", LEVELS)
@pytest.mark.parametrize("label, make, span, exact", WINDOWED, ids=[w[0] for w in WINDOWED])
def test_one_tick_after_a_flat_run(label, make, span, exact, level):
    xs = flat_after_moving_closes(2 * span + 5, span + 3, level) + [tick(level)]
    got = answers(make, xs)[-1]
    want = exact(xs)
    # The tick is 1e-9 of the level; the flat values' deviations from the
    # mean carry their ulps against it.
    scale = abs(level) * 1e-9 if label.startswith("DPO") else 1.0
    assert abs(got - want) <= 1e-5 * max(abs(want), scale), (got, want)


# ---- HurstExponent: a flat sub-window does not count, wherever it lies

def noisy(n, level, seed):
    rng = random.Random(seed)
    return [level * (1.0 + rng.uniform(-0.02, 0.02)) for _ in range(n)]


HISTORIES = ([("walk", seed) for seed in (4, 5)] + [("noise", seed) for seed in (1, 2, 3)])


def history(kind, seed, n, level):
    return moving_closes(n, level, seed) if kind == "walk" else noisy(n, level, seed)


@pytest.mark.parametrize("level", LEVELS)
@pytest.mark.parametrize("kind, seed", HISTORIES)
def test_hurst_with_its_newest_chunk_flat(kind, seed, level):
    # The newest 25 of 100: the last sub-window of the scale of 4 is flat.
    # Counted with R/S about w - 1, it moved the answer by 0.16 to 0.36.
    xs = history(kind, seed, 75, level) + [level] * 25
    got = answers(tavelo.HurstExponent, xs)[-1]
    assert abs(got - hurst_exact(xs, 100, 4)) <= 1e-9


@pytest.mark.parametrize("level", [10.46, 0.1, 1234.5678, -7.77])
@pytest.mark.parametrize("kind, seed", HISTORIES)
def test_hurst_with_a_flat_chunk_inside_the_window(kind, seed, level):
    # Sub-windows 1 of the scales of 2 and 4 (values 25 .. 49) and 0 of the
    # scale of 3 (values 0 .. 32), flat in turn.
    h = history(kind, seed, 100, level)
    for xs in (h[:25] + [level] * 25 + h[50:], [level] * 33 + h[33:]):
        got = answers(tavelo.HurstExponent, xs)[-1]
        assert abs(got - hurst_exact(xs, 100, 4)) <= 1e-9


def test_hurst_keeps_its_bits_where_the_sums_are_exact():
    xs = moving_closes(75, 100.0, 4) + [100.0] * 25
    got = answers(tavelo.HurstExponent, xs)[-1]
    assert bits(got) == bits(float.fromhex("0x1.1cfe0785418d2p-1"))


# ---- TRIX: its averages follow every input since the start

TRIX_PERIODS = [30] + PERIODS + [10, 18]


def trix_zero(p):
    """What the answer's formula gives when the triple average equals its previous value."""
    return 0.0 * 100.0 / p


@pytest.mark.parametrize("level", LEVELS)
@pytest.mark.parametrize("n", TRIX_PERIODS)
def test_trix_of_a_flat_series_is_zero_from_its_first_answer(n, level):
    got = answers(lambda: tavelo.TRIX(n), [level] * (3 * n + 40))
    # The first answer comes with input 3n - 1.
    assert all(math.isnan(v) for v in got[:3 * n - 2])
    assert all(bits(v) == bits(trix_zero(level)) for v in got[3 * n - 2:]), got[3 * n - 2:]


@pytest.mark.parametrize("level", LEVELS)
@pytest.mark.parametrize("n", TRIX_PERIODS)
def test_trix_one_tick_after_a_flat_series(n, level):
    xs = [level] * (3 * n + 5) + [tick(level)]
    got = answers(lambda: tavelo.TRIX(n), xs)[-1]
    # Exact arithmetic: each average moves alpha of the way to the tick.
    alpha = Fraction(2, n + 1)
    want = float(alpha ** 3 * (Fraction(xs[-1]) - Fraction(level)) * 100 / Fraction(level))
    assert abs(got - want) <= 1e-12, (got, want)


@pytest.mark.parametrize("level", [100.0, 10.46, 0.0123, -7.77])
def test_trix_after_movement_answers_the_averages_memory(level):
    # Flat input after a moving history: the three averages still approach
    # the level, and the answer says so.
    n = 10
    got = answers(lambda: tavelo.TRIX(n), flat_after_moving_closes(40, 60, level))
    assert all(v != 0.0 for v in got[40:45])


def test_trix_reset_starts_a_new_flat_series():
    obj = tavelo.TRIX(10)
    for x in moving_closes(50, 10.46):
        obj.update(x)
    obj.reset()
    got = [obj.update(10.46) for _ in range(40)]
    assert got[27] is None  # the first answer comes with input 3n - 1
    assert all(bits(v) == bits(0.0) for v in got[28:]), got
    check_reset_equals_fresh(lambda: tavelo.TRIX(10), [(x,) for x in [10.46] * 40])


# ---- a value a unit in the last place away: not flat, the bits as before

@pytest.mark.parametrize("make, xs, want", [
    (tavelo.Autocorrelation, [10.46] * 19 + [up(10.46)], ["0x1.ec0d4c77b0353p-1"]),
    (tavelo.Autocorrelation, [up(0.1)] + [0.1] * 19, ["0x1.e50d79435e50dp-1"]),
    (tavelo.HurstExponent,
     (lambda h: h[:90] + [up(h[90])] + h[91:])(flat_after_moving_closes(75, 25, 10.46)),
     ["0x1.dbce65822feb8p-1"]),
    (tavelo.DPO, [10.46] * 8 + [up(10.46)] + [10.46] * 11, ["-0x1.0000000000000p-49"]),
    (lambda: tavelo.TRIX(10), [up(10.46)] + [10.46] * 29, ["-0x1.31ed664d56a36p-46", "0x0p+0"]),
    (tavelo.TRIX, [up(100.0)] + [100.0] * 89, ["0x1.0000000000000p-46", "0x0p+0"]),
], ids=["autocorrelation-newest", "autocorrelation-oldest", "hurst", "dpo", "trix", "trix-100"])
def test_one_ulp_off_keeps_its_bits(make, xs, want):
    got = [v for v in answers(make, xs) if not math.isnan(v)]
    assert [bits(v) for v in got[:len(want)]] == [bits(float.fromhex(w)) for w in want]


# ---- the batch paths on long columns: runs of equal values of every length

def covering_runs(xs, span):
    """Whether the run of equal finite values ending at each input (NaN
    skipped, as update skips it) holds `span` of them; False at a NaN."""
    out, run, last = [], 0, None
    for v in xs:
        if math.isnan(v):
            out.append(False)
            continue
        run, last = (run + 1 if v == last else 1), v
        out.append(run >= span)
    return out


def runs_column(level, span):
    """Runs of the level one shorter than the window, as long, one longer and
    far longer (past the batch's chunks), a NaN inside some, between moving
    stretches of 1, 15, 16, 17 and 40 values (the level also among them); then
    the level at every 16th place of a moving stretch, for each of the 16
    offsets, the last one starting a run one shorter than the window."""
    walk = iter(moving_closes(30_000, level, seed=3))
    xs = []
    for lap in range(40):
        for length in (span - 1, span, span + 1, 3 * span + 2400 * (lap == 7)):
            for between in (1, 15, 16, 17, 40):
                stretch = [next(walk) for _ in range(between)]
                stretch[between // 2] = level
                run = [level] * length
                if lap % 3 == 0 and length > 2:
                    run.insert(length // 2, math.nan)
                xs += stretch + run
    for offset in range(16):
        stretch = [next(walk) for _ in range(offset + 49)]
        stretch[offset::16] = [level] * 4
        xs += stretch + [level] * (span - 2)
    return xs


@pytest.mark.parametrize("n", [1, 2, 7, 20])
@pytest.mark.parametrize("level", [10.46, 7.77, 0.0123, -100.0])
def test_dpo_runs_of_equal_values_in_a_long_column(n, level):
    span = dpo_span(n)
    xs = runs_column(level, span)
    got = answers(lambda: tavelo.DPO(n), xs)
    assert len(xs) > 3 * 2048
    covered = covering_runs(xs, span)
    for v, c in zip(got, covered):
        if not math.isnan(v):
            assert (bits(v) == bits(0.0)) == c
    # The value getter after a batch that ends on the first bar a run covers,
    # and after one that ends just before.
    first = next(k for k in range(1, len(xs))
                 if covered[k] and not covered[k - 1] and not math.isnan(got[k - 1]))
    for end in (first + 1, first, len(xs)):
        obj = tavelo.DPO(n)
        obj.batch(xs[:end])
        assert bits(obj.value) == bits(got[end - 1])


@pytest.mark.parametrize("n", [2, 10, 30])
def test_trix_flat_then_moving_long_column(n):
    level = 10.46
    xs = [level] * (3 * n + 3000) + [math.nan] + [level] * 5 + moving_closes(5000, level, seed=2)
    got = answers(lambda: tavelo.TRIX(n), xs)
    flat = [v for v in got[:3 * n + 3006] if not math.isnan(v)]
    assert len(flat) == 3007 and all(bits(v) == bits(0.0) for v in flat)
    assert got[-1] != 0.0


@pytest.mark.parametrize("make, first", [(lambda n=n: tavelo.DPO(n), dpo_span(n) - 1)
                                         for n in (1, 2, 7, 20)]
                         + [(lambda n=n: tavelo.TRIX(n), 3 * n - 2) for n in (2, 30)],
                         ids=["DPO(1)", "DPO(2)", "DPO(7)", "DPO(20)", "TRIX(2)", "TRIX(30)"])
def test_zeros_of_both_signs_are_one_flat_value(make, first):
    xs = ([0.0, -0.0] * 40 + [-0.0] * 50 + [0.0] * 3 + [math.nan]) * 50
    got = answers(make, xs)
    assert all(bits(v) == bits(0.0) for v in got[first:] if not math.isnan(v))


# ---- the block's column forms against one push at a time

def test_equal_run_column_forms(tmp_path):
    if shutil.which("g++") is None:
        pytest.skip("no C++ compiler")
    root = pathlib.Path(__file__).resolve().parents[2]
    exe = tmp_path / "equal_run_check"
    subprocess.run(["g++", "-std=c++23", "-O2", "-ffp-contract=off", f"-I{root / 'core/include'}",
                    str(root / "tests/statistics/equal_run_check.cpp"), "-o", str(exe)], check=True)
    r = subprocess.run([str(exe)], capture_output=True, text=True, timeout=600)
    assert r.returncode == 0 and r.stdout.strip() == "ok", r.stdout + r.stderr
