"""Bar series for the TD tests: prices on a coarse grid with trending regimes,
so setups complete, countdowns run and equal prices occur often."""
import random


def trend_bars(n, seed, scale=1.0, base=100.0, gap=1):
    rng = random.Random(seed)
    out, c, drift = [], base, 0
    for i in range(n):
        if i % 25 == 0:
            drift = rng.choice([-2, -1, 0, 1, 2])
        o = c + rng.randint(-gap, gap) * rng.choice([0, 0, 1]) * 0.5 * scale
        c = o + (rng.randint(-3, 3) + drift) * 0.5 * scale
        h = max(o, c) + rng.choice([0, 0, 1, 2]) * 0.5 * scale
        lo = min(o, c) - rng.choice([0, 0, 1, 2]) * 0.5 * scale
        out.append((o, h, lo, c, float(rng.choice([0, 10, 250, 1000])), 0))
    return out


def columns(bars, names):
    idx = {"open": 0, "high": 1, "low": 2, "close": 3, "volume": 4}
    return [[b[idx[k]] for b in bars] for k in names]


def flat_bar(price, volume=0.0):
    return (price, price, price, price, volume, 0)


def close_bar(close, spread=1.0):
    """A bar whose open is its close, with the high and low `spread` away."""
    return (close, close + spread, close - spread, close, 0.0, 0)


SERIES = {
    "grid": trend_bars(3000, 11),
    "grid-2": trend_bars(3000, 12),
    "gaps": trend_bars(3000, 16, gap=6),
    "tiny": trend_bars(800, 13, scale=1e-300, base=1e-298),
    "huge": trend_bars(800, 14, scale=1e300, base=1e303),
    "around-zero": trend_bars(800, 15, base=0.0),
}
