"""Plain-Python references for the swing-pivot patterns and ZigZag, written
from the rules alone (no shared code with the extension). Float arithmetic is
Python's float64, operations in the order the rules give them, so answers
compare exactly."""
import math

FLOOR = 2.2250738585072014e-308
REVERSAL = 0.05


def div(a, b):
    """IEEE division: a zero denominator gives an infinity or NaN, never raises."""
    if b == 0.0:
        if a == 0.0 or math.isnan(a):
            return math.nan
        return math.copysign(math.inf, a) * math.copysign(1.0, b)
    return a / b


def near_equal(a, b, f):
    fa, fb = abs(a), abs(b)
    if math.isnan(fa):
        m = fb
    elif math.isnan(fb):
        m = fa
    else:
        m = fa if fa >= fb else fb
    if not (m >= FLOOR):
        m = FLOOR
    return abs(a - b) <= f * m


def inside(r, lo, hi):
    return lo <= r <= hi


class Tracker:
    """Swing legs and the last `cap` confirmed pivots as (price, kind)."""

    def __init__(self, cap, r=REVERSAL):
        self.cap, self.r = cap, r
        self.leg = None  # [direction, extreme]
        self.pivots = []

    def step(self, h, l):
        if self.leg is None:
            self.leg = [1.0, h]
            return None
        d, ext = self.leg
        if d > 0:
            if h > ext:
                self.leg[1] = h
                return None
            if l <= (1.0 - self.r) * ext:
                p = (ext, 1.0)
                self.leg = [-1.0, l]
            else:
                return None
        else:
            if l < ext:
                self.leg[1] = l
                return None
            if h >= (1.0 + self.r) * ext:
                p = (ext, -1.0)
                self.leg = [1.0, h]
            else:
                return None
        self.pivots.append(p)
        if len(self.pivots) > self.cap:
            del self.pivots[0]
        return p


def _sign(pv):
    return 1.0 if pv[-1][1] < 0 else -1.0


def _near(a, b):
    return near_equal(a, b, 0.03)


def _hl(pv):
    """(H1, H2, L1, L2) of a four-pivot list."""
    p = [x[0] for x in pv]
    if pv[-1][1] > 0:
        return p[1], p[3], p[0], p[2]
    return p[0], p[2], p[1], p[3]


def triple(pv):
    p = [x[0] for x in pv]
    return _sign(pv) if _near(p[0], p[2]) and _near(p[2], p[4]) else 0.0


def head_shoulders(pv):
    a, b, c, d, e = [x[0] for x in pv]
    level = _near(a, e) and _near(b, d)
    if pv[-1][1] > 0:
        return -1.0 if (c > a and c > e and level) else 0.0
    return 1.0 if (c < a and c < e and level) else 0.0


def triangle(pv):
    h1, h2, l1, l2 = _hl(pv)
    flat_top, flat_bottom = _near(h1, h2), _near(l1, l2)
    rising, falling = l2 > 1.03 * l1, 0.97 * h1 > h2
    if flat_top and rising:
        return 1.0
    if falling and flat_bottom:
        return -1.0
    if falling and rising:
        return _sign(pv)
    return 0.0


def double(pv):
    return _sign(pv) if _near(pv[0][0], pv[2][0]) else 0.0


def cup(pv):
    p1, p2, p3, p4 = [x[0] for x in pv]
    if pv[-1][1] > 0:
        return -1.0 if (p2 > p4 and p4 > p3 and _near(p1, p3)) else 0.0
    return 1.0 if (p4 > p2 and p3 > p4 and _near(p1, p3)) else 0.0


def abcd(pv):
    a, b, c, d = [x[0] for x in pv]
    ab, bc, cd = abs(b - a), abs(c - b), abs(d - c)
    ok = (inside(div(bc, ab), 0.382, 0.886) and inside(div(cd, bc), 1.13, 2.618)
          and near_equal(ab, cd, 0.1))
    return _sign(pv) if ok else 0.0


def wedge(pv):
    h1, h2, l1, l2 = _hl(pv)
    dh, dl = h2 - h1, l2 - l1
    if dl > dh and dl > 0 and dh > 0:
        return -1.0
    if dh < 0 and dl < 0 and dh < dl:
        return 1.0
    return 0.0


def flag(pv):
    pole = pv[1][0] - pv[0][0]
    fl = abs(pv[2][0] - pv[1][0])
    if pole == 0.0 or not (0.5 * abs(pole) > fl):
        return 0.0
    return 1.0 if pv[1][1] > 0 else -1.0


