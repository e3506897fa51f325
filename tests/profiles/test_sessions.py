"""The timestamped session and seasonality classes: the local clock, the
session rule, the worked values, independent references over random bars,
the batch contract (all rows checked before any is fed) and the surface."""
import array
import datetime as dt
import math
import random

import numpy as np
import pytest

import tavelo
from harness import (argument_notes, assert_rows_equal, check_batch_equals_update,
                     check_reset_equals_fresh, notes, update_as_row)

T = tavelo._tavelo
HOUR = 3_600_000
DAY = 24 * HOUR

CLASSES = {  # name -> (constructor args, batch width or None for the profiles)
    "SessionVwap": ((), 1), "SessionHighLow": ((), 2), "SessionRange": ((), 3),
    "OvernightGap": ((), 1), "OvernightIntradayReturn": ((), 2),
    "AverageDailyRange": ((3,), 1), "SeasonalZScore": ((), 1),
    "TimeOfDayReturnProfile": ((6,), 6), "IntradayVolatilityProfile": ((6,), 6),
    "VolumeByTimeProfile": ((6,), 6), "DayOfWeekProfile": ((), 7), "TurnOfMonth": ((2, 2), 1),
}


def ms(y, m, d, hh=0, mm=0):
    return int(dt.datetime(y, m, d, hh, mm, tzinfo=dt.timezone.utc).timestamp() * 1000)


def bar(c, ts, spread=1.0, volume=10.0, o=None):
    o = c if o is None else o
    return (o, max(o, c) + spread, min(o, c) - spread, c, volume, ts)


def random_bars(n, seed, offset_hours=7):
    rng = random.Random(seed)
    ts, c, out = ms(2024, 1, 25), 100.0, []
    for _ in range(n):
        ts += rng.choice([HOUR, 3 * HOUR, 5 * HOUR, 11 * HOUR, 27 * HOUR, -2 * HOUR])
        o = c
        c = max(1.0, c + rng.gauss(0, 1))
        vol = rng.choice([0.0, rng.uniform(1, 50)])
        out.append((o, max(o, c) + rng.uniform(0, 2), min(o, c) - rng.uniform(0, 2), c, vol, ts))
    return out


def columns(bars):
    return [[b[k] for b in bars] for k in range(5)] + [[b[5] for b in bars]]


# ------------------------------------------------------------------ the clock

def local(ts, offset):
    """Reference clock: (date, weekday, hour, minute of day) via datetime."""
    secs = ts // 1000 + offset * 60
    day, sod = divmod(secs, 86400)
    date = dt.date(1970, 1, 1) + dt.timedelta(days=day)
    return date, date.weekday(), sod // 3600, sod // 60


@pytest.mark.parametrize("ts, offset, hour", [
    (-1, 0, 23), (0, -300, 19), (1_700_000_000_000, 0, 22), (1_700_000_000_000, 120, 0),
    (-86_400_001, 0, 23), (-86_400_000, 0, 0), (ms(2024, 3, 31, 23), 120, 1)])
def test_seasonal_slot_follows_local_hour(ts, offset, hour):
    # Three bars in one hour prime the slot; the fourth scores against two returns.
    z = T.SeasonalZScore(offset)
    for c in (100.0, 101.0, 103.0):
        assert z.update(bar(c, ts)) is None
    got = z.update(bar(102.0, ts))
    r = [101 / 100 - 1, 103 / 101 - 1]
    want = (102 / 103 - 1 - np.mean(r)) / np.std(r, ddof=1)
    assert got == pytest.approx(want, rel=1e-12)
    assert local(ts, offset)[2] == hour


def test_weekday_and_dates_of_worked_instants():
    assert local(-1, 0)[:2] == (dt.date(1969, 12, 31), 2)
    assert local(0, 1440)[:2] == (dt.date(1970, 1, 2), 4)
    assert local(1_700_000_000_000, 0)[1:] == (1, 22, 1333)
    # DayOfWeekProfile credits the return to the weekday of the later bar.
    p = T.DayOfWeekProfile()
    p.update(bar(100.0, ms(2024, 1, 5, 15)))  # Friday
    prof = p.update(bar(110.0, ms(2024, 1, 8, 15)))  # Monday
    assert list(prof) == [pytest.approx(0.1), 0, 0, 0, 0, 0, 0]
    p = T.DayOfWeekProfile(1440)  # a day ahead: t = 0 is Friday
    p.update(bar(1.0, 0))
    assert list(p.update(bar(2.0, 0)))[4] == 1.0


