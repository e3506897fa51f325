"""Floats in reprs: the shortest decimal that reads back to the same float64,
written out without an exponent, whole values without a fractional part."""
import importlib.util
import math
import pathlib
import random
import re
import struct
from decimal import Decimal

import pytest

import tavelo
from tavelo import _tavelo

_path = pathlib.Path(__file__).resolve().parents[2] / "python" / "registry" / "surface.py"
_spec = importlib.util.spec_from_file_location("surface_table", _path)
surface = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(surface)


def positional(v):
    """Independent reference: Python's shortest round-trip digits, positional."""
    if math.isnan(v):
        return "NaN"
    if math.isinf(v):
        return "inf" if v > 0 else "-inf"
    return format(Decimal(repr(v)).normalize(), "f")


def shown(v):
    text = repr(tavelo.SharpeRatio(2, v))
    return text[len("SharpeRatio(period=2, risk_free="):-1]


@pytest.mark.parametrize("value, text", [
    # Whole floats above 2^53 print their shortest digits, not the exact binary value.
    (1e23, "100000000000000000000000"),
    (2.0 ** 60, "1152921504606847000"),
    (1e300, "1" + "0" * 300),
    (1.7976931348623157e308, "17976931348623157" + "0" * 292),
    (2.0 ** 53 + 2, "9007199254740994"),
    (-1e22, "-10000000000000000000000"),
    (5e-324, "0." + "0" * 323 + "5"),
    # Ordinary values keep their texts.
    (0.3, "0.3"), (2.0, "2"), (0.0001, "0.0001"), (0.0, "0"), (-0.0, "-0"), (1.5, "1.5"),
    (-1e-7, "-0.0000001"), (123.25, "123.25"), (1e16, "10000000000000000"),
    (float("nan"), "NaN"), (float("inf"), "inf"), (float("-inf"), "-inf"),
])
def test_float_texts(value, text):
    assert shown(value) == text
    assert float(text) == value or math.isnan(value)


def test_inverse_fisher_scale():
    assert repr(tavelo.InverseFisherTransform(1e23)) == "InverseFisherTransform(scale=100000000000000000000000)"


def test_random_floats_match_the_reference():
    rng = random.Random(8)
    values = [struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0] for _ in range(3000)]
    values += [rng.uniform(-1e6, 1e6) for _ in range(500)]
    values += [float(rng.getrandbits(70)) for _ in range(500)]
    values += [round(rng.uniform(0, 100), rng.randrange(6)) for _ in range(500)]
    for v in values:
        text = shown(v)
        assert text == positional(v), v
        assert "e" not in text and (math.isnan(v) or float(text) == v)


def float_defaults(signature):
    inner = signature[signature.index("(") + 1:-1]
    out = {}
    for p in (p.strip() for p in inner.split(",")):
        if "=" in p:
            name, default = p.split("=", 1)
            if re.fullmatch(r"-?\d+\.\d*(e-?\d+)?", default):
                out[name] = float(default)
    return out


FLOAT_REPRS = [name for name in dict.fromkeys(_tavelo.__all__)
               if (row := surface.CLASSES.get(name)) and row["repr"] and row["signature"]
               and "=" in row["signature"] and float_defaults(row["signature"])]


@pytest.mark.parametrize("name", FLOAT_REPRS)
def test_every_float_repr_uses_the_formatter(name):
    # Built with its defaults (required windows 3), each float setting the repr
    # shows is written as the reference writes it.
    sig = surface.CLASSES[name]["signature"]
    inner = sig[sig.index("(") + 1:-1]
    required = sum(1 for p in inner.split(",") if p.strip() and "=" not in p)
    text = repr(getattr(_tavelo, name)(*([3] * required)))
    found = 0
    for param, default in float_defaults(sig).items():
        m = re.search(rf"\b{param}=([^,)]*)", text)
        if m:
            assert m.group(1) == positional(default), (param, text)
            found += 1
    assert found or "=" not in text
