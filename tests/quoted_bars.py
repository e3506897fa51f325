"""Bars made from decimal quotes, and what the quotes decide about them.

A quote k x tick is held as the double nearest it (what parsing it gives), so
two bars whose quoted h + l + c are equal can hold doubles whose sums differ
in the last place, either way, and whose rounded typical prices do too. Two
oracles of a bar's direction against the bar before, and of a flat window:
- quoted_*: the quotes themselves, Decimal(repr(x)) of each double (repr
  gives the quote back for quotes of up to 15 significant digits);
- band_*: the doubles alone: sums of h + l + c within three units in the last
  place of the largest price in magnitude tie, beyond that band the exact
  order decides; where a rounded sum (h + l) + c is not finite, the rounded
  sums' order. For quotes of up to 14 significant digits the two agree.
Beside them references of MFI, KVO and ADAPTIVECCI that take their directions
or flat windows from either.
"""
import functools
import math
import random
from collections import namedtuple
from decimal import Decimal
from fractions import Fraction

# ---- the quoted tables

# A market: its tick (a decimal string), the close it starts at in ticks, how
# many ticks high and low lie around the close, the largest step of the close
# and how far in ticks it may walk from the start (it is reflected there).
Market = namedtuple("Market", "name tick center spread step reach")

FX5 = Market("fx5 1.17", "0.00001", 117000, 30, 8, 3000)
CENTS = Market("cents 100", "0.01", 10000, 4, 3, 500)
CRYPTO8 = Market("crypto8 1.2e-4", "0.00000001", 12000, 40, 10, 3000)
# Bars that straddle a power of two or of ten: the unit in the last place of
# their prices changes inside the bar.
NEAR = [Market("near 1", "0.00001", 100000, 6, 3, 12),
        Market("near 2", "0.0001", 20000, 6, 3, 12),
        Market("near 8", "0.001", 8000, 6, 3, 12),
        Market("near 1024", "0.01", 102400, 6, 3, 12),
        Market("near 10", "0.0001", 100000, 6, 3, 12),
        Market("near 1000", "0.01", 100000, 6, 3, 12)]
LEVELS = [Market("level 1e-4", "0.000000001", 100000, 20, 5, 2000),
          Market("level 1e6 (14 digits)", "0.0000001", 10000000000000, 30, 8, 3000),
          Market("level 1e9", "0.01", 100000000000, 30, 8, 3000),
          Market("negative -5", "0.01", -500, 4, 3, 200),
          Market("level 1e300", "1e290", 10000000000, 30, 8, 3000),
          Market("level 1e-300", "1e-310", 10000000000, 30, 8, 3000)]
# A spread quoted in cents about 0: bars whose prices straddle zero.
SPREAD = Market("spread about 0", "0.01", 0, 4, 3, 20)
# (market, share of repeated closes)
TABLES = ([(m, z) for m in (FX5, CENTS, CRYPTO8) for z in (0.0, 0.5, 0.99)]
          + [(m, 0.5) for m in NEAR] + [(m, 0.9) for m in NEAR[:2]] + [(m, 0.5) for m in LEVELS])


def table_id(table):
    market, repeat = table
    return f"{market.name} z{round(repeat * 100)}"


def tick_bars(n, market, repeat, keep, seed):
    """n bars of integer ticks (high, low, close): the close walks by 1 to
    `step` ticks, a share `repeat` of closes repeating the one before; high
    and low lie up to `spread` ticks around the close. A share `keep` of the
    bars keep the tick sum h + l + c of the bar before, spread otherwise
    (a repeated close then keeps its close and trades high against low)."""
    rng = random.Random(seed)
    s, top, lo_end = market.spread, market.center + market.reach, market.center - market.reach
    out, c = [], market.center
    for _ in range(n):
        if out and rng.random() < keep:
            ph, pl, pc = out[-1]
            h, l, c = ph, pl, pc
            for _ in range(20):
                if rng.random() < repeat:
                    d = rng.randint(-s, s)
                    bar = (ph + d, pl - d, pc)
                else:
                    d, e = rng.randint(-s, s), rng.randint(-s, s)
                    bar = (ph + d + max(e, 0), pl - d + min(e, 0), pc - e)
                if bar[1] <= bar[2] <= bar[0] and bar != out[-1]:
                    h, l, c = bar
                    break
        else:
            if out and rng.random() >= repeat:
                c += rng.choice((-1, 1)) * rng.randint(1, market.step)
                c = 2 * top - c if c > top else 2 * lo_end - c if c < lo_end else c
            h, l = c + rng.randint(0, s), c - rng.randint(0, s)
        out.append((h, l, c))
    return out


