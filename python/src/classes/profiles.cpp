// Python classes of the market profile, session and seasonality family: the
// twelve timestamped session classes, the opening range and initial balance,
// and the eight price profiles.
#include <array>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "binding/class.hpp"
#include "binding/format.hpp"
#include "tavelo/profiles/opening_range.hpp"
#include "tavelo/profiles/price_profiles.hpp"
#include "tavelo/profiles/sessions.hpp"

namespace tavelo::py {

namespace {

// Whether a class's update answers one float (an array('d') batch) rather
// than a row (a Matrix batch).
template <class S>
constexpr bool scalar_answer() {
    using R = std::remove_cvref_t<decltype(std::declval<S&>().update(std::declval<const Candle&>()))>;
    // Only the type of update's answer is examined; decltype does not run the call. References and
    // const are stripped first, so a const double& also counts as double. A type other than double
    // or OptDouble, even float, selects the Matrix form.
    return std::is_same_v<R, double> || std::is_same_v<R, OptDouble>;
}

// batch(open, high, low, close, volume, timestamp) of the timestamped classes:
// every column converted and every row checked before any row is fed, so a
// failing call changes nothing; then the rows run through the class's step.
template <class S>
PyObject* timestamped_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
    auto* o = as_obj<S>(self);
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        // All six slots start as null and follow the argument order open, high, low, close,
        // volume, timestamp. That order is what makes raw[5] the timestamp further down.
        std::array<PyObject*, 6> raw{};
        // A null return is how a CPython function reports failure, so each failed step leaves at
        // once and passes the error on.
        if (!gather<6>(self, "batch", args, nargs, kwnames, raw)) return nullptr;
        // The borrow is taken before the columns are converted and lasts until the lambda returns,
        // so it covers the conversion, the run over the state and the building of the answer.
        // Moving it into a smaller scope would end it while the state is still in use.
        Borrowed<S, true> borrow(o);
        if (!borrow.ok) return nullptr;
        // Five price and volume columns. Timestamps are extracted separately into 64-bit integers,
        // which keeps them exact where a double would round integers beyond 2^53.
        std::array<PriceInput, 5> cols;
        if (!extract_columns(self, "batch", raw, cols)) return nullptr;
        std::vector<std::int64_t> timestamps;
        if (!extract_timestamps(raw[5], timestamps)) return nullptr;
        std::vector<Candle> bars;
        // Joins the columns into one Candle per row. This is the last check on the input, and it
        // has to stay ahead of invoke_on: feeding rows earlier would leave the state half advanced
        // when a later row is refused.
        if (!candles_from_columns(cols[0], cols[1], cols[2], cols[3], cols[4], timestamps, bars))
            return nullptr;
        // The width is asked of the object at run time, so it needs no template argument as the
        // plain batch bindings do.
        const std::size_t width = o->state.batch_width();
        // With if constexpr just the branch that fits S is instantiated. The two branches hand
        // S::batch different kinds of output, so an ordinary if would require each class to accept
        // both.
        if constexpr (scalar_answer<S>()) {
            OutputArray out;
            // The output is allocated before any bar is fed, so running out of memory here leaves
            // the state as it was.
            if (!out.alloc(bars.size(), "batch")) return nullptr;
            invoke_on<&S::batch>(o->state, std::span<const Candle>(bars), out.data());
            return out.finish();
        } else {
            // Holds bars times width doubles, all zero at the start: 3 bars with a width of 4 need
            // 12. The unique_ptr frees the buffer if the run leaves early through an exception.
            std::unique_ptr<double[]> data = zeroed_values(bars.size(), width, "batch");
            invoke_on<&S::batch>(o->state, std::span<const Candle>(bars),
                                 std::span<double>(data.get(), bars.size() * width));
            // Ownership of the buffer moves into matrix_new, so data must not be used after this
            // line.
            return matrix_new(std::move(data), bars.size(), width);
        }
    });
}

