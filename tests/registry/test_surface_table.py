"""The class surface table (python/registry/surface.py) and its C++ generator.

The table is data typed in by hand, so these tests pin its known totals: a slip
in one row (a class in the wrong method set, a lost getter, a default written
the wrong way) shows up as a count that is off.
"""

import collections
import importlib.util
import pathlib
import shutil
import subprocess
import sys

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
REGISTRY = REPO / "python" / "registry"


def _load_surface():
    spec = importlib.util.spec_from_file_location("tavelo_surface_table", REGISTRY / "surface.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


S = _load_surface()
ROWS = S.CLASSES
ARG_METHODS = {"update", "batch", "batch_fast", "push", "next"}


def _methods(name):
    return S.METHOD_SETS[ROWS[name]["set"]]


def _params(name, method):
    row = ROWS[name]
    if method in ("update", "batch", "batch_fast"):
        return row["batch" if method == "batch_fast" else method]
    return row.get("methods_params", {}).get(method, ())


def _sig_params(name):
    sig = ROWS[name]["signature"]
    assert sig.startswith(name + "(") and sig.endswith(")"), sig
    inner = sig[len(name) + 1:-1]
    return inner.split(", ") if inner else []


# ---------------------------------------------------------------- order


@pytest.mark.parametrize("index, name", [
    (0, "__version__"), (1, "Matrix"), (2, "SMA"), (3, "EMA"), (4, "WMA"), (5, "RSI"),
    (23, "KST"), (59, "KST"), (259, "BinanceFeed"), (260, "fetch_binance_klines"),
    (261, "Doji"), (521, "M2Measure"),
])
def test_order_positions(index, name):
    assert S.ORDER[index] == name


def test_order_covers_every_class_once_but_kst():
    assert S.VERSION == "2.0.0"
    assert len(S.ORDER) == 522 and len(set(S.ORDER)) == 521
    counts = collections.Counter(S.ORDER)
    assert {n for n, k in counts.items() if k > 1} == {"KST"} and counts["KST"] == 2
    assert [i for i, n in enumerate(S.ORDER) if n == "KST"] == [23, 59]
    assert set(S.ORDER) - set(ROWS) == {"__version__", "fetch_binance_klines"}
    assert len(ROWS) == 519 and set(ROWS) <= set(S.ORDER)
    # The rows stand in order of first registration.
    assert list(ROWS) == list(dict.fromkeys(n for n in S.ORDER if n in ROWS))


# ---------------------------------------------------------------- methods


def test_method_sets_and_their_class_counts():
    per_set = collections.Counter(row["set"] for row in ROWS.values())
    assert [per_set[k] for k in range(1, 14)] == [342, 155, 10, 2, 1, 1, 2, 1, 1, 1, 1, 1, 1]
    assert sorted(S.METHOD_SETS) == list(range(1, 14))
    # Sets 1 to 8 keep the methods in the one canonical order.
    canon = ["classic", "update", "set_anchor", "batch", "batch_fast", "is_locked",
             "reset", "name", "is_ready", "warmup_period", "is_signed"]
    for k in range(1, 9):
        methods = list(S.METHOD_SETS[k])
        assert methods == sorted(methods, key=canon.index), k


@pytest.mark.parametrize("names, methods", [
    (("Matrix",), ("tolist",)),
    (("Resampler",), ("update", "flush")),
    (("TickAggregator",), ("push",)),
    (("CandleReader",), ("read",)),
    (("BinanceFeed",), ("next", "close")),
    (("KST", "WaveTrend"), ("classic", "update", "batch", "reset", "name", "is_ready", "warmup_period")),
    (("AnchoredRSI",), ("update", "set_anchor", "batch", "batch_fast", "reset", "name", "is_ready", "warmup_period")),
    (("AnchoredVWAP",), ("update", "set_anchor", "batch", "reset", "name", "is_ready", "warmup_period")),
    (("OpeningRange", "InitialBalance"), ("update", "batch", "is_locked", "reset", "name", "is_ready", "warmup_period")),
    (("Doji",), ("update", "batch", "reset", "name", "is_ready", "warmup_period", "is_signed")),
    (("RenkoBars", "KagiBars", "PointAndFigureBars", "RangeBars", "TickBars", "VolumeBars",
      "DollarBars", "ImbalanceBars", "RunBars", "ThreeLineBreakBars"), ("update", "batch", "reset", "name")),
    (("SMA", "HoltWinters", "EmpiricalModeDecomposition"),
     ("update", "batch", "batch_fast", "reset", "name", "is_ready", "warmup_period")),
    (("AtrBands", "AVGPRICE", "MACDEXT"), ("update", "batch", "reset", "name", "is_ready", "warmup_period")),
])
def test_method_set_of_telling_classes(names, methods):
    for name in names:
        assert _methods(name) == methods, name


def test_method_entry_counts():
    entries = [(name, m) for name in ROWS for m in _methods(name)]
    static = [e for e in entries if e[1] == "classic"]
    with_args = [e for e in entries if e[1] in ARG_METHODS]
    assert len(entries) == 3234
    assert len(entries) - len(static) - len(with_args) == 2045
    assert len(with_args) == 1187
    assert sorted(static) == [("KST", "classic"), ("WaveTrend", "classic")]
    assert sum("batch_fast" in _methods(n) for n in ROWS) == 156


def test_parameter_lists_belong_to_their_methods():
    for name, row in ROWS.items():
        methods = _methods(name)
        assert (row["update"] is not None) == ("update" in methods), name
        assert (row["batch"] is not None) == ("batch" in methods), name
        assert set(row.get("methods_params", {})) <= set(methods) - {"update", "batch", "batch_fast"}, name
        for m in methods:
            params = _params(name, m)
            assert bool(params) == (m in ARG_METHODS), (name, m)
            assert all(p.partition("=")[0].isidentifier() for p in params), (name, m)
    assert ROWS["TickAggregator"]["methods_params"] == {"push": ("price", "size", "timestamp")}
    assert ROWS["BinanceFeed"]["methods_params"] == {"next": ("timeout_ms=1000.0",)}
    defaulted = [(n, m) for n in ROWS for m in _methods(n) if any("=" in p for p in _params(n, m))]
    assert defaulted == [("BinanceFeed", "next")]


def test_update_and_batch_parameter_lists():
    groups = collections.Counter((row["update"], row["batch"]) for row in ROWS.values() if row["update"])
    OHLC, HLC, HL = ("open", "high", "low", "close"), ("high", "low", "close"), ("high", "low")
    breadth = ("change", "volume", "new_high", "new_low")
    trade = ("price", "size", "is_buy")
    same = lambda *p: (p, p)  # noqa: E731 - update and batch take the same parameters
    assert groups == {
        (("value",), ("prices",)): 167,
        (("candle",), OHLC): 102,
        (("candle",), HLC): 76,
        (("candle",), HL): 33,
        same("a", "b"): 17,
        (("candle",), HLC + ("volume",)): 13,
        same(*breadth): 13,
        (("candle",), ("close", "volume")): 12,
        (("candle",), OHLC + ("volume", "timestamp")): 12,
        (("candle",), ("high", "low", "volume")): 9,
        same(*trade): 9,
        (("bid_px", "bid_sz", "ask_px", "ask_sz"), ("snapshots",)): 7,
        same("close"): 5,
        same("asset", "benchmark"): 4,
        same("funding_rate"): 4,
        same(*OHLC, "volume"): 3,
        same(*trade, "mid"): 3,
        same("x", "y"): 3,
        (("candle",), OHLC + ("volume",)): 2,
        same("mark_price", "index_price"): 2,
        same(*OHLC): 2,
        same("open_interest"): 2,
        (("candle",), ("open", "close")): 1,
        (("candle",), ("open", "close", "volume")): 1,
        (("candle",), ("volume",)): 1,
        same(*breadth, "above_ma"): 1,
        same(*breadth, "on_buy_signal"): 1,
        same("futures_price", "index_price"): 1,
        same("futures_price", "mark_price"): 1,
        same("long_liquidation", "short_liquidation"): 1,
        same("long_size", "short_size"): 1,
        same("mark_price", "open_interest"): 1,
        (OHLC + ("volume", "timestamp"), None): 1,
        same("open_interest", "exchange_reserve"): 1,
        same("open_interest", "mark_price"): 1,
        same("open_interest", "taker_buy_volume", "taker_sell_volume"): 1,
        same("taker_buy_volume", "taker_sell_volume"): 1,
    }
    assert ROWS["Resampler"]["update"] == OHLC + ("volume", "timestamp") and ROWS["Resampler"]["batch"] is None


def test_method_prose():
    assert len(S.METHOD_PROSE) == 231 and len(set(S.METHOD_PROSE.values())) == 157
    for (name, method), text in S.METHOD_PROSE.items():
        assert method in _methods(name), (name, method)
        assert text and text == text.strip() and not text.endswith("\n"), (name, method)
    per_method = collections.defaultdict(list)
    for (name, method), text in S.METHOD_PROSE.items():
        per_method[method].append(text)
    assert {m: (len(set(t)), len(t)) for m, t in per_method.items()} == {
        "update": (61, 65), "batch": (88, 157), "batch_fast": (1, 1), "set_anchor": (1, 2),
        "flush": (1, 1), "push": (1, 1), "read": (1, 1), "next": (1, 1), "close": (1, 1), "tolist": (1, 1),
    }
    assert [k for k in S.METHOD_PROSE if k[1] == "batch_fast"] == [("MACDFIX", "batch_fast")]
    assert S.METHOD_PROSE[("BollingerBands", "update")] == \
        "Returns `(upper, middle, lower, stddev)` or `None` during warmup."
    assert S.METHOD_PROSE[("Ichimoku", "batch")].count("\n") == 2
    assert S.METHOD_PROSE[("BinanceFeed", "next")].startswith("Poll for the next kline event")


# ---------------------------------------------------------------- getters and reprs


def test_getter_counts():
    per_name = collections.Counter(g for row in ROWS.values() for g in row["getters"])
    assert sum(per_name.values()) == 372 and len(per_name) == 70
    assert sum(1 for row in ROWS.values() if row["getters"]) == 272
    assert {n: k for n, k in per_name.items() if k >= 2} == {
        "period": 170, "value": 61, "periods": 25, "params": 23, "utc_offset_minutes": 7,
        "risk_free": 4, "threshold": 4, "lag": 3, "multiplier": 3, "alpha": 2, "box_size": 2,
        "confidence": 2, "fills_gaps": 2, "length": 2, "limits": 2, "mar": 2, "reversal": 2,
        "smoothing": 2, "volume_factor": 2, "windows": 2,
    }
    for name, row in ROWS.items():
        assert len(set(row["getters"])) == len(row["getters"]), name
    assert ROWS["HoltWinters"]["getters"] == ("alpha", "beta", "level", "trend", "value")
    assert ROWS["EmpiricalModeDecomposition"]["getters"] == ("period", "fraction", "upper", "lower")
    assert ROWS["Matrix"]["getters"] == ("shape", "__array_interface__")
    assert max(len(row["getters"]) for row in ROWS.values()) == 5


def test_getter_docs():
    assert S.GETTER_DOCS == {
        ("Resampler", "fills_gaps"):
            "Whether the resampler emits a flat placeholder candle for skipped\nbuckets.",
        ("EmpiricalModeDecomposition", "upper"):
            "Upper trend threshold `fraction · SMA(peak, 50)` after the last update.",
        ("EmpiricalModeDecomposition", "lower"):
            "Lower trend threshold `fraction · SMA(valley, 50)` after the last update.",
    }


WITHOUT_REPR = {
    "AccelerationBands", "ADX", "AndrewsPitchfork", "Aroon", "AtrBands", "AwesomeOscillator",
    "BinanceFeed", "BomarBands", "Camarilla", "CandleReader", "CandleVolume", "CentralPivotRange",
    "ClassicPivots", "DemarkPivots", "DerivativeOscillator", "Donchian", "DoubleBollinger",
    "DumplingTop", "ElderRay", "Equivolume", "EwmaVolatility", "FibonacciPivots", "FractalChaosBands",
    "FryPanBottom", "Garch11", "GatorOscillator", "HeikinAshiOscillator", "HurstChannel", "IMI",
    "KasePermissionStochastic", "Keltner", "LinRegChannel", "MaEnvelope", "MedianChannel", "MFI",
    "MurreyMathLines", "NewPriceLines", "PivotReversal", "POLARIZED_FRACTAL_EFFICIENCY",
    "ProjectionBands", "PSAR", "QQE", "Qstick", "QuartileBands", "Resampler", "SmoothedHeikinAshi",
    "StandardErrorBands", "StarcBands", "TDCombo", "TDCountdown", "TDDifferential", "TDDWave",
    "TDLines", "TDMovingAverage", "TDOpen", "TDRangeProjection", "TDRiskLevel", "TDSequential",
    "ThreeLineBreak", "TRIX", "TtmSqueeze", "VolatilityCone", "VolatilityOfVolatility",
    "VolumeWeightedSr", "VWAP", "VwapStdDevBands", "WAVE_PM", "WilliamsFractals", "WilliamsR",
    "WoodiePivots", "ZigZag",
}


def test_reprs():
    assert len(WITHOUT_REPR) == 71
    assert {n for n, row in ROWS.items() if not row["repr"]} == WITHOUT_REPR
    assert sum(row["repr"] for row in ROWS.values()) == 448


# ---------------------------------------------------------------- class docs


def test_text_signature_counts():
    shapes = collections.Counter()
    for name, row in ROWS.items():
        if row["signature"] is None:
            continue
        params = _sig_params(name)
        defaulted = ["=" in p for p in params]
        assert defaulted == sorted(defaulted), name  # no required parameter after a defaulted one
        assert all(p.partition("=")[0].isidentifier() for p in params), name
        if not params:
            shapes["empty"] += 1
        elif not any(defaulted):
            shapes["required"] += 1
        elif all(defaulted):
            shapes["defaulted"] += 1
        else:
            shapes["mixed"] += 1
    assert sum(shapes.values()) == 518
    assert shapes == {"empty": 165, "required": 57, "mixed": 14, "defaulted": 282}
    assert [n for n, row in ROWS.items() if row["signature"] is None] == ["Matrix"]


# Defaults are written as the interpreter writes the value, but for these six.
LITERAL_DEFAULTS = {
    ("ValueArea", "value_area_pct"): "0.70", ("CompositeProfile", "value_area_pct"): "0.70",
    ("PSAR", "af_max"): "0.20", ("KalmanHedgeRatio", "delta"): "1e-4",
    ("KalmanHedgeRatio", "observation_var"): "1e-3", ("Garch11", "omega"): "0.000002",
}


def test_defaults_are_written_as_their_repr_but_six():
    literal = {}
    for name, row in ROWS.items():
        if row["signature"] is None:
            continue
        for p in _sig_params(name):
            key, eq, default = p.partition("=")
            if not eq:
                continue
            value = eval(default, {})  # a literal: int, float, bool or None
            if repr(value) != default:
                literal[(name, key)] = default
    assert literal == LITERAL_DEFAULTS


@pytest.mark.parametrize("name, signature", [
    ("AtrBands", "AtrBands(period=14, multiplier=3.0)"),
    ("AVGPRICE", "AVGPRICE()"),
    ("SMA", "SMA(period)"),
    ("RSI", "RSI(period=14)"),
    ("ValueArea", "ValueArea(period=20, bin_count=50, value_area_pct=0.70)"),
    ("PSAR", "PSAR(af_start=0.02, af_step=0.02, af_max=0.20)"),
    ("KalmanHedgeRatio", "KalmanHedgeRatio(delta=1e-4, observation_var=1e-3)"),
    ("Garch11", "Garch11(omega=0.000002, alpha=0.1, beta=0.88)"),
    ("EaseOfMovement", "EaseOfMovement(period=14, divisor=100000000.0)"),
    ("EwmaVolatility", "EwmaVolatility(lambda_=0.94)"),
    ("SAREXT", "SAREXT(start_value=0.0, offset_on_reverse=0.0, accel_init_long=0.02, accel_long=0.02, "
               "accel_max_long=0.2, accel_init_short=0.02, accel_short=0.02, accel_max_short=0.2)"),
    ("Doji", "Doji(signed=False)"),
    ("CandleReader", "CandleReader(csv)"),
    ("Resampler", "Resampler(timeframe, gap_fill=False)"),
    ("TickAggregator", "TickAggregator(bucket, gap_fill=False)"),
    ("BinanceFeed", "BinanceFeed(symbols, interval, base_url=None)"),
])
def test_telling_signatures(name, signature):
    assert ROWS[name]["signature"] == signature


def test_longest_signature_is_sarext():
    longest = max((row["signature"] for row in ROWS.values() if row["signature"]), key=len)
    assert longest.startswith("SAREXT(")


def test_class_prose():
    with_prose = {n: row["prose"] for n, row in ROWS.items() if row["prose"] is not None}
    assert set(with_prose) == {"Matrix", "CandleReader", "Resampler", "TickAggregator", "BinanceFeed"}
    matrix = with_prose["Matrix"].split("\n")
    assert len(matrix) == 8 and matrix[1] == "" and matrix[-1] == "and it keeps the matrix alive."
    assert matrix[0] == "A row-major, two-dimensional `f64` result returned by multi-output batch helpers."
    assert "\u2014" in with_prose["Matrix"]
    assert with_prose["CandleReader"] == ("Parse OHLCV candles from a CSV string (header "
                                          "`timestamp,open,high,low,close,\nvolume`; a leading "
                                          "UTF-8 BOM is stripped).")
    assert with_prose["Resampler"] == "Resample candles into a higher timeframe (e.g. 1m -> 5m)."
    assert with_prose["TickAggregator"] == "Roll trade ticks up into fixed-timeframe OHLCV candles."
    feed = with_prose["BinanceFeed"].split("\n")
    assert len(feed) == 3 and feed[0].startswith("A live Binance kline feed (blocking poll). ")
    assert "`BinanceKlineStream`" in with_prose["BinanceFeed"] and "`next`" in with_prose["BinanceFeed"]


# ---------------------------------------------------------------- the generator


def _generate(path):
    subprocess.run([sys.executable, str(REGISTRY / "gen_surface.py"), str(path)], check=True)
    return path.read_bytes()


def _expected_method_doc(name, method):
    if method == "classic":
        head = "classic()"
    else:
        head = f"{method}({', '.join(('$self',) + tuple(_params(name, method)))})"
    return head + "\n--\n\n" + S.METHOD_PROSE.get((name, method), "")


def _expected_class_doc(name):
    row = ROWS[name]
    if row["signature"] is None:
        return row["prose"]
    return row["signature"] + "\n--\n\n" + (row["prose"] or "")


DUMP_PROGRAM = r"""
#include <cstdio>
namespace tavelo::py {
struct SurfaceParam { const char* name; const char* default_text; };
struct SurfaceMethod { const char* name; int flags; const char* doc; const SurfaceParam* params; int nparams; };
struct SurfaceGetter { const char* name; const char* doc; };
struct SurfaceClass { const char* name; const char* doc; const SurfaceParam* ctor_params; int nctor_params;
    const SurfaceMethod* methods; int nmethods; const SurfaceGetter* getters; int ngetters;
    bool has_repr; bool has_ctor; bool has_batch_fast; };
enum class EntryKind { Version, Class, Function };
struct SurfaceEntry { const char* name; EntryKind kind; int class_index; };
#include "table.inc"
}
using namespace tavelo::py;
static_assert(SURFACE_CLASS_COUNT == 519 && SURFACE_ORDER_COUNT == 522);
// One record per line, fields separated by \x1f; texts may hold newlines, so records end in \x1e.
static void put(const char* s) { std::fputs(s ? s : "<null>", stdout); std::fputc(0x1f, stdout); }
int main() {
    for (const SurfaceClass& c : SURFACE_CLASSES) {
        put("class"); put(c.name); put(c.doc);
        std::printf("%d\x1f%d\x1f%d\x1f", c.has_repr, c.has_ctor, c.has_batch_fast);
        for (int i = 0; i < c.nctor_params; ++i) { put(c.ctor_params[i].name); put(c.ctor_params[i].default_text); }
        std::fputc(0x1e, stdout);
        for (int i = 0; i < c.nmethods; ++i) {
            const SurfaceMethod& m = c.methods[i];
            put("method"); put(m.name); put(m.doc); std::printf("%d\x1f", m.flags);
            for (int j = 0; j < m.nparams; ++j) { put(m.params[j].name); put(m.params[j].default_text); }
            std::fputc(0x1e, stdout);
        }
        for (int i = 0; i < c.ngetters; ++i) { put("getter"); put(c.getters[i].name); put(c.getters[i].doc); std::fputc(0x1e, stdout); }
    }
    for (const SurfaceEntry& e : SURFACE_ORDER) {
        put("entry"); put(e.name); std::printf("%d\x1f%d\x1f", static_cast<int>(e.kind), e.class_index);
        std::fputc(0x1e, stdout);
    }
}
"""


def test_generator_is_deterministic(tmp_path):
    first = _generate(tmp_path / "a.inc")
    second = _generate(tmp_path / "b.inc")
    assert first == second
    text = first.decode("utf-8")
    assert text.count("inline constexpr SurfaceMethod surface_methods_") == 519
    assert "inline constexpr int SURFACE_CLASS_COUNT = 519;" in text
    assert "inline constexpr int SURFACE_ORDER_COUNT = 522;" in text
    assert text.isascii()  # every non-ASCII byte is escaped


@pytest.mark.skipif(shutil.which("g++") is None, reason="needs a C++ compiler")
def test_generated_table_compiles_and_matches(tmp_path):
    """Compile the generated table, dump it, and compare every text with the rows."""
    _generate(tmp_path / "table.inc")
    (tmp_path / "dump.cpp").write_text(DUMP_PROGRAM)
    exe = tmp_path / "dump"
    subprocess.run(["g++", "-std=c++23", "-O0", "-w", "-o", str(exe), str(tmp_path / "dump.cpp")],
                   check=True, cwd=tmp_path)
    raw = subprocess.run([str(exe)], check=True, capture_output=True).stdout.decode("utf-8")
    records = [r.split("\x1f")[:-1] for r in raw.split("\x1e")[:-1]]

    expected = []
    for name, row in ROWS.items():
        ctor = []
        if row["signature"] is not None:
            for p in _sig_params(name):
                key, eq, default = p.partition("=")
                ctor += [key, default if eq else "<null>"]
        expected.append(["class", name, _expected_class_doc(name), str(int(row["repr"])),
                         str(int(name != "Matrix")), str(int("batch_fast" in _methods(name)))] + ctor)
        for m in _methods(name):
            flags = 0x24 if m == "classic" else (0x3 if m in ARG_METHODS else 0x4)
            params = []
            for p in _params(name, m):
                key, eq, default = p.partition("=")
                params += [key, default if eq else "<null>"]
            expected.append(["method", m, _expected_method_doc(name, m), str(flags)] + params)
        for g in row["getters"]:
            expected.append(["getter", g, S.GETTER_DOCS.get((name, g), "<null>")])
    index = {n: i for i, n in enumerate(ROWS)}
    for n in S.ORDER:
        kind, idx = (0, -1) if n == "__version__" else ((1, index[n]) if n in ROWS else (2, -1))
        expected.append(["entry", n, str(kind), str(idx)])
    assert records == expected