def quote(k, tick):
    """The double nearest the quote k x tick."""
    return float(Decimal(k) * Decimal(tick))


def significant_digits(k, tick):
    return len((Decimal(k) * Decimal(tick)).normalize().as_tuple().digits)


def quoted_bars(market, repeat, n=400, keep=0.25, seed=0, volumes=True):
    """Candles (close, high, low, close, volume, 0) of a tick walk as quoted,
    and the walk's ticks. Volumes 100 to 9900 (never 0: MFI(1) shows each
    direction); with volumes=False, 1.0."""
    rng = random.Random(f"{market.name} {repeat} {seed} volume")
    ticks = tick_bars(n, market, repeat, keep, seed=f"{market.name} {repeat} {seed}")
    bars = []
    for h, l, c in ticks:
        v = float(rng.randint(1, 99) * 100) if volumes else 1.0
        hc, lc, cc = quote(h, market.tick), quote(l, market.tick), quote(c, market.tick)
        bars.append((cc, hc, lc, cc, v, 0))
    return bars, ticks


def columns(bars, fields=(1, 2, 3, 4)):
    return tuple([b[k] for b in bars] for k in fields)


# ---- directions

def sign(x):
    return (x > 0) - (x < 0)


def rounded_sum(bar):
    return (bar[1] + bar[2]) + bar[3]


def typical(bar):
    return rounded_sum(bar) / 3.0


@functools.lru_cache(maxsize=None)
def exact_sum(bar):
    return Fraction(bar[1]) + Fraction(bar[2]) + Fraction(bar[3])


@functools.lru_cache(maxsize=None)
def quoted_sum(bar):
    return Decimal(repr(bar[1])) + Decimal(repr(bar[2])) + Decimal(repr(bar[3]))


def band(bars):
    """Three units in the last place of the largest price of the bars."""
    return 3 * Fraction(math.ulp(max(abs(p) for b in bars for p in b[1:4])))


def band_direction(bar, before):
    s, ps = rounded_sum(bar), rounded_sum(before)
    if not (math.isfinite(s) and math.isfinite(ps)):
        return (s > ps) - (s < ps)
    d = exact_sum(bar) - exact_sum(before)
    return 0 if abs(d) <= band([bar, before]) else sign(d)


def quoted_direction(bar, before):
    return sign(quoted_sum(bar) - quoted_sum(before))


def exact_direction(bar, before):
    """The direction of the doubles' exact sums, no band."""
    return sign(exact_sum(bar) - exact_sum(before))


def rounded_direction(bar, before):
    """The direction of the rounded typical prices."""
    return sign(typical(bar) - typical(before))


def directions(bars, rule):
    """rule(bar, bar before) for bars 1 .. n - 1."""
    return [rule(b, p) for p, b in zip(bars, bars[1:])]


# MFI of period 1 after a rise, a fall and a tie (volumes > 0, prices of one sign).
MFI1 = {1: 100.0, -1: 0.0, 0: 50.0}
MFI1_DIRECTION = {v: k for k, v in MFI1.items()}


# ---- flat windows

def band_flat(bars, extra=()):
    """The window's exact sums (with the sums `extra`) within the band."""
    sums = [exact_sum(b) for b in bars] + list(extra)
    return max(sums) - min(sums) <= band(bars)


def quoted_flat(bars):
    return len({quoted_sum(b) for b in bars}) == 1


# ---- references

