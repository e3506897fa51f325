"""Vectorised batch_fast against batch and against NumPy, ratios measured in one run.

    PYTHONPATH=<build>/pkg python bench/kernels.py [sizes...]

For each class with a vectorised kernel (bars around the walk for the Chaikin
oscillator, a related second series for the correlation), on random walks of 1,000,000 and
10,000,000 float64 values (or the sizes given): the best time of batch_fast,
of batch, and of a NumPy formulation of the same indicator, and their ratios.
The floor is one NumPy pass that reads the input and writes the output,
np.multiply(x, 1.0, out=y); the target is SMA and EMA batch_fast within 2x of
it. Also printed, for reference: what allocating a result array of that length
costs the binding (array.array("d") repeated from a one-element template),
which every batch and batch_fast pays before its kernel runs.
"""
import array
import math
import sys
import timeit

import numpy as np

import tavelo


def best(fn, number, repeat):
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number


# ---- NumPy formulations

def linear_recurrence(u, beta, y0):
    """y[t] = u[t] + beta * y[t - 1] with y[-1] = y0, in blocks of 64 through
    a triangular matrix product; the block carries by the same rule, recursively."""
    n = len(u)
    if n <= 64:
        out = np.empty(n)
        y = y0
        for i, v in enumerate(u):
            y = v + beta * y
            out[i] = y
        return out
    b = 64
    k = -(-n // b)
    padded = np.zeros(k * b)
    padded[:n] = u
    powers = beta ** np.arange(b + 1)
    j = np.arange(b)
    tri = np.where(j[None, :] >= j[:, None], powers[np.abs(j[None, :] - j[:, None])], 0.0)
    local = padded.reshape(k, b) @ tri
    ends = linear_recurrence(local[:, -1], powers[b], y0)
    before = np.concatenate(([y0], ends[:-1]))
    return (local + before[:, None] * powers[1:][None, :]).reshape(-1)[:n]


def np_ema_tail(x, n, alpha, beta):
    """Seeded with the mean of the first n values; values from index n - 1 on."""
    seed = x[:n].mean()
    return np.concatenate(([seed], linear_recurrence(alpha * x[n:], beta, seed)))


def np_sma(x, n):
    c = np.cumsum(x)
    out = np.full(len(x), np.nan)
    out[n - 1] = c[n - 1] / n
    out[n:] = (c[n:] - c[:-n]) / n
    return out


def np_wma_tail(x, n):
    w = np.arange(1.0, n + 1.0)
    return np.convolve(x, w[::-1], mode="valid") / w.sum()


def np_wma(x, n):
    out = np.full(len(x), np.nan)
    out[n - 1:] = np_wma_tail(x, n)
    return out


def np_ema(x, n):
    a = 2.0 / (n + 1.0)
    out = np.full(len(x), np.nan)
    out[n - 1:] = np_ema_tail(x, n, a, 1.0 - a)
    return out


def np_smma(x, n):
    out = np.full(len(x), np.nan)
    out[n - 1:] = np_ema_tail(x, n, 1.0 / n, (n - 1.0) / n)
    return out


def np_dema(x, n):
    a = 2.0 / (n + 1.0)
    e1 = np_ema_tail(x, n, a, 1.0 - a)
    e2 = np_ema_tail(e1, n, a, 1.0 - a)
    out = np.full(len(x), np.nan)
    out[2 * n - 2:] = 2.0 * e1[n - 1:] - e2
    return out


def np_tema(x, n):
    a = 2.0 / (n + 1.0)
    e1 = np_ema_tail(x, n, a, 1.0 - a)
    e2 = np_ema_tail(e1, n, a, 1.0 - a)
    e3 = np_ema_tail(e2, n, a, 1.0 - a)
    out = np.full(len(x), np.nan)
    out[3 * n - 3:] = 3.0 * e1[2 * n - 2:] - 3.0 * e2[n - 1:] + e3
    return out


def np_hma(x, n):
    h, s = max(1, n // 2), max(1, round(math.sqrt(n)))
    raw = 2.0 * np_wma_tail(x, h)[n - h:] - np_wma_tail(x, n)
    out = np.full(len(x), np.nan)
    out[n + s - 2:] = np_wma_tail(raw, s)
    return out


def np_trima(x, n):
    p1, p2 = n - n // 2, n // 2 + 1
    first = np_sma(x, p1)[p1 - 1:]
    out = np.full(len(x), np.nan)
    out[p1 - 1:] = np_sma(first, p2)
    return out


def np_rsi(x, n):
    d = np.diff(x)
    g, l = np.maximum(d, 0.0), np.maximum(-d, 0.0)
    ag = np_ema_tail(g, n, 1.0 / n, (n - 1.0) / n)
    al = np_ema_tail(l, n, 1.0 / n, (n - 1.0) / n)
    out = np.full(len(x), np.nan)
    total = ag + al
    with np.errstate(invalid="ignore", divide="ignore"):
        out[n:] = np.where(total == 0.0, 50.0, 100.0 * ag / total)
    return out


def np_macd(x, fast, slow, signal):
    af, as_, ag = 2.0 / (fast + 1.0), 2.0 / (slow + 1.0), 2.0 / (signal + 1.0)
    ef = np_ema_tail(x, fast, af, 1.0 - af)[slow - fast:]
    es = np_ema_tail(x, slow, as_, 1.0 - as_)
    line = ef - es
    sig = np_ema_tail(line, signal, ag, 1.0 - ag)
    line = line[signal - 1:]
    out = np.full((len(x), 3), np.nan)
    out[slow + signal - 2:] = np.stack([line, sig, line - sig], axis=1)
    return out


def np_bollinger(x, n, k):
    w = np.lib.stride_tricks.sliding_window_view(x, n)
    mean, sd = w.mean(axis=1), w.std(axis=1)
    out = np.full((len(x), 4), np.nan)
    out[n - 1:] = np.stack([mean + k * sd, mean, mean - k * sd, sd], axis=1)
    return out


def np_pearson(x, y, n):
    cx, cy = np.cumsum(np.concatenate(([0.0], x))), np.cumsum(np.concatenate(([0.0], y)))
    wx = np.lib.stride_tricks.sliding_window_view(x, n)
    wy = np.lib.stride_tricks.sliding_window_view(y, n)
    mx = (cx[n:] - cx[:-n]) / n
    my = (cy[n:] - cy[:-n]) / n
    dx, dy = wx - mx[:, None], wy - my[:, None]
    out = np.full(len(x), np.nan)
    out[n - 1:] = (dx * dy).sum(axis=1) / np.sqrt((dx * dx).sum(axis=1) * (dy * dy).sum(axis=1))
    return out


def np_skewness(x, n):
    w = np.lib.stride_tricks.sliding_window_view(x, n)
    d = w - w.mean(axis=1, keepdims=True)
    out = np.full(len(x), np.nan)
    out[n - 1:] = (d ** 3).mean(axis=1) / (d ** 2).mean(axis=1) ** 1.5
    return out


def np_chaikin(h, l, c, v, fast, slow):
    rng = h - l
    with np.errstate(invalid="ignore", divide="ignore"):
        flow = np.where(rng == 0.0, 0.0, ((c - l) - (h - c)) / rng * v)
    adl = np.cumsum(flow)
    af, as_ = 2.0 / (fast + 1.0), 2.0 / (slow + 1.0)
    ef = np_ema_tail(adl, fast, af, 1.0 - af)[slow - fast:]
    es = np_ema_tail(adl, slow, as_, 1.0 - as_)
    out = np.full(len(h), np.nan)
    out[slow - 1:] = ef - es
    return out


def bars(x):
    """Valid high, low, close and volume columns around a walk."""
    rng = np.random.default_rng(1)
    h = x + rng.uniform(0.0, 2.0, size=len(x))
    l = x - rng.uniform(0.0, 2.0, size=len(x))
    c = l + (h - l) * rng.uniform(0.0, 1.0, size=len(x))
    return h, l, c, rng.uniform(10.0, 1000.0, size=len(x))


def related(x):
    return 0.5 * x + np.random.default_rng(2).normal(size=len(x))


# (label, class factory, NumPy formulation, the inputs from the walk x); the
# NumPy formulation takes the same inputs.
CASES = [
    ("SMA(20)", lambda: tavelo.SMA(20), lambda x: np_sma(x, 20)),
    ("EMA(20)", lambda: tavelo.EMA(20), lambda x: np_ema(x, 20)),
    ("WMA(20)", lambda: tavelo.WMA(20), lambda x: np_wma(x, 20)),
    ("HMA(20)", lambda: tavelo.HMA(20), lambda x: np_hma(x, 20)),
    ("TRIMA(20)", lambda: tavelo.TRIMA(20), lambda x: np_trima(x, 20)),
    ("DEMA(20)", lambda: tavelo.DEMA(20), lambda x: np_dema(x, 20)),
    ("TEMA(20)", lambda: tavelo.TEMA(20), lambda x: np_tema(x, 20)),
    ("SMMA(20)", lambda: tavelo.SMMA(20), lambda x: np_smma(x, 20)),
    ("RSI(14)", lambda: tavelo.RSI(14), lambda x: np_rsi(x, 14)),
    ("MACD", lambda: tavelo.MACD(), lambda x: np_macd(x, 12, 26, 9)),
    ("MACDFIX", lambda: tavelo.MACDFIX(), lambda x: np_macd(x, 12, 26, 9)),
    ("BBANDS(20)", lambda: tavelo.BollingerBands(20, 2.0), lambda x: np_bollinger(x, 20, 2.0)),
    ("CORREL(20)", lambda: tavelo.PearsonCorrelation(20), lambda x, y: np_pearson(x, y, 20),
     lambda x: (x, related(x))),
    ("SKEW(20)", lambda: tavelo.Skewness(20), lambda x: np_skewness(x, 20)),
    ("ADOSC", lambda: tavelo.ChaikinOscillator(3, 10),
     lambda h, l, c, v: np_chaikin(h, l, c, v, 3, 10), bars),
]


def as_values(result):
    """A batch result (array or Matrix) as a float64 array."""
    if hasattr(result, "tolist") and not isinstance(result, array.array):
        return np.asarray(result.tolist(), dtype=np.float64)
    return np.asarray(result)


def run(size):
    x = np.cumsum(np.random.default_rng(0).normal(size=size)) + 1000.0
    y = np.empty_like(x)
    big = size >= 5_000_000
    number, repeat = (1, 3) if big else (3, 5)
    floor = best(lambda: np.multiply(x, 1.0, out=y), number * 3, repeat)
    template = array.array("d", [math.nan])
    alloc = best(lambda: template * size, number, repeat)
    print(f"\n{size:,} values   floor np.multiply(x, 1.0, out=y): {floor * 1e3:.2f} ms"
          f"   result allocation: {alloc * 1e3:.2f} ms ({alloc / floor:.2f} x floor)")
    print(f"{'class':10s} {'batch_fast':>11s} {'batch':>10s} {'numpy':>10s}"
          f" {'batch/fast':>11s} {'numpy/fast':>11s} {'fast/floor':>11s}")
    for label, make, ref, *prepare in CASES:
        cols = prepare[0](x) if prepare else (x,)
        fast = as_values(make().batch_fast(*cols))
        want = ref(*cols)
        err = np.nanmax(np.abs(fast - want)) / np.nanmax(np.abs(want))
        # MACDFIX's averages use 0.15 and 0.075, not 2 / (n + 1): only timed.
        assert label == "MACDFIX" or err < 1e-9, f"{label}: NumPy formulation disagrees ({err})"
        t_fast = best(lambda: make().batch_fast(*cols), number, repeat)
        t_batch = best(lambda: make().batch(*cols), number, repeat)
        t_np = best(lambda: ref(*cols), 1, repeat)
        note = "  (target <= 2)" if label.startswith(("SMA", "EMA")) else ""
        print(f"{label:10s} {t_fast * 1e3:8.2f} ms {t_batch * 1e3:7.2f} ms {t_np * 1e3:7.2f} ms"
              f" {t_batch / t_fast:11.2f} {t_np / t_fast:11.2f} {t_fast / floor:11.2f}{note}")


def main(argv):
    sizes = [int(a) for a in argv] or [1_000_000, 10_000_000]
    for size in sizes:
        run(size)


if __name__ == "__main__":
    main(sys.argv[1:])
