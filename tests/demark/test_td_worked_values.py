"""The TD studies on small hand-made inputs whose answers are worked out by
hand from the rules."""
import math

import pytest

from harness import bits
from td_bars import close_bar, columns, flat_bar
from tavelo import _tavelo

NAN = float("nan")


def feed(obj, bars):
    return [obj.update(b) for b in bars]


def is_neg_zero(x):
    return x == 0.0 and math.copysign(1.0, x) < 0


# ---- TDSetup

@pytest.mark.parametrize("closes, want", [
    ([10, 10, 10, 10, 9, 9], [None] * 4 + [1.0, 2.0]),
    (list(range(116, 100, -1)), [None] * 4 + [float(k) for k in range(1, 10)] + [9.0] * 3),
    # a buy run, then one close above the close four bars earlier, then one equal
    ([20, 19, 18, 17, 16, 15, 18.5, 17], [None] * 4 + [1.0, 2.0, -1.0, 0.0]),
])
def test_setup_counts(closes, want):
    got = feed(_tavelo.TDSetup(), [close_bar(c) for c in closes])
    assert got == want
    assert all(bits(g) == bits(w) for g, w in zip(got[4:], want[4:]))


def test_setup_target_one_and_readiness():
    s = _tavelo.TDSetup(target=1)
    got = feed(s, [close_bar(c) for c in [5, 6, 7, 8, 4, 9, 9, 3, 20, 8]])
    assert got[:4] == [None] * 4 and set(got[4:]) <= {1.0, -1.0, 0.0}
    assert got[4:] == [1.0, -1.0, -1.0, 1.0, -1.0, 1.0]
    s.reset()
    assert s.value is None and not s.is_ready()
    assert feed(s, [close_bar(c) for c in [1, 2, 3, 4]]) == [None] * 4


def test_setup_batch_value_and_bad_third_bar():
    s = _tavelo.TDSetup()
    res = s.batch([11, 11, 11, 11, 10], [9, 9, 9, 9, 8], [10, 10, 10, 10, 9])
    assert [math.isnan(v) for v in res] == [True] * 4 + [False] and res[4] == 1.0
    assert s.value == 1.0 and s.is_ready()
    s = _tavelo.TDSetup(lookback=1)
    with pytest.raises(ValueError) as e:
        s.batch([11, 11, 11], [9, 9, 9], [10, 9, 12])
    assert str(e.value) == "invalid candle: high must be >= open and >= close"
    assert s.value == 1.0  # bars 1 and 2 fed: 9 against 10 is a buy bar


# ---- TDSequential, TDCountdown, TDCombo

def falling(n, step=1.0, spread=1.0, start=100.0):
    return [close_bar(start - step * i, spread) for i in range(n)]


def test_sequential_setup_bar_is_first_countdown_bar():
    bars = falling(14)
    rows = feed(_tavelo.TDSequential(), bars)
    assert rows[:4] == [None] * 4
    assert rows[4] == (1.0, 0.0, 0.0)
    assert rows[12] == (9.0, 1.0, 1.0) and rows[13] == (9.0, 2.0, 1.0)
    assert feed(_tavelo.TDCountdown(), bars)[12] == 1.0


def test_sequential_setup_without_countdown_bar():
    # closes fall by 0.5 with a spread of 2: never at or below the low two bars back
    rows = feed(_tavelo.TDSequential(), falling(13, step=0.5, spread=2.0))
    assert rows[12] == (9.0, 0.0, 1.0)


def test_sequential_sell_setup_reads_negative_zero():
    bars = [close_bar(100.0 + 0.5 * i, 2.0) for i in range(13)]
    seq = _tavelo.TDSequential()
    row = feed(seq, bars)[12]
    assert row[0] == -9.0 and is_neg_zero(row[1]) and row[2] == -1.0
    assert is_neg_zero(feed(_tavelo.TDCountdown(), bars)[12])
    assert is_neg_zero(feed(_tavelo.TDCombo(), bars)[12])


