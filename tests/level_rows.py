"""Shared head of the processor-level scripts: each runs in its own interpreter
(TAVELO_CPU_LEVEL set) and compares answers as bytes."""
import subprocess
import sys

from children import python_env


# Prepended to each script's own text.
PRELUDE = r'''
import hashlib
import math
import struct

import numpy as np
import tavelo

MISSING = struct.pack("<d", float("nan"))

def is_missing(v):
    return v is None or struct.pack("<d", v) == MISSING

def bits(v):
    # A batch cannot tell a NaN answer from none: none reads as the batch's
    # NaN (sign clear) and the reverse; any other NaN keeps its own bits.
    if v is None:
        return b"none"
    if isinstance(v, tuple):
        return b"none" if all(is_missing(u) for u in v) else b"".join(
            MISSING if u is None else struct.pack("<d", u) for u in v)
    return b"none" if is_missing(v) else struct.pack("<d", v)

def rows(result, width):
    if width == 1:
        return [None if is_missing(v) else v for v in result]
    return [None if all(is_missing(v) for v in row) else tuple(row) for row in result.tolist()]
'''


def run_at_level(script, level):
    """The lines a script prints in its own interpreter at processor level `level`."""
    env = python_env(TAVELO_CPU_LEVEL=str(level))
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True,
                          text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    return done.stdout.splitlines()