def rectangle(pv):
    h1, h2, l1, l2 = _hl(pv)
    return _sign(pv) if _near(h1, h2) and _near(l1, l2) else 0.0


XABCD_WINDOWS = {
    "Gartley": [(0.55, 0.7), (0.382, 0.886), (1.13, 1.618), (0.74, 0.84)],
    "Crab": [(0.382, 0.618), (0.382, 0.886), (2.24, 3.618), (1.55, 1.65)],
    "Shark": [(1.13, 1.618), (1.618, 2.24), (0.382, 0.886), (0.886, 1.13)],
    "Butterfly": [(0.74, 0.84), (0.382, 0.886), (1.618, 2.618), (1.27, 1.618)],
    "Bat": [(0.382, 0.5), (0.382, 0.886), (1.618, 2.618), (0.84, 0.93)],
}


def xabcd(name):
    windows = XABCD_WINDOWS[name]

    def rule(pv):
        x, a, b, c, d = [q[0] for q in pv]
        xa, ab, bc, cd, ad = a - x, b - a, c - b, d - c, d - a
        ratios = [abs(div(ab, xa)), abs(div(bc, ab)), abs(div(cd, bc)), abs(div(ad, xa))]
        ok = all(inside(r, lo, hi) for r, (lo, hi) in zip(ratios, windows))
        return _sign(pv) if ok else 0.0

    return rule


def cypher(pv):
    x, a, b, c, d = [q[0] for q in pv]
    xa, ab, cd, xc = a - x, b - a, d - c, c - x
    ok = (inside(abs(div(ab, xa)), 0.382, 0.618) and inside(abs(div(xc, xa)), 1.272, 1.414)
          and inside(abs(div(cd, xc)), 0.74, 0.83))
    return _sign(pv) if ok else 0.0


def three_drives(pv):
    p = [q[0] for q in pv]
    L = [abs(p[i + 1] - p[i]) for i in range(6)]
    ok = all(inside(div(L[i + 1], L[i]), 1.13, 1.75) for i in (0, 2, 4))
    ok = ok and near_equal(L[1], L[3], 0.2) and near_equal(L[3], L[5], 0.2)
    ok = ok and near_equal(L[0], L[2], 0.3) and near_equal(L[2], L[4], 0.3)
    return _sign(pv) if ok else 0.0


# name -> (pivot capacity, rule over the full pivot list)
RULES = {
    "TripleTopBottom": (5, triple),
    "HeadAndShoulders": (5, head_shoulders),
    "Triangle": (4, triangle),
    "DoubleTopBottom": (3, double),
    "CupAndHandle": (4, cup),
    "Abcd": (4, abcd),
    "Wedge": (4, wedge),
    "FlagPennant": (3, flag),
    "RectangleRange": (4, rectangle),
    "Gartley": (5, xabcd("Gartley")),
    "Crab": (5, xabcd("Crab")),
    "Shark": (5, xabcd("Shark")),
    "Butterfly": (5, xabcd("Butterfly")),
    "Bat": (5, xabcd("Bat")),
    "Cypher": (5, cypher),
    "ThreeDrives": (7, three_drives),
}


def pattern_answers(name, bars):
    """The answer per (high, low) bar: None while the list is filling."""
    cap, rule = RULES[name]
    t = Tracker(cap)
    out = []
    for h, l in bars:
        fired = t.step(h, l)
        if len(t.pivots) < cap:
            out.append(None)
        elif fired is None:
            out.append(0.0)
        else:
            out.append(rule(list(t.pivots)))
    return out


def zigzag_answers(bars, threshold):
    t = Tracker(1, threshold)
    return [t.step(h, l) for h, l in bars]


def bars_through(pivots, first_high=True):
    """(high, low) bars whose swing pivots are `pivots` (kinds alternating,
    the first a swing high when first_high), one flat bar per pivot, plus a
    last bar that confirms the last pivot. A list that starts with a swing
    low gets a higher bar in front, so the tracker's first pivot (always a
    high) precedes it."""
    prices = list(pivots)
    bars = []
    if not first_high:
        lead = prices[0] * 1.25
        bars.append((lead, lead))
    for p in prices:
        bars.append((p, p))
    last_is_high = (len(prices) % 2 == 1) == first_high
    end = prices[-1] * (0.9 if last_is_high else 1.1)
    bars.append((end, end))
    return bars