@pytest.mark.parametrize("ts", [-9_223_372_036_854_775_808, 9_223_372_036_854_775_807])
@pytest.mark.parametrize("offset", [-2_147_483_648, 2_147_483_647])
def test_extreme_timestamps_and_offsets(ts, offset):
    for name in CLASSES:
        args, _ = CLASSES[name]
        obj = getattr(T, name)(*args, offset)
        obj.update(bar(1.0, ts))
        obj.update(bar(2.0, ts))


def test_offset_is_a_signed_32_bit_integer():
    assert T.SessionVwap(2_147_483_647).utc_offset_minutes == 2_147_483_647
    with pytest.raises(OverflowError):
        T.SessionVwap(2_147_483_648)
    with pytest.raises(TypeError):
        T.SessionVwap(1.5)
    assert repr(T.SessionVwap(-300)) == "SessionVwap(utc_offset_minutes=-300)"


@pytest.mark.parametrize("day_a, day_b", [((1900, 2, 28), (1900, 3, 1)), ((2000, 2, 28), (2000, 2, 29))])
def test_calendar_days_are_consecutive(day_a, day_b):
    # TurnOfMonth(1, 1): the last day of February is a turn-of-month day.
    t = T.TurnOfMonth(1, 1)
    t.update(bar(100.0, ms(*day_a) - DAY))
    t.update(bar(100.0, ms(*day_a)))
    t.update(bar(110.0, ms(*day_b)))
    got = t.update(bar(99.0, ms(*day_b) + DAY))
    # 1900-02-28 is the last day of February 1900; 2000-02-28 is not in 2000.
    if day_a[0] == 1900:
        # 28 Feb (last day, return 0.0) and 1 Mar (first day, return 0.1) credited.
        assert got == pytest.approx(0.05)
    else:
        assert got == pytest.approx(0.1)  # only 29 Feb (the last day) is credited


# ------------------------------------------------------------------ session statistics

def test_session_vwap_worked():
    s = T.SessionVwap()
    d1, d2 = ms(2024, 1, 2, 10), ms(2024, 1, 3, 10)
    assert s.update((3.0, 4.0, 2.0, 3.0, 0.0, d1)) == 3.0  # volume 0: own typical price
    assert s.update((6.0, 7.0, 5.0, 6.0, 2.0, d1)) == 6.0
    assert s.update((9.0, 10.0, 8.0, 9.0, 0.0, d1)) == 6.0  # volume 0 leaves it unchanged
    assert s.update((1.0, 2.0, 0.0, 1.0, 1.0, d2)) == 1.0  # new day forgets the old one


def test_session_high_low_and_range_blocks():
    h = T.SessionHighLow()
    r = T.SessionRange()
    bars = [bar(10.0, ms(2024, 1, 2, 7, 59)), bar(20.0, ms(2024, 1, 2, 8)),
            bar(30.0, ms(2024, 1, 2, 16)), bar(5.0, ms(2024, 1, 3, 1))]
    assert [h.update(b) for b in bars] == [(11, 9), (21, 9), (31, 9), (6, 4)]
    assert [r.update(b) for b in bars] == [(2, 0, 0), (2, 2, 0), (2, 2, 2), (2, 0, 0)]
    assert T.SessionRange(60).update(bar(1.0, ms(2024, 1, 2, 7, 30))) == (0, 2, 0)


def test_overnight_gap_and_intraday_worked():
    g, o = T.OvernightGap(), T.OvernightIntradayReturn()
    d1, d2 = ms(2024, 1, 2, 10), ms(2024, 1, 3, 10)
    rows = [(100.0, 101.0, d1), (101.0, 104.0, d1), (110.0, 99.0, d2), (99.0, 121.0, d2)]
    got_g = [g.update(bar(c, ts, o=op)) for op, c, ts in rows]
    got_o = [o.update(bar(c, ts, o=op)) for op, c, ts in rows]
    assert got_g == [None, None, 110 / 104 - 1, 110 / 104 - 1]
    assert got_o == [None, None, (110 / 104 - 1, 99 / 110 - 1), (110 / 104 - 1, 121 / 110 - 1)]
    assert g.is_ready() and o.is_ready()
    # An earlier date opens a new session measured from the latest close.
    assert g.update(bar(55.0, d1, o=60.5)) == pytest.approx(60.5 / 121 - 1)
    # A previous close of 0.0 gives 0.0; a session open of 0.0 gives intraday 0.0.
    z = T.OvernightIntradayReturn()
    z.update((0.0, 0.0, 0.0, 0.0, 0.0, d1))
    assert z.update((0.0, 5.0, 0.0, 5.0, 1.0, d2)) == (0.0, 0.0)
    g.reset()
    assert g.update(bar(1.0, d2)) is None