// A column batch whose row width is a constructor setting (bin_count + 2):
// F(State&, span<const double> col..., span<double> out) -> Result<void>,
// answered as a Matrix of n rows and state.batch_width() columns.
template <FixedStr Name, auto F>
PyObject* wide_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    using T = fn_traits<decltype(F)>;
    using State = typename T::self;
    // The last parameter of F is the output span, so the input columns are one fewer than its
    // parameters: four parameters give NC = 3, three give NC = 2.
    constexpr std::size_t NC = std::tuple_size_v<typename T::args> - 1;
    auto* o = as_obj<State>(self);
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::array<PyObject*, NC> raw{};
        if (!gather<NC>(self, Name.c_str(), args, nargs, kwnames, raw)) return nullptr;
        // Held until the lambda returns, as the state is read for its width and then changed by
        // the run.
        Borrowed<State, true> borrow(o);
        if (!borrow.ok) return nullptr;
        std::array<PriceInput, NC> cols;
        if (!extract_columns(self, Name.c_str(), raw, cols)) return nullptr;
        std::size_t n = 0;
        // Takes the class's length message for columns that do not match and sets n, the row count
        // on which the allocation below depends.
        if (!prepare_columns(cols, State::LENGTH_MESSAGE, n)) return nullptr;
        const std::size_t width = o->state.batch_width();
        // Allocated before the state is fed, so a failed allocation cannot leave rows consumed
        // without an answer.
        std::unique_ptr<double[]> data = zeroed_values(n, width, Name.c_str());
        // The spans point at column data they do not own, so cols must stay alive until invoke_on
        // has returned.
        std::array<std::span<const double>, NC> sl;
        if (!read_columns(cols, sl)) return nullptr;
        // The lambda is called on the spot, and its index sequence spreads the array into separate
        // arguments. With NC = 3 the call becomes F(sl[0], sl[1], sl[2], out), which lets one
        // wrapper serve batches with different column counts.
        const Result<void> r = [&]<std::size_t... I>(std::index_sequence<I...>) {
            return invoke_on<F>(o->state, sl[I]..., std::span<double>(data.get(), n * width));
        }(std::make_index_sequence<NC>{});
        // Unlike the timestamped batch, this one answers a Result. An error is first turned into a
        // Python exception, because returning null without one set is itself an error in CPython.
        // The unique_ptr then frees the buffer.
        if (!r) {
            set_core_error(r.error());
            return nullptr;
        }
        return matrix_new(std::move(data), n, width);
    });
}

// update(candle) of the slot profiles: the profile as array('d'), or None.
template <class S>
PyObject* profile_update(S& s, const Candle& c) {
    // The candle is fed to the state even when the answer turns out to be None, so a caller must
    // not repeat the bar after receiving None.
    const auto r = s.update(c);
    if (!r) Py_RETURN_NONE;
    return to_output_array(*r);
}

// update(candle) of the binned profiles: (price_low, price_high, array('d')), or None.
template <class S>
PyObject* binned_update(S& s, const Candle& c) {
    const auto r = s.update(c);
    if (!r) Py_RETURN_NONE;
    // The array is built before the tuple and tested on its own, so a failure here returns with
    // its own error and never passes null on to Py_BuildValue.
    PyObject* bins = to_output_array(r->bins);
    if (!bins) return nullptr;
    // The N code hands over the reference to bins, so no release is needed afterwards; O would add
    // a second reference and leak the array. The two d codes turn the price bounds into Python
    // floats.
    PyObject* t = Py_BuildValue("(ddN)", r->price_low, r->price_high, bins);
    return t;
}

// The method set of the timestamped classes.
template <class S>
void timestamped_methods(ClassBuilder<S>& c) {
    // The cast to void* discards the function's type, so the compiler can no longer check it. The
    // signature of timestamped_batch must therefore keep matching what the raw entry and its flag
    // expect.
    c.raw("batch", reinterpret_cast<void*>(&timestamped_batch<S>), SURFACE_FLAG_ARGS);
    c.common();
}

}  // namespace

// ------------------------------------------------------------ session statistics

TAVELO_CLASS(SessionVwap, SessionVwap) {
    c.ctor<&SessionVwap::create>();
    c.method<"update", &SessionVwap::update>();
    // Registers batch and the common methods together, so the body must not call c.common() again.
    timestamped_methods(c);
    c.getter<"utc_offset_minutes", &SessionVwap::utc_offset_minutes>();
    c.repr<[](const SessionVwap& s) {
        return fmt("SessionVwap(utc_offset_minutes={})", s.utc_offset_minutes());
    }>();
}

TAVELO_CLASS(SessionHighLow, SessionHighLow) {
    c.ctor<&SessionHighLow::create>();
    c.method<"update", &SessionHighLow::update>();
    // Nothing here says whether batch answers an array or a Matrix; that follows from the return
    // type of SessionHighLow::update. Changing that type changes the Python result as well.
    timestamped_methods(c);
    c.getter<"utc_offset_minutes", &SessionHighLow::utc_offset_minutes>();
    c.repr<[](const SessionHighLow& s) {
        return fmt("SessionHighLow(utc_offset_minutes={})", s.utc_offset_minutes());
    }>();
}

