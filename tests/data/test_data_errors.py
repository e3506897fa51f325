"""Failures of the data layer: every one is a ValueError whose text is the
error's display text; the methods' own tick and candle checks carry no
data-layer prefix, the data layer's own work does."""
import pytest

from data_refs import I64_MIN
from tavelo import _tavelo

HEADER = "timestamp,open,high,low,close,volume\n"


@pytest.mark.parametrize("cls", [_tavelo.TickAggregator, _tavelo.Resampler])
@pytest.mark.parametrize("size", [0, -5, I64_MIN])
def test_nonpositive_bucket_is_a_timeframe_error(cls, size):
    with pytest.raises(ValueError) as e:
        cls(size)
    assert str(e.value) == f"invalid timeframe: bucket size must be positive, got {size}"
    assert e.value.args == (str(e.value),)


@pytest.mark.parametrize("call, text", [
    (lambda: _tavelo.TickAggregator(60).push(float("nan"), 1.0, 0),
     "input value must be finite (got NaN or infinity)"),
    (lambda: _tavelo.Resampler(60).update(1.0, 1.0, 2.0, 1.0, 1.0, 0),
     "invalid candle: high must be >= low"),
    (lambda: _tavelo.CandleReader(HEADER + "1,1,1,2,1,1\n"),
     "indicator-core error: invalid candle: high must be >= low"),
    (lambda: _tavelo.CandleReader("a,b\n"),
     "malformed payload: CSV header is missing required column(s) [timestamp, open, high, low, "
     "close, volume]; found [a, b] \u2014 the first line must be a header naming "
     "timestamp,open,high,low,close,volume"),
])
def test_prefixes(call, text):
    with pytest.raises(ValueError) as e:
        call()
    assert type(e.value) is ValueError and str(e.value) == text


@pytest.mark.parametrize("call", [
    lambda: _tavelo.TickAggregator("60"),
    lambda: _tavelo.TickAggregator(60, gap_fill=1),
    lambda: _tavelo.Resampler(60).update(1.0, 1.0, 1.0, 1.0, 1.0, 1.5),
    lambda: _tavelo.TickAggregator(60).push("1", 1.0, 0),
    lambda: _tavelo.CandleReader(b"timestamp"),
])
def test_argument_conversion_keeps_the_interpreter_exception(call):
    with pytest.raises(TypeError):
        call()


def test_text_that_cannot_be_utf8_fails_in_conversion():
    with pytest.raises(UnicodeEncodeError):
        _tavelo.CandleReader(HEADER + "\ud800")
