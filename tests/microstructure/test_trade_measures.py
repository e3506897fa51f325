"""Values of the trade-flow measures: the worked cases, the constructor
checks and reprs, and plain-Python / NumPy statements of each measure over
random trades."""
import math

import numpy as np
import pytest

import tavelo
from harness import bits, check_period_errors
from micro_data import ref_vpin, trades

T = tavelo._tavelo
ROWS = trades(500, seed=17)

BUY, SELL = True, False


def feed(obj, rows):
    return [obj.update(*r) for r in rows]


def side_rows(sides, size=1.0, price=10.0):
    return [(price, size, s) for s in sides]


# ---------------------------------------------------------------- signed volume

def test_signed_volume_and_delta():
    sv = T.SignedVolume()
    got = feed(sv, [(10.0, 2.5, BUY), (10.0, 2.5, SELL), (10.0, 0.0, SELL)])
    assert got[:2] == [2.5, -2.5] and bits(got[2]) == bits(-0.0)
    cvd = T.CumulativeVolumeDelta()
    rows = [(10.0, 3.0, BUY), (10.0, 1.0, BUY), (10.0, 2.0, SELL)]
    assert feed(cvd, rows) == [3.0, 4.0, 2.0]
    batched = T.CumulativeVolumeDelta()
    assert list(batched.batch(*map(list, zip(*rows)))) == [3.0, 4.0, 2.0]
    assert batched.update(10.0, 1.0, BUY) == 3.0
    with pytest.raises(ValueError, match="trade price must be finite and positive"):
        batched.update(0.0, 1.0, BUY)
    assert batched.update(10.0, 0.0, BUY) == 3.0
    batched.reset()
    assert not batched.is_ready() and batched.update(10.0, 1.5, SELL) == -1.5
    with pytest.raises(ValueError):
        cvd.batch([1.0, 1.0, 1.0], [1.0, 2.0, float("nan")], [BUY, BUY, BUY])
    assert cvd.is_ready() and cvd.update(1.0, 0.0, BUY) == 5.0
    for obj, text in [(T.SignedVolume(), "SignedVolume()"),
                      (T.CumulativeVolumeDelta(), "CumulativeVolumeDelta()")]:
        assert repr(obj) == text and obj.warmup_period() == 1 and not obj.is_ready()


def test_cumulative_delta_reference():
    total, want = 0.0, []
    for p, q, b, _ in ROWS:
        total = total + (q if b else -q)
        want.append(total)
    got = feed(T.CumulativeVolumeDelta(), [r[:3] for r in ROWS])
    assert [bits(x) for x in got] == [bits(x) for x in want]


# ---------------------------------------------------------------- trade imbalance

def test_trade_imbalance_worked():
    obj = T.TradeImbalance(3)
    got = feed(obj, [(10.0, 1.0, BUY), (10.0, 1.0, SELL), (10.0, 2.0, BUY), (10.0, 4.0, SELL)])
    assert got == [None, None, 0.5, -3.0 / 7.0]
    assert feed(T.TradeImbalance(2), [(1.0, 0.0, BUY), (1.0, -0.0, SELL)]) == [None, 0.0]
    one = T.TradeImbalance(1)
    assert feed(one, [(1.0, 2.0, BUY), (1.0, 3.0, SELL), (1.0, 0.0, SELL)]) == [1.0, -1.0, 0.0]
    assert repr(obj) == "TradeImbalance(window=3)" and obj.warmup_period() == 3
    check_period_errors(T.TradeImbalance)


@pytest.mark.parametrize("window", [1, 4, 25])
def test_trade_imbalance_reference(window):
    got = feed(T.TradeImbalance(window), [r[:3] for r in ROWS])
    for i in range(len(ROWS)):
        if i < window - 1:
            assert got[i] is None
            continue
        w = ROWS[i - window + 1:i + 1]
        buy = np.sum([q for _, q, b, _ in w if b])
        sell = np.sum([q for _, q, b, _ in w if not b])
        want = 0.0 if buy + sell <= 0 else (buy - sell) / (buy + sell)
        assert got[i] == pytest.approx(want, abs=1e-12)


