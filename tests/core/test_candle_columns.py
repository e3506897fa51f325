"""The candle column batches: bars checked a chunk at a time, window extremes
kept with the bar holding them. ``batch`` must still equal the ``update`` loop
bit for bit across chunk edges, window wraps, ties and signed zeros, and a bad
bar must end the call exactly where a check before each bar would."""
import pathlib
import random
import shutil
import subprocess

import numpy as np
import pytest

import tavelo
from harness import check_batch_equals_update, update_as_row, same_bits

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.mark.skipif(shutil.which("g++") is None, reason="no C++ compiler")
def test_window_and_chunk_blocks_against_brute_force(tmp_path):
    exe = tmp_path / "candle_path_check"
    subprocess.run(["g++", "-std=c++23", "-O1", "-ffp-contract=off", f"-I{ROOT / 'core/include'}",
                    str(ROOT / "tests/core/candle_path_check.cpp"), "-o", str(exe)], check=True)
    r = subprocess.run([str(exe)], capture_output=True, text=True, timeout=300)
    assert r.returncode == 0 and r.stdout.strip() == "ok", r.stdout


N = 700  # crosses the chunk edges at 256 and 512
# Split points (fractions of N) at and around the chunk edges and near the start.
SPLITS = tuple(c / N for c in (1, 3, 13, 255, 256, 257, 511, 513))


