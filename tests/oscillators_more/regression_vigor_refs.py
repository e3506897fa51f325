"""Plain NumPy formulations of the regression, projection and vigor oscillators,
written from their definitions (no running sums), and the candle data they run on."""
import numpy as np

from oscillators.candle_series import candles  # noqa: F401  (re-exported for the tests)


def line_end(window):
    """The least-squares line through the window against 0 .. n-1, at n-1."""
    n = len(window)
    slope, intercept = np.polyfit(np.arange(n, dtype=float), np.asarray(window, float), 1)
    return slope * (n - 1) + intercept


def cfo(prices, n):
    """None until n finite prices; 100 (x - L) / x, the last value again for x = 0."""
    out, held, last = [], [], None
    for x in prices:
        if not np.isfinite(x):
            out.append(None)
            continue
        held = (held + [x])[-n:]
        if len(held) < n:
            out.append(None)
        elif x == 0.0:
            out.append(last)
        else:
            last = (x - line_end(held)) * 100.0 / x
            out.append(last)
    return out


def relative_volatility(closes, n):
    """Readings 0..100: population deviation of the last n closes credited up or
    down by the move, Wilder-smoothed after a plain-mean seed of n pairs."""
    out, held, prev, ups, downs, u, d = [], [], None, [], [], None, None
    for x in closes:
        held = (held + [x])[-n:]
        if len(held) < n:
            prev = x
            out.append(None)
            continue
        sd = float(np.std(held))
        up, down = (sd if x > prev else 0.0), (sd if x < prev else 0.0)
        prev = x
        if u is None:
            ups.append(up)
            downs.append(down)
            if len(ups) < n:
                out.append(None)
                continue
            u, d = float(np.mean(ups)), float(np.mean(downs))
        else:
            u, d = (u * (n - 1) + up) / n, (d * (n - 1) + down) / n
        out.append(50.0 if u + d == 0.0 else 100.0 * u / (d + u))
    return out


def inertia(closes, rvi_n, lin_n):
    out, held = [], []
    for r in relative_volatility(closes, rvi_n):
        if r is None:
            out.append(None)
            continue
        held = (held + [r])[-lin_n:]
        out.append(line_end(held) if len(held) == lin_n else None)
    return out


def projection_oscillator(high, low, close, n):
    out = []
    pos = np.arange(n, dtype=float)
    for i in range(len(close)):
        if i < n - 1:
            out.append(None)
            continue
        h, l = np.asarray(high[i - n + 1:i + 1]), np.asarray(low[i - n + 1:i + 1])
        sh, sl = np.polyfit(pos, h, 1)[0], np.polyfit(pos, l, 1)[0]
        upper = np.max(h + sh * (n - 1 - pos))
        lower = np.min(l + sl * (n - 1 - pos))
        w = upper - lower
        out.append(50.0 if w == 0.0 else (close[i] - lower) * 100.0 / w)
    return out


def rvi(open_, high, low, close, n):
    body = np.asarray(close) - np.asarray(open_)
    rng = np.asarray(high) - np.asarray(low)
    weights = np.array([1.0, 2.0, 2.0, 1.0]) / 6.0
    sb = np.convolve(body, weights, mode="valid")
    sr = np.convolve(rng, weights, mode="valid")
    out, last = [None] * min(len(body), n + 2), None
    for j in range(n - 1, len(sb)):
        num, den = sb[j - n + 1:j + 1].sum(), sr[j - n + 1:j + 1].sum()
        if den > 0.0:
            last = num / den
        out.append(last)
    return out


def assert_close(got, want, rtol=1e-9, atol=1e-9):
    """None where the reference has none, else close values."""
    assert len(got) == len(want)
    for i, (g, w) in enumerate(zip(got, want)):
        if w is None:
            assert g is None, f"index {i}: {g!r} where none was expected"
        else:
            assert g is not None, f"index {i}: none where {w!r} was expected"
            assert abs(g - w) <= atol + rtol * abs(w), f"index {i}: {g!r} != {w!r}"