def test_trade_imbalance_returns_to_exact_zero():
    # Sizes 0.1 and 0.2 leave the window; zero-size trades remain: exactly 0.0.
    rows = [(1.0, 0.1, BUY), (1.0, 0.2, SELL)] + [(1.0, 0.0, BUY)] * 3
    assert feed(T.TradeImbalance(2), rows)[-1] == 0.0
    # A huge size leaves: the imbalance of the small ones comes back.
    rows = [(1.0, 1e308, BUY), (1.0, 1e308, BUY), (1.0, 1.0, SELL), (1.0, 3.0, BUY)]
    assert feed(T.TradeImbalance(2), rows)[-1] == 0.5


# ---------------------------------------------------------------- sign autocorrelation

@pytest.mark.parametrize("period,sides,want", [
    (2, [BUY, BUY, SELL], [None, 1.0, -1.0]),
    (3, [BUY, SELL, BUY], [None, None, -1.0]),
    (3, [BUY, BUY, SELL], [None, None, 0.0]),
])
def test_sign_autocorrelation_worked(period, sides, want):
    obj = T.TradeSignAutocorrelation(period)
    assert feed(obj, side_rows(sides)) == want
    assert obj.is_ready() and obj.warmup_period() == period


@pytest.mark.parametrize("period", [0, 1])
def test_sign_autocorrelation_period(period):
    with pytest.raises(ValueError) as e:
        T.TradeSignAutocorrelation(period)
    assert str(e.value) == "invalid period: trade-sign autocorrelation needs period >= 2"
    with pytest.raises(ValueError, match="see MAX_PERIOD"):
        T.TradeSignAutocorrelation(16_777_217)
    assert repr(T.TradeSignAutocorrelation(7)) == "TradeSignAutocorrelation(period=7)"


@pytest.mark.parametrize("period", [2, 5, 30])
def test_sign_autocorrelation_reference(period):
    signs = [1.0 if b else -1.0 for _, _, b, _ in ROWS]
    got = feed(T.TradeSignAutocorrelation(period), [r[:3] for r in ROWS])
    for i in range(period - 1, len(ROWS)):
        w = signs[i - period + 1:i + 1]
        s = 0.0
        for a, b in zip(w, w[1:]):
            s = s + a * b
        assert bits(got[i]) == bits(s / (float(period) - 1.0))


# ---------------------------------------------------------------- PIN and VPIN

@pytest.mark.parametrize("window,sides,want", [
    (1, [BUY, SELL, BUY], [1.0, 1.0, 1.0]),
    (2, [BUY, SELL, BUY, BUY], [None, 0.0, 0.0, 1.0]),
    (4, [BUY, BUY, BUY, SELL], [None, None, None, 0.5]),
])
def test_pin_worked(window, sides, want):
    obj = T.Pin(window)
    assert feed(obj, side_rows(sides)) == want
    assert obj.name() == "PIN" and obj.warmup_period() == window
    assert repr(obj) == f"Pin(window={window})"
    obj.reset()
    assert not obj.is_ready()


def test_pin_reference_and_period():
    check_period_errors(T.Pin)
    n = 9
    got = feed(T.Pin(n), [r[:3] for r in ROWS])
    for i in range(n - 1, len(ROWS)):
        b = sum(1 for r in ROWS[i - n + 1:i + 1] if r[2])
        assert got[i] == abs(b - (n - b)) / n


@pytest.mark.parametrize("rows,want,filled", [
    ([(1.0, 10.0, BUY), (1.0, 10.0, SELL), (1.0, 5.0, BUY), (1.0, 5.0, SELL)], [None, 1.0, 1.0, 0.5], None),
    ([(1.0, 25.0, BUY)], [1.0], 5.0),
    ([(1.0, 1000.0, BUY)], [1.0], 0.0),
    ([(1.0, 1005.0, BUY)], [1.0], 5.0),
    ([(1.0, 0.0, BUY), (1.0, 20.0, SELL), (1.0, 0.0, BUY)], [None, 1.0, 1.0], 0.0),
])
def test_vpin_worked(rows, want, filled):
    obj = T.Vpin(10.0, 2)
    assert feed(obj, rows) == want
    # What the bucket being filled holds shows in the next bucket's imbalance.
    if filled is not None:
        assert obj.update(1.0, 10.0 - filled, SELL) == pytest.approx((10.0 + abs(2 * filled - 10.0)) / 20.0)