TAVELO_CLASS(SessionRange, SessionRange) {
    c.ctor<&SessionRange::create>();
    c.method<"update", &SessionRange::update>();
    timestamped_methods(c);
    c.getter<"utc_offset_minutes", &SessionRange::utc_offset_minutes>();
    c.repr<[](const SessionRange& s) {
        // An offset of 60 prints as SessionRange(utc_offset_minutes=60). The value is in minutes,
        // so offsets that are not whole hours fit too: 330 stands for five and a half hours.
        return fmt("SessionRange(utc_offset_minutes={})", s.utc_offset_minutes());
    }>();
}

TAVELO_CLASS(OvernightGap, OvernightGap) {
    c.ctor<&OvernightGap::create>();
    c.method<"update", &OvernightGap::update>();
    timestamped_methods(c);
    c.getter<"utc_offset_minutes", &OvernightGap::utc_offset_minutes>();
    c.repr<[](const OvernightGap& s) {
        return fmt("OvernightGap(utc_offset_minutes={})", s.utc_offset_minutes());
    }>();
}

TAVELO_CLASS(OvernightIntradayReturn, OvernightIntradayReturn) {
    c.ctor<&OvernightIntradayReturn::create>();
    c.method<"update", &OvernightIntradayReturn::update>();
    timestamped_methods(c);
    c.getter<"utc_offset_minutes", &OvernightIntradayReturn::utc_offset_minutes>();
    c.repr<[](const OvernightIntradayReturn& s) {
        return fmt("OvernightIntradayReturn(utc_offset_minutes={})", s.utc_offset_minutes());
    }>();
}

// ------------------------------------------------------------ daily range, seasonal z-score

TAVELO_CLASS(AverageDailyRange, AverageDailyRange) {
    c.ctor<&AverageDailyRange::create>();
    c.method<"update", &AverageDailyRange::update>();
    timestamped_methods(c);
    // The settings are exposed as one params attribute, while the repr below reads them one by one
    // through period() and utc_offset_minutes(). A new setting has to be added in both places.
    c.getter<"params", &AverageDailyRange::params>();
    c.repr<[](const AverageDailyRange& s) {
        return fmt("AverageDailyRange(period={}, utc_offset_minutes={})", s.period(),
                   s.utc_offset_minutes());
    }>();
}

TAVELO_CLASS(SeasonalZScore, SeasonalZScore) {
    c.ctor<&SeasonalZScore::create>();
    c.method<"update", &SeasonalZScore::update>();
    timestamped_methods(c);
    c.getter<"utc_offset_minutes", &SeasonalZScore::utc_offset_minutes>();
    c.repr<[](const SeasonalZScore& s) {
        return fmt("SeasonalZScore(utc_offset_minutes={})", s.utc_offset_minutes());
    }>();
}

// ------------------------------------------------------------ time-of-day and weekday profiles

TAVELO_CLASS(TimeOfDayReturnProfile, TimeOfDayReturnProfile) {
    c.ctor<&TimeOfDayReturnProfile::create>();
    // The wrapper turns the profile into an array('d') or None. The batch is not affected by it:
    // its output form is chosen from the class's own update, whose answer is a whole profile, so
    // it becomes a Matrix.
    c.method<"update", &profile_update<TimeOfDayReturnProfile>>();
    timestamped_methods(c);
    c.getter<"params", &TimeOfDayReturnProfile::params>();
    c.repr<[](const TimeOfDayReturnProfile& s) {
        return fmt("TimeOfDayReturnProfile(buckets={}, utc_offset_minutes={})", s.buckets(),
                   s.utc_offset_minutes());
    }>();
}

TAVELO_CLASS(DayOfWeekProfile, DayOfWeekProfile) {
    c.ctor<&DayOfWeekProfile::create>();
    // Shares the wrapper of the bucketed profiles, although this class shows no bucket setting and
    // prints just its offset.
    c.method<"update", &profile_update<DayOfWeekProfile>>();
    timestamped_methods(c);
    c.getter<"utc_offset_minutes", &DayOfWeekProfile::utc_offset_minutes>();
    c.repr<[](const DayOfWeekProfile& s) {
        return fmt("DayOfWeekProfile(utc_offset_minutes={})", s.utc_offset_minutes());
    }>();
}

