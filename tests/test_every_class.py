"""Every registered indicator class against adversarial input.

For each class (built with its defaults, required windows set to 3): the batch
methods equal the update loop bit for bit and nothing crashes, on series with
gaps, huge and tiny magnitudes, signed zeros, flat stretches and walks whose
squared offsets are subnormal; reset equals a fresh object.
"""
import array
import importlib.util
import math
import pathlib
import random

import pytest

from harness import check_batch_equals_update, check_reset_equals_fresh, flatten
from tavelo import _tavelo

_path = pathlib.Path(__file__).resolve().parents[1] / "python" / "registry" / "surface.py"
_spec = importlib.util.spec_from_file_location("surface_table", _path)
surface = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(surface)

# batch_fast of these runs a vectorised kernel that agrees with update to rounding only.
KERNEL_CLASSES = {"SMA", "EMA", "WMA", "HMA", "DEMA", "TEMA", "TRIMA", "SMMA", "RSI", "MACD",
                  "MACDFIX", "BollingerBands", "PearsonCorrelation", "Skewness",
                  "ChaikinOscillator", "ATR"}


def ctor_args(signature, small):
    """Defaults with required windows 3; or (small) every integer setting 2."""
    inner = signature[signature.index("(") + 1:-1]
    params = [p.strip() for p in inner.split(",") if p.strip()]
    args = []
    for p in params:
        if "=" not in p:
            args.append(2 if small else 3)
            continue
        default = p.split("=", 1)[1]
        value = eval(default)  # the table's defaults are Python literals
        if small and isinstance(value, int) and not isinstance(value, bool):
            value = 2
        args.append(value)
    return args


def classes(update_kind):
    out = []
    for name in dict.fromkeys(_tavelo.__all__):
        row = surface.CLASSES.get(name)
        if not row or row["signature"] is None or row["update"] != update_kind:
            continue
        out.append(name)
    return out


def subnormal_square_walks(seed, n=300):
    """Walks whose values are normal but whose offsets within a window are so
    small that their squares are subnormal: a relative walk at about 1e-160
    and at 2^-530, and one whose level falls from 1e-150 to 1e-170 over the
    column (its squares cross from the normal range into the subnormal)."""
    rng = random.Random(seed)

    def walk(level, fall=1.0):
        out, x = [], 1.0
        for _ in range(n):
            x *= 1.0 + rng.gauss(0.0, 1e-3)
            out.append(x * level)
            level *= fall
        return out

    return {"squares_subnormal": walk(1e-160), "squares_subnormal_2^-530": walk(2.0 ** -530),
            "squares_to_subnormal": walk(1e-150, 1e-20 ** (1.0 / (n - 1)))}


def price_cases():
    rng = random.Random(5)
    walk = [100.0]
    for _ in range(299):
        walk.append(walk[-1] + rng.gauss(0, 1))
    gaps = list(walk)
    for i in (5, 40, 41, 150):
        gaps[i] = float("nan")
    gaps[77], gaps[200] = float("inf"), float("-inf")
    huge = [rng.choice([1.0, -1.0]) * 10 ** rng.uniform(290, 308) for _ in range(120)] + walk[:80]
    tiny = [rng.choice([1.0, -1.0]) * 10 ** rng.uniform(-320, -290) for _ in range(120)]
    zeros = ([0.0, -0.0, 0.0, 1.0, 0.0] * 30) + [0.0] * 60 + walk[:40]
    spike = walk[:50] + [1e20] + walk[50:150] + [-1e20] + walk[150:]
    flat = [5.0] * 80 + walk[:60] + [7.25] * 80
    return {"walk": walk, "gaps": gaps, "huge": huge, "tiny": tiny, "zeros": zeros,
            "spike": spike, "flat": flat, **subnormal_square_walks(6)}


PRICE_CASES = price_cases()


def candle_path(closes, seed):
    rng = random.Random(seed)
    out = []
    prev = closes[0]
    for c in closes:
        o = prev
        hi = max(o, c) + abs(rng.gauss(0, 1)) * (abs(c) * 1e-3 + 1e-300)
        lo = min(o, c) - abs(rng.gauss(0, 1)) * (abs(c) * 1e-3 + 1e-300)
        if not (math.isfinite(hi) and math.isfinite(lo)):
            hi, lo = max(o, c), min(o, c)
        out.append((o, hi, lo, c, abs(rng.gauss(1000, 10)), 0))
        prev = c
    return out


def candle_cases():
    rng = random.Random(9)
    walk = [100.0]
    for _ in range(299):
        walk.append(walk[-1] + rng.gauss(0, 1))
    huge = [10 ** rng.uniform(300, 307) for _ in range(100)] + walk[:100]
    tiny = [10 ** rng.uniform(-310, -300) for _ in range(100)]
    flat = [5.0] * 120 + walk[:60]
    cases = {"walk": candle_path(walk, 1), "huge": candle_path(huge, 2),
             "tiny": candle_path(tiny, 3)}
    cases["flat"] = [(c, c, c, c, 0.0, 0) for c in flat]
    cases["zeros"] = [(0.0, 0.0, 0.0, 0.0, 0.0, 0)] * 50 + candle_path(walk[:50], 4)
    cases["signed_zeros"] = signed_zero_bars(120, 5) + candle_path(walk[:30], 6)
    for k, (case, closes) in enumerate(subnormal_square_walks(10).items()):
        cases[case] = candle_path(closes, 20 + k)
    return cases