def test_vpin_constructor_and_repr():
    with pytest.raises(ValueError) as e:
        T.Vpin(0.0, 0)
    assert str(e.value) == "period must be greater than zero"
    with pytest.raises(ValueError, match="see MAX_PERIOD"):
        T.Vpin(float("nan"), 16_777_217)
    for v in (0.0, -0.0, -1.0, float("nan"), float("inf"), float("-inf")):
        with pytest.raises(ValueError) as e:
            T.Vpin(v, 2)
        assert str(e.value) == "invalid parameter: VPIN bucket_volume must be finite and positive"
    T.Vpin(5e-324, 2)
    obj = T.Vpin(1000.0, 50)
    assert repr(obj) == "Vpin(bucket_volume=1000, num_buckets=50)"
    assert repr(T.Vpin(0.25, 3)) == "Vpin(bucket_volume=0.25, num_buckets=3)"
    assert repr(T.Vpin(1e-7, 3)) == "Vpin(bucket_volume=0.0000001, num_buckets=3)"
    assert obj.warmup_period() == 1 and T.Vpin(3.0, 9).warmup_period() == 1


@pytest.mark.parametrize("v,n", [(5.0, 3), (12.5, 1), (40.0, 10), (0.75, 4)])
def test_vpin_reference(v, n):
    got = feed(T.Vpin(v, n), [r[:3] for r in ROWS])
    want = ref_vpin(ROWS, v, n)
    for g, w in zip(got, want):
        assert (g is None) == (w is None)
        if w is not None:
            assert g == pytest.approx(w, rel=1e-9, abs=1e-12)


def test_vpin_huge_trade_completes_at_most_n_plus_one_buckets():
    obj = T.Vpin(1.0, 3)
    assert obj.update(1.0, 1e300, BUY) == 1.0
    assert obj.is_ready()


# ---------------------------------------------------------------- spreads

def test_roll_worked():
    obj = T.RollMeasure(3)
    got = feed(obj, [(p, 1.0, BUY) for p in (10.0, 11.0, 10.0, 11.0, 10.0)])
    assert got[:3] == [None] * 3
    assert got[3] == 1.8856180831641267 and got[4] == got[3]
    assert feed(T.RollMeasure(3), [(p, 1.0, BUY) for p in (10.0, 11.0, 12.0, 13.0)])[-1] == 0.0
    obj.reset()
    assert not obj.is_ready() and obj.update(50.0, 1.0, SELL) is None
    assert obj.warmup_period() == 4 and repr(obj) == "RollMeasure(period=3)"


@pytest.mark.parametrize("period", [0, 1, 2])
def test_roll_period(period):
    with pytest.raises(ValueError) as e:
        T.RollMeasure(period)
    assert str(e.value) == "invalid period: Roll measure needs period >= 3"


@pytest.mark.parametrize("n", [3, 8, 40])
def test_roll_reference(n):
    prices = [r[0] for r in ROWS]
    got = feed(T.RollMeasure(n), [r[:3] for r in ROWS])
    changes = [b - a for a, b in zip(prices, prices[1:])]
    for i in range(n, len(ROWS)):
        c = changes[i - n:i]
        s = 0.0
        for x in c:
            s = s + x
        m = s / n
        acc = 0.0
        for a, b in zip(c, c[1:]):
            acc = acc + (b - m) * (a - m)
        cov = acc / (n - 1)
        want = math.sqrt(-cov) * 2 if cov < 0 else 0.0
        assert bits(got[i]) == bits(want)
        npc = np.array(c)
        npcov = np.sum((npc[1:] - npc.mean()) * (npc[:-1] - npc.mean())) / (n - 1)
        assert got[i] == pytest.approx(2 * math.sqrt(-npcov) if npcov < 0 else 0.0, rel=1e-6, abs=1e-9)


@pytest.mark.parametrize("row,want", [
    ((101.0, 1.0, BUY, 100.0), 200.0),
    ((99.0, 1.0, SELL, 100.0), 200.0),
    ((101.0, 1.0, SELL, 100.0), -200.0),
])
def test_effective_spread(row, want):
    obj = T.EffectiveSpread()
    assert not obj.is_ready() and obj.warmup_period() == 1
    assert obj.update(*row) == want and obj.is_ready()
    obj.reset()
    assert not obj.is_ready() and repr(obj) == "EffectiveSpread()"


def test_effective_spread_reference():
    got = feed(T.EffectiveSpread(), ROWS)
    for g, (p, _, b, q) in zip(got, ROWS):
        assert bits(g) == bits(((p - q) * (2.0 if b else -2.0)) / q * 10000.0)


