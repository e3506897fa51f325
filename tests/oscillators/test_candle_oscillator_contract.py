"""The shared contract of the candle oscillators: batch over columns equals update
over candles bit for bit (and continues the same state), reset equals fresh, the
warm-up lengths, bad bars and bad candles, column-length texts and the surface
(name, repr, getters)."""
import pytest

import tavelo
from candle_series import (HIGH_BELOW_LOW, HIGH_BELOW_OC, LOW_ABOVE_OC, NAN, NOT_FINITE, INF,
                           PREFIX, SHAPE_TEXT, candles, columns, hlc_bar)
from harness import (argument_notes, check_batch_equals_update, check_reset_equals_fresh, notes,
                     same_bits, update_as_row)

HLC = ("high", "low", "close")
OHLC = ("open", "high", "low", "close")
HL = ("high", "low")
OC = ("open", "close")

# name: (batch columns, output width, length text)
CLASSES = {
    "IMI": (OHLC, 1, "open, high, low, close must be equal length"),
    "Stochastic": (HLC, 2, "high, low, close must be equal length"),
    "SMI": (HLC, 1, "high, low and close must be equal length"),
    "KasePermissionStochastic": (HLC, 2, "high, low, close must be equal length"),
    "WilliamsR": (HLC, 1, "high, low, close must be equal length"),
    "CCI": (HLC, 1, "high, low, close must be equal length"),
    "StochasticCCI": (HLC, 1, "high, low, close must be equal length"),
    "WaveTrend": (HLC, 2, "high, low, close must be equal length"),
    "PGO": (HLC, 1, "high, low and close must be equal length"),
    "UltimateOscillator": (HLC, 1, "high, low, close must be equal length"),
    "AwesomeOscillator": (HL, 1, "high and low must be equal length"),
    "AcceleratorOscillator": (HL, 1, "high and low must be equal length"),
    "AwesomeOscillatorHistogram": (HL, 1, "high and low must be equal length"),
    "BalanceOfPower": (OHLC, 1, "open, high, low, close must be equal length"),
    "Qstick": (OC, 1, "open, close must be equal length"),
    "ElderRay": (HLC, 2, "high, low, close must be equal length"),
}

# Constructor arguments exercised per class: defaults, the smallest windows and odd ones.
ARGS = [
    ("IMI", (14,)), ("IMI", (1,)), ("IMI", (3,)),
    ("Stochastic", ()), ("Stochastic", (1, 1)), ("Stochastic", (5, 1)), ("Stochastic", (40, 7)),
    ("SMI", ()), ("SMI", (1, 1, 1)), ("SMI", (13, 25, 2)),
    ("KasePermissionStochastic", ()), ("KasePermissionStochastic", (1, 1)),
    ("KasePermissionStochastic", (30, 8)),
    ("WilliamsR", ()), ("WilliamsR", (1,)), ("WilliamsR", (50,)),
    ("CCI", ()), ("CCI", (1,)), ("CCI", (3,)), ("CCI", (64,)),
    ("StochasticCCI", ()), ("StochasticCCI", (1,)), ("StochasticCCI", (5,)),
    ("WaveTrend", ()), ("WaveTrend", (1, 1, 1)), ("WaveTrend", (3, 5, 2)),
    ("PGO", ()), ("PGO", (1,)), ("PGO", (30,)),
    ("UltimateOscillator", ()), ("UltimateOscillator", (1, 1, 1)),
    ("UltimateOscillator", (28, 14, 7)), ("UltimateOscillator", (2, 9, 3)),
    ("AwesomeOscillator", ()), ("AwesomeOscillator", (1, 2)), ("AwesomeOscillator", (10, 60)),
    ("AcceleratorOscillator", ()), ("AcceleratorOscillator", (1, 2, 1)),
    ("AcceleratorOscillator", (3, 8, 12)),
    ("AwesomeOscillatorHistogram", ()), ("AwesomeOscillatorHistogram", (1, 2, 1)),
    ("AwesomeOscillatorHistogram", (4, 9, 20)),
    ("BalanceOfPower", ()),
    ("Qstick", ()), ("Qstick", (1,)), ("Qstick", (25,)),
    ("ElderRay", ()), ("ElderRay", (1,)), ("ElderRay", (40,)),
]


def update_bar(name):
    """How a bar of the class's batch columns enters update: high/low/close
    columns carry no open, so the candle has open = close and volume 0."""
    return hlc_bar if CLASSES[name][0] == HLC else (lambda b: b)


def make(name, args):
    return lambda: getattr(tavelo, name)(*args)


