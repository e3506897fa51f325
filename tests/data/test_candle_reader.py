"""CandleReader: validated OHLCV candles parsed from CSV text."""
import csv
import io
import math
import random

import pytest

from data_refs import I64_MAX, I64_MIN
from tavelo import _tavelo

CandleReader = _tavelo.CandleReader

HEADER = "timestamp,open,high,low,close,volume\n"  # 37 bytes
ROW = "1,1,2,0.5,1.5,10"
CANDLE = (1.0, 2.0, 0.5, 1.5, 10.0, 1)


def error_of(text):
    with pytest.raises(ValueError) as e:
        CandleReader(text)
    return str(e.value)


def one_row(ts="1", o="1", h="2", l="0.5", c="1.5", v="10"):
    return HEADER + ",".join([ts, o, h, l, c, v]) + "\n"


def deserialize(record, line, byte, what):
    return f"CSV error: CSV deserialize error: record {record} (line: {line}, byte: {byte}): {what}"


def test_rows_become_candle_tuples_in_order():
    rows = CandleReader(HEADER + ROW + "\n5,3,3,3,3,0\n1,1,2,0.5,1.5,10").read()
    assert rows == [CANDLE, (3.0, 3.0, 3.0, 3.0, 0.0, 5), CANDLE]  # order and repeats kept
    assert type(rows[0][5]) is int and all(type(x) is float for x in rows[0][:5])


def test_read_returns_new_equal_lists():
    reader = CandleReader(HEADER + ROW)
    a, b = reader.read(), reader.read()
    assert a == b == [CANDLE] and a is not b
    empty = CandleReader(HEADER)
    assert empty.read() == [] and empty.read() is not empty.read()


def test_byte_order_mark_is_stripped_but_counts_in_offsets():
    text = HEADER + ROW + "\n"
    assert CandleReader("\ufeff" + text).read() == CandleReader(text).read() == [CANDLE]
    assert error_of("\ufeff" + one_row(o="x")) == deserialize(1, 2, 40, "field 1: invalid float literal")


def test_header_in_any_order_with_spaces_and_extra_columns():
    text = " close ,open,\thigh,low , volume,timestamp,trades\n1.5,1,2,0.5,10,1,whatever\n"
    assert CandleReader(text).read() == [CANDLE]
    assert error_of(text + "1.5,1,2,0.5,10,1\n") == (
        f"CSV error: CSV error: record 2 (line: 3, byte: {len(text)}): found record with 6 fields, "
        "but the previous record has 7 fields")


@pytest.mark.parametrize("header, missing, found", [
    ("timestamp,open,high,low,close", "volume", "timestamp, open, high, low, close"),
    ("Timestamp,Open,High,Low,Close,Volume", "timestamp, open, high, low, close, volume",
     "Timestamp, Open, High, Low, Close, Volume"),
    ("", "timestamp, open, high, low, close, volume", ""),
    ("\n\r\n\n", "timestamp, open, high, low, close, volume", ""),
    (" open ,x,,close", "timestamp, high, low, volume", "open, x, , close"),
])
def test_missing_header_columns(header, missing, found):
    assert error_of(header) == (
        f"malformed payload: CSV header is missing required column(s) [{missing}]; found [{found}] "
        "\u2014 the first line must be a header naming timestamp,open,high,low,close,volume")


def test_worked_error_texts():
    assert error_of(HEADER + "1,abc,2,0.5,1.5,10\n") == deserialize(1, 2, 37, "field 1: invalid float literal")
    assert error_of(HEADER + "1,2,3,1,2\n") == (
        "CSV error: CSV error: record 1 (line: 2, byte: 37): found record with 5 fields, "
        "but the previous record has 6 fields")
    assert error_of(one_row(h="0.25")) == "indicator-core error: invalid candle: high must be >= low"


def test_duplicate_required_column():
    header = "timestamp,open,high,low,close,volume,open\n"
    assert CandleReader(header).read() == []
    assert error_of(header + "1,1,2,0.5,1.5,10,1\n") == deserialize(1, 2, len(header), "duplicate field `open`")
    # Columns are matched left to right: a bad cell before the duplicate reports first.
    assert error_of(header + "1,x,2,0.5,1.5,10,1\n") == deserialize(1, 2, len(header), "field 1: invalid float literal")


@pytest.mark.parametrize("cell, value", [
    ("0x10", 16), ("0xff", 255), ("0xFF", 255), ("0x-10", -16), ("0x+1f", 31), ("+5", 5), ("-5", -5),
    ("007", 7), (str(I64_MAX), I64_MAX), (str(I64_MIN), I64_MIN), ("0x7fffffffffffffff", I64_MAX),
    ("0x-8000000000000000", I64_MIN), (" 42 ", 42),
])
def test_timestamp_cells(cell, value):
    assert CandleReader(one_row(ts=cell)).read()[0][5] == value


@pytest.mark.parametrize("cell, message", [
    ("", "cannot parse integer from empty string"),
    ("0x", "cannot parse integer from empty string"),
    ("1.0", "invalid digit found in string"),
    ("+", "invalid digit found in string"),
    ("-", "invalid digit found in string"),
    ("-0x10", "invalid digit found in string"),
    ("0X10", "invalid digit found in string"),
    ("1e3", "invalid digit found in string"),
    ("1 2", "invalid digit found in string"),
    ("0xg", "invalid digit found in string"),
    (str(I64_MAX + 1), "number too large to fit in target type"),
    (str(I64_MIN - 1), "number too small to fit in target type"),
    ("0x8000000000000000", "number too large to fit in target type"),
    ("99999999999999999999x", "number too large to fit in target type"),
])
def test_bad_timestamp_cells(cell, message):
    assert error_of(one_row(ts=cell)) == deserialize(1, 2, 37, "field 0: " + message)


