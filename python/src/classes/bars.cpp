// Python classes of the alternative bars and chart transforms: the ten bar
// builders (Renko, range, Kagi, point-and-figure, line-break, tick, volume,
// dollar, imbalance and run bars) and the per-candle transforms (line-break
// direction, equivolume, candle volume, new price lines, Heikin-Ashi family).
//
// A bar builder answers the bars that an input completed: `update` a list of
// tuples (integer members as ints), `batch` a Matrix with one row per bar
// completed during the call, so its batch has a hand-written entry.
#include <array>
#include <cstddef>
#include <span>
#include <utility>

#include "binding/class.hpp"
#include "binding/format.hpp"
#include "tavelo/bars/candle_bars.hpp"
#include "tavelo/bars/chart_transforms.hpp"
#include "tavelo/bars/close_bars.hpp"

namespace tavelo::py {

namespace {

// Completed rows as a list of tuples; the columns set in S::INT_COLUMNS
// (bit j for column j) become ints, the others floats.
template <class S>
PyObject* bar_list(const typename S::Rows& rows) {
    const std::size_t k = rows.count();
    // The list is sized up front with empty slots, one per completed bar. An input that completes
    // no bar therefore gives an empty list, not None.
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(k));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < k; ++i) {
        PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(S::WIDTH));
        if (!t) {
            Py_DECREF(list);
            return nullptr;
        }
        // The tuple goes into the list before it is filled, because PyList_SetItem takes over the
        // reference. From here on, releasing the list alone frees this half-filled tuple and all
        // earlier ones, so the failure path below has a single DECREF. Slots still empty are
        // skipped when the objects are freed.
        PyList_SetItem(list, static_cast<Py_ssize_t>(i), t);
        const double* row = rows.row(i);
        for (std::size_t j = 0; j < S::WIDTH; ++j) {
            // Bit j picks the Python type of column j: with a mask of binary 100, columns 0 and 1
            // become floats and column 2 an int, so a stored 3.0 comes out as 3. The cast drops
            // any fraction, so a column marked here must hold whole values within the range of
            // long long.
            PyObject* v = (S::INT_COLUMNS >> j) & 1u
                              ? PyLong_FromLongLong(static_cast<long long>(row[j]))
                              : PyFloat_FromDouble(row[j]);
            if (!v) {
                Py_DECREF(list);
                return nullptr;
            }
            // Takes over v, so there is no DECREF afterwards. PyTuple_SetItem accepts only a tuple
            // with a single reference, which holds because the list owns the only one and has not
            // been handed out yet.
            PyTuple_SetItem(t, static_cast<Py_ssize_t>(j), v);
        }
    }
    return list;
}

// A builder's update: the bars this input completed, or the input's error.
template <class S, class... A>
PyObject* bar_update(S& s, A... args) {
    // A fresh set of rows for each call, so the list holds this input's bars alone. On an error
    // the rows are dropped, including any already written.
    typename S::Rows rows;
    const Result<void> r = s.update(args..., rows);
    if (!r) {
        set_core_error(r.error());
        return nullptr;
    }
    return bar_list<S>(rows);
}

// A builder's batch over NC columns: one close column, OHLC (4) or OHLCV (5).
// Answers a Matrix of one row per completed bar, or the first bad input's error
// (the inputs before it have been fed; their bars are not returned).
template <class S, std::size_t NC>
PyObject* bar_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // The length texts below exist for OHLC and OHLCV only, and a single column has nothing to
    // compare. Another column count would need a text of its own.
    static_assert(NC == 1 || NC == 4 || NC == 5);
    auto* o = as_obj<S>(self);
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::array<PyObject*, NC> raw{};
        if (!gather<NC>(self, "batch", args, nargs, kwnames, raw)) return nullptr;
        // Taken before the columns are converted and held until the result is built, so it also
        // covers the Python code that conversions may run.
        Borrowed<S, true> borrow(o);
        if (!borrow.ok) return nullptr;
        // Owns or holds the memory that the spans in sl point into, so it must outlive the batch
        // call below.
        std::array<PriceInput, NC> cols;
        if (!extract_columns(self, "batch", raw, cols)) return nullptr;
        // Lengths are known only after prepare(), so every column goes through it before the first
        // comparison.
        for (auto& c : cols)
            if (!c.prepare()) return nullptr;
        // Each column is compared with the first, and the first mismatch picks the text. In an
        // OHLCV call a short close (i = 3) gets the four-name text, and only volume (i = 4) gets
        // the five-name one. With one column the loop does not run.
        for (std::size_t i = 1; i < NC; ++i) {
            if (cols[i].size() != cols[0].size()) {
                PyErr_SetString(PyExc_ValueError,
                                i < 4 ? "open, high, low, close must be equal length"
                                      : "open, high, low, close, volume must be equal length");
                return nullptr;
            }
        }
        std::array<std::span<const double>, NC> sl;
        // The last step before the computation: no Python call may come between this and the
        // batch, or the addresses in sl could go stale. ran_python is left out because no result
        // address has been taken yet; the bars collect in rows.
        if (!read_columns(cols, sl)) return nullptr;
        typename S::Rows rows;
        // Spreads the array into separate arguments: with NC = 4 the call is batch(sl[0], sl[1],
        // sl[2], sl[3], rows).
        const Result<void> r = [&]<std::size_t... I>(std::index_sequence<I...>) {
            return o->state.batch(sl[I]..., rows);
        }(std::make_index_sequence<NC>{});
        if (!r) {
            set_core_error(r.error());
            return nullptr;
        }
        // Counted before the values are moved out of rows. Three bars of WIDTH 4 hand over 12
        // values as a 3 x 4 Matrix; no completed bar gives 0 rows with the width kept.
        const std::size_t k = rows.count();
        return matrix_new(std::move(rows.values), k, S::WIDTH);
    });
}

