"""Argument matching, conversions, notes and the borrow flag."""
import pytest

import tavelo
from harness import argument_notes, notes


@pytest.mark.parametrize("call, exc, text", [
    (lambda: tavelo.SMA(), TypeError, "SMA.__new__() missing 1 required positional argument: 'period'"),
    (lambda: tavelo.SMA(1, 2), TypeError, "SMA.__new__() takes 1 positional arguments but 2 were given"),
    (lambda: tavelo.SMA(period=1, size=2), TypeError, "SMA.__new__() got an unexpected keyword argument 'size'"),
    (lambda: tavelo.SMA(3, period=2), TypeError, "SMA.__new__() got multiple values for argument 'period'"),
    (lambda: tavelo.SMA(3).update(), TypeError, "SMA.update() missing 1 required positional argument: 'value'"),
    (lambda: tavelo.SMA(3).update(1.0, 2.0), TypeError, "SMA.update() takes 1 positional arguments but 2 were given"),
    (lambda: tavelo.SMA(3).update(1.0, value=2.0), TypeError, "SMA.update() got multiple values for argument 'value'"),
    (lambda: tavelo.SMA(3).update(price=2.0), TypeError, "SMA.update() got an unexpected keyword argument 'price'"),
    (lambda: tavelo.SMA(3).batch(), TypeError, "SMA.batch() missing 1 required positional argument: 'prices'"),
    (lambda: tavelo.SMA(3).reset(1), TypeError, None),
    (lambda: tavelo.Matrix(), TypeError, "cannot create 'tavelo._tavelo.Matrix' instances"),
])
def test_argument_matching_texts(call, exc, text):
    with pytest.raises(exc) as e:
        call()
    if text is not None:
        assert str(e.value) == text


@pytest.mark.parametrize("call, exc, name", [
    (lambda: tavelo.SMA(-1), OverflowError, "period"),
    (lambda: tavelo.SMA(2 ** 64), OverflowError, "period"),
    (lambda: tavelo.SMA(2.0), TypeError, "period"),
    (lambda: tavelo.SMA(3).update("1"), TypeError, "value"),
    (lambda: tavelo.SMA(3).update(None), TypeError, "value"),
    (lambda: tavelo.SMA(3).batch("123"), TypeError, "prices"),
    (lambda: tavelo.SMA(3).batch({1.0, 2.0}), TypeError, "prices"),
    (lambda: tavelo.SMA(3).batch([1.0, "x"]), TypeError, "prices"),
])
def test_conversion_failures_keep_exception_and_gain_note(call, exc, name):
    with pytest.raises(exc) as e:
        call()
    assert notes(e.value) == argument_notes(name)


def test_keyword_and_positional_are_the_same_call():
    a, b = tavelo.SMA(period=2), tavelo.SMA(2)
    assert [a.update(value=v) for v in (1.0, 2.0, 4.0)] == [b.update(v) for v in (1.0, 2.0, 4.0)]


def test_index_and_float_protocols_convert():
    class Idx:
        def __index__(self):
            return 3

    class Flt:
        def __float__(self):
            return 2.5

    s = tavelo.SMA(Idx())
    assert s.period == 3
    assert tavelo.SMA(1).update(Flt()) == 2.5
    assert tavelo.SMA(1).update(True) == 1.0


def test_reentrant_update_meets_the_borrow():
    s = tavelo.SMA(2)
    seen = []

    class Sneaky:
        def __float__(self):
            try:
                s.update(1.0)
            except RuntimeError as e:
                seen.append(str(e))
                raise
            return 1.0

    with pytest.raises(RuntimeError) as e:
        s.update(Sneaky())
    assert seen == ["Already borrowed"]
    assert str(e.value) == "Already borrowed"
    assert notes(e.value) == argument_notes("value")
    # The borrow is released on the failure path: the object works again.
    assert s.update(1.0) is None and s.update(3.0) == 2.0


def test_reentrant_reader_during_batch_meets_the_exclusive_borrow():
    s = tavelo.SMA(2)

    class Sneaky:
        def __float__(self):
            s.is_ready()
            return 1.0

    with pytest.raises(RuntimeError) as e:
        s.batch([Sneaky()])
    assert str(e.value) == "Already mutably borrowed"
    assert not s.is_ready()


class bool_:
    """Calls itself numpy's boolean; only numpy's own type is taken for one."""
    __module__ = "numpy"

    def __bool__(self):
        return True


def test_bool_arguments_take_bools_and_numpy_bools_only():
    np = pytest.importorskip("numpy")
    assert tavelo.Doji(np.bool_(True)).is_signed() is True
    assert tavelo.Doji(signed=False).is_signed() is False
    for bad in (1, 0, 1.0, "True", None, bool_()):
        with pytest.raises(TypeError) as e:
            tavelo.Doji(bad)
        assert str(e.value) == f"'{type(bad).__qualname__}' object is not an instance of 'bool'"
        assert notes(e.value) == argument_notes("signed")


OUT_OF_RANGE = "out of range integral type conversion attempted"


# A narrow integer parameter (unsigned 32-bit here) refuses every 64-bit integer
# outside its range, negative ones included, with one text; only an integer
# beyond 64 bits keeps the interpreter's own OverflowError.
@pytest.mark.parametrize("call, name, text", [
    (lambda v: tavelo.TurnOfMonth(n_first=v), "n_first", OUT_OF_RANGE),
    (lambda v: tavelo.TurnOfMonth(3, v), "n_last", OUT_OF_RANGE),
    (lambda v: tavelo.MACDEXT(fast_matype=v), "fast_matype", OUT_OF_RANGE),
    (lambda v: tavelo.JMA(7, 0.0, v), "power", OUT_OF_RANGE),
    (lambda v: tavelo.fetch_binance_klines("a", 1, v), "limit", OUT_OF_RANGE),
])
@pytest.mark.parametrize("value", [-1, -(2 ** 63), 2 ** 32, 2 ** 63, 2 ** 64 - 1])
def test_narrow_unsigned_out_of_range(call, name, text, value):
    with pytest.raises(OverflowError) as e:
        call(value)
    assert str(e.value) == text
    assert notes(e.value) == argument_notes(name)


@pytest.mark.parametrize("value", [-(2 ** 63) - 1, 2 ** 64, -(2 ** 100)])
def test_narrow_unsigned_beyond_64_bits_keeps_the_interpreters_error(value):
    with pytest.raises(OverflowError) as e:
        tavelo.TurnOfMonth(n_first=value)
    assert str(e.value) != OUT_OF_RANGE
    assert notes(e.value) == argument_notes("n_first")


def test_narrow_unsigned_range_ends_convert():
    assert tavelo.TurnOfMonth(0, 4_294_967_295).params == (0, 4_294_967_295, 0)
    assert tavelo.TurnOfMonth(True, 0).params == (1, 0, 0)
    # The largest code converts; the class's own check then refuses it.
    with pytest.raises(ValueError, match="unsupported moving-average type code"):
        tavelo.MACDEXT(fast_matype=4_294_967_295)