TAVELO_CLASS(IntradayVolatilityProfile, IntradayVolatilityProfile) {
    c.ctor<&IntradayVolatilityProfile::create>();
    c.method<"update", &profile_update<IntradayVolatilityProfile>>();
    timestamped_methods(c);
    c.getter<"params", &IntradayVolatilityProfile::params>();
    c.repr<[](const IntradayVolatilityProfile& s) {
        // With 24 buckets and no offset the text is IntradayVolatilityProfile(buckets=24,
        // utc_offset_minutes=0).
        return fmt("IntradayVolatilityProfile(buckets={}, utc_offset_minutes={})", s.buckets(),
                   s.utc_offset_minutes());
    }>();
}

TAVELO_CLASS(VolumeByTimeProfile, VolumeByTimeProfile) {
    c.ctor<&VolumeByTimeProfile::create>();
    c.method<"update", &profile_update<VolumeByTimeProfile>>();
    timestamped_methods(c);
    c.getter<"params", &VolumeByTimeProfile::params>();
    c.repr<[](const VolumeByTimeProfile& s) {
        return fmt("VolumeByTimeProfile(buckets={}, utc_offset_minutes={})", s.buckets(),
                   s.utc_offset_minutes());
    }>();
}

TAVELO_CLASS(TurnOfMonth, TurnOfMonth) {
    c.ctor<&TurnOfMonth::create>();
    // Bound directly, without profile_update, because the answer is not a profile that needs
    // converting to an array.
    c.method<"update", &TurnOfMonth::update>();
    timestamped_methods(c);
    c.getter<"params", &TurnOfMonth::params>();
    c.repr<[](const TurnOfMonth& s) {
        // Three labels and three accessors in the same order; swapping n_first and n_last would
        // still compile and print wrong settings. Values 3, 2 and 0 print as
        // TurnOfMonth(n_first=3, n_last=2, utc_offset_minutes=0).
        return fmt("TurnOfMonth(n_first={}, n_last={}, utc_offset_minutes={})", s.n_first(),
                   s.n_last(), s.utc_offset_minutes());
    }>();
}

// ------------------------------------------------------------ opening range, initial balance

TAVELO_CLASS(InitialBalance, InitialBalance) {
    c.ctor<&InitialBalance::create>();
    c.method<"update", &InitialBalance::update>();
    // The plain column batch is used here, with two values per bar, and not the timestamped one:
    // this class takes no UTC offset and is set up by a period alone.
    c.batch<"batch", &InitialBalance::batch, 2>(InitialBalance::LENGTH_MESSAGE);
    // Registered as a method, so Python code has to write is_locked(). Without the parentheses it
    // gets the bound method, which counts as true in a condition. The period below is a getter and
    // is read without them.
    c.method<"is_locked", &InitialBalance::is_locked>();
    c.common();
    c.getter<"period", &InitialBalance::period>();
    c.repr<[](const InitialBalance& s) { return fmt("InitialBalance(period={})", s.period()); }>();
}

TAVELO_CLASS(OpeningRange, OpeningRange) {
    c.ctor<&OpeningRange::create>();
    c.method<"update", &OpeningRange::update>();
    // Three values per bar against two for InitialBalance, so 10 bars produce 30 here and 20
    // there.
    c.batch<"batch", &OpeningRange::batch, 3>(OpeningRange::LENGTH_MESSAGE);
    c.method<"is_locked", &OpeningRange::is_locked>();
    c.common();
    c.getter<"period", &OpeningRange::period>();
    c.repr<[](const OpeningRange& s) { return fmt("OpeningRange(period={})", s.period()); }>();
}

// ------------------------------------------------------------ price profiles

TAVELO_CLASS(ValueArea, ValueArea) {
    c.ctor<&ValueArea::create>();
    c.method<"update", &ValueArea::update>();
    c.batch<"batch", &ValueArea::batch, 3>(ValueArea::LENGTH_MESSAGE);
    c.common();
    // Gives all settings in one attribute; the single values are otherwise visible through the
    // repr.
    c.getter<"params", &ValueArea::params>();
    c.repr<[](const ValueArea& s) {
        return fmt("ValueArea(period={}, bin_count={}, value_area_pct={})", s.period(),
                   s.bin_count(), s.value_area_pct());
    }>();
}

TAVELO_CLASS(CompositeProfile, CompositeProfile) {
    c.ctor<&CompositeProfile::create>();
    c.method<"update", &CompositeProfile::update>();
    c.batch<"batch", &CompositeProfile::batch, 3>(CompositeProfile::LENGTH_MESSAGE);
    c.common();
    // No getter is registered here, so among the bindings in this body the repr is where the three
    // settings show.
    c.repr<[](const CompositeProfile& s) {
        return fmt("CompositeProfile(period={}, bin_count={}, value_area_pct={})", s.period(),
                   s.bin_count(), s.value_area_pct());
    }>();
}