def test_average_daily_range_worked():
    a = T.AverageDailyRange(2)
    days = [(ms(2024, 1, d, 1), ms(2024, 1, d, 20)) for d in (1, 2, 3, 4)]
    got = []
    for (t1, t2), rng in zip(days, (4.0, 6.0, 8.0, 2.0)):
        got.append(a.update((10.0, 10.0, 10.0 - rng, 10.0, 1.0, t1)))
        got.append(a.update((10.0, 10.0, 10.0, 10.0, 1.0, t2)))
        assert a.is_ready() == (got[-1] is not None)
    assert got == [None, None, 4.0, 4.0, 5.0, 5.0, 7.0, 7.0]
    assert a.warmup_period() == 2 and a.params == (2, 0)


@pytest.mark.parametrize("period, text", [
    (0, "period must be greater than zero"),
    (16_777_217, "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)")])
@pytest.mark.parametrize("name", ["AverageDailyRange", "TimeOfDayReturnProfile",
                                  "IntradayVolatilityProfile", "VolumeByTimeProfile"])
def test_window_parameter_bounds(name, period, text):
    with pytest.raises(ValueError) as e:
        getattr(T, name)(period)
    assert str(e.value) == text
    getattr(T, name)(16_777_216 if name == "AverageDailyRange" else 1440)
    with pytest.raises(OverflowError):
        getattr(T, name)(-1)


def test_seasonal_z_score_zero_variance_and_fresh_slot():
    z = T.SeasonalZScore(-60)
    ts = ms(2024, 1, 2, 0, 30)  # local 23:30
    for c in (100.0, 101.0, 102.01):  # two equal returns of 1 %
        z.update(bar(c, ts))
    assert z.update(bar(50.0, ts)) == 0.0
    assert z.is_ready()
    assert z.update(bar(51.0, ts + 5 * HOUR)) is None  # a fresh slot
    assert z.is_ready()


# ------------------------------------------------------------------ profiles

def test_time_of_day_profiles_worked():
    p = T.TimeOfDayReturnProfile()
    assert p.update(bar(100.0, ms(2024, 1, 2, 23, 30))) is None
    prof = p.update(bar(110.0, ms(2024, 1, 2, 5)))
    assert isinstance(prof, array.array) and len(prof) == 24
    assert [i for i, v in enumerate(prof) if v != 0.0] == [5]
    assert T.TimeOfDayReturnProfile(24, 60).batch(*columns(
        [bar(1.0, ms(2024, 1, 2, 22)), bar(2.0, ms(2024, 1, 2, 23, 30))]))[1][0] == 1.0
    v = T.VolumeByTimeProfile(2880)
    prof = v.update(bar(1.0, ms(2024, 1, 2, 0, 1), volume=7.0))
    assert prof[2] == 7.0 and sum(prof) == 7.0
    s = T.IntradayVolatilityProfile(1)
    s.update(bar(1.0, 0))
    assert list(s.update(bar(2.0, 0))) == [0.0]  # a single return answers 0.0