def mfi_reference(bars, period, dirs):
    """MFI with the directions `dirs` (of bars 1 .. n - 1) and the window sums
    exact: each flow the rounded typical price times the volume, as the class
    forms it. None while the window fills."""
    out, flows, p, q = [None], [], Fraction(0), Fraction(0)
    for bar, d in zip(bars[1:], dirs):
        raw = Fraction(typical(bar) * bar[4])
        flows.append((raw if d > 0 else 0, raw if d < 0 else 0))
        p, q = p + flows[-1][0], q + flows[-1][1]
        if len(flows) > period:
            gone = flows.pop(0)
            p, q = p - gone[0], q - gone[1]
        if len(flows) < period:
            out.append(None)
        elif q == 0:
            out.append(50.0 if p == 0 else 100.0)
        else:
            out.append(float(100 * p / (p + q)))
    return out


def _fma(a, b, c):
    return float(Fraction(a) * Fraction(b) + Fraction(c))


class _Ema:
    """One exponential stage seeded by the mean of its first `period` inputs."""

    def __init__(self, period):
        self.period = period
        self.alpha = 2.0 / (period + 1.0)
        self.one_minus = 1.0 - self.alpha
        self.value, self.seed, self.count, self.seeded = 0.0, -0.0, 0, False

    def step(self, x):
        if self.seeded:
            self.value = _fma(self.alpha, x, self.one_minus * self.value)
            return self.value
        self.seed = self.seed + x
        self.count += 1
        if self.count == self.period:
            self.value, self.seeded = self.seed / self.period, True
            return self.value
        return None


def kvo_reference(bars, fast, slow, dirs):
    """KVO's steps in floating point with the directions `dirs` (of bars
    1 .. n - 1) for the trend: the bits the class gives where its directions
    are those."""
    f, s = _Ema(fast), _Ema(slow)
    prev_range, cum, trend, out = None, 0.0, 0, []
    for i, bar in enumerate(bars):
        h, l, v = bar[1], bar[2], bar[4]
        dm = h - l
        if prev_range is None:
            prev_range = dm
            out.append(None)
            continue
        order = dirs[i - 1]
        new = order if order != 0 else trend
        cum = cum + dm if (new == trend and trend != 0) else prev_range + dm
        trend = new
        vf = 0.0
        if cum != 0.0:
            q = dm / cum
            q = q + (-1.0)
            q = q + q
            vf = (float(trend) * (abs(q) * v)) * 100.0
        prev_range = dm
        if not math.isfinite(vf):
            out.append(None)
            continue
        a, b = f.step(vf), s.step(vf)
        out.append(a - b if a is not None and b is not None else None)
    return out


ADAPTIVE_SC_SLOW = 0.004162330905306971
NOT_PINNED = "flat, mean outside the band"


def adaptive_cci_reference(bars, period):
    """ADAPTIVECCI's steps in floating point with flat windows by the band:
    a flat window counts no volatility (the slow smoothing constant) and,
    where 3 x its adaptive mean stays within the band with the window's sums,
    answers 0.0. A flat window whose mean lies outside the band answers
    (NOT_PINNED, the sign of the newest typical price less the mean); every
    other window the formula's own bits. Each answer with the mean after it."""
    window, tps, mean, out = [], [], None, []
    for bar in bars:
        tp = typical(bar)
        window = (window + [bar])[-period:]
        tps = (tps + [tp])[-period:]
        if len(window) < period:
            out.append((None, None))
            continue
        flat = band_flat(window)
        vol = 0.0
        for k in range(1, period):
            vol = vol + abs(tps[k] - tps[k - 1])
        sc = ADAPTIVE_SC_SLOW
        if vol > 0.0 and not flat:
            e = min(abs(tp - tps[0]) / vol, 1.0)
            r = e * 0.6021505376344085 + 0.06451612903225806
            sc = r * r
        if mean is not None:
            mean = sc * (tp - mean) + mean
        elif flat or all(t == tp for t in tps):
            mean = tp
        else:
            total = 0.0
            for t in tps:
                total = total + t
            mean = total / period
        if flat:
            if band_flat(window, [3 * Fraction(mean)]):
                out.append((0.0, mean))
            else:
                out.append(((NOT_PINNED, sign(tp - mean)), mean))
            continue
        dev = 0.0
        for t in tps:
            dev = dev + abs(t - mean)
        md = dev / period
        out.append(((tp - mean) / (md * 0.015) if md > 0.0 else 0.0, mean))
    return out