TAVELO_CLASS(VolumeProfile, VolumeProfile) {
    c.ctor<&VolumeProfile::create>();
    // The answer is a structure of two price bounds and a list of bins, which binned_update turns
    // into a tuple before it reaches Python.
    c.method<"update", &binned_update<VolumeProfile>>();
    // The width depends on bin_count and so cannot be a template argument of c.batch; wide_batch
    // asks the object instead. With 24 bins a row has 26 values. The static_cast names the exact
    // signature, three input columns and one output, which settles which batch member is meant if
    // the name is overloaded.
    c.raw("batch",
          reinterpret_cast<void*>(&wide_batch<"batch",
                                              static_cast<Result<void> (VolumeProfile::*)(
                                                  std::span<const double>, std::span<const double>,
                                                  std::span<const double>, std::span<double>)>(
                                                  &VolumeProfile::batch)>),
          SURFACE_FLAG_ARGS);
    c.common();
    c.getter<"params", &VolumeProfile::params>();
    c.repr<[](const VolumeProfile& s) {
        return fmt("VolumeProfile(period={}, bin_count={})", s.period(), s.bin_count());
    }>();
}

TAVELO_CLASS(TpoProfile, TpoProfile) {
    c.ctor<&TpoProfile::create>();
    c.method<"update", &binned_update<TpoProfile>>();
    // The signature here has two input columns, so wide_batch works out NC = 2 and gathers two
    // arguments, one fewer than for VolumeProfile. The rest of the path is the same.
    c.raw("batch",
          reinterpret_cast<void*>(&wide_batch<"batch",
                                              static_cast<Result<void> (TpoProfile::*)(
                                                  std::span<const double>, std::span<const double>,
                                                  std::span<double>)>(&TpoProfile::batch)>),
          SURFACE_FLAG_ARGS);
    c.common();
    c.getter<"params", &TpoProfile::params>();
    c.repr<[](const TpoProfile& s) {
        return fmt("TpoProfile(period={}, bin_count={})", s.period(), s.bin_count());
    }>();
}

TAVELO_CLASS(NakedPoc, NakedPoc) {
    c.ctor<&NakedPoc::create>();
    c.method<"update", &NakedPoc::update>();
    // No width is given, so the default applies, as for SinglePrints and ProfileShape. A class
    // whose rows have several values has to state it.
    c.batch<"batch", &NakedPoc::batch>(NakedPoc::LENGTH_MESSAGE);
    c.common();
    c.repr<[](const NakedPoc& s) {
        // The first setting is session_len, not period as in the other price profiles, so code
        // that reads these texts cannot rely on one label.
        return fmt("NakedPoc(session_len={}, bin_count={})", s.session_len(), s.bin_count());
    }>();
}

TAVELO_CLASS(SinglePrints, SinglePrints) {
    c.ctor<&SinglePrints::create>();
    c.method<"update", &SinglePrints::update>();
    c.batch<"batch", &SinglePrints::batch>(SinglePrints::LENGTH_MESSAGE);
    c.common();
    c.repr<[](const SinglePrints& s) {
        return fmt("SinglePrints(period={}, bin_count={})", s.period(), s.bin_count());
    }>();
}

TAVELO_CLASS(ProfileShape, ProfileShape) {
    c.ctor<&ProfileShape::create>();
    c.method<"update", &ProfileShape::update>();
    c.batch<"batch", &ProfileShape::batch>(ProfileShape::LENGTH_MESSAGE);
    c.common();
    c.repr<[](const ProfileShape& s) {
        return fmt("ProfileShape(period={}, bin_count={})", s.period(), s.bin_count());
    }>();
}

TAVELO_CLASS(HighLowVolumeNodes, HighLowVolumeNodes) {
    c.ctor<&HighLowVolumeNodes::create>();
    c.method<"update", &HighLowVolumeNodes::update>();
    // Two values per bar, stated by hand and to be kept equal to what batch writes.
    c.batch<"batch", &HighLowVolumeNodes::batch, 2>(HighLowVolumeNodes::LENGTH_MESSAGE);
    c.common();
    c.repr<[](const HighLowVolumeNodes& s) {
        return fmt("HighLowVolumeNodes(period={}, bin_count={})", s.period(), s.bin_count());
    }>();
}

}  // namespace tavelo::py
