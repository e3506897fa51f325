"""The seeded batch loops of ADX, ADXR, DX, PLUS_DI and MINUS_DI (two bars at
a time, the bar checks beside the work, a chunk at a time): chunk edges, the
seeding bars at chunk edges, prices whose overflow makes NaNs of both signs
meet in the average, flat bars, ties, zeros of both signs, a bad bar inside a
chunk that runs unchecked; batch == update bit for bit, batches split at any
bar, a batch after updates and the state a batch leaves; the same bits at
every processor level (ADX and ADXR have a body of their own at level 1)."""
import math
import os

import pytest

import tavelo
from directional_bars import PREFIX, bar, candles, hlc
from harness import as_rows, assert_rows_equal, bits, update_as_row
from level_rows import run_at_level

NAMES = ["ADX", "ADXR", "DX", "PLUS_DI", "MINUS_DI"]
CHUNK = 256  # bars checked and run together by the batch


def width(name):
    return 3 if name == "ADX" else 1


def check_run(name, n, bars, cuts=(), pre=0, probes=6):
    """Update `pre` bars, then batch the rest in pieces cut at `cuts`: the
    answers equal update's bit for bit, and the next updates continue alike."""
    make = lambda: getattr(tavelo, name)(n)  # noqa: E731
    w = width(name)
    ref = make()
    want = [update_as_row(ref.update(b), w) for b in bars]
    obj = make()
    got = [update_as_row(obj.update(b), w) for b in bars[:pre]]
    cols = hlc(bars)
    edges = [pre] + sorted(c for c in set(cuts) if pre < c < len(bars)) + [len(bars)]
    for a, b in zip(edges, edges[1:]):
        got += as_rows(obj.batch(*(x[a:b] for x in cols)), w)
    assert_rows_equal(got, want, f"{name}({n}) pre={pre} cuts={edges}")
    assert obj.is_ready() == ref.is_ready()
    if name == "ADXR":
        assert bits(math.nan if obj.value is None else obj.value) == \
            bits(math.nan if ref.value is None else ref.value)
    probe = bars[-probes:]
    assert_rows_equal([update_as_row(obj.update(b), w) for b in probe],
                      [update_as_row(ref.update(b), w) for b in probe], "updates after")
    return want


def check_state_after(name, n, bars, pre=0):
    """The object a batch leaves answers the next bars as update's does."""
    w = width(name)
    ref, obj = getattr(tavelo, name)(n), getattr(tavelo, name)(n)
    for b in bars[:pre]:
        ref.update(b)
        obj.update(b)
    for b in bars[pre:]:
        ref.update(b)
    obj.batch(*(x[pre:] for x in hlc(bars)))
    tail = candles(2 * CHUNK + 3, seed=99)
    got = [update_as_row(obj.update(b), w) for b in tail]
    want = [update_as_row(ref.update(b), w) for b in tail]
    assert_rows_equal(got, want, f"{name}({n}) after a batch")


# ---- walks across chunk edges


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("n", [1, 2, 3, 14, 127, 128, 129])
def test_walk_across_chunk_edges(name, n):
    bars = candles(4 * CHUNK + 37, seed=n, flat_at=CHUNK + 9, flat_len=23)
    check_run(name, n, bars)
    # Pieces that start and end on both sides of the chunk edges, odd and even.
    check_run(name, n, bars, cuts=(CHUNK - 1, CHUNK + 1, 2 * CHUNK, 2 * CHUNK + 2, 3 * CHUNK + 1))
    check_run(name, n, bars, cuts=range(5, len(bars), 97), pre=3)
    check_state_after(name, n, bars, pre=1)


# ---- the seeding bars at chunk edges


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("n", [64, 128, 129])
@pytest.mark.parametrize("pre", [0, 1, 2, 63, 127, 128, 129, 255, 256, 257])
def test_seeding_bars_at_chunk_edges(name, n, pre):
    # The sums seed at bar n + 1, the average at bar 2n, ADXR's window fills at
    # bar 3n - 1; `pre` updates move those bars against the batch's chunks.
    bars = candles(3 * n + 2 * CHUNK + 5, seed=pre + n)
    check_run(name, n, bars, pre=pre)


# ---- hard bars


def flat_start(n):
    """Flat bars (zero true ranges and movements) long enough for every
    stage to seed on them, then a walk: DIs and DXs of exactly 0.0."""
    return [bar(50.0, 50.0, 50.0)] * (3 * n + 40) + candles(2 * CHUNK + 11, seed=3)