def test_sequential_warmup_with_longer_countdown_lookback():
    seq = _tavelo.TDSequential(4, 9, 6, 13)
    assert seq.warmup_period() == 7
    got = feed(seq, falling(8))
    assert got[:6] == [None] * 6 and got[6] is not None and seq.is_ready()


def test_countdown_caps_and_switches_side():
    # 40 falling bars: the buy countdown reaches 13 and stays there
    bars = falling(40)
    got = feed(_tavelo.TDCountdown(), bars)
    assert got[12:25] == [float(k) for k in range(1, 14)] and set(got[25:]) == {13.0}
    # then rising closes: on the ninth bar of the sell setup the side turns
    seq = _tavelo.TDSequential()
    feed(seq, bars)
    up = [close_bar(70.0 + 0.5 * i, 2.0) for i in range(1, 14)]
    rows = feed(seq, up)
    assert [r[1] for r in rows[:8]] == [13.0] * 8
    assert rows[8][0] == -9.0 and rows[8][2] == -1.0 and is_neg_zero(rows[8][1])


def test_countdown_target_three_has_no_qualifier():
    got = feed(_tavelo.TDCountdown(countdown_target=3), falling(20))
    assert got[12:16] == [1.0, 2.0, 3.0, 3.0]


def test_second_buy_setup_leaves_running_countdown():
    # with countdown_lookback large, the countdown cannot count; setup stays at 9
    seq = _tavelo.TDSequential(4, 9, 2, 13)
    rows = feed(seq, falling(12, step=0.5, spread=2.0) + falling(10, step=0.5, spread=2.0,
                                                                 start=94.5))
    assert all(r is None or r[1] == 0.0 for r in rows)
    assert rows[-1][2] == 1.0


def test_combo_needs_lower_close_and_low():
    # every bar: close at or below the low two bars earlier, but the lows do not fall
    bars = falling(13)
    combo = _tavelo.TDCombo()
    got = feed(combo, bars)
    assert got[12] == 1.0  # the setup bar counts: close below, low below the previous
    # a bar whose close is not below the previous close does not count
    assert combo.update(close_bar(88.0, 3.0)) == 1.0
    # a bar whose low is above the previous low does not count either
    assert combo.update((86.0, 90.0, 85.5, 86.0, 0.0, 0)) == 1.0
    assert combo.update(close_bar(80.0)) == 2.0


def test_combo_countdown_lookback_one():
    combo = _tavelo.TDCombo(4, 9, 1, 13)
    got = feed(combo, falling(16))
    assert got[12:16] == [1.0, 2.0, 3.0, 4.0]


# ---- TDLines and TDRiskLevel

def test_lines_and_risk_level_first_levels():
    highs = [110, 109, 108, 107, 112, 105, 104, 103, 102, 101, 100, 99, 98, 97]
    bars = [(h - 1.0, h, h - 2.0, h - 1.0, 0.0, 0) for h in highs]
    bars[4] = (107.0, 112.0, 105.0, 106.0, 0.0, 0)  # the run's highest high
    bars[9] = (99.0, 101.0, 90.0, 99.0, 0.0, 0)  # the run's lowest low, a wide bar
    lines = feed(_tavelo.TDLines(), bars[:13])
    risk = feed(_tavelo.TDRiskLevel(), bars[:13])
    assert lines[:12] == [None] * 12 and risk[:12] == [None] * 12
    # bar 13 completes the buy setup: the run is bars 5..13 (index 4..12)
    assert lines[12][0] == 112.0 and math.isnan(lines[12][1])
    tr = max(101.0 - 90.0, abs(101.0 - 101.0), abs(90.0 - 101.0))
    assert risk[12][0] == 90.0 - tr and math.isnan(risk[12][1])


def test_lines_target_one_follows_each_run():
    lines = _tavelo.TDLines(1, 1)
    got = feed(lines, [(10, 11, 9, 10, 0, 0), (9, 12, 8, 9, 0, 0), (8, 13, 7, 8, 0, 0),
                       (9, 10, 6, 9, 0, 0), (10, 11, 5, 10, 0, 0)])
    assert got[0] is None
    assert got[1][0] == 12.0 and math.isnan(got[1][1])
    assert got[2][0] == 13.0
    assert got[3] == (13.0, 6.0) and got[4] == (13.0, 5.0)


