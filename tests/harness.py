"""Shared checks for every indicator family.

The central oracle: ``batch`` equals ``update`` fed one input at a time, bit
for bit, and leaves the object where the same run of updates leaves it.
"""
import array
import importlib.util
import math
import pathlib
import struct

import pytest


def sibling_module(test_file, name):
    """The test module `name` of the folder of `test_file`, loaded under a
    name of its own (test modules of different folders share base names)."""
    path = pathlib.Path(test_file).with_name(name + ".py")
    spec = importlib.util.spec_from_file_location(f"{path.parent.name}_{name}", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def bits(x):
    """The float's bit pattern (NaNs compared by their exact payload)."""
    return struct.unpack("<Q", struct.pack("<d", float(x)))[0]


NAN_BITS = bits(float("nan"))

# A conversion error names its argument in a note ("while processing 'name'")
# where the interpreter has add_note (3.11 and later); before that the
# exception is left as the conversion raised it.
HAS_NOTES = hasattr(BaseException, "add_note")


def notes(exc):
    """The exception's notes, None when it has none."""
    return getattr(exc, "__notes__", None)


def argument_notes(name):
    """The notes a conversion error of argument `name` carries on this interpreter."""
    return [f"while processing '{name}'"] if HAS_NOTES else None


def as_rows(result, width):
    """Rows of a batch result: floats (width 1) or tuples (Matrix rows)."""
    if width == 1:
        return [float(v) for v in result]
    return [tuple(float(v) for v in row) for row in result]


def flatten(value):
    """An update answer as a flat tuple: arrays (a profile's bins) spread out
    in place, None items kept."""
    out = []
    for v in (value if isinstance(value, (tuple, list, array.array)) else (value,)):
        if isinstance(v, (tuple, list, array.array)):
            out.extend(flatten(v))
        else:
            out.append(v)
    return tuple(out)


def update_as_row(value, width):
    """An update answer as the batch row it must equal (None -> NaN)."""
    if width == 1 and not isinstance(value, (tuple, list, array.array)):
        return float("nan") if value is None else float(value)
    if value is None:
        return tuple([float("nan")] * width)
    # A row whose items can be missing on their own (None inside the tuple).
    row = tuple(float("nan") if v is None else float(v) for v in flatten(value))
    return row[0] if width == 1 else row


def same_bits(a, b):
    if isinstance(a, tuple):
        return len(a) == len(b) and all(same_bits(x, y) for x, y in zip(a, b))
    return bits(a) == bits(b)


def assert_rows_equal(got, want, context=""):
    assert len(got) == len(want), f"{context}: length {len(got)} != {len(want)}"
    for i, (g, w) in enumerate(zip(got, want)):
        assert same_bits(g, w), f"{context}: row {i}: {g!r} != {w!r}"


def check_batch_equals_update(make, update_args, batch_args, width=1, method="batch",
                              splits=(0.5,)):
    """``batch`` over the columns equals the ``update`` loop bit for bit.

    make: () -> a fresh object.
    update_args: list of argument tuples for ``update`` (one per input).
    batch_args: (start, stop) -> the positional arguments of ``batch`` for that
        slice of the inputs.
    Also checks continuation: the batch split in two pieces, and an ``update``
    after the batch, give the same answers as the plain update loop.
    """
    n = len(update_args)
    ref = make()
    want = [update_as_row(ref.update(*a), width) for a in update_args]
    probe = update_args[-1] if update_args else None
    want_next = update_as_row(ref.update(*probe), width) if probe else None

    obj = make()
    got = as_rows(getattr(obj, method)(*batch_args(0, n)), width)
    assert_rows_equal(got, want, f"{method} vs update")
    if probe:
        assert same_bits(update_as_row(obj.update(*probe), width), want_next), \
            "update after batch does not continue the series"

    for frac in splits:
        cut = int(n * frac)
        obj = make()
        first = as_rows(getattr(obj, method)(*batch_args(0, cut)), width)
        second = as_rows(getattr(obj, method)(*batch_args(cut, n)), width)
        assert_rows_equal(first + second, want, f"{method} split at {cut}")
    return want


def check_reset_equals_fresh(make, update_args, width=1):
    obj = make()
    for a in update_args:
        obj.update(*a)
    obj.reset()
    fresh = make()
    assert obj.is_ready() == fresh.is_ready()
    got = [update_as_row(obj.update(*a), width) for a in update_args]
    want = [update_as_row(fresh.update(*a), width) for a in update_args]
    assert_rows_equal(got, want, "reset vs fresh")


def price_series(n, seed=7, start=100.0, with_gaps=True):
    """A random walk with NaN and infinity sprinkled in (when with_gaps)."""
    import random

    rng = random.Random(seed)
    out, x = [], start
    for i in range(n):
        x += rng.gauss(0.0, 1.0)
        out.append(x)
    if with_gaps and n > 20:
        out[n // 3] = float("nan")
        out[n // 2] = float("inf")
        out[2 * n // 3] = float("-inf")
    return out


def hard_series(seed=11, lap=14):
    """A price column that drives a window through its special cases: a walk,
    NaN and infinities alone and in runs, runs of equal values (longer and
    shorter than `lap`), zeros of both signs, ties, a value whose powers
    overflow (entering, held, leaving) and a tiny one beside it."""
    import random

    rng = random.Random(seed)
    inf, nan = float("inf"), float("nan")
    out, x = [], 100.0
    for _ in range(3 * lap + 5):
        x += rng.gauss(0.0, 1.0)
        out.append(x)
    out += [nan, inf, x, -inf, nan, nan]
    out += [5.0] * (lap + 3) + [5.0, 6.0, 5.0] * lap
    out += [0.0, -0.0] * lap + [-0.0] * (lap + 2) + [0.0] * (lap + 1)
    out += [1e200, 1.0, 2.0, -1e300, 3.0] + [float(i) for i in range(2 * lap)]
    out += [1e-300, -1e-300, 1e-300] * lap
    out += [rng.choice((1.0, 2.0, 2.0, 3.0)) for _ in range(4 * lap)]
    for _ in range(6 * lap):
        x += rng.gauss(0.0, 1.0)
        out.append(x)
    return out


def check_price_class(make, n=400, seed=7, methods=("batch",)):
    """The full batch == update check for a class with update(value) / batch(prices)."""
    xs = price_series(n, seed)
    for m in methods:
        check_batch_equals_update(make, [(x,) for x in xs], lambda a, b: (xs[a:b],), method=m)
    check_reset_equals_fresh(make, [(x,) for x in xs])


PERIOD_ERRORS = [
    (0, "period must be greater than zero"),
    (16_777_217, "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"),
]


def check_period_errors(cls, build=lambda cls, p: cls(p)):
    """Period 0 and above MAX_PERIOD, with the standard texts; wrong types."""
    for period, text in PERIOD_ERRORS:
        with pytest.raises(ValueError) as e:
            build(cls, period)
        assert str(e.value) == text
    with pytest.raises(TypeError):
        build(cls, 1.5)
    with pytest.raises(TypeError):
        build(cls, "3")