def ties(n):
    """High up and low down by the same amount (no movement either way),
    alternating with equal single-sided moves and inside bars."""
    out, h, l = [], 100.0, 90.0
    for i in range(3 * n + 2 * CHUNK + 7):
        k = i % 4
        if k == 0:
            h, l = h + 1.5, l - 1.5
        elif k == 1:
            h, l = h - 1.5, l + 1.5
        elif k == 2:
            h, l = h + 0.5, l + 0.5
        else:
            h, l = h - 0.5, l - 0.5
        out.append(bar(h, l, (h + l) / 2))
    return out


def signed_zeros(n):
    """Prices of 0.0 and -0.0 (differences and sums of both signs) between
    tiny moves."""
    z = [(0.0, -0.0, 0.0), (-0.0, 0.0, -0.0), (0.0, 0.0, -0.0), (-0.0, -0.0, 0.0),
         (5e-324, -0.0, 0.0), (0.0, -5e-324, -0.0), (1e-300, -1e-300, 0.0)]
    return [bar(*z[(i * 3 + i // 5) % len(z)]) for i in range(3 * n + 2 * CHUNK + 9)]


def overflow(n, at):
    """A walk, then from bar `at` on a rise of nearly the float maximum (its
    +DI infinite over a finite true range: a DX of infinity over infinity, a
    NaN with the sign bit set) and two bars later a bar whose range overflows
    (an infinite smoothed true range: a +DI of infinity over infinity, a DX of
    a NaN over a NaN, one with the sign bit clear), again and again."""
    walk = candles(at, seed=at, flat_at=at)
    pattern = [bar(1e308, 90.0, 95.0), bar(100.0, 90.0, 95.0), bar(1.6e308, -1e308, 0.0),
               bar(100.0, 90.0, 95.0), bar(101.0, 91.0, 96.0)]
    return walk + [pattern[i % 5] for i in range(3 * n + 2 * CHUNK + 5)]


def nan_signs(values):
    return {bits(v) >> 63 for v in values if isinstance(v, float) and math.isnan(v)}


HARD = {
    "flat_start": flat_start,
    "ties": ties,
    "signed_zeros": signed_zeros,
    "overflow_in_seed": lambda n: overflow(n, n + 2),
    "overflow_late": lambda n: overflow(n, 3 * n + CHUNK - 1),
}


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("n", [1, 2, 14])
@pytest.mark.parametrize("case", list(HARD))
def test_hard_bars(name, n, case):
    bars = HARD[case](n)
    check_run(name, n, bars)
    check_run(name, n, bars, cuts=(CHUNK, CHUNK + 1, 2 * CHUNK - 1), pre=1)
    check_run(name, n, bars, pre=3 * n + 1)
    check_state_after(name, n, bars, pre=2 * n)


@pytest.mark.parametrize("n", [1, 2, 14])
def test_overflow_meets_nans_of_both_signs_in_the_average(n):
    """The overflow bars are strong enough: some bar's DX and the average
    before it are both NaN with different signs (the order of the average's
    addition decides the NaN), and exact zeros come from the flat start."""
    bars = overflow(n, 3 * n + CHUNK - 1)
    dx, adx = tavelo.DX(n), tavelo.ADX(n)
    meets = 0
    prev = None
    for b in bars:
        d, row = dx.update(b), adx.update(b)
        if row is not None and prev is not None and math.isnan(d) and math.isnan(prev):
            meets += bits(d) >> 63 != bits(prev) >> 63
        prev = None if row is None else row[2]
    assert meets > 0
    assert nan_signs([tavelo.DX(n).batch(*hlc(bars))[i] for i in range(len(bars))]) == {0, 1}
    rows = tavelo.ADX(n).batch(*hlc(bars)).tolist()
    assert nan_signs([r[2] for r in rows]) == {0, 1}
    out = tavelo.PLUS_DI(n).batch(*hlc(flat_start(n)))
    assert all(bits(v) == 0 for v in out[n:3 * n])


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("length", range(1, 16))
@pytest.mark.parametrize("case", ["walk", "overflow"])
def test_short_batches_after_the_seed(name, length, case):
    """Batches of 1 to 15 bars in a row on a seeded object: every count of
    pairs before, within and after the loop's start and end."""
    n = 3
    bars = candles(160, seed=length) if case == "walk" else overflow(n, 40)[:160]
    w = width(name)
    ref, obj = getattr(tavelo, name)(n), getattr(tavelo, name)(n)
    want = [update_as_row(ref.update(b), w) for b in bars]
    got, i = [], 0
    while i < len(bars):
        if i < 3 * n + 1:
            got.append(update_as_row(obj.update(bars[i]), w))
            i += 1
        else:
            got += as_rows(obj.batch(*(x[i:i + length] for x in hlc(bars))), w)
            i += length
    assert_rows_equal(got, want, f"batches of {length}")


# ---- a bad bar in a chunk that runs unchecked


BAD = [
    ((math.nan, 9.0, 9.5), "open, high, low, close must all be finite"),
    ((math.inf, 9.0, 9.5), "open, high, low, close must all be finite"),
    ((9.0, 10.0, 9.5), "high must be >= low"),
    ((10.0, 9.0, 10.5), "high must be >= open and >= close"),
]


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("where", [0, 1, 2, 3, CHUNK - 1, CHUNK, CHUNK + 1, CHUNK + 2, 2 * CHUNK - 2])
@pytest.mark.parametrize("bad,text", BAD)
def test_bad_bar_in_a_seeded_chunk(name, where, bad, text):
    """Seeded by updates, the batch's chunks run unchecked; a bad bar anywhere
    in one ends the call with the bars before it fed and nothing of the chunk
    after it kept (ADXR's window included)."""
    n = 3
    w = width(name)
    bars = candles(3 * CHUNK, seed=where)
    ref, obj = getattr(tavelo, name)(n), getattr(tavelo, name)(n)
    for b in bars[:4 * n]:
        ref.update(b)
        obj.update(b)
    rest = bars[4 * n:]
    h, l, c = (list(x) for x in hlc(rest))
    h[where], l[where], c[where] = bad
    with pytest.raises(ValueError) as e:
        obj.batch(h, l, c)
    assert str(e.value) == PREFIX + text
    for b in rest[:where]:
        ref.update(b)
    if name == "ADXR":
        assert bits(math.nan if obj.value is None else obj.value) == \
            bits(math.nan if ref.value is None else ref.value)
    after = candles(CHUNK + 40, seed=7)
    got = [update_as_row(obj.update(b), w) for b in after[:20]]
    want = [update_as_row(ref.update(b), w) for b in after[:20]]
    assert_rows_equal(got, want, "updates after the failed batch")
    got = as_rows(obj.batch(*(x[20:] for x in hlc(after))), w)
    want = [update_as_row(ref.update(b), w) for b in after[20:]]
    assert_rows_equal(got, want, "a batch after the failed batch")


# ---- every processor level

LEVEL_SCRIPT = r"""
import hashlib, struct, sys
sys.path[:0] = [%r, %r]
import test_adx_batch_loop as t

def digest(rows):
    flat = []
    for r in rows:
        flat.extend(r if isinstance(r, tuple) else (r,))
    return hashlib.sha256(b"".join(struct.pack("<d", v) for v in flat)).hexdigest()

for n in (1, 2, 14, 129):
    cases = {"walk": t.candles(3 * n + 3 * t.CHUNK + 7, seed=n),
             "overflow": t.overflow(n, 3 * n + t.CHUNK - 1), "zeros": t.signed_zeros(n),
             "flat": t.flat_start(n)}
    for case, bars in cases.items():
        for name in t.NAMES:
            want = t.check_run(name, n, bars, cuts=(t.CHUNK - 1, 2 * t.CHUNK + 2), pre=1)
            t.check_run(name, n, bars, pre=2 * n + 5)
            print(name, n, case, digest(want))
for name in ("ADX", "ADXR"):
    for where in (0, 1, 2, 7, t.CHUNK - 1, t.CHUNK + 2):
        t.test_bad_bar_in_a_seeded_chunk(name, where, *t.BAD[2])
    for length in range(1, 10):
        t.test_short_batches_after_the_seed(name, length, "overflow")
print("done")
"""


def test_every_level_gives_the_same_bits():
    here = os.path.dirname(os.path.abspath(__file__))
    script = LEVEL_SCRIPT % (here, os.path.dirname(here))
    runs = {level: run_at_level(script, level) for level in (0, 1, 2)}
    assert runs[0][-1] == "done" and len(runs[0]) == 4 * 4 * len(NAMES) + 1
    assert runs[1] == runs[0] and runs[2] == runs[0]
