"""Streaming technical-analysis indicators."""

from . import _tavelo
from ._tavelo import *  # noqa: F401,F403

__all__ = list(dict.fromkeys(_tavelo.__all__))
__version__ = _tavelo.__version__