@pytest.mark.parametrize("name,args", ARGS, ids=lambda v: str(v))
def test_batch_equals_update_and_reset(name, args):
    cols, width, _ = CLASSES[name]
    conv = update_bar(name)
    for seed in (5, 11):
        bars = candles(400, seed=seed)
        ups = [(conv(b),) for b in bars]
        check_batch_equals_update(make(name, args), ups, lambda a, b: columns(bars[a:b], cols),
                                  width=width, splits=(0.3, 0.5))
        check_reset_equals_fresh(make(name, args), ups, width=width)


# Defaults (IMI has none) and the first candle that answers.
WARMUPS = [
    ("IMI", (14,), 14), ("Stochastic", (), 16), ("SMI", (), 9), ("KasePermissionStochastic", (), 13),
    ("WilliamsR", (), 14), ("CCI", (), 20), ("StochasticCCI", (), 27), ("WaveTrend", (), 42),
    ("PGO", (), 14), ("UltimateOscillator", (), 29), ("AwesomeOscillator", (), 34),
    ("AcceleratorOscillator", (), 38), ("AwesomeOscillatorHistogram", (), 39),
    ("BalanceOfPower", (), 1), ("Qstick", (), 10), ("ElderRay", (), 13),
]
WARMUPS_BY_NAME = [(name, args) for name, args, _ in WARMUPS]


@pytest.mark.parametrize("name,args,warmup", WARMUPS)
def test_warmup_period_and_is_ready(name, args, warmup):
    obj = getattr(tavelo, name)(*args)
    assert obj.warmup_period() == warmup
    conv = update_bar(name)
    bars = candles(80, seed=3, flat=(10_000, 0))
    for i, b in enumerate(bars[:warmup - 1]):
        assert obj.update(conv(b)) is None, f"answer at candle {i + 1}"
        assert not obj.is_ready()
    assert obj.update(conv(bars[warmup - 1])) is not None
    assert obj.is_ready()
    for b in bars[warmup:]:
        assert obj.update(conv(b)) is not None
    obj.reset()
    assert not obj.is_ready()


def test_wave_trend_classic_is_the_default_object():
    bars = [hlc_bar(b) for b in candles(120, seed=2)]
    for built in (tavelo.WaveTrend.classic(), tavelo.WaveTrend().classic()):
        assert type(built) is tavelo.WaveTrend
        assert repr(built) == "WaveTrend(channel_period=10, average_period=21, signal_period=4)"
        assert built.periods == (10, 21, 4) and built.warmup_period() == 42
        fresh = tavelo.WaveTrend()
        for b in bars:
            assert same_bits(update_as_row(built.update(b), 2), update_as_row(fresh.update(b), 2))
    with pytest.raises(TypeError):
        tavelo.WaveTrend.classic(1)


# ---- bad bars in a batch


def bad_bars(cols):
    """(bar, message) for each check the class's columns allow."""
    if cols == OC:
        return [((NAN, 1.0, 1.0, 1.0, 0.0, 0), NOT_FINITE), ((1.0, 1.0, 1.0, INF, 0.0, 0), NOT_FINITE)]
    out = [((1.0, NAN, 1.0, 1.0, 0.0, 0), NOT_FINITE), ((1.0, 2.0, -INF, 1.0, 0.0, 0), NOT_FINITE),
           ((1.0, 1.0, 2.0, 1.0, 0.0, 0), HIGH_BELOW_LOW)]
    if cols != HL:
        out += [((1.0, 2.0, 1.0, NAN, 0.0, 0), NOT_FINITE), ((2.0, 2.0, 1.0, 3.0, 0.0, 0), HIGH_BELOW_OC),
                ((1.0, 2.0, 1.0, 0.5, 0.0, 0), LOW_ABOVE_OC)]
    if cols == OHLC:
        out += [((NAN, 2.0, 1.0, 1.5, 0.0, 0), NOT_FINITE), ((3.0, 2.0, 1.0, 1.5, 0.0, 0), HIGH_BELOW_OC),
                ((0.5, 2.0, 1.0, 1.5, 0.0, 0), LOW_ABOVE_OC)]
    return out


@pytest.mark.parametrize("name", sorted(CLASSES))
def test_bad_bar_stops_batch_after_feeding_earlier_bars(name):
    cols, width, _ = CLASSES[name]
    conv = update_bar(name)
    bars = candles(60, seed=9, flat=(10_000, 0))
    args = dict(WARMUPS_BY_NAME)[name]
    for k in (0, 7, 45):
        for bad, text in bad_bars(cols):
            obj = getattr(tavelo, name)(*args)
            ref = getattr(tavelo, name)(*args)
            for b in bars[:k]:
                ref.update(conv(b))
            with pytest.raises(ValueError) as e:
                obj.batch(*columns(bars[:k] + [bad] + bars[k:], cols))
            assert str(e.value) == text
            # The bars before the bad one are in the state, the rest are not.
            for b in bars[k:]:
                assert same_bits(update_as_row(obj.update(conv(b)), width),
                                 update_as_row(ref.update(conv(b)), width))