def ref_profile(bars, buckets, offset, stat):
    """Independent reference for the slot profiles (NumPy over lists of returns)."""
    slots = 7 if buckets is None else buckets
    values = [[] for _ in range(slots)]
    out, prev = [], None
    for b in bars:
        date, wd, hour, minute = local(b[5], offset)
        s = wd if buckets is None else min(buckets - 1, minute * buckets // 1440)
        if stat == "volume":
            values[s].append(b[4])
        elif prev is None:
            prev = b[3]
            out.append(None)
            continue
        else:
            values[s].append(0.0 if prev == 0 else b[3] / prev - 1)
            prev = b[3]
        if stat == "std":
            out.append([float(np.std(v, ddof=1)) if len(v) >= 2 else 0.0 for v in values])
        else:
            out.append([float(np.mean(v)) if v else 0.0 for v in values])
    return out


@pytest.mark.parametrize("name, buckets, stat", [
    ("TimeOfDayReturnProfile", 5, "mean"), ("IntradayVolatilityProfile", 5, "std"),
    ("VolumeByTimeProfile", 5, "volume"), ("DayOfWeekProfile", None, "mean")])
def test_profiles_against_reference(name, buckets, stat):
    bars = random_bars(300, 3)
    obj = getattr(T, name)(*(() if buckets is None else (buckets,)), 90)
    for b, want in zip(bars, ref_profile(bars, buckets, 90, stat)):
        got = obj.update(b)
        if want is None:
            assert got is None
        else:
            assert list(got) == pytest.approx(want, rel=1e-9, abs=1e-12)


def ref_turn_of_month(bars, n_first, n_last, offset):
    import calendar
    out, session, day_close, prev, total, count = [], None, 0.0, None, 0.0, 0
    for b in bars:
        date = local(b[5], offset)[0]
        if session == date:
            day_close = b[3]
        else:
            if session is not None:
                if prev is not None:
                    length = calendar.monthrange(session.year, session.month)[1]
                    if session.day <= n_first or session.day > max(0, length - n_last):
                        total += 0.0 if prev == 0 else day_close / prev - 1
                        count += 1
                prev = day_close
            session, day_close = date, b[3]
        out.append(total / count if count else None)
    return out


@pytest.mark.parametrize("n_first, n_last", [(3, 1), (0, 1), (2, 40), (5, 0)])
def test_turn_of_month_against_reference(n_first, n_last):
    bars = random_bars(400, 11)
    t = T.TurnOfMonth(n_first, n_last, 30)
    want = ref_turn_of_month(bars, n_first, n_last, 30)
    got = [t.update(b) for b in bars]
    assert [g is None for g in got] == [w is None for w in want]
    assert [g for g in got if g is not None] == pytest.approx([w for w in want if w is not None])


def test_turn_of_month_worked_and_errors():
    t = T.TurnOfMonth()
    assert t.update(bar(100.0, ms(2024, 1, 30, 12))) is None
    assert t.update(bar(104.0, ms(2024, 1, 31, 12))) is None
    assert t.update(bar(1.0, ms(2024, 2, 1, 12))) == pytest.approx(0.04)
    assert t.params == (3, 1, 0) and t.is_ready()
    with pytest.raises(ValueError, match="^period must be greater than zero$"):
        T.TurnOfMonth(0, 0)
    with pytest.raises(OverflowError):
        T.TurnOfMonth(4_294_967_296)
    assert repr(T.TurnOfMonth(0, 2, -5)) == "TurnOfMonth(n_first=0, n_last=2, utc_offset_minutes=-5)"


# ------------------------------------------------------------------ batch contract

@pytest.mark.parametrize("name", sorted(CLASSES))
def test_batch_equals_update_and_reset(name):
    args, width = CLASSES[name]
    cls = getattr(T, name)
    bars = random_bars(240, 5)
    make = lambda: cls(*args, -150)  # noqa: E731
    check_batch_equals_update(make, [(b,) for b in bars],
                              lambda a, b: columns(bars[a:b]), width=width,
                              splits=(0.0, 0.3, 1.0))
    check_reset_equals_fresh(make, [(b,) for b in bars], width=width)


@pytest.mark.parametrize("name", sorted(CLASSES))
def test_failing_batch_feeds_nothing(name):
    args, width = CLASSES[name]
    bars = random_bars(30, 8)
    obj = getattr(T, name)(*args)
    ref = getattr(T, name)(*args)
    cols = columns(bars)
    cols[1][-1] = cols[2][-1] - 1.0  # last row: high below low
    with pytest.raises(ValueError, match=r"^invalid candle: high must be >= low$"):
        obj.batch(*cols)
    cols = columns(bars)
    with pytest.raises(ValueError, match="^open, high, low, close, volume, timestamp must be equal length$"):
        obj.batch(*cols[:5], cols[5][:-1])
    with pytest.raises(TypeError) as e:
        obj.batch(*cols[:5], [float(x) for x in cols[5]])
    assert notes(e.value) == argument_notes("timestamp")
    empty = obj.batch([], [], [], [], [], [])
    assert len(empty) == 0
    if width > 1 or name in ("TimeOfDayReturnProfile",):
        assert empty.shape == (0, width)
    for b in bars:  # nothing was fed
        assert update_as_row(obj.update(b), width) == pytest.approx(update_as_row(ref.update(b), width), nan_ok=True)


def test_surface_basics():
    for name, (args, _) in CLASSES.items():
        obj = getattr(T, name)(*args)
        assert obj.name() == name
        assert not obj.is_ready()
    assert T.OvernightGap().warmup_period() == 2 and T.VolumeByTimeProfile().warmup_period() == 1
    assert T.IntradayVolatilityProfile(7, 3).params == (7, 3)