def test_risk_level_ties_keep_the_earlier_bar():
    r = _tavelo.TDRiskLevel(1, 2)
    got = feed(r, [(10, 11, 9, 10, 0, 0), (9, 10, 5, 9, 0, 0), (8, 14, 5, 8, 0, 0)])
    # both buy bars have low 5; the first one's true range is max(5, 0, 5) = 5
    assert got[2][0] == 0.0


def test_risk_level_first_true_range_is_high_minus_low():
    r = _tavelo.TDRiskLevel(1, 1)
    got = feed(r, [(10, 30, 9, 10, 0, 0), (9, 10, 8, 9, 0, 0)])
    assert got[1][0] == 8.0 - 2.0  # true range of bar 2: max(2, |10 - 10|, |8 - 10|) = 2
    r.reset()
    assert not r.is_ready()


def test_levels_batch_short_is_all_nan():
    res = _tavelo.TDLines().batch(*columns(falling(12), ("high", "low", "close")))
    assert res.shape == (12, 2) and all(math.isnan(v) for row in res.tolist() for v in row)


# ---- TDRangeProjection

@pytest.mark.parametrize("bar, want", [
    ((10, 12, 8, 11, 0, 0), (13.5, 9.5)),
    ((10, 12, 8, 9, 0, 0), (10.5, 6.5)),
    ((10, 12, 8, 10, 0, 0), (12.0, 8.0)),
])
def test_range_projection(bar, want):
    p = _tavelo.TDRangeProjection()
    assert not p.is_ready()
    assert p.update(bar) == want and p.is_ready()
    p.reset()
    assert not p.is_ready()
    m = p.batch(*[[v] * 3 for v in bar[:4]])
    assert m.shape == (3, 2) and m.tolist() == [list(want)] * 3


# ---- TD oscillators

def test_pressure_period_one():
    p = _tavelo.TDPressure(1)
    assert p.update((10, 12, 8, 11, 100, 0)) == 25.0
    assert p.update((10, 12, 8, 11, 0, 0)) == 0.0
    assert p.update((10, 10, 10, 10, 50, 0)) == 0.0
    assert p.value == 0.0 and p.period == 1


def test_pressure_all_zero_volume_and_mean():
    p = _tavelo.TDPressure(3)
    assert feed(p, [(10, 12, 8, 11, 0, 0)] * 4) == [None, None, 0.0, 0.0]
    p = _tavelo.TDPressure(2)
    # pressures 25 and -50 over volumes 100 and 100: (-12.5 * 100) / 100
    assert feed(p, [(10, 12, 8, 11, 100, 0), (10, 12, 8, 9, 200, 0)]) == \
        [None, ((25.0 + -50.0) / 2 * 100.0) / 150.0]


def test_demarker_values():
    d = _tavelo.TDDeMarker(3)
    assert feed(d, [flat_bar(5.0)] * 5) == [None] * 3 + [0.5, 0.5]
    d = _tavelo.TDDeMarker(2)
    assert feed(d, [(1, 2 + i, 1, 1, 0, 0) for i in range(4)]) == [None, None, 1.0, 1.0]
    d = _tavelo.TDDeMarker(2)
    # ups 1, 0; downs 0, 2: (0.5) / (1.0 + 0.5)
    assert feed(d, [(5, 6, 4, 5, 0, 0), (5, 7, 4, 5, 0, 0), (3, 7, 2, 3, 0, 0)]) == \
        [None, None, 0.5 / (1.0 + 0.5)]
    default = _tavelo.TDDeMarker()
    got = feed(default, [flat_bar(1.0)] * 15)
    assert got[:14] == [None] * 14 and got[14] == 0.5