// The method set of a bar builder: update, batch, reset, name.
template <class S, std::size_t NC, auto Update>
void bar_methods(ClassBuilder<S>& c) {
    c.template method<"update", Update>();
    // The cast to void* hides the signature from the compiler. SURFACE_FLAG_ARGS becomes
    // METH_FASTCALL | METH_KEYWORDS when the type is created, so bar_batch must keep exactly its
    // four parameters.
    c.raw("batch", reinterpret_cast<void*>(&bar_batch<S, NC>), SURFACE_FLAG_ARGS);
    c.template method<"reset", &S::reset>();
    c.template method<"name", &S::name>();
}

}  // namespace

// ------------------------------------------------------ close-driven builders

TAVELO_CLASS(RenkoBars, RenkoBars) {
    c.ctor<&RenkoBars::create>();
    // The 1 and the lambda's single double belong together: update and batch must take the same
    // columns.
    bar_methods<RenkoBars, 1, [](RenkoBars& s, double x) { return bar_update(s, x); }>(c);
    c.getter<"box_size", &RenkoBars::box_size>();
    c.repr<[](const RenkoBars& s) { return fmt("RenkoBars(box_size={})", s.box_size()); }>();
}

TAVELO_CLASS(KagiBars, KagiBars) {
    c.ctor<&KagiBars::create>();
    bar_methods<KagiBars, 1, [](KagiBars& s, double x) { return bar_update(s, x); }>(c);
    c.getter<"reversal", &KagiBars::reversal>();
    c.repr<[](const KagiBars& s) { return fmt("KagiBars(reversal={})", s.reversal()); }>();
}

TAVELO_CLASS(PointAndFigureBars, PointAndFigureBars) {
    c.ctor<&PointAndFigureBars::create>();
    bar_methods<PointAndFigureBars, 1,
                [](PointAndFigureBars& s, double x) { return bar_update(s, x); }>(c);
    // The surface row must list as many getters as are declared, under the same names, or creating
    // the type fails with a TypeError.
    c.getter<"box_size", &PointAndFigureBars::box_size>();
    c.getter<"reversal", &PointAndFigureBars::reversal>();
    c.repr<[](const PointAndFigureBars& s) {
        return fmt("PointAndFigureBars(box_size={}, reversal={})", s.box_size(), s.reversal());
    }>();
}

TAVELO_CLASS(RangeBars, RangeBars) {
    c.ctor<&RangeBars::create>();
    bar_methods<RangeBars, 1, [](RangeBars& s, double x) { return bar_update(s, x); }>(c);
    c.getter<"range", &RangeBars::range>();
    c.repr<[](const RangeBars& s) { return fmt("RangeBars(range={})", s.range()); }>();
}

TAVELO_CLASS(ThreeLineBreakBars, ThreeLineBreakBars) {
    c.ctor<&ThreeLineBreakBars::create>();
    bar_methods<ThreeLineBreakBars, 1,
                [](ThreeLineBreakBars& s, double x) { return bar_update(s, x); }>(c);
    c.getter<"lines", &ThreeLineBreakBars::lines>();
    c.repr<[](const ThreeLineBreakBars& s) {
        return fmt("ThreeLineBreakBars(lines={})", s.lines());
    }>();
}

// ------------------------------------------------------ candle-driven builders

TAVELO_CLASS(TickBars, TickBars) {
    c.ctor<&TickBars::create>();
    // Five columns in the order open, high, low, close, volume. The batch passes its spans by
    // position, so the lambda must keep the same order.
    bar_methods<TickBars, 5,
                [](TickBars& s, double o, double h, double l, double cl, double v) {
                    return bar_update(s, o, h, l, cl, v);
                }>(c);
    c.getter<"ticks", &TickBars::ticks>();
    c.repr<[](const TickBars& s) { return fmt("TickBars(ticks={})", s.ticks()); }>();
}

