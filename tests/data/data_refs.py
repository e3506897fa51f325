"""Independent plain-Python references of the tick aggregator and the
resampler, written from their rules alone (no shared code with the extension).

Candles are (open, high, low, close, volume, timestamp) tuples. A failure is
returned as ("error", text) and leaves the reference's state untouched.
"""
import math

I64_MIN = -(2 ** 63)
I64_MAX = 2 ** 63 - 1
GAP_FILL_CAP = 1_000_000


def sat(x):
    return max(I64_MIN, min(I64_MAX, x))


def bucket_start(t, b):
    return sat(t - t % b)  # Python's % by a positive b is the Euclidean remainder


def candle_error(o, h, l, c, v):
    if not all(math.isfinite(x) for x in (o, h, l, c)):
        return "open, high, low, close must all be finite"
    if not math.isfinite(v):
        return "volume must be finite"
    if v < 0:
        return "volume must be non-negative"
    if not h >= l:
        return "high must be >= low"
    if not (o <= h and c <= h):
        return "high must be >= open and >= close"
    if not (l <= o and l <= c):
        return "low must be <= open and <= close"
    return None


def close_bucket(bar, s, b, gap_fill):
    """The candles handed out when bucket s begins, or an error text."""
    bad = candle_error(*bar[:5])
    if bad:
        return None, "indicator-core error: invalid candle: " + bad
    out = [bar]
    if gap_fill:
        c = bar[5]
        d = sat(c + b)
        if d < s:
            diff = sat(s - d)
            n = -(-diff // b)
            if n > GAP_FILL_CAP:
                return None, (f"malformed payload: gap-fill between bucket {c} and {s} would emit "
                              f"{n} flat candles at step {b}, exceeding the {GAP_FILL_CAP} cap; "
                              "reject the discontinuity instead of allocating")
            close = bar[3]
            ts = d
            for _ in range(n):
                out.append((close, close, close, close, 0.0, ts))
                ts = sat(ts + b)
    return out, None


class TickAggregatorRef:
    def __init__(self, bucket, gap_fill=False):
        self.b, self.gap_fill, self.bar = bucket, gap_fill, None  # bar: [start, last, o, h, l, c, v]

    def push(self, price, size, t):
        if not (math.isfinite(price) and math.isfinite(size)):
            return ("error", "input value must be finite (got NaN or infinity)")
        if size < 0:
            return ("error", "invalid tick: tick volume must be non-negative")
        s = bucket_start(t, self.b)
        if self.bar is None:
            self.bar = [s, t, price, price, price, price, size]
            return []
        start, last, o, h, l, c, v = self.bar
        if s < start:
            return ("error", f"malformed payload: tick timestamp {t} is older than the open bar start {start}")
        if s == start:
            if t < last:
                return ("error", f"malformed payload: tick timestamp {t} predates the last tick {last} in the same bucket")
            self.bar = [start, t, o, price if price > h else h, price if price < l else l, price, size + v]
            return []
        out, err = close_bucket((o, h, l, c, v, start), s, self.b, self.gap_fill)
        if err:
            return ("error", err)
        self.bar = [s, t, price, price, price, price, size]
        return out


class ResamplerRef:
    def __init__(self, timeframe, gap_fill=False):
        self.b, self.gap_fill, self.bar = timeframe, gap_fill, None  # bar: [o, h, l, c, v, start]

    def update(self, o, h, l, c, v, t):
        bad = candle_error(o, h, l, c, v)
        if bad:
            return ("error", "invalid candle: " + bad)
        s = bucket_start(t, self.b)
        if self.bar is None:
            self.bar = [o, h, l, c, v, s]
            return []
        bo, bh, bl, bc, bv, start = self.bar
        if s == start:
            self.bar = [bo, h if h > bh else bh, l if l < bl else bl, c, bv + v, start]
            return []
        if s < start:
            return ("error", f"malformed payload: candle timestamp {t} is older than the open bar start {start}")
        out, err = close_bucket(tuple(self.bar), s, self.b, self.gap_fill)
        if err:
            return ("error", err)
        self.bar = [o, h, l, c, v, s]
        return out

    def flush(self):
        if self.bar is None:
            return None
        bar, self.bar = tuple(self.bar), None
        bad = candle_error(*bar[:5])
        if bad:
            return ("error", "indicator-core error: invalid candle: " + bad)
        return bar


def outcomes(call, args_list):
    """call(*args) for each argument tuple; a ValueError becomes ("error", text)."""
    out = []
    for args in args_list:
        try:
            out.append(call(*args))
        except ValueError as e:
            out.append(("error", str(e)))
    return out
