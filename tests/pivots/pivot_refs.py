"""Plain-Python references and inputs shared by the pivot and Fibonacci tests.

The references follow the published formulas operation by operation, so that
their floats can be compared with the native answers bit for bit.
"""
import math
import random

HALF_MAX = 8.988465674311579e307


def midpoint(a, b):
    if abs(a) <= HALF_MAX and abs(b) <= HALF_MAX:
        return (a + b) * 0.5
    return a * 0.5 + b * 0.5


def swing_bars(n, seed=1, vol=0.03):
    """Valid candles of a walk volatile enough for many 5 % reversals."""
    rng = random.Random(seed)
    out, prev = [], 100.0
    for _ in range(n):
        c = prev * math.exp(rng.gauss(0.0, vol))
        o = prev
        h = max(o, c) * (1.0 + rng.uniform(0.0, 0.01))
        lo = min(o, c) * (1.0 - rng.uniform(0.0, 0.01))
        out.append((o, h, lo, c, rng.uniform(0.0, 1000.0), 0))
        prev = c
    return out


def cols(bars, names):
    idx = {"open": 0, "high": 1, "low": 2, "close": 3, "volume": 4}
    return lambda a, b: tuple([bar[idx[k]] for bar in bars[a:b]] for k in names)


# ---------------------------------------------------------------- swing pivots

class Swing:
    """The confirmed pivots (price, kind, index) of a bar series, newest `cap` kept."""

    def __init__(self, cap, r=0.05):
        self.cap, self.r = cap, r
        self.leg = None  # [direction, extreme, index]
        self.pivots = []
        self.count = 0

    def update(self, high, low):
        i = self.count
        self.count += 1
        if self.leg is None:
            self.leg = [1.0, high, i]
            return
        d, ext, at = self.leg
        if d > 0:
            if high > ext:
                self.leg = [1.0, high, i]
            elif low <= (1.0 - self.r) * ext:
                self._push((ext, 1.0, at))
                self.leg = [-1.0, low, i]
        else:
            if low < ext:
                self.leg = [-1.0, low, i]
            elif high >= (self.r + 1.0) * ext:
                self._push((ext, -1.0, at))
                self.leg = [1.0, high, i]

    def _push(self, p):
        self.pivots.append(p)
        if len(self.pivots) > self.cap:
            self.pivots.pop(0)


def retracement(older, newer):
    d = older - newer
    return tuple(newer + r * d for r in (0.0, 0.236, 0.382, 0.5, 0.618, 0.786, 1.0))


def fib_levels(name, s):
    """The answer of the named tool off a Swing after a bar, or None."""
    p, t = s.pivots, s.count - 1
    need = {"FibTimeZones": 1, "AutoFib": 2, "FibProjection": 3, "FibChannel": 3,
            "FibConfluence": 3}.get(name, 2)
    if len(p) < need:
        return None
    if name == "FibRetracement":
        return retracement(p[0][0], p[1][0])
    if name == "FibExtension":
        e = p[1][0] - p[0][0]
        return tuple(p[0][0] + k * e for k in (1.272, 1.414, 1.618, 2.0, 2.618))
    if name == "GoldenPocket":
        d = p[0][0] - p[1][0]
        a, b = p[1][0] + 0.618 * d, p[1][0] + 0.65 * d
        lo, hi = min(a, b), max(a, b)
        return (lo, midpoint(lo, hi), hi)
    if name == "FibFan":
        m = float(t - p[0][2]) / float(p[1][2] - p[0][2])
        e = p[1][0] - p[0][0]
        return tuple(p[0][0] + m * (f * e) for f in (0.618, 0.5, 0.382))
    if name == "FibArcs":
        x = float(t - p[1][2]) / float(p[1][2] - p[0][2])
        s_ = math.sqrt(max(1.0 - x * x, 0.0))
        d = p[0][0] - p[1][0]
        return tuple(p[1][0] + f * d * s_ for f in (0.382, 0.5, 0.618))
    if name == "FibTimeZones":
        e = t - p[-1][2]
        a, b, on = 1, 2, 0.0
        while a <= e:
            if a == e:
                on = 1.0
            a, b = b, a + b
        return (on, float(a - e))
    if name == "FibProjection":
        e = p[1][0] - p[0][0]
        return tuple(p[2][0] + r * e for r in (0.618, 1.0, 1.618, 2.618))
    if name == "FibChannel":
        (pa, _, ia), (pb, _, ib), (pc, _, ic) = p
        slope = (pc - pa) / float(ic - ia)
        off = pb - (pa + slope * float(ib - ia))
        base = pa + slope * float(t - ia)
        return (base, base + 0.618 * off, base + off, base + 1.618 * off)
    if name == "FibConfluence":
        levels = []
        for (older, _, _), (newer, _, _) in zip(p, p[1:]):
            d = older - newer
            levels += [newer + 0.382 * d, newer + 0.5 * d, newer + 0.618 * d]

        def member(x, c):
            return abs(x - c) <= 0.03 * max(abs(x), abs(c), 2.2250738585072014e-308)

        best, count = None, 0
        for c in levels:
            k = sum(member(x, c) for x in levels)
            if k >= count:
                best, count = c, k
        total = 0.0
        for x in levels:
            if member(x, best):
                total = total + x
        return (total / count, float(count))
    if name == "AutoFib":
        best = 0
        for k in range(1, len(p) - 1):
            if abs(p[k][0] - p[k + 1][0]) >= abs(p[best][0] - p[best + 1][0]):
                best = k
        return retracement(p[best][0], p[best + 1][0])
    raise KeyError(name)


