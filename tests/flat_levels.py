"""Price levels and inputs for the flat-price tests.

Round levels (100, 5, 1) make the running sums land exactly; the others do
not (10.46 * 20 / 20 is not 10.46 in floating point), so a class that divides
a rounding residue by a spread of the same size answers something else there.
"""
import random

# Positive levels, then the negative ones every price class takes.
POSITIVE_LEVELS = [100.0, 5.0, 1.0, 10.46, 7.77, 0.3, 9.99, 0.1, 1234.5678, 65432.1, 0.0123]
NEGATIVE_LEVELS = [-10.46, -7.77, -100.0]
LEVELS = POSITIVE_LEVELS + NEGATIVE_LEVELS

# Periods tried beside each class's defaults.
PERIODS = [2, 3, 7, 50]

VOLUME = 1000.0


def flat_candle(p, i=0, volume=VOLUME):
    """open = high = low = close = p, a constant volume, minute timestamps."""
    return (p, p, p, p, volume, 60_000 * i)


def flat_candles(p, n, start=0, volume=VOLUME):
    return [flat_candle(p, start + i, volume) for i in range(n)]


def moving_closes(n, level, seed=1):
    """A random walk of n closes around `level` (scaled with it, same sign)."""
    rng = random.Random(seed)
    x, out = 1.0, []
    for _ in range(n):
        x *= 1.0 + rng.uniform(-0.02, 0.02)
        out.append(level * x)
    return out


def moving_candles(n, level, seed=1, volume=VOLUME):
    """Valid candles around `level`, their closes a random walk, then each
    candle's open the previous close."""
    rng = random.Random(seed)
    closes = moving_closes(n + 1, level, seed)
    out = []
    for i in range(n):
        o, c = closes[i], closes[i + 1]
        spread = abs(level) * rng.uniform(0.0, 0.01)
        hi, lo = max(o, c) + spread, min(o, c) - spread
        out.append((o, hi, lo, c, volume * (1.0 + rng.random()), 60_000 * i))
    return out


def flat_after_moving_closes(n_moving, n_flat, level, seed=1):
    """A moving history, then n_flat closes at `level` itself."""
    return moving_closes(n_moving, level, seed) + [level] * n_flat


def flat_after_moving_candles(n_moving, n_flat, level, seed=1):
    return moving_candles(n_moving, level, seed) + flat_candles(level, n_flat, n_moving)
