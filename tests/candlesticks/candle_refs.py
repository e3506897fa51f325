"""Plain-Python statements of the one- and two-bar candlestick rules, written
from their definitions, and candle data that reaches their boundaries."""
import math
import random

PREFIX = "invalid candle: "
NOT_FINITE = PREFIX + "open, high, low, close must all be finite"
VOLUME_NOT_FINITE = PREFIX + "volume must be finite"
HIGH_BELOW_LOW = PREFIX + "high must be >= low"
HIGH_BELOW_OC = PREFIX + "high must be >= open and >= close"
LOW_ABOVE_OC = PREFIX + "low must be <= open and <= close"
LENGTH_TEXT = "open, high, low, close must be equal length"


def half_sum(a, b):
    h = 8.988465674311579e307
    if abs(a) <= h and abs(b) <= h:
        return (a + b) * 0.5
    return a * 0.5 + b * 0.5


def measures(c):
    o, h, l, cl = c[:4]
    top, bottom = max(o, cl), min(o, cl)
    return dict(o=o, h=h, l=l, c=cl, rng=h - l, body=abs(cl - o), top=top, bottom=bottom,
                up=h - top, lo=bottom - l, mid=half_sum(o, cl),
                sign=1.0 if cl > o else -1.0)


def is_doji(m):
    return m["rng"] > 0 and m["body"] <= 0.1 * m["rng"]


# ---- one-bar rules: f(candle) -> float

def close_vs_open(c):
    m = measures(c)
    return 0.0 if m["o"] == 0 else (m["c"] - m["o"]) / m["o"]


def high_low_range(c):
    m = measures(c)
    return 0.0 if m["c"] == 0 else (m["h"] - m["l"]) / m["c"]


def body_size_pct(c):
    m = measures(c)
    return 0.0 if m["rng"] == 0 else m["body"] / m["rng"]


def wick_ratio(c):
    m = measures(c)
    return 0.0 if m["rng"] == 0 else (m["up"] - m["lo"]) / m["rng"]


def doji(signed):
    def rule(c):
        m = measures(c)
        if not is_doji(m):
            return 0.0
        if not signed:
            return 1.0
        p = (m["mid"] - m["l"]) / m["rng"]
        return 1.0 if p > 2 / 3 else (-1.0 if p < 1 / 3 else 0.0)
    return rule


def dragonfly(c):
    m = measures(c)
    r = m["rng"]
    return 1.0 if is_doji(m) and m["up"] <= 0.1 * r and 0.5 * r <= m["lo"] else 0.0


def gravestone(c):
    m = measures(c)
    r = m["rng"]
    return -1.0 if is_doji(m) and m["lo"] <= 0.1 * r and 0.5 * r <= m["up"] else 0.0


def long_legged(c):
    m = measures(c)
    r = m["rng"]
    return 1.0 if is_doji(m) and 0.3 * r <= m["up"] and 0.3 * r <= m["lo"] else 0.0


def rickshaw(c):
    m = measures(c)
    if not long_legged(c):
        return 0.0
    p = (m["mid"] - m["l"]) / m["rng"]
    return 1.0 if 0.4 <= p <= 0.6 else 0.0


def spinning_top(c):
    m = measures(c)
    if m["rng"] <= 0 or m["c"] == m["o"] or m["body"] > m["rng"] * 0.3:
        return 0.0
    return m["sign"] if m["up"] >= 2 * m["body"] and 2 * m["body"] <= m["lo"] else 0.0


def high_wave(c):
    m = measures(c)
    r = m["rng"]
    return 1.0 if r > 0 and 0.4 * r <= m["up"] and 0.4 * r <= m["lo"] else 0.0


def marubozu(c):
    m = measures(c)
    if m["rng"] <= 0 or m["c"] == m["o"]:
        return 0.0
    t = m["rng"] * 0.05
    return m["sign"] if m["up"] <= t and m["lo"] <= t else 0.0


def opening_marubozu(c):
    m = measures(c)
    if m["rng"] <= 0 or 0.7 * m["rng"] > m["body"]:
        return 0.0
    t = m["rng"] * 0.05
    if m["c"] > m["o"] and m["o"] - m["l"] <= t:
        return 1.0
    if m["c"] < m["o"] and m["h"] - m["o"] <= t:
        return -1.0
    return 0.0


def closing_marubozu(c):
    m = measures(c)
    if m["rng"] <= 0 or 0.7 * m["rng"] > m["body"]:
        return 0.0
    t = m["rng"] * 0.05
    if m["c"] > m["o"] and m["h"] - m["c"] <= t:
        return 1.0
    if m["c"] < m["o"] and m["c"] - m["l"] <= t:
        return -1.0
    return 0.0


def belt_hold(c):
    m = measures(c)
    if m["rng"] <= 0 or 0.5 * m["rng"] > m["body"]:
        return 0.0
    t = m["rng"] * 0.05
    if m["c"] > m["o"] and t >= m["o"] - m["l"]:
        return 1.0
    if m["c"] < m["o"] and t >= m["h"] - m["o"]:
        return -1.0
    return 0.0