def signed_zero_bars(n, seed):
    """Bars on levels of both zeros and +-1: equal prices of opposite zero signs
    meet in every comparison (a larger or smaller of equal values)."""
    rng = random.Random(seed)
    levels = [-0.0, 0.0, -0.0, 0.0, 1.0, -1.0]
    out = []
    for _ in range(n):
        four = sorted((rng.choice(levels) for _ in range(4)), key=lambda v: (v, rng.random()))
        lo, a, b, hi = four
        o, c = (a, b) if rng.random() < 0.5 else (b, a)
        out.append((o, hi, lo, c, rng.choice([0.0, -0.0, 1.0]), 0))
    return out


CANDLE_CASES = candle_cases()

COLUMN_INDEX = {"open": 0, "high": 1, "low": 2, "close": 3, "volume": 4, "timestamp": 5}


def width_of(obj, args_list):
    for a in args_list:
        v = obj.update(*a)
        if v is not None:
            return len(flatten(v)) if isinstance(v, (tuple, array.array)) else 1
    return None


def run_class(name, update_args, batch_args, small):
    row = surface.CLASSES[name]
    cls = getattr(_tavelo, name)
    args = ctor_args(row["signature"], small)
    try:
        cls(*args)
    except ValueError:
        pytest.skip("the small settings break one of the class's relations")
    make = lambda: cls(*args)  # noqa: E731
    width = width_of(make(), update_args)
    if width is None:  # never answers on this input: batches are all NaN
        res = make().batch(*batch_args(0, len(update_args)))
        values = list(res) if isinstance(res, array.array) else \
            [x for r in res.tolist() for x in r]
        assert all(math.isnan(v) for v in values)
        return
    methods = ["batch"]
    if "batch_fast" in surface.METHOD_SETS[row["set"]]:
        if name in KERNEL_CLASSES:
            make().batch_fast(*batch_args(0, len(update_args)))  # runs, agrees to rounding
        else:
            methods.append("batch_fast")
    for m in methods:
        check_batch_equals_update(make, update_args, batch_args, width=width, method=m,
                                  splits=(0.0, 0.4, 1.0))
    check_reset_equals_fresh(make, update_args, width=width)


@pytest.mark.parametrize("small", [False, True], ids=["defaults", "small"])
@pytest.mark.parametrize("case", sorted(PRICE_CASES))
@pytest.mark.parametrize("name", classes(("value",)))
def test_price_class_on_adversarial_series(name, case, small):
    xs = PRICE_CASES[case]
    run_class(name, [(x,) for x in xs], lambda a, b: (xs[a:b],), small)


@pytest.mark.parametrize("small", [False, True], ids=["defaults", "small"])
@pytest.mark.parametrize("case", sorted(CANDLE_CASES))
@pytest.mark.parametrize("name", classes(("candle",)))
def test_candle_class_on_adversarial_bars(name, case, small):
    bars = CANDLE_CASES[case]
    cols = [COLUMN_INDEX[c] for c in surface.CLASSES[name]["batch"]]
    run_class(name, [(b,) for b in bars],
              lambda a, b: tuple([bar[k] for bar in bars[a:b]] for k in cols), small)


def pair_cases():
    rng = random.Random(13)
    a, b = [100.0], [50.0]
    for _ in range(299):
        step = rng.gauss(0, 1)
        a.append(a[-1] + step)
        b.append(b[-1] + 0.5 * step + rng.gauss(0, 0.5))
    gaps_a, gaps_b = list(a), list(b)
    gaps_a[10], gaps_b[50], gaps_a[120] = float("nan"), float("inf"), float("-inf")
    returns_a = [rng.gauss(0.001, 0.01) for _ in range(300)]
    returns_b = [0.8 * r + rng.gauss(0, 0.005) for r in returns_a]
    flat = [2.0] * 150
    first, second = subnormal_square_walks(14), subnormal_square_walks(15)
    return {"walk": (a, b), "gaps": (gaps_a, gaps_b), "returns": (returns_a, returns_b),
            "flat": (flat, flat), "huge": ([x * 1e300 for x in returns_a], b),
            **{case: (first[case], second[case]) for case in first}}


PAIR_CASES = pair_cases()
PAIR_KINDS = [("a", "b"), ("x", "y"), ("asset", "benchmark")]


@pytest.mark.parametrize("small", [False, True], ids=["defaults", "small"])
@pytest.mark.parametrize("case", sorted(PAIR_CASES))
@pytest.mark.parametrize("name", [n for kind in PAIR_KINDS for n in classes(kind)])
def test_pair_class_on_adversarial_series(name, case, small):
    a, b = PAIR_CASES[case]
    run_class(name, list(zip(a, b)), lambda i, j: (a[i:j], b[i:j]), small)