@pytest.mark.parametrize("cell, value", [
    ("1", 1.0), ("-2.5", -2.5), (".5", 0.5), ("3.", 3.0), ("1e-3", 1e-3), ("+1.5", 1.5), ("2E+2", 200.0),
    ("-0", -0.0), ("1e-400", 0.0), ("4e-320", 4e-320), ("0.1", 0.1),
    ("1.7976931348623157e308", 1.7976931348623157e308),
])
def test_float_cells(cell, value):
    top = "1.7976931348623157e308"
    (row,) = CandleReader(one_row(o=top, h=top, l=cell, c=top, v="1")).read()
    assert row[2] == value and math.copysign(1.0, row[2]) == math.copysign(1.0, value)


@pytest.mark.parametrize("cell, message", [
    ("", "cannot parse float from empty string"),
    ("abc", "invalid float literal"), (".", "invalid float literal"), ("1e", "invalid float literal"),
    ("e5", "invalid float literal"), ("1.2.3", "invalid float literal"), ("0x10", "invalid float literal"),
    ("1_0", "invalid float literal"), ("- 1", "invalid float literal"), ("infinit", "invalid float literal"),
    ("nanx", "invalid float literal"), ("+-1", "invalid float literal"), ("1e+", "invalid float literal"),
    ("\u0661", "invalid float literal"),
])
def test_bad_float_cells(cell, message):
    assert error_of(one_row(c=cell)) == deserialize(1, 2, 37, "field 4: " + message)


@pytest.mark.parametrize("column, cell, text", [
    ("o", "nan", "open, high, low, close must all be finite"),
    ("h", "INF", "open, high, low, close must all be finite"),
    ("c", "-Infinity", "open, high, low, close must all be finite"),
    ("l", "1e400", "open, high, low, close must all be finite"),
    ("v", "inf", "volume must be finite"),
    ("v", "NaN", "volume must be finite"),
    ("v", "-1", "volume must be non-negative"),
    ("o", "3", "high must be >= open and >= close"),
    ("c", "0.25", "low must be <= open and <= close"),
])
def test_candle_checks_of_rows(column, cell, text):
    assert error_of(one_row(**{column: cell})) == "indicator-core error: invalid candle: " + text


def test_first_bad_row_ends_construction():
    text = HEADER + ROW + "\n" + ROW + "\n1,x,2,0.5,1.5,10\n" + ROW + "\n"
    assert error_of(text) == deserialize(3, 4, 37 + 2 * 17, "field 1: invalid float literal")


def test_quoting_and_trimming():
    text = ('timestamp,"open",high,low,close,volume,note\n'
            '1," 2.5 ",3,2,2.5,1,"a ""quoted"", multi\nline note"\n'
            '"2",2.5,3,2,2.5,1,\n')
    assert CandleReader(text).read() == [(2.5, 3.0, 2.0, 2.5, 1.0, 1), (2.5, 3.0, 2.0, 2.5, 1.0, 2)]
    # A line end inside quotes counts as a line for the next record's position.
    assert error_of(text + "3,x,3,2,2.5,1,n\n") == deserialize(3, 5, len(text.encode()), "field 1: invalid float literal")


@pytest.mark.parametrize("eol", ["\n", "\r\n", "\r"])
def test_line_endings_and_blank_lines(eol):
    lines = ["timestamp,open,high,low,close,volume", "", ROW, "", "", "2,x,1,1,1,1", ""]
    text = eol.join(lines)
    # The bad row starts on line 6; blank lines are skipped but counted.
    byte = len(eol.join(lines[:5])) + len(eol)
    assert error_of(text) == deserialize(2, 6, byte, "field 1: invalid float literal")
    assert CandleReader(eol.join(lines[:4])).read() == [CANDLE]


def test_whitespace_only_line_is_a_record():
    assert error_of(HEADER + "  \n" + ROW) == (
        "CSV error: CSV error: record 1 (line: 2, byte: 37): found record with 1 fields, "
        "but the previous record has 6 fields")


def test_argument_must_be_str():
    with pytest.raises(TypeError):
        CandleReader(HEADER.encode())
    with pytest.raises(TypeError):
        CandleReader()
    assert CandleReader(csv=HEADER + ROW).read() == [CANDLE]


def test_random_round_trip_against_python_csv():
    rng = random.Random(11)
    want, buf = [], io.StringIO()
    writer = csv.writer(buf, quoting=csv.QUOTE_MINIMAL, lineterminator=rng.choice(["\n", "\r\n"]))
    cols = ["note", "volume", "timestamp", "low", "close", "open", "high"]
    writer.writerow(cols)
    for i in range(400):
        o, c = rng.uniform(-1e6, 1e6), 10 ** rng.uniform(-300, 300) * rng.choice([1, -1])
        h = max(o, c) + abs(max(o, c)) * rng.random() + 1
        l = min(o, c) - abs(min(o, c)) * rng.random() - 1
        v = rng.expovariate(1e-3)
        ts = rng.randint(I64_MIN, I64_MAX)
        note = rng.choice(["", "plain", 'has "quotes"', "comma, inside", "two\nlines", " padded "])
        row = {"note": note, "volume": repr(v), "timestamp": str(ts), "low": repr(l),
               "close": repr(c), "open": repr(o), "high": repr(h)}
        writer.writerow([row[k] for k in cols])
        want.append((o, h, l, c, v, ts))
    text = buf.getvalue()
    assert list(csv.reader(io.StringIO(text)))[1][0] is not None  # the text is valid CSV
    assert CandleReader(text).read() == want
