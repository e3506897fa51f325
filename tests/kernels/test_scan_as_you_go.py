"""The input scan done chunk by chunk, lap by lap or block by block.

Most kernels scan only the inputs of their warm-up up front and the rest
right after they have computed with them, so a value beyond the fast road's
limit can turn up after part of the output is already written. Such an input must still
give exactly what batch gives, bit for bit, and leave the state that batch
leaves, wherever the value sits: in the warm-up, at the first steady input, at
the edges of a lap (16 periods), of a block (512 inputs) or of a chunk (4096
inputs), or last. Inputs without such values must give the same bits however
the work is cut, which the level and agreement tests check; here the long
clean inputs only confirm that the fast road is still taken.
"""
import numpy as np
import pytest

from kernel_cases import (ABOVE_LIMIT, INF, NAMES, NAN, WIDE_KERNELS, answer_row, flat, inputs,
                          make, make_wide, prefix, update_args, walk, wide_prefix)

CHUNK = 4096
BLOCK = 512
LENGTH = 2 * CHUNK + 700
BAD = {"nan": NAN, "inf": INF, "above 1e100": ABOVE_LIMIT, "below -1e100": -ABOVE_LIMIT}


def positions(p, n):
    """Where to put the bad value: around the first output p, the first steady
    input, the lap, block and chunk edges after them, and the end."""
    at = {p - 1, p, p + 1, p + 2, p + 16 * n, p + 16 * n + 1}
    for start in (p, p + 1, p + 2):
        at |= {start + BLOCK - 1, start + BLOCK, start + CHUNK - 1, start + CHUNK,
               start + 2 * CHUNK - 1, start + 2 * CHUNK}
    return sorted(i for i in at if 0 <= i < LENGTH) + [LENGTH - 1]


def same_bits(a, b):
    a = np.asarray(a, dtype=np.float64)
    b = np.asarray(b, dtype=np.float64)
    return a.shape == b.shape and np.array_equal(a.view(np.uint64), b.view(np.uint64))


def answers(obj, values):
    return [NAN if v is None else v for v in (obj.update(v) for v in values)]


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("n", [5, 14])
def test_a_late_value_beyond_the_limit_gives_batch(name, n):
    x = walk(LENGTH, seed=n + 17)
    after = [101.0, 99.0, NAN, 100.5]
    kinds = list(BAD.values())
    for k, pos in enumerate(positions(prefix(name, n), n)):
        y = x.copy()
        y[pos] = kinds[k % len(kinds)]
        a, b = make(name, n), make(name, n)
        assert same_bits(a.batch_fast(y), b.batch(y)), pos
        assert same_bits(answers(a, after), answers(b, after)), pos


@pytest.mark.parametrize("name", NAMES)
def test_long_clean_input_still_takes_the_fast_road(name):
    # The fast road rounds differently from batch somewhere on a long walk.
    x = walk(LENGTH, seed=3)
    assert not same_bits(make(name, 14).batch_fast(x), make(name, 14).batch(x))


def wide_updates(name, obj, columns):
    width = WIDE_KERNELS[name][2]
    return [v for i in range(len(columns[0]))
            for v in answer_row(obj.update(*update_args(name, columns, i)), width)]


def wide_cases(name, n):
    """(label, columns) with one late value beyond the limit that keeps every
    bar valid."""
    cols = inputs(name, LENGTH, seed=n + 5)
    for pos in positions(wide_prefix(name, n), n):
        if name in ("MACD", "MACDFIX"):
            kind = list(BAD)[pos % len(BAD)]
            c = [col.copy() for col in cols]
            c[0][pos] = BAD[kind]
            yield f"{kind} at {pos}", c
        elif name == "ATR":
            for col, bar in ((0, (ABOVE_LIMIT, 1.0, 2.0)), (1, (5.0, -ABOVE_LIMIT, 1.0)),
                             (2, (ABOVE_LIMIT, 0.0, ABOVE_LIMIT))):
                c = [column.copy() for column in cols]
                c[0][pos], c[1][pos], c[2][pos] = bar
                yield f"column {col} at {pos}", c
        else:  # ChaikinOscillator: a huge volume, or a range beyond the limit
            c = [col.copy() for col in cols]
            c[3][pos] = 1e150
            yield f"volume at {pos}", c
            c = [col.copy() for col in cols]
            c[0][pos], c[1][pos] = 2e100, -2e100
            c[2][pos] = 0.0
            yield f"range at {pos}", c


@pytest.mark.parametrize("name", ["MACD", "MACDFIX", "ATR", "ChaikinOscillator"])
@pytest.mark.parametrize("n", [3, 14])
def test_a_late_value_beyond_the_limit_gives_batch_wide(name, n):
    more = inputs(name, 5, seed=11)
    for label, cols in wide_cases(name, n):
        a, b = make_wide(name, n), make_wide(name, n)
        assert same_bits(flat(a.batch_fast(*cols)), flat(b.batch(*cols))), label
        assert same_bits(wide_updates(name, a, more), wide_updates(name, b, more)), label


@pytest.mark.parametrize("pos_from_end", [1, 300, CHUNK + 5])
def test_chaikin_late_invalid_bar_is_refused_and_keeps_the_object_fresh(pos_from_end):
    cols = inputs("ChaikinOscillator", LENGTH, seed=21)
    pos = LENGTH - pos_from_end
    cols[2][pos] = cols[1][pos] - 1.0  # close below the low
    a, b = make_wide("ChaikinOscillator", 10), make_wide("ChaikinOscillator", 10)
    with pytest.raises(ValueError) as fast_error:
        a.batch_fast(*cols)
    with pytest.raises(ValueError) as exact_error:
        b.batch(*cols)
    assert str(fast_error.value) == str(exact_error.value)
    assert not a.is_ready()
    good = inputs("ChaikinOscillator", 700, seed=22)
    assert same_bits(flat(a.batch_fast(*good)),
                     flat(make_wide("ChaikinOscillator", 10).batch_fast(*good)))