@pytest.mark.parametrize("name", sorted(CLASSES))
def test_unequal_columns_feed_nothing(name):
    cols, width, text = CLASSES[name]
    conv = update_bar(name)
    args = dict(WARMUPS_BY_NAME)[name]
    bars = candles(50, seed=4, flat=(10_000, 0))
    for short in range(len(cols)):
        obj = getattr(tavelo, name)(*args)
        data = columns(bars, cols)
        data[short] = data[short][:-1]
        with pytest.raises(ValueError) as e:
            obj.batch(*data)
        assert str(e.value) == text
        ref = getattr(tavelo, name)(*args)
        for b in bars:
            assert same_bits(update_as_row(obj.update(conv(b)), width),
                             update_as_row(ref.update(conv(b)), width))
    # Empty columns: an empty result and no change.
    obj = getattr(tavelo, name)(*args)
    out = obj.batch(*[[] for _ in cols])
    assert len(out) == 0
    if width == 2:
        assert out.shape == (0, 2)
    assert not obj.is_ready()


def test_batch_argument_errors_name_the_column():
    obj = tavelo.Stochastic()
    with pytest.raises(TypeError) as e:
        obj.batch([1.0], "x", [1.0])
    assert notes(e.value) == argument_notes("low")
    with pytest.raises(TypeError):
        obj.batch([1.0], [1.0])
    out = obj.batch(high=[2.0] * 16, low=[1.0] * 16, close=[1.5] * 16)
    assert out.shape == (16, 2) and out[15, 0] == 50.0


# ---- bad candles in update


BAD_CANDLES = [
    ((NAN, 2.0, 1.0, 1.5, 1.0, 0), NOT_FINITE),
    ((1.5, INF, 1.0, 1.5, 1.0, 0), NOT_FINITE),
    ((1.5, 2.0, 1.0, -INF, 1.0, 0), NOT_FINITE),
    ((1.5, 2.0, 1.0, 1.5, NAN, 0), PREFIX + "volume must be finite"),
    ((1.5, 2.0, 1.0, 1.5, INF, 0), PREFIX + "volume must be finite"),
    ((1.5, 2.0, 1.0, 1.5, -1.0, 0), PREFIX + "volume must be non-negative"),
    ((1.5, 1.0, 2.0, 1.5, 1.0, 0), HIGH_BELOW_LOW),
    ((2.5, 2.0, 1.0, 1.5, 1.0, 0), HIGH_BELOW_OC),
    ((1.5, 2.0, 1.0, 0.5, 1.0, 0), LOW_ABOVE_OC),
]


@pytest.mark.parametrize("name", sorted(CLASSES))
def test_bad_candles_raise_and_change_nothing(name):
    width = CLASSES[name][1]
    args = dict(WARMUPS_BY_NAME)[name]
    bars = candles(70, seed=8, flat=(10_000, 0))
    obj = getattr(tavelo, name)(*args)
    ref = getattr(tavelo, name)(*args)
    for i, b in enumerate(bars):
        if i % 10 == 5:
            for bad, text in BAD_CANDLES:
                with pytest.raises(ValueError) as e:
                    obj.update(bad)
                assert str(e.value) == text
            for shape in [(1.0, 2.0, 3.0), [1.5, 2.0, 1.0, 1.5, 1.0, 0], 5.0, None]:
                with pytest.raises(TypeError) as e:
                    obj.update(shape)
                assert str(e.value) == SHAPE_TEXT
            with pytest.raises(ValueError) as e:
                obj.update({"open": 1.0, "low": 1.0, "close": 1.0, "volume": 0.0})
            assert str(e.value) == "candle missing key 'high'"
        assert same_bits(update_as_row(obj.update(b), width), update_as_row(ref.update(b), width))


def test_dict_candles_equal_tuples():
    keys = ("open", "high", "low", "close", "volume", "timestamp")
    bars = candles(60, seed=12)
    a, b = tavelo.UltimateOscillator(2, 3, 5), tavelo.UltimateOscillator(2, 3, 5)
    for bar in bars:
        d = dict(zip(keys[:5], bar[:5]))
        assert same_bits(update_as_row(a.update(bar), 1), update_as_row(b.update(d), 1))


