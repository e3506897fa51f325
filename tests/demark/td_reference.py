"""Plain-Python statements of the TD studies, written from their rules bar by
bar over whole lists (no rings, no shared state), to check the native classes
against. Bars are tuples (open, high, low, close, volume, timestamp)."""
import math

NAN = float("nan")
O, H, L, C, V = 0, 1, 2, 3, 4


def setup_rule(buy, sell, c, e, t):
    if c < e:
        return min(buy + 1, t), 0
    if c > e:
        return 0, min(sell + 1, t)
    return 0, 0


def signed(buy, sell):
    return float(buy) if buy else (-float(sell) if sell else 0.0)


def td_setup(bars, lookback=4, target=9):
    out, buy, sell = [], 0, 0
    for i, b in enumerate(bars):
        if i < lookback:
            out.append(None)
            continue
        buy, sell = setup_rule(buy, sell, b[C], bars[i - lookback][C], target)
        out.append(signed(buy, sell))
    return out


def td_sequential(bars, sl=4, st=9, cl=2, ct=13, combo=False):
    """Rows (setup, countdown, direction); combo=True runs the combo test."""
    m = max(sl, cl)
    out, buy, sell, bcd, scd, q, d = [], 0, 0, 0, 0, NAN, 0
    for i, b in enumerate(bars):
        if i < m:
            out.append(None)
            continue
        s, r, p = bars[i - sl], bars[i - cl], bars[i - 1]
        buy, sell = setup_rule(buy, sell, b[C], s[C], st)
        side = 1 if buy == st else (-1 if sell == st else 0)
        if side and side != d:
            bcd = scd = 0
            q = NAN
        if side:
            d = side
        if d == 1:
            if combo:
                ok = b[C] < p[C] and b[C] <= r[L] and b[L] <= p[L] and bcd < ct
            else:
                ok = b[C] <= r[L] and bcd < ct and (bcd + 1 < ct or math.isnan(q) or b[L] <= q)
            if ok:
                bcd += 1
                if not combo and bcd == ct - 5:
                    q = b[C]
        elif d == -1:
            if combo:
                ok = b[C] > p[C] and b[C] >= r[H] and b[H] >= p[H] and scd < ct
            else:
                ok = b[C] >= r[H] and scd < ct and (scd + 1 < ct or math.isnan(q) or b[H] >= q)
            if ok:
                scd += 1
                if not combo and scd == ct - 5:
                    q = b[C]
        cd = float(bcd) if d == 1 else (-float(scd) if d == -1 else 0.0)
        out.append((signed(buy, sell), cd, float(d)))
    return out


def td_lines(bars, lookback=4, target=9):
    out, buy, sell = [], 0, 0
    res = sup = None
    for i, b in enumerate(bars):
        if i < lookback:
            out.append(None)
            continue
        e = bars[i - lookback][C]
        buy, sell = setup_rule(buy, sell, b[C], e, target)
        # The run's extreme over its bars, found by looking back along the run.
        if buy == target:
            k, hi = i, b[H]
            while k - 1 >= lookback and bars[k - 1][C] < bars[k - 1 - lookback][C]:
                k -= 1
                hi = max(hi, bars[k][H])
            res = hi
        if sell == target:
            k, lo = i, b[L]
            while k - 1 >= lookback and bars[k - 1][C] > bars[k - 1 - lookback][C]:
                k -= 1
                lo = min(lo, bars[k][L])
            sup = lo
        if res is None and sup is None:
            out.append(None)
        else:
            out.append((NAN if res is None else res, NAN if sup is None else sup))
    return out


def true_range(bars, i):
    b = bars[i]
    if i == 0:
        return b[H] - b[L]
    pc = bars[i - 1][C]
    return max(b[H] - b[L], abs(b[H] - pc), abs(b[L] - pc))


def td_risk_level(bars, lookback=4, target=9):
    out, buy, sell = [], 0, 0
    br = sr = None
    for i, b in enumerate(bars):
        if i < lookback:
            out.append(None)
            continue
        buy, sell = setup_rule(buy, sell, b[C], bars[i - lookback][C], target)
        if buy == target:
            k = i
            while k - 1 >= lookback and bars[k - 1][C] < bars[k - 1 - lookback][C]:
                k -= 1
            run = range(k, i + 1)
            lo = min(bars[j][L] for j in run)
            first = next(j for j in run if bars[j][L] == lo)  # ties keep the earlier bar
            br = lo - true_range(bars, first)
        if sell == target:
            k = i
            while k - 1 >= lookback and bars[k - 1][C] > bars[k - 1 - lookback][C]:
                k -= 1
            run = range(k, i + 1)
            hi = max(bars[j][H] for j in run)
            first = next(j for j in run if bars[j][H] == hi)
            sr = hi + true_range(bars, first)
        if br is None and sr is None:
            out.append(None)
        else:
            out.append((NAN if br is None else br, NAN if sr is None else sr))
    return out


def plain_sum(xs):
    s = 0.0
    for x in xs:
        s += x
    return s


def td_pressure(bars, period=5):
    pres = []
    for b in bars:
        r = b[H] - b[L]
        pres.append((b[C] - b[O]) / r * b[V] if r > 0 else 0.0)
    out = []
    for i in range(len(bars)):
        if i + 1 < period:
            out.append(None)
            continue
        mp = plain_sum(pres[i + 1 - period:i + 1]) / period
        mv = plain_sum(b[V] for b in bars[i + 1 - period:i + 1]) / period
        out.append(0.0 if mv == 0 else mp * 100.0 / mv)
    return out