def _hammer(c):
    m = measures(c)
    return m["rng"] != 0 and m["c"] != m["o"] and m["up"] <= m["body"] and \
        m["body"] + m["body"] <= m["lo"]


def _inverted(c):
    m = measures(c)
    return m["rng"] != 0 and m["c"] != m["o"] and m["lo"] <= m["body"] and \
        m["body"] + m["body"] <= m["up"]


def takuri(c):
    m = measures(c)
    r = m["rng"]
    if r == 0 or m["body"] > 0.1 * r:
        return 0.0
    return 1.0 if m["up"] <= 0.05 * r and 0.7 * r <= m["lo"] else 0.0


# ---- two-bar rules: f(previous, current) -> float

def engulfing(p, c):
    a, b = measures(p), measures(c)
    if a["c"] == a["o"] or a["body"] >= b["body"]:
        return 0.0
    if b["c"] > b["o"] and a["c"] < a["o"] and b["c"] >= a["o"] and b["o"] <= a["c"]:
        return 1.0
    if b["c"] < b["o"] and a["c"] > a["o"] and b["c"] <= a["o"] and b["o"] >= a["c"]:
        return -1.0
    return 0.0


def harami(p, c):
    a, b = measures(p), measures(c)
    if b["c"] == b["o"] or a["c"] == a["o"] or b["body"] >= a["body"]:
        return 0.0
    if b["c"] > b["o"] and a["c"] < a["o"] and b["c"] <= a["o"] and b["o"] >= a["c"]:
        return 1.0
    if b["c"] < b["o"] and a["c"] > a["o"] and b["o"] <= a["c"] and b["c"] >= a["o"]:
        return -1.0
    return 0.0


def harami_cross(p, c):
    a, b = measures(p), measures(c)
    inside = all(a["bottom"] <= x <= a["top"] for x in (b["o"], b["c"]))
    if inside and is_doji(b) and not is_doji(a):
        return 1.0 if a["o"] > a["c"] else -1.0
    return 0.0


def piercing_dark_cloud(p, c):
    a, b = measures(p), measures(c)
    m = a["mid"]
    if a["c"] < a["o"] and b["c"] > b["o"] and b["o"] < a["l"] and b["c"] < a["o"] and b["c"] > m:
        return 1.0
    if a["c"] > a["o"] and b["c"] < b["o"] and b["o"] > a["h"] and b["c"] > a["o"] and b["c"] < m:
        return -1.0
    return 0.0


def tweezer(p, c):
    if abs(c[2] - p[2]) <= 0.001 * max(abs(c[2]), abs(p[2])):
        return 1.0
    if abs(c[1] - p[1]) <= 0.001 * max(abs(c[1]), abs(p[1])):
        return -1.0
    return 0.0


def _full(m):
    return m["rng"] > 0 and m["body"] >= 0.95 * m["rng"]


def _kick(p, c, by_length):
    a, b = measures(p), measures(c)
    if not (_full(a) and _full(b)):
        return 0.0
    if a["c"] < a["o"] and b["c"] > b["o"] and b["l"] > a["h"]:
        return (-1.0 if a["body"] >= b["body"] else 1.0) if by_length else 1.0
    if a["c"] > a["o"] and b["c"] < b["o"] and b["h"] < a["l"]:
        return (1.0 if a["body"] >= b["body"] else -1.0) if by_length else -1.0
    return 0.0


def counterattack(p, c):
    a, b = measures(p), measures(c)
    if 0.5 * b["rng"] > b["body"] or 0.5 * a["rng"] > a["body"]:
        return 0.0
    if abs(b["c"] - a["c"]) > (a["rng"] + b["rng"]) * (0.05 * 0.5):
        return 0.0
    if b["c"] - b["o"] > 0 and a["c"] - a["o"] < 0:
        return 1.0
    if b["c"] - b["o"] < 0 and a["c"] - a["o"] > 0:
        return -1.0
    return 0.0


def separating_lines(p, c):
    a, b = measures(p), measures(c)
    if b["rng"] <= 0 or a["rng"] <= 0 or abs(b["o"] - a["o"]) > 0.05 * a["rng"]:
        return 0.0
    if 0.5 * b["rng"] > b["body"]:
        return 0.0
    e = 0.05 * b["rng"]
    if b["o"] - b["l"] <= e and b["c"] - b["o"] > 0 and a["o"] > a["c"]:
        return 1.0
    if b["c"] - b["o"] < 0 and a["o"] < a["c"] and b["h"] - b["o"] <= e:
        return -1.0
    return 0.0


def _neck(p, c, zone):
    a, b = measures(p), measures(c)
    ok = a["rng"] > 0 and a["o"] > a["c"] and a["o"] - a["c"] >= 0.5 * a["rng"] and \
        b["c"] > b["o"] and b["o"] < a["l"]
    return -1.0 if ok and zone(a, b) else 0.0