# ---- surface: name, repr, getters

SURFACE = [
    ("IMI", (3,), "IMI", None, {"period": 3}),
    ("Stochastic", (), "Stochastic", "Stochastic(k_period=14, d_period=3)", {"periods": (14, 3)}),
    ("Stochastic", (5, 2), "Stochastic", "Stochastic(k_period=5, d_period=2)", {"periods": (5, 2)}),
    ("SMI", (), "SMI", "SMI(period=5, d_period=3, d2_period=3)", {}),
    ("SMI", (7, 2, 9), "SMI", "SMI(period=7, d_period=2, d2_period=9)", {}),
    ("KasePermissionStochastic", (), "KasePermissionStochastic", None, {}),
    ("WilliamsR", (), "WilliamsR", None, {}),
    ("CCI", (), "CCI", "CCI(period=20)", {"period": 20}),
    ("StochasticCCI", (6,), "StochasticCCI", "StochasticCCI(period=6)", {"period": 6}),
    ("WaveTrend", (3, 4, 5), "WaveTrend",
     "WaveTrend(channel_period=3, average_period=4, signal_period=5)", {"periods": (3, 4, 5)}),
    ("PGO", (), "PGO", "PGO(period=14)", {"period": 14}),
    ("UltimateOscillator", (28, 14, 7), "UltimateOscillator",
     "UltimateOscillator(short=28, mid=14, long=7)", {"periods": (28, 14, 7), "value": None}),
    ("AwesomeOscillator", (), "AwesomeOscillator", None, {}),
    ("AcceleratorOscillator", (), "AcceleratorOscillator",
     "AcceleratorOscillator(ao_fast=5, ao_slow=34, signal_period=5)", {"params": (5, 34, 5)}),
    ("AwesomeOscillatorHistogram", (2, 3, 4), "AwesomeOscillatorHistogram",
     "AwesomeOscillatorHistogram(fast=2, slow=3, sma_period=4)", {}),
    ("BalanceOfPower", (), "BalanceOfPower", "BalanceOfPower()", {}),
    ("Qstick", (), "Qstick", None, {"period": 10}),
    ("ElderRay", (), "ElderRay", None, {"period": 13}),
]


@pytest.mark.parametrize("name,args,text,rep,getters", SURFACE)
def test_name_repr_and_getters(name, args, text, rep, getters):
    obj = getattr(tavelo, name)(*args)
    assert obj.name() == text
    if rep is None:
        assert repr(obj).startswith(f"<tavelo._tavelo.{name} object at ")
    else:
        assert repr(obj) == rep
    for g, want in getters.items():
        assert getattr(obj, g) == want
        with pytest.raises(AttributeError):
            setattr(obj, g, want)


def test_keyword_arguments():
    assert repr(tavelo.Stochastic(d_period=5)) == "Stochastic(k_period=14, d_period=5)"
    assert repr(tavelo.UltimateOscillator(long=40, short=3)) == \
        "UltimateOscillator(short=3, mid=14, long=40)"
    assert tavelo.KasePermissionStochastic(smooth=1, length=2).warmup_period() == 2
    assert tavelo.IMI(period=4).period == 4
    with pytest.raises(TypeError):
        tavelo.IMI()
    bar = (1.0, 2.0, 0.5, 1.5, 3.0, 7)
    assert tavelo.BalanceOfPower().update(candle=bar) == (1.5 - 1.0) / (2.0 - 0.5)


# Each class's first constructor parameter, for the argument note.
FIRST_PARAM = {
    "IMI": "period", "Stochastic": "k_period", "SMI": "period", "KasePermissionStochastic": "length",
    "WilliamsR": "period", "CCI": "period", "StochasticCCI": "period",
    "WaveTrend": "channel_period", "PGO": "period", "UltimateOscillator": "short",
    "AwesomeOscillator": "fast", "AcceleratorOscillator": "ao_fast",
    "AwesomeOscillatorHistogram": "fast", "Qstick": "period", "ElderRay": "period",
}


@pytest.mark.parametrize("name", sorted(FIRST_PARAM))
def test_constructor_argument_conversion(name):
    cls = getattr(tavelo, name)
    for bad, exc in ((-1, OverflowError), (2**64, OverflowError), (1.5, TypeError), ("3", TypeError)):
        with pytest.raises(exc) as e:
            cls(bad)
        assert notes(e.value) == argument_notes(FIRST_PARAM[name])


def test_balance_of_power_takes_no_arguments():
    with pytest.raises(TypeError):
        tavelo.BalanceOfPower(1)