def test_realized_spread():
    obj = T.RealizedSpread(1)
    assert feed(obj, [(101.0, 1.0, BUY, 100.0), (99.0, 1.0, SELL, 102.0)]) == [None, -200.0]
    assert obj.is_ready() and obj.warmup_period() == 2 and repr(obj) == "RealizedSpread(horizon=1)"
    check_period_errors(T.RealizedSpread)
    h = 2
    got = list(T.RealizedSpread(h).batch(*map(list, zip(*ROWS[:5]))))
    assert all(math.isnan(x) for x in got[:2])
    for i in range(h, 5):
        p0, _, b0, q0 = ROWS[i - h]
        want = ((p0 - ROWS[i][3]) * (2.0 if b0 else -2.0)) / q0 * 10000.0
        assert bits(got[i]) == bits(want)


# ---------------------------------------------------------------- price impact

def test_amihud_worked():
    obj = T.AmihudIlliquidity(2)
    got = feed(obj, [(100.0, 1.0, BUY), (101.0, 2.0, SELL), (100.0, 1.0, BUY)])
    assert got[:2] == [None, None]
    assert got[2] == 7.438118608061296e-05
    assert got[2] == pytest.approx((math.log(1.01) / 202 + abs(math.log(100 / 101)) / 100) / 2)
    # A trade of no size answers the last value and is no reference price.
    assert obj.update(500.0, 0.0, BUY) == got[2]
    assert obj.update(100.0, 1.0, SELL) == pytest.approx(abs(math.log(100 / 101)) / 100 / 2)
    assert obj.is_ready()
    obj.reset()
    assert not obj.is_ready() and obj.update(100.0, 0.0, BUY) is None
    assert obj.warmup_period() == 3 and repr(obj) == "AmihudIlliquidity(period=2)"
    check_period_errors(T.AmihudIlliquidity)


def test_amihud_unmoved_price_with_unrepresentable_value_is_zero():
    obj = T.AmihudIlliquidity(1)
    obj.update(1e-200, 1.0, BUY)
    assert obj.update(1e-200, 1e-200, SELL) == 0.0
    assert obj.update(2e-200, 1e-200, SELL) == math.inf


@pytest.mark.parametrize("n", [1, 5, 30])
def test_amihud_reference(n):
    got = feed(T.AmihudIlliquidity(n), [r[:3] for r in ROWS])
    ratios, prev, last, answered = [], None, None, None
    for g, (p, q, _, _) in zip(got, ROWS):
        if q == 0:
            assert g == answered  # the last value answered, bit for bit
            continue
        answered = g
        if prev is not None:
            ratios.append(abs(math.log(p / prev)) / (p * q))
            if len(ratios) >= n:
                last = float(np.mean(ratios[-n:]))
        prev = p
        if last is None:
            assert g is None
        else:
            assert g == pytest.approx(last, rel=1e-9)


def test_kyles_lambda_worked():
    obj = T.KylesLambda(2)
    got = feed(obj, [(1.0, 1.0, BUY, 100.0), (1.0, 2.0, BUY, 101.0), (1.0, 1.0, SELL, 100.5)])
    assert got == [None, None, 0.5]
    assert obj.is_ready() and obj.warmup_period() == 3 and repr(obj) == "KylesLambda(window=2)"
    same = T.KylesLambda(3)
    assert feed(same, [(1.0, 2.0, BUY, m) for m in (100.0, 101.0, 99.0, 104.0)])[-1] == 0.0
    for w in (0, 1):
        with pytest.raises(ValueError) as e:
            T.KylesLambda(w)
        assert str(e.value) == "invalid period: kyle's lambda needs window >= 2"


@pytest.mark.parametrize("n", [2, 6, 50])
def test_kyles_lambda_reference(n):
    got = feed(T.KylesLambda(n), ROWS)
    xs = [q if b else -q for _, q, b, _ in ROWS]
    mids = [m for *_, m in ROWS]
    pairs = [(xs[i], mids[i] - mids[i - 1]) for i in range(1, len(ROWS))]
    for i in range(len(ROWS)):
        if i < n:
            assert got[i] is None
            continue
        w = np.array(pairs[i - n:i])
        x, y = w[:, 0], w[:, 1]
        var = np.var(x)
        want = 0.0 if var <= 1e-12 else np.mean((x - x.mean()) * (y - y.mean())) / var
        assert got[i] == pytest.approx(want, rel=1e-6, abs=1e-9)