def test_rei_values():
    r = _tavelo.TDREI()
    got = feed(r, [flat_bar(3.0)] * 14)
    assert got[:12] == [None] * 12 and got[12:] == [0.0, 0.0]
    # period 1: the ninth bar against bar 7 (two back); overlaps hold on a walk
    r = _tavelo.TDREI(1)
    bars = [(10, 11 + i, 9 + i, 10 + i, 0, 0) for i in range(8)]
    bars = [(c, h, lo, c) + (0.0, 0) for (_, h, lo, c, _, _) in bars]
    got = feed(r, bars + [(16, 19, 14, 16, 0, 0)])
    # H2 = 17, L2 = 15; the bar overlaps bar 5 back (high 14): expansion
    # (19 - 17) + (14 - 15) = 1 over size 2 + 1 = 3
    assert got[8] == 1.0 * 100.0 / 3.0
    # a bar far above everything fails both overlap tests: 0 over its size
    r = _tavelo.TDREI(1)
    far = [(1, 2, 1, 1, 0, 0)] * 2 + [(50, 51, 50, 50, 0, 0)] * 6 + [(100, 101, 100, 100, 0, 0)]
    assert feed(r, far)[8] == 0.0


# ---- TDDWave

def hl(h, lo):
    return (lo, h, lo, lo, 0.0, 0)


def test_dwave_strength_one():
    w = _tavelo.TDDWave(1)
    assert feed(w, [hl(1, 0), hl(3, 0.5), hl(2, 1)]) == [None, None, 1.0]


def test_dwave_counts_alternating_swings_and_wraps():
    w = _tavelo.TDDWave(1)
    bars, got = [], []
    for k in range(10):
        bars += [hl(10, 5), hl(20, 6), hl(10, 5), hl(9, 1), hl(10, 5)]
    got = [v for v in feed(w, bars) if v is not None]
    order = []
    for v in got:
        if not order or order[-1] != v:
            order.append(v)
    assert order[:10] == [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 1.0, 2.0]


@pytest.mark.parametrize("bars, want", [
    ([hl(1, 0), hl(3, 0.5), hl(2, 1), hl(3.5, 1.5), hl(2, 2)], [None, None, 1.0, 1.0, 1.0]),
    ([hl(3, 0), hl(3, 0.5), hl(2, 1)], [None] * 3),  # a tie is no swing
    ([hl(2, 1), hl(3, 0), hl(2, 1)], [None] * 3),  # an outside bar changes nothing
    ([hl(5, 2), hl(4, 1), hl(5, 2)], [None, None, 1.0]),  # the first swing may be a low
])
def test_dwave_edge_cases(bars, want):
    assert feed(_tavelo.TDDWave(1), bars) == want


def test_dwave_without_swing_stays_unready():
    w = _tavelo.TDDWave()
    res = w.batch([5.0] * 9, [4.0] * 9, [4.5] * 9)
    assert all(math.isnan(v) for v in res) and not w.is_ready()


# ---- TDMovingAverage

def test_moving_average_pairs():
    ma = _tavelo.TDMovingAverage(1, 2)
    assert feed(ma, [(10, 11, 9, 10, 0, 0), (20, 21, 19, 20, 0, 0)]) == [None, (20.0, 15.0)]
    ma = _tavelo.TDMovingAverage()
    got = feed(ma, [close_bar(float(i)) for i in range(14)])
    assert got[:12] == [None] * 12 and got[12] == (10.0, 6.0)
    huge = _tavelo.TDMovingAverage(1, 2)
    got = feed(huge, [(1.7e308, 1.7e308, 1.6e308, 1.7e308, 0, 0)] * 2)
    assert got[1][0] == 1.7e308 * 0.5 + 1.6e308 * 0.5  # the median stays finite
    m = _tavelo.TDMovingAverage().batch([2.0] * 14, [1.0] * 14)
    assert m.shape == (14, 2) and all(math.isnan(v) for r in m.tolist()[:12] for v in r)


# ---- bar qualifiers

def b4(o, h, lo, c):
    return (o, h, lo, c, 0.0, 0)