FIB_CAPACITY = {"FibRetracement": 2, "FibExtension": 2, "GoldenPocket": 2, "FibFan": 2,
                "FibArcs": 2, "FibTimeZones": 2, "FibProjection": 3, "FibChannel": 3,
                "FibConfluence": 6, "AutoFib": 6}


def fib_reference(name, bars):
    s = Swing(FIB_CAPACITY[name])
    out = []
    for b in bars:
        s.update(b[1], b[2])
        out.append(fib_levels(name, s))
    return out


# ---------------------------------------------------------------- windowed pivots

def fractals_reference(bars):
    out = []
    for i in range(len(bars)):
        if i < 4:
            out.append(None)
            continue
        w = [(b[1], b[2]) for b in bars[i - 4:i + 1]]
        ch, cl = w[2]
        others = w[:2] + w[3:]
        up = ch if all(ch > h for h, _ in others) else None
        down = cl if all(cl < lo for _, lo in others) else None
        out.append((up, down))
    return out


def pivot_reversal_reference(bars, left, right):
    w = left + right + 1
    out, ph, pl, prev = [], None, None, None
    for i, b in enumerate(bars):
        if i + 1 < w:
            prev = b[3]
            out.append(None)
            continue
        win = bars[i + 1 - w:i + 1]
        mid = win[left]
        others = win[:left] + win[left + 1:]
        if all(mid[1] > o[1] for o in others):
            ph = mid[1]
        if all(mid[2] < o[2] for o in others):
            pl = mid[2]
        sig = 0.0
        if ph is not None and prev <= ph < b[3]:
            sig = 1.0
        if pl is not None and b[3] < pl <= prev:
            sig = -1.0
        prev = b[3]
        out.append(sig)
    return out


def murrey_reference(bars, n):
    out = []
    for i in range(len(bars)):
        if i + 1 < n:
            out.append(None)
            continue
        hh = max(b[1] for b in bars[i + 1 - n:i + 1])
        ll = min(b[2] for b in bars[i + 1 - n:i + 1])
        octave = (hh - ll) * 0.125
        out.append(tuple(float(k) * octave + ll for k in range(8, -1, -1)))
    return out


def pitchfork_reference(bars, s):
    w = 2 * s + 1
    pivots, out = [], []
    for i in range(len(bars)):
        if i + 1 >= w:
            win = bars[i + 1 - w:i + 1]
            ch, cl = win[s][1], win[s][2]
            others = win[:s] + win[s + 1:]
            is_h = all(ch > o[1] for o in others)
            is_l = all(cl < o[2] for o in others)
            x = float(i - s)
            if is_h != is_l:
                kind, price = ("H", ch) if is_h else ("L", cl)
                if pivots and pivots[-1][2] == kind:
                    last = pivots[-1][1]
                    if (is_h and price > last) or (is_l and price < last):
                        pivots[-1] = (x, price, kind)
                else:
                    pivots.append((x, price, kind))
                    if len(pivots) == 4:
                        pivots.pop(0)
        if len(pivots) < 3:
            out.append(None)
            continue
        (x0, y0, _), (x1, y1, _), (x2, y2, _) = pivots
        slope = (midpoint(y1, y2) - y0) / (midpoint(x1, x2) - x0)
        med = (float(i) - x0) * slope + y0
        d1 = y1 - ((x1 - x0) * slope + y0)
        d2 = y2 - ((x2 - x0) * slope + y0)
        out.append((med, med + max(d1, d2), med + min(d1, d2)))
    return out


def vwsr_reference(bars, n):
    """Levels from sums taken afresh over each window (no running drift)."""
    out = []
    for i in range(len(bars)):
        if i + 1 < n:
            out.append(None)
            continue
        w = bars[i + 1 - n:i + 1]
        vol = math.fsum(b[4] for b in w)
        if vol > 0:
            out.append((math.fsum(b[2] * b[4] for b in w) / vol,
                        math.fsum(b[1] * b[4] for b in w) / vol))
        else:
            out.append((math.fsum(b[2] for b in w) / n, math.fsum(b[1] for b in w) / n))
    return out
