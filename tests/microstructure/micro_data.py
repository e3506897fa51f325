"""Random order books and trades for the microstructure tests, and small
plain-Python statements of the measures used as references."""
import math
import random


def books(n, seed=3, max_levels=5):
    """n valid snapshots (bid_px, bid_sz, ask_px, ask_sz) of a wandering book,
    with zero sizes, one-level sides and uneven depths among them."""
    rng = random.Random(seed)
    mid = 100.0
    out = []
    for i in range(n):
        mid = max(1.0, mid + rng.gauss(0.0, 0.3))
        half = rng.choice([0.01, 0.05, 0.25, 0.5])
        nb = rng.randint(1, max_levels)
        na = rng.randint(1, max_levels)
        bid_px = [round(mid - half - 0.1 * k - rng.random() * 0.05, 6) for k in range(nb)]
        ask_px = [round(mid + half + 0.1 * k + rng.random() * 0.05, 6) for k in range(na)]

        def size():
            return rng.choice([0.0, 1.0, 2.5, rng.uniform(0.0, 50.0)])

        bid_sz = [size() for _ in range(nb)]
        ask_sz = [size() for _ in range(na)]
        if i % 17 == 5:  # an empty top of book
            bid_sz = [0.0] * nb
            ask_sz = [0.0] * na
        if i % 23 == 7:  # the same book twice
            out.append(out[-1])
            continue
        out.append((bid_px, bid_sz, ask_px, ask_sz))
    return out


def trades(n, seed=11, zero_every=9):
    """n valid trades as (price, size, is_buy, mid) tuples: a positive random
    walk, some zero and -0.0 sizes, runs of one side."""
    rng = random.Random(seed)
    price = 50.0
    out = []
    for i in range(n):
        price = max(0.5, price + rng.gauss(0.0, 0.2))
        mid = max(0.25, price + rng.gauss(0.0, 0.05))
        size = rng.choice([1.0, 2.0, 0.5, rng.uniform(0.0, 20.0)])
        if zero_every and i % zero_every == 4:
            size = -0.0 if i % 2 else 0.0
        is_buy = rng.random() < (0.8 if (i // 20) % 2 else 0.4)
        out.append((price, size, is_buy, mid))
    return out


def columns(rows, k):
    """The first k columns of trade rows, as lists."""
    return tuple([r[j] for r in rows] for j in range(k))


# ---------------------------------------------------------------- references

def safe_mid(a, b):
    h = 8.988465674311579e307
    if abs(a) <= h and abs(b) <= h:
        return (a + b) * 0.5
    return a * 0.5 + b * 0.5


def imbalance(b, a):
    t = b + a
    return 0.0 if t <= 0.0 else (b - a) / t


def side_sum(sizes):
    s = 0.0
    for q in sizes:
        s = s + q
    return s


def ref_book_measure(name, book, levels=None):
    bp, bs, ap, as_ = book
    mid = safe_mid(bp[0], ap[0])
    if name == "OrderBookImbalanceTop1":
        return imbalance(bs[0], as_[0])
    if name == "OrderBookImbalanceFull":
        return imbalance(side_sum(bs), side_sum(as_))
    if name == "OrderBookImbalanceTopN":
        return imbalance(side_sum(bs[:levels]), side_sum(as_[:levels]))
    if name == "QuotedSpread":
        return (ap[0] - bp[0]) / mid * 10000.0
    if name == "Microprice":
        s = bs[0] + as_[0]
        return mid if s <= 0.0 else (bs[0] * ap[0] + bp[0] * as_[0]) / s
    if name == "DepthSlope":
        if len(bp) == 1 or len(ap) == 1:
            return 0.0

        def slope(xs, sizes):
            n = float(len(xs))
            sx = sy = sxy = sxx = 0.0
            y = 0.0
            for i, (x, q) in enumerate(zip(xs, sizes)):
                y = q if i == 0 else y + q
                sx, sy, sxy, sxx = sx + x, sy + y, sxy + x * y, sxx + x * x
            den = n * sxx - sx * sx
            return 0.0 if den == 0.0 else (n * sxy - sx * sy) / den

        return safe_mid(slope([mid - p for p in bp], bs), slope([p - mid for p in ap], as_))
    raise KeyError(name)


def ref_ofi_events(snapshots):
    """The flow event of every snapshot after the first."""
    out = []
    prev = None
    for bp, bs, ap, as_ in snapshots:
        cur = (bp[0], bs[0], ap[0], as_[0])
        if prev is not None:
            pb, qb, pa, qa = prev
            bid = cur[1] * (1.0 if cur[0] >= pb else 0.0) - (1.0 if cur[0] <= pb else 0.0) * qb
            ask = cur[3] * (1.0 if cur[2] <= pa else 0.0) - (1.0 if cur[2] >= pa else 0.0) * qa
            out.append(bid - ask)
        prev = cur
    return out


def ref_vpin(rows, v, n):
    """VPIN answers, with the window sum taken exactly every time."""
    out, imbalances = [], []
    b = s = t = 0.0
    for price, size, is_buy, _ in rows:
        room = v - t
        d = size
        if size > room and (size - room) / v > n:
            d = math.fmod(size - room, v) + (room + v * n)
        while d > 0:
            g = min(d, v - t)
            if is_buy:
                b += g
            else:
                s += g
            t += g
            if t >= v:
                imbalances.append(abs(b - s))
                imbalances = imbalances[-n:]
                b = s = t = 0.0
            d -= g
        out.append(None if len(imbalances) < n else math.fsum(imbalances) / (n * v))
    return out