def td_demarker(bars, period=14):
    ups, downs, out = [None], [None], []
    for i, b in enumerate(bars):
        if i == 0:
            out.append(None)
            continue
        ups.append(max(b[H] - bars[i - 1][H], 0.0))
        downs.append(max(bars[i - 1][L] - b[L], 0.0))
        if i < period:
            out.append(None)
            continue
        mu = plain_sum(ups[i + 1 - period:i + 1]) / period
        md = plain_sum(downs[i + 1 - period:i + 1]) / period
        den = md + mu
        out.append(0.5 if den == 0 else mu / den)
    return out


def td_rei(bars, period=5):
    qual, size, out = [], [], []
    for i, b in enumerate(bars):
        if i < 8:
            out.append(None)
            continue
        h2, l2 = bars[i - 2][H], bars[i - 2][L]
        near = (b[H] >= bars[i - 5][L] or b[H] >= bars[i - 6][L]) and \
               (bars[i - 5][H] >= b[L] or bars[i - 6][H] >= b[L])
        c7, c8 = bars[i - 7][C], bars[i - 8][C]
        far = (h2 >= c7 or h2 >= c8) and (c7 >= l2 or c8 >= l2)
        qual.append(((b[H] - h2) + (b[L] - l2)) if (near or far) else 0.0)
        size.append(abs(b[H] - h2) + abs(b[L] - l2))
        if len(qual) < period:
            out.append(None)
            continue
        sz = plain_sum(size[-period:])
        if sz == 0:
            out.append(0.0)
        else:
            out.append(min(max(plain_sum(qual[-period:]) * 100.0 / sz, -100.0), 100.0))
    return out


def td_range_projection(b):
    o, h, lo, c = b[O], b[H], b[L], b[C]
    x = c + ((lo + lo) + h) if c < o else (c + ((h + h) + lo) if c > o else (c + c) + (h + lo))
    m = x * 0.5
    return (m - lo, m - h)


def td_dwave(bars, strength=2):
    out, wave, leg, w = [], 0, 0, 2 * strength + 1
    for i in range(len(bars)):
        if i + 1 >= w:
            win = bars[i + 1 - w:i + 1]
            cand = win[strength]
            others = win[:strength] + win[strength + 1:]
            hi = all(cand[H] > x[H] for x in others)
            lo = all(cand[L] < x[L] for x in others)
            if hi != lo:
                side = 1 if hi else -1
                if side != leg:
                    wave, leg = wave % 8 + 1, side
        out.append(float(wave) if wave else None)
    return out


def _clop(b, p, q):
    if b[O] < p[O] and b[O] < p[C] and b[C] > p[O] and b[C] > p[C]:
        return 1.0
    if b[O] > p[O] and b[O] > p[C] and b[C] < p[O] and b[C] < p[C]:
        return -1.0
    return 0.0


def _clopwin(b, p, q):
    lo, hi = min(p[O], p[C]), max(p[O], p[C])
    if lo <= b[O] <= hi and lo <= b[C] <= hi:
        return 1.0 if b[C] >= b[O] else -1.0
    return 0.0


def _camouflage(b, p, q):
    if b[C] < p[C] and b[C] > b[O] and b[L] < p[L]:
        return 1.0
    if b[C] > p[C] and b[C] < b[O] and b[H] > p[H]:
        return -1.0
    return 0.0


def _propulsion(b, p, q):
    if b[O] >= p[C] and b[C] > p[H]:
        return 1.0
    if b[O] <= p[C] and b[C] < p[L]:
        return -1.0
    return 0.0


def _open(b, p, q):
    if b[O] < p[L] and b[H] > p[L]:
        return 1.0
    if b[O] > p[H] and b[L] < p[H]:
        return -1.0
    return 0.0


def _trap(b, p, q):
    if p[H] < q[H] and p[L] > q[L]:
        if b[C] > p[H]:
            return 1.0
        if b[C] < p[L]:
            return -1.0
    return 0.0


def _differential(b, p, q):
    bp = lambda x, c: x[C] - min(x[L], c)  # noqa: E731
    sp = lambda x, c: max(x[H], c) - x[C]  # noqa: E731
    if b[C] < p[C] < q[C] and bp(b, p[C]) > bp(p, q[C]) and sp(b, p[C]) < sp(p, q[C]):
        return 1.0
    if b[C] > p[C] > q[C] and bp(b, p[C]) < bp(p, q[C]) and sp(b, p[C]) > sp(p, q[C]):
        return -1.0
    return 0.0


# name -> (rule, candles looked back)
QUALIFIERS = {
    "TDClop": (_clop, 1), "TDClopwin": (_clopwin, 1), "TDCamouflage": (_camouflage, 1),
    "TDPropulsion": (_propulsion, 1), "TDOpen": (_open, 1), "TDTrap": (_trap, 2),
    "TDDifferential": (_differential, 2),
}


def qualifier(name, bars):
    rule, back = QUALIFIERS[name]
    return [None if i < back else rule(bars[i], bars[i - 1], bars[i - 2] if back == 2 else None)
            for i in range(len(bars))]