TAVELO_CLASS(VolumeBars, VolumeBars) {
    c.ctor<&VolumeBars::create>();
    bar_methods<VolumeBars, 5,
                [](VolumeBars& s, double o, double h, double l, double cl, double v) {
                    return bar_update(s, o, h, l, cl, v);
                }>(c);
    c.getter<"volume_per_bar", &VolumeBars::volume_per_bar>();
    c.repr<[](const VolumeBars& s) {
        return fmt("VolumeBars(volume_per_bar={})", s.volume_per_bar());
    }>();
}

TAVELO_CLASS(DollarBars, DollarBars) {
    c.ctor<&DollarBars::create>();
    bar_methods<DollarBars, 5,
                [](DollarBars& s, double o, double h, double l, double cl, double v) {
                    return bar_update(s, o, h, l, cl, v);
                }>(c);
    c.getter<"dollar_per_bar", &DollarBars::dollar_per_bar>();
    c.repr<[](const DollarBars& s) {
        return fmt("DollarBars(dollar_per_bar={})", s.dollar_per_bar());
    }>();
}

TAVELO_CLASS(ImbalanceBars, ImbalanceBars) {
    c.ctor<&ImbalanceBars::create>();
    // No volume column here, so a length mismatch in the batch can only give the four-name text.
    bar_methods<ImbalanceBars, 4,
                [](ImbalanceBars& s, double o, double h, double l, double cl) {
                    return bar_update(s, o, h, l, cl);
                }>(c);
    c.getter<"threshold", &ImbalanceBars::threshold>();
    c.repr<[](const ImbalanceBars& s) {
        return fmt("ImbalanceBars(threshold={})", s.threshold());
    }>();
}

TAVELO_CLASS(RunBars, RunBars) {
    c.ctor<&RunBars::create>();
    bar_methods<RunBars, 4, [](RunBars& s, double o, double h, double l, double cl) {
        return bar_update(s, o, h, l, cl);
    }>(c);
    c.getter<"run_length", &RunBars::run_length>();
    c.repr<[](const RunBars& s) { return fmt("RunBars(run_length={})", s.run_length()); }>();
}

// ------------------------------------------------------------ chart transforms

TAVELO_CLASS(ThreeLineBreak, ThreeLineBreak) {
    c.ctor<&ThreeLineBreak::create>();
    // Bound directly, without bar_update: a transform has no completed rows to turn into a list.
    c.method<"update", &ThreeLineBreak::update>();
    c.batch<"batch", &ThreeLineBreak::batch>(ThreeLineBreak::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(Equivolume, Equivolume) {
    c.ctor<&Equivolume::create>();
    c.method<"update", &Equivolume::update>();
    c.batch<"batch", &Equivolume::batch, 2>(Equivolume::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(CandleVolume, CandleVolume) {
    c.ctor<&CandleVolume::create>();
    c.method<"update", &CandleVolume::update>();
    c.batch<"batch", &CandleVolume::batch, 2>(CandleVolume::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(NewPriceLines, NewPriceLines) {
    c.ctor<&NewPriceLines::create>();
    c.method<"update", &NewPriceLines::update>();
    c.batch<"batch", &NewPriceLines::batch>(NewPriceLines::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(HeikinAshi, HeikinAshi) {
    c.ctor<&HeikinAshi::create>();
    c.method<"update", &HeikinAshi::update>();
    c.batch<"batch", &HeikinAshi::batch, 4>(HeikinAshi::LENGTH_MESSAGE);
    c.common();
    // The state is not read, so every instance has the same text.
    c.repr<[](const HeikinAshi&) { return std::string("HeikinAshi()"); }>();
}

TAVELO_CLASS(SmoothedHeikinAshi, SmoothedHeikinAshi) {
    c.ctor<&SmoothedHeikinAshi::create>();
    c.method<"update", &SmoothedHeikinAshi::update>();
    c.batch<"batch", &SmoothedHeikinAshi::batch, 4>(SmoothedHeikinAshi::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(HeikinAshiOscillator, HeikinAshiOscillator) {
    c.ctor<&HeikinAshiOscillator::create>();
    // A recorded argument count is checked against the surface row when the type is created, so a
    // parameter added to update needs the row changed with it.
    c.method<"update", &HeikinAshiOscillator::update>();
    c.batch<"batch", &HeikinAshiOscillator::batch>(HeikinAshiOscillator::LENGTH_MESSAGE);
    c.common();
}

}  // namespace tavelo::py
