"""Independent plain-Python references of the bar builders and transforms,
written from the rules alone (no shared code with the extension)."""
import math


def renko(closes, b):
    rows, anchor, d = [], None, 0
    for x in closes:
        if anchor is None:
            anchor = x
            continue
        while True:
            a = anchor
            if d in (0, 1) and x >= a + b:
                brick = (a, a + b, 1)
            elif d == 0 and x <= a - b:
                brick = (a, a - b, -1)
            elif d == 1 and x <= a - (b + b):
                brick = (a - b, a - (b + b), -1)
            elif d == -1 and x <= a - b:
                brick = (a, a - b, -1)
            elif d == -1 and x >= a + (b + b):
                brick = (a + b, a + (b + b), 1)
            else:
                break
            rows.append(brick)
            d, anchor = brick[2], brick[1]
    return rows


def range_bars(closes, r):
    rows, anchor = [], None
    for x in closes:
        if anchor is None:
            anchor = x
            continue
        while x >= anchor + r:
            rows.append((anchor, anchor + r, 1))
            anchor += r
        while x <= anchor - r:
            rows.append((anchor, anchor - r, -1))
            anchor -= r
    return rows


def kagi(closes, r):
    rows, started, ext, start, d = [], False, 0.0, 0.0, 0
    for x in closes:
        if not started:
            started, ext, start = True, x, x
        elif d == 0:
            if x != ext:
                d, ext = (1 if x > ext else -1), x
        elif d == 1:
            if x > ext:
                ext = x
            elif x <= ext - r:
                rows.append((start, ext, 1))
                start, d, ext = ext, -1, x
        else:
            if x < ext:
                ext = x
            elif x >= ext + r:
                rows.append((start, ext, -1))
                start, d, ext = ext, 1, x
    return rows


def point_and_figure(closes, s, n):
    rows, started, hi, lo, d = [], False, 0.0, 0.0, 0
    reach = float(n) * s
    for x in closes:
        p = math.floor(x / s) * s
        if not started:
            started, hi, lo = True, p, p
        elif d == 0:
            if p >= hi + s:
                d, hi = 1, p
            elif p <= lo - s:
                d, lo = -1, p
        elif d == 1:
            if p > hi:
                hi = p
            elif p <= hi - reach:
                rows.append((1, hi, lo))
                d, hi, lo = -1, hi - s, p
        else:
            if p < lo:
                lo = p
            elif p >= lo + reach:
                rows.append((-1, hi, lo))
                d, lo, hi = 1, lo + s, p
    return rows


def line_break_bars(closes, lines):
    rows, ring, first = [], [], None
    for x in closes:
        new = None
        if not ring:
            if first is None:
                first = x
            elif x != first:
                new = (first, x, 1 if x > first else -1)
        else:
            c, d = ring[-1][1], ring[-1][2]
            if d == 1:
                if x > c:
                    new = (c, x, 1)
                elif x < min(min(o, cl) for o, cl, _ in ring):
                    new = (c, x, -1)
            else:
                if x < c:
                    new = (c, x, -1)
                elif x > max(max(o, cl) for o, cl, _ in ring):
                    new = (c, x, 1)
        if new:
            ring = (ring + [new])[-lines:]
            rows.append(new)
    return rows


def activity_bars(candles, kind, threshold):
    """kind: 'tick', 'volume' or 'dollar'; candles of (o, h, l, c, v)."""
    rows, bar = [], None
    for o, h, l, c, v in candles:
        if bar is None:
            bar = [o, h, l, c, 0.0, 0.0, 0]
        bar[1], bar[2], bar[3] = max(bar[1], h), min(bar[2], l), c
        bar[4] += v
        bar[5] += c * v
        bar[6] += 1
        measure = {"tick": bar[6], "volume": bar[4], "dollar": bar[5]}[kind]
        if measure >= threshold:
            rows.append(tuple(bar[:6] if kind == "dollar" else bar[:5]))
            bar = None
    return rows


def imbalance_bars(candles, threshold):
    rows, bar, prev, sign, imb = [], None, None, 0, 0.0
    for o, h, l, c in candles:
        if bar is None:
            bar, imb = [o, h, l, c], 0.0
        bar[1], bar[2], bar[3] = max(bar[1], h), min(bar[2], l), c
        if prev is not None:
            if c > prev:
                sign = 1
            elif c < prev:
                sign = -1
            imb += sign
        prev = c
        if abs(imb) >= threshold:
            rows.append((*bar, imb, 1 if imb > 0 else -1))
            bar = None
    return rows


def run_bars(candles, run_length):
    rows, bar, prev, run, rd = [], None, None, 0, 0
    for o, h, l, c in candles:
        if bar is None:
            bar = [o, h, l, c]
        bar[1], bar[2], bar[3] = max(bar[1], h), min(bar[2], l), c
        if prev is None:
            prev = c
            continue
        d = (c > prev) - (c < prev)
        prev = c
        changed = False
        if d != 0:
            run, rd = (run + 1, rd) if d == rd else (1, d)
            changed = True
        elif rd != 0:
            run += 1
            changed = True
        if changed and run >= run_length:
            rows.append((*bar, run, rd))
            bar, run, rd = None, 0, 0
    return rows


def midpoint(a, b):
    if abs(a) <= 8.988465674311579e307 and abs(b) <= 8.988465674311579e307:
        return (a + b) * 0.5
    return a * 0.5 + b * 0.5


def heikin_ashi(candles):
    out, prev = [], None
    for o, h, l, c in candles:
        ha_open = midpoint(prev[0], prev[3]) if prev else midpoint(o, c)
        ha_close = (((o + h) + l) + c) * 0.25
        prev = (ha_open, max(h, ha_open, ha_close), min(l, ha_open, ha_close), ha_close)
        out.append(prev)
    return out


def line_break_direction(closes, lines):
    out, kept, d = [], [], 0
    for b in closes:
        if not kept:
            kept.append(b)
            out.append(None)
            continue
        new = 0
        if d == -1:
            new = -1 if kept[-1] > b else (1 if b > max(kept) else 0)
        else:
            new = 1 if b > kept[-1] else (-1 if min(kept) > b else 0)
        if new:
            d = new
            kept = (kept + [b])[-lines:]
        out.append(float(d) if d else None)
    return out


def new_price_lines(closes, count):
    out, prev, up, down = [], None, 0, 0
    for c in closes:
        if prev is None:
            prev = c
            out.append(None)
            continue
        up, down = (up + 1, 0) if c > prev else ((0, down + 1) if c < prev else (0, 0))
        prev = c
        out.append(-1.0 if up >= count else (1.0 if down >= count else 0.0))
    return out