@pytest.mark.parametrize("name, bars, want", [
    ("TDClop", [b4(10, 12, 8, 11), b4(9, 13, 8, 12)], 1.0),
    ("TDClop", [b4(10, 12, 8, 11), b4(10, 13, 8, 12)], 0.0),
    ("TDClopwin", [b4(10, 10, 10, 10), b4(10, 10, 10, 10)], 1.0),
    ("TDClopwin", [b4(10, 12, 8, 11), b4(10.5, 11, 10, 10)], -1.0),
    ("TDClopwin", [b4(10, 12, 8, 11), b4(10.5, 11.5, 10, 11)], 1.0),
    ("TDCamouflage", [b4(10, 12, 8, 11), b4(9, 12, 7, 10)], 1.0),
    ("TDCamouflage", [b4(10, 12, 8, 11), b4(13, 13.5, 11, 12)], -1.0),
    ("TDPropulsion", [b4(10, 12, 8, 11), b4(11, 13, 11, 12.5)], 1.0),
    ("TDPropulsion", [b4(10, 12, 8, 11), b4(11, 11, 7, 7.5)], -1.0),
    ("TDPropulsion", [b4(10, 12, 8, 11), b4(11, 12, 10, 12)], 0.0),
    ("TDOpen", [b4(10, 12, 8, 11), b4(7, 9, 6, 8)], 1.0),
    ("TDOpen", [b4(10, 12, 8, 11), b4(13, 14, 11, 12)], -1.0),
    ("TDTrap", [b4(10, 12, 8, 10), b4(10, 11, 9, 10), b4(10, 12, 10, 11.5)], 1.0),
    ("TDTrap", [b4(10, 12, 8, 10), b4(10, 11, 9, 10), b4(10, 10, 8, 8.5)], -1.0),
    ("TDTrap", [b4(10, 12, 8, 10), b4(10, 12, 9, 10), b4(10, 14, 10, 13)], 0.0),
    ("TDTrap", [b4(10, 12, 8, 10), b4(10, 11, 9, 10), b4(10, 11, 10, 11)], 0.0),
    ("TDDifferential", [b4(14, 14, 11, 14), b4(11, 11, 9, 11), b4(10, 11, 7, 10)], 1.0),
    ("TDDifferential", [b4(8, 10, 8, 8), b4(11, 13, 11, 11), b4(12, 15, 12, 12)], -1.0),
    ("TDDifferential", [b4(12, 12, 11, 12), b4(12, 12, 9, 12), b4(10, 11, 10, 10)], 0.0),
])
def test_qualifier_rules(name, bars, want):
    obj = getattr(_tavelo, name)()
    got = feed(obj, bars)
    assert got[:-1] == [None] * (len(bars) - 1)
    assert got[-1] == want and obj.is_ready()
    obj.reset()
    assert not obj.is_ready() and obj.update(bars[0]) is None


def test_qualifier_batch_continues_from_updates():
    t = _tavelo.TDTrap()
    feed(t, [b4(10, 12, 8, 10), b4(10, 11, 9, 10)])
    res = t.batch([10.0], [12.0], [10.0], [11.5])
    assert list(res) == [1.0]
    fresh = _tavelo.TDTrap().batch([10.0] * 3, [12.0] * 3, [8.0] * 3, [10.0] * 3)
    assert math.isnan(fresh[0]) and math.isnan(fresh[1]) and fresh[2] == 0.0


def test_differential_batch_close_above_high():
    with pytest.raises(ValueError) as e:
        _tavelo.TDDifferential().batch([1.0], [0.5], [2.0])
    assert str(e.value) == "invalid candle: high must be >= open and >= close"


@pytest.mark.parametrize("bar, want", [
    # pressure -0.25 x 1e307: its x 100 alone overflows, the percentage does not
    ((10.0, 12.0, 8.0, 9.0, 1e307, 0), -25.0),
    # a range wider than the largest float64 is measured in halves: position 0.5
    ((0.0, 1.5e308, -1.5e308, 1.5e308, 2.0, 0), 50.0),
])
def test_pressure_stays_finite_on_extreme_bars(bar, want):
    assert _tavelo.TDPressure(1).update(bar) == want
