"""Drawdown-based ratios of per-bar returns: CalmarRatio, MartinRatio,
SterlingRatio and BurkeRatio over the window's compounded equity curve."""
import inspect
import math
import random

import numpy as np
import pytest

import tavelo
from harness import assert_rows_equal, check_price_class

MAX_MESSAGE = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"
CLASSES = [tavelo.CalmarRatio, tavelo.MartinRatio, tavelo.SterlingRatio, tavelo.BurkeRatio]
DEFAULTS = {tavelo.CalmarRatio: None, tavelo.MartinRatio: 14, tavelo.SterlingRatio: 12,
            tavelo.BurkeRatio: 12}


def returns(n, seed):
    rng = random.Random(seed)
    return [rng.gauss(0.0005, 0.02) for _ in range(n)]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_batch_equals_update_and_reset(cls):
    check_price_class(lambda: cls(6), methods=("batch", "batch_fast"))
    xs = returns(300, 3)
    from harness import check_batch_equals_update
    check_batch_equals_update(lambda: cls(6), [(x,) for x in xs], lambda a, b: (xs[a:b],))


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_surface_and_errors(cls):
    default = DEFAULTS[cls]
    sig = "(period)" if default is None else f"(period={default})"
    assert str(inspect.signature(cls)) == sig
    obj = cls(4)
    assert repr(obj) == f"{cls.__name__}(period=4)" and obj.name() == cls.__name__
    assert obj.period == 4 and obj.warmup_period() == 4 and not obj.is_ready()
    message = "invalid period: " + cls.__name__.replace("Ratio", "").lower() + \
        " ratio needs period >= 2"
    for p in (0, 1):
        with pytest.raises(ValueError) as e:
            cls(p)
        assert str(e.value) == message
    with pytest.raises(ValueError) as e:
        cls(16_777_217)
    assert str(e.value) == MAX_MESSAGE


@pytest.mark.parametrize("cls, want", [
    (tavelo.CalmarRatio, 0.125),
    (tavelo.SterlingRatio, 0.0625 / 0.375),
    (tavelo.BurkeRatio, 0.0625 / math.sqrt(0.3125)),
    (tavelo.MartinRatio, 0.0625 / math.sqrt(937.5)),
])
def test_worked_values(cls, want):
    assert cls(4).batch([-0.5, 1.0, -0.25, 0.0])[-1] == pytest.approx(want, rel=1e-15)
    if cls is not tavelo.MartinRatio:
        assert cls(2).batch([0.5, -0.25])[-1] == 0.5


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_no_drawdown_and_negative_mean(cls):
    assert list(cls(3).batch([0.0, 0.1, 0.05, 0.0]))[2:] == [0.0, 0.0]
    assert cls(3).batch([0.01, -0.2, 0.02])[-1] < 0
    # A total loss keeps the answer defined.
    assert not math.isnan(cls(3).batch([0.1, -1.0, -1.5])[-1])


def episodes_ref(w):
    e = np.cumprod(np.asarray(w) + 1.0)
    depths, peak, trough, open_ = [], 1.0, math.inf, False
    for x in e:
        if x >= peak:
            if open_:
                depths.append((peak - trough) / peak)
            peak, open_ = x, False
        elif not open_:
            open_, trough = True, x
        else:
            trough = min(trough, x)
    if open_:
        depths.append((peak - trough) / peak)
    return e, depths


def refs(w):
    n = len(w)
    mean = sum(w) / n
    e, depths = episodes_ref(w)
    peak = np.maximum.accumulate(np.concatenate([[1.0], e]))[1:]
    dd = (peak - e) / peak
    calmar = 0.0 if dd.max() == 0 else mean / dd.max()
    q = ((dd * 100.0) ** 2).sum() / n
    martin = 0.0 if q <= 0 else mean / math.sqrt(q)
    a = sum(depths) / len(depths) if depths else 0.0
    sterling = mean / a if a > 0 else 0.0
    d2 = sum(d * d for d in depths)
    burke = mean / math.sqrt(d2) if d2 > 0 else 0.0
    return {tavelo.CalmarRatio: calmar, tavelo.MartinRatio: martin,
            tavelo.SterlingRatio: sterling, tavelo.BurkeRatio: burke}


def test_against_numpy():
    xs = returns(200, 17)
    got = {cls: cls(12).batch(xs) for cls in CLASSES}
    for i in range(11, 200):
        want = refs(xs[i - 11:i + 1])
        for cls in CLASSES:
            assert got[cls][i] == pytest.approx(want[cls], rel=1e-9, abs=1e-15), cls.__name__


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_gap_is_skipped(cls):
    xs = returns(20, 5)
    with_gap = list(cls(4).batch(xs[:6] + [float("nan")] + xs[6:]))
    plain = list(cls(4).batch(xs))
    assert math.isnan(with_gap[6])
    assert_rows_equal(with_gap[:6] + with_gap[7:], plain, cls.__name__)