def tie_bars(n, seed):
    """Open, high, low, close, volume columns full of ties, zero runs and both
    zeros, with random-walk stretches in between."""
    rng = random.Random(seed)
    rows = []
    level = 0.0
    for i in range(n):
        mode = (i // 40) % 3
        if mode == 0:  # small integers and signed zeros: ties everywhere
            vals = [rng.choice((0.0, -0.0, 1.0, -1.0, 2.0)) for _ in range(4)]
        elif mode == 1:  # a run of zeros of either sign
            vals = [rng.choice((0.0, -0.0)) for _ in range(4)]
        else:
            level += rng.gauss(0.0, 1.0)
            vals = [level + rng.uniform(-1.0, 1.0) for _ in range(4)]
        h, l = max(vals), min(vals)
        o, c = vals[0], vals[1]
        v = rng.choice((0.0, 0.0, 5.0, rng.uniform(0.0, 100.0)))
        rows.append((o, h, l, c, v))
    return [np.array(col, dtype=np.float64) for col in zip(*rows)]


# (label, factory, the columns batch takes, the candle update sees from them,
# width). Columns: o h l c v.
def hlc(o, h, l, c, v):
    return (c, h, l, c, 0.0, 0)


def hl(o, h, l, c, v):
    return (l, h, l, l, 0.0, 0)


CLASSES = [
    ("WilliamsR(1)", lambda: tavelo.WilliamsR(1), "hlc", hlc, 1),
    ("WilliamsR(5)", lambda: tavelo.WilliamsR(5), "hlc", hlc, 1),
    ("WilliamsR(40)", lambda: tavelo.WilliamsR(40), "hlc", hlc, 1),
    ("Stochastic(1,1)", lambda: tavelo.Stochastic(1, 1), "hlc", hlc, 2),
    ("Stochastic(14,3)", lambda: tavelo.Stochastic(14, 3), "hlc", hlc, 2),
    ("Stochastic(300,2)", lambda: tavelo.Stochastic(300, 2), "hlc", hlc, 2),
    ("Aroon(1)", lambda: tavelo.Aroon(1), "hl", hl, 2),
    ("Aroon(14)", lambda: tavelo.Aroon(14), "hl", hl, 2),
    ("AroonOscillator(25)", lambda: tavelo.AroonOscillator(25), "hl", hl, 1),
    ("CCI(5)", lambda: tavelo.CCI(5), "hlc", hlc, 1),
    ("TrueRange", lambda: tavelo.TrueRange(), "hlc", hlc, 1),
    ("ATR(3)", lambda: tavelo.ATR(3), "hlc", hlc, 1),
    ("ADX(3)", lambda: tavelo.ADX(3), "hlc", hlc, 3),
    ("DX(2)", lambda: tavelo.DX(2), "hlc", hlc, 1),
    ("MINUS_DI(4)", lambda: tavelo.MINUS_DI(4), "hlc", hlc, 1),
    ("PLUS_DM(4)", lambda: tavelo.PLUS_DM(4), "hlc", hlc, 1),
    ("PSAR", lambda: tavelo.PSAR(), "hlc", hlc, 1),
    ("SAREXT", lambda: tavelo.SAREXT(0.0, 0.1, 0.02, 0.02, 0.2, 0.03, 0.01, 0.1), "hlc", hlc, 1),
    ("MedianPrice", lambda: tavelo.MedianPrice(), "hl", hl, 1),
    ("BalanceOfPower", lambda: tavelo.BalanceOfPower(), "ohlc",
     lambda o, h, l, c, v: (o, h, l, c, 0.0, 0), 1),
    ("MFI(5)", lambda: tavelo.MFI(5), "hlcv", lambda o, h, l, c, v: (c, h, l, c, v, 0), 1),
    ("OBV", lambda: tavelo.OBV(), "cv", lambda o, h, l, c, v: (c, c, c, c, v, 0), 1),
    ("MarketFacilitationIndex", lambda: tavelo.MarketFacilitationIndex(), "hlv",
     lambda o, h, l, c, v: (l, h, l, l, v, 0), 1),
    ("VolumeOscillator(2,5)", lambda: tavelo.VolumeOscillator(2, 5), "v",
     lambda o, h, l, c, v: (0.0, 0.0, 0.0, 0.0, v, 0), 1),
]
IDS = [c[0] for c in CLASSES]


def columns(keys, cols):
    o, h, l, c, v = cols
    named = dict(o=o, h=h, l=l, c=c, v=v)
    return [named[k] for k in keys]


@pytest.mark.parametrize("label,make,keys,candle,width", CLASSES, ids=IDS)
@pytest.mark.parametrize("seed", [1, 2])
def test_batch_equals_update_across_chunks_ties_and_zeros(label, make, keys, candle, width,
                                                          seed):
    cols = tie_bars(N, seed)
    updates = [(candle(*row),) for row in zip(*cols)]
    picked = columns(keys, cols)
    check_batch_equals_update(make, updates, lambda a, b: [x[a:b] for x in picked],
                              width=width, splits=SPLITS)


# Where a bar goes bad: (column, value) written into it.
BREAKS = [("h", float("nan")), ("l", float("-inf")), ("h", -1e9), ("c", 1e9), ("v", -1.0),
          ("v", float("inf"))]


@pytest.mark.parametrize("label,make,keys,candle,width", CLASSES, ids=IDS)
@pytest.mark.parametrize("at", [0, 1, 255, 256, 257, 512, N - 1])
def test_bad_bar_stops_where_a_check_per_bar_would(label, make, keys, candle, width, at):
    if label.startswith("ATR"):
        pytest.skip("ATR refuses a bad input as a whole, before any bar")
    for col, value in BREAKS:
        if col not in keys:
            continue
        cols = tie_bars(N, 3)
        o, h, l, c, v = cols
        {"o": o, "h": h, "l": l, "c": c, "v": v}[col][at] = value
        ref = make()
        for row in list(zip(*cols))[:at]:
            ref.update(candle(*row))
        try:
            ref.update(candle(*[x[at] for x in cols]))
            continue  # a value these columns cannot make invalid
        except ValueError as e:
            want = str(e)
        obj = make()
        with pytest.raises(ValueError) as got:
            obj.batch(*columns(keys, cols))
        assert str(got.value) == want, (col, value)
        # The bars before the bad one were fed: both continue alike.
        probe = candle(*[x[(at + 1) % N] for x in cols])
        assert same_bits(update_as_row(obj.update(probe), width),
                         update_as_row(ref.update(probe), width)), (col, value)


def test_williams_r_ties_go_to_the_oldest_high():
    # Highs 0.0 then -0.0: the oldest (0.0) is the highest, so at a close of
    # 0.0 the ratio is (0.0 - 0.0) * -100 / 1 = -0.0; the other order gives 0.0.
    h = np.array([0.0, -0.0]), np.array([-0.0, 0.0])
    low, close = np.array([-1.0, -1.0]), np.array([-1.0, 0.0])
    first = tavelo.WilliamsR(2).batch(h[0], low, close)[1]
    second = tavelo.WilliamsR(2).batch(h[1], low, close)[1]
    assert (first, np.signbit(first)) == (0.0, True)
    assert (second, np.signbit(second)) == (0.0, False)


def test_stochastic_ties_go_to_the_newest_low():
    # Lows 0.0 then -0.0, close -0.0: the newest (-0.0) is the lowest, so %K is
    # (-0.0 - -0.0) * 100 / 1 = 0.0 (the oldest would give -0.0).
    k = tavelo.Stochastic(2, 1).batch(np.array([1.0, 1.0]), np.array([0.0, -0.0]),
                                      np.array([1.0, -0.0])).tolist()[1][0]
    assert (k, np.signbit(k)) == (0.0, False)


def test_aroon_ties_go_to_the_newest_bar():
    # Period 2 (three bars): highs 5, 5, 3 -> the newest 5 is one bar old: 50;
    # lows 1, 1, 1 -> the newest, this bar: 100.
    rows = tavelo.Aroon(2).batch(np.array([5.0, 5.0, 3.0]), np.array([1.0, 1.0, 1.0])).tolist()
    assert rows[2] == [50.0, 100.0]


def test_true_range_of_signed_zeros_is_the_same_zero_everywhere():
    # After a close of -0.0, the bar (high -0.0, low 0.0): h - l = -0.0 and both
    # gaps 0.0; the larger of equal values is the later one, 0.0.
    h, l, c = np.array([1.0, -0.0]), np.array([-1.0, 0.0]), np.array([-0.0, -0.0])
    got = tavelo.TrueRange().batch(h, l, c)[1]
    t = tavelo.TrueRange()
    t.update((-0.0, 1.0, -1.0, -0.0, 0.0, 0))
    want = t.update((-0.0, -0.0, 0.0, -0.0, 0.0, 0))
    assert (got, np.signbit(got)) == (0.0, False)
    assert (want, np.signbit(want)) == (0.0, False)