def on_neck(p, c):
    return _neck(p, c, lambda a, b: abs(b["c"] - a["l"]) <= 0.05 * a["rng"])


def in_neck(p, c):
    return _neck(p, c, lambda a, b: a["c"] <= b["c"] <= a["c"] + (a["o"] - a["c"]) * 0.1)


def thrusting(p, c):
    return _neck(p, c, lambda a, b: a["c"] + (a["o"] - a["c"]) * 0.1 < b["c"] < a["mid"])


def matching_low(p, c):
    a, b = measures(p), measures(c)
    m = half_sum(a["rng"], b["rng"])
    return 1.0 if a["o"] > a["c"] and b["o"] > b["c"] and abs(b["c"] - a["c"]) <= 0.05 * m \
        else 0.0


def homing_pigeon(p, c):
    a, b = measures(p), measures(c)
    return 1.0 if a["o"] > a["c"] and b["o"] > b["c"] and b["o"] <= a["o"] and \
        b["c"] >= a["c"] and a["o"] - a["c"] > b["o"] - b["c"] else 0.0


ONE_BAR = {
    "CloseVsOpen": close_vs_open, "HighLowRange": high_low_range,
    "BodySizePct": body_size_pct, "WickRatio": wick_ratio,
    "Doji": doji(False), "DragonflyDoji": dragonfly, "GravestoneDoji": gravestone,
    "LongLeggedDoji": long_legged, "RickshawMan": rickshaw,
    "SpinningTop": spinning_top, "HighWave": high_wave,
    "Marubozu": marubozu, "OpeningMarubozu": opening_marubozu,
    "ClosingMarubozu": closing_marubozu, "BeltHold": belt_hold,
    "Hammer": lambda c: 1.0 if _hammer(c) else 0.0,
    "HangingMan": lambda c: -1.0 if _hammer(c) else 0.0,
    "InvertedHammer": lambda c: 1.0 if _inverted(c) else 0.0,
    "ShootingStar": lambda c: -1.0 if _inverted(c) else 0.0,
    "Takuri": takuri,
}
TWO_BAR = {
    "Engulfing": engulfing, "Harami": harami, "HaramiCross": harami_cross,
    "PiercingDarkCloud": piercing_dark_cloud, "Tweezer": tweezer,
    "Kicking": lambda p, c: _kick(p, c, False), "KickingByLength": lambda p, c: _kick(p, c, True),
    "Counterattack": counterattack, "SeparatingLines": separating_lines,
    "OnNeck": on_neck, "InNeck": in_neck, "Thrusting": thrusting,
    "MatchingLow": matching_low, "HomingPigeon": homing_pigeon,
}


def line_reference(bars, long):
    """LongLine / ShortLine over a run of bars: None for the first five."""
    out, window = [], []
    for b in bars:
        m = measures(b)
        r = m["rng"]
        if len(window) < 5:
            window.append(r)
            out.append(None)
            continue
        s = 0.0
        for x in window:
            s += x
        window = window[1:] + [r]
        a = s / 5
        beyond = r > a if long else r < a
        out.append(m["sign"] if beyond and m["body"] >= 0.5 * r else 0.0)
    return out


def reference(name, bars, signed=False):
    """The answers of class `name` to a run of bars (None while warming up)."""
    if name == "Doji":
        return [doji(signed)(b) for b in bars]
    if name in ONE_BAR:
        return [ONE_BAR[name](b) for b in bars]
    if name in TWO_BAR:
        f = TWO_BAR[name]
        return [None] + [f(p, c) for p, c in zip(bars, bars[1:])]
    return line_reference(bars, name == "LongLine")


def grid_bars(n, seed, scale=1.0):
    """Random valid bars on an integer grid (times `scale`), so that equal
    prices, zero ranges, exact fractions and gaps all occur often."""
    rng = random.Random(seed)
    out, base = [], 20
    for i in range(n):
        base = max(0, base + rng.randint(-4, 4))
        low = base + rng.randint(-3, 3)
        high = low + rng.choice([0, 1, 2, 4, 5, 10, 20, 20, 20])
        pick = lambda: rng.choice([low, high, rng.randint(low, high)])
        o, c = pick(), pick()
        if rng.random() < 0.15:
            c = o
        out.append((o * scale, high * scale, low * scale, c * scale, 1.0, i))
    return out


def walk_bars(n, seed):
    """Random-walk bars with fractional prices (never equal by accident)."""
    rng = random.Random(seed)
    out, x = [], 100.0
    for i in range(n):
        o = x + rng.gauss(0, 0.4)
        x += rng.gauss(0, 1)
        c = x
        h = max(o, c) + abs(rng.gauss(0, 0.6))
        l = min(o, c) - abs(rng.gauss(0, 0.6))
        out.append((o, h, l, c, 1.0, i))
    return out
