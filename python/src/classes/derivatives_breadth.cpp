// Python classes of the derivatives and market-breadth family.
//
// Derivatives readings come in as plain floats (update) or as one sequence per
// field (batch), converted element by element; the breadth classes take the
// parallel lists of one cross-section (update) or a sequence of such lists per
// tick (batch). Those conversions, and the shape errors of the lists, live here
// once; the checks of the values themselves are the core's.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "binding/class.hpp"
#include "binding/lists.hpp"
#include "binding/format.hpp"
#include "tavelo/blocks/cross_section.hpp"
#include "tavelo/derivatives_breadth/basis.hpp"
#include "tavelo/derivatives_breadth/breadth.hpp"
#include "tavelo/derivatives_breadth/funding.hpp"
#include "tavelo/derivatives_breadth/open_interest.hpp"
#include "tavelo/derivatives_breadth/positioning.hpp"

namespace tavelo::py {

namespace {

// ---------------------------------------------------------------- list conversion

// A list of floats: one reading column, or a cross-section's changes or volumes.
struct Floats {
    // Owns the converted numbers, so the Python list is no longer needed once loading has
    // succeeded.
    std::vector<double> v;
    // The view points into v, so it is valid only while this object lives and v is not resized.
    std::span<const double> span() const { return v; }
};

// A list of flags: Python bools and numpy booleans only.
struct Flags {
    // A plain bool array is used because std::vector<bool> packs its elements into bits and cannot
    // give the contiguous bools that a span needs.
    std::unique_ptr<bool[]> data;
    // Kept beside the array because a unique_ptr to an array does not know its length.
    std::size_t n = 0;
    std::span<const bool> span() const { return {data.get(), n}; }
};

// Returns false when the conversion fails. The signature, an object in and a target out, lets the
// same function serve as the per-item converter for TickFloats.
bool load_floats(PyObject* o, Floats& out) { return column_items(o, out.v, to_double); }

// Works in two stages: the items are first collected in a growing byte vector, then copied into a
// bool array of the exact size. A failed item returns before out is touched, so the target keeps
// its old contents.
bool load_flags(PyObject* o, Flags& out) {
    // Bytes stand in for bools here because std::vector<bool> has no addressable elements to pass
    // as unsigned char&, the form in which the item converter below fills each slot.
    std::vector<unsigned char> raw;
    if (!sequence_items(o, raw, [](PyObject* item, unsigned char& f) {
            bool b = false;
            if (!to_bool(item, b)) return false;
            f = b ? 1 : 0;
            return true;
        }))
        return false;
    out.n = raw.size();
    // An empty list still allocates one element, so data is never null after a successful load; n
    // stays 0 and the span is empty.
    out.data = std::make_unique<bool[]>(out.n ? out.n : 1);
    for (std::size_t i = 0; i < out.n; ++i) out.data[i] = raw[i] != 0;
    return true;
}

// One list per tick, for the breadth batches.
struct TickFloats {
    // The outer index is the tick and the inner one the member. Ticks may differ in size as far as
    // the conversion goes, because lengths are compared within a tick, later, in build.
    std::vector<Floats> ticks;
};
struct TickFlags {
    std::vector<Flags> ticks;
};

}  // namespace

// The specialisations stand outside the unnamed namespace because a template can be specialised
// only in a namespace that encloses it. They come before the class registrations, whose lambdas
// take these types as parameters.
template <>
struct ArgConv<Floats> {
    static constexpr bool note = true;
    Floats v;
    bool load(PyObject* o) { return load_floats(o, v); }
    // Hands out a reference to the converter's own member, so the bound lambda reads the list
    // without a copy, and the reference lasts only as long as the converter.
    const Floats& get() const { return v; }
};
template <>
struct ArgConv<Flags> {
    static constexpr bool note = true;
    Flags v;
    bool load(PyObject* o) { return load_flags(o, v); }
    const Flags& get() const { return v; }
};
template <>
struct ArgConv<TickFloats> {
    static constexpr bool note = true;
    TickFloats v;
    // Nests the two conversions: sequence_items walks the ticks and load_floats converts each one.
    // A bad number inside any tick thus fails the whole argument before a row is fed.
    bool load(PyObject* o) { return sequence_items(o, v.ticks, load_floats); }
    const TickFloats& get() const { return v; }
};
template <>
struct ArgConv<TickFlags> {
    static constexpr bool note = true;
    TickFlags v;
    bool load(PyObject* o) { return sequence_items(o, v.ticks, load_flags); }
    const TickFlags& get() const { return v; }
};

namespace {

// ---------------------------------------------------------------- readings

// A derivatives batch over its converted columns: the class's equal-length text
// before any row is read, then the core's batch, which stops at the first
// refused row after feeding the ones before it. K values per row: an
// array('d') for 1, a Matrix of K columns otherwise.
template <auto Batch, int K = 1, class State, class... Cols>
PyObject* readings_batch_py(State& s, const char* length_text, const Cols&... cols) {
    // The pack becomes an array of lengths, and the first column sets the expected one. At least
    // one column is required, since an empty pack would leave no lengths[0].
    const std::size_t lengths[] = {cols.v.size()...};
    const std::size_t n = lengths[0];
    // With one column the loop compares the length with itself and cannot fail, which is why the
    // single-column classes may pass nullptr as length_text. With lengths 5 and 4 it raises, and
    // the state has not been touched.
    for (std::size_t len : lengths) {
        if (len != n) {
            PyErr_SetString(PyExc_ValueError, length_text);
            return nullptr;
        }
    }
    // The choice is made at compile time, so a given class has one return type for its batch
    // whatever the input length.
    if constexpr (K == 1) {
        OutputArray out;
        // Memory is obtained before the state is fed, so a failed allocation leaves the state as
        // it was.
        if (!out.alloc(n, "batch")) return nullptr;
        // On a refused row the partly filled output is dropped and only the error reaches Python.
        // The rows fed before it stay in the state, so running the same batch again would count
        // them twice.
        if (auto r = (s.*Batch)(cols.span()..., out.data()); !r) {
            set_core_error(r.error());
            return nullptr;
        }
        return out.finish();
    } else {
        // One flat block holds the whole matrix: 3 rows with K = 5 take 15 doubles.
        std::unique_ptr<double[]> data = zeroed_values(n, static_cast<std::size_t>(K), "batch");
        const std::span<double> values(data.get(), n * static_cast<std::size_t>(K));
        if (auto r = (s.*Batch)(cols.span()..., values); !r) {
            set_core_error(r.error());
            return nullptr;
        }
        // Ownership of the block passes to the matrix. The span above was made from the same
        // pointer and must not be used after this call.
        return matrix_new(std::move(data), n, static_cast<std::uint64_t>(K));
    }
}

// ---------------------------------------------------------------- cross-sections

// Which fifth list a breadth class takes, besides change, volume, new_high, new_low.
enum class FifthList { None, AboveMa, OnBuySignal };

// Covers unequal lists inside one cross-section, while tick_count_text covers unequal numbers of
// ticks. FifthList::None falls to the default branch.
const char* member_length_text(FifthList f) {
    switch (f) {
        case FifthList::AboveMa:
            return "change, volume, new_high, new_low and above_ma must be equal length";
        case FifthList::OnBuySignal:
            return "change, volume, new_high, new_low and on_buy_signal must be equal length";
        default: return "change, volume, new_high and new_low must be equal length";
    }
}

// Used by breadth_batch before any tick is built. A batch whose lists all hold 3 ticks passes this
// check and can still fail later with member_length_text for one of them.
const char* tick_count_text(FifthList f) {
    switch (f) {
        case FifthList::AboveMa:
            return "change, volume, new_high, new_low and above_ma must have the same number of "
                   "ticks";
        case FifthList::OnBuySignal:
            return "change, volume, new_high, new_low and on_buy_signal must have the same "
                   "number of ticks";
        default:
            return "change, volume, new_high and new_low must have the same number of ticks";
    }
}

// The lists of one cross-section, converted.
struct MemberLists {
    // The pointers borrow lists owned by the argument converters or by a TickFloats or TickFlags,
    // so a MemberLists must not outlive the call that made it.
    const Floats* change;
    const Floats* volume;
    const Flags* new_high;
    const Flags* new_low;
    // Must be set whenever the FifthList value is AboveMa or OnBuySignal, because build
    // dereferences it in those cases.
    const Flags* fifth;  // nullptr without a fifth list
};

// Why a cross-section could not be built: a plain shape error (unequal lists)
// or the core's refusal of its members.
struct BuildFailure {
    // Decides which kind of failure this is: when it is set, core is ignored. It points to a
    // string literal from member_length_text, so nothing has to be freed.
    const char* plain = nullptr;
    CoreError core{};
    // Leaves a Python exception pending and returns nothing, so the caller has to return nullptr
    // right after it.
    void raise() const {
        if (plain)
            PyErr_SetString(PyExc_ValueError, plain);
        else
            set_core_error(core);
    }
};

// Turns one set of lists into a CrossSection without touching any indicator state or raising, so
// the batch can postpone the error until the earlier ticks are fed.
std::expected<CrossSection, BuildFailure> build(FifthList f, const MemberLists& m) {
    const std::size_t n = m.change->v.size();
    // The change list sets the member count. The fifth list is tested for null before its length
    // is read, since most classes pass none.
    if (m.volume->v.size() != n || m.new_high->n != n || m.new_low->n != n ||
        (m.fifth && m.fifth->n != n))
        return std::unexpected(BuildFailure{member_length_text(f)});
    // A lambda called on the spot lets the switch initialise r in one step. The FifthList value
    // picks the core builder, and the fifth list is read only in the two cases that have one.
    Result<CrossSection> r = [&] {
        switch (f) {
            case FifthList::AboveMa:
                return build_cross_section_with_above_ma(m.change->span(), m.volume->span(),
                                                         m.new_high->span(), m.new_low->span(),
                                                         m.fifth->span());
            case FifthList::OnBuySignal:
                return build_cross_section_with_buy_signal(m.change->span(), m.volume->span(),
                                                           m.new_high->span(), m.new_low->span(),
                                                           m.fifth->span());
            default:
                return build_cross_section(m.change->span(), m.volume->span(),
                                           m.new_high->span(), m.new_low->span());
        }
    }();
    // The nullptr for plain makes raise() take the branch that reports the core error.
    if (!r) return std::unexpected(BuildFailure{nullptr, r.error()});
    return *r;
}

template <class State>
PyObject* breadth_update(State& s, FifthList f, const MemberLists& m) {
    // The cross-section is complete before update is called, so a refused one leaves the state
    // unchanged.
    auto sec = build(f, m);
    if (!sec) {
        sec.error().raise();
        return nullptr;
    }
    return to_py(s.update(*sec));
}

// The breadth batch: every list converted (by the entry), the tick counts
// compared, then tick by tick built and fed; a tick that cannot be built raises
// after the ticks before it were fed.
template <class State>
PyObject* breadth_batch(State& s, FifthList f, const TickFloats& change, const TickFloats& volume,
                        const TickFlags& new_high, const TickFlags& new_low,
                        const TickFlags* fifth) {
    // The number of change ticks is the reference; a mismatch in another list raises before
    // anything is built or fed.
    const std::size_t n = change.ticks.size();
    if (volume.ticks.size() != n || new_high.ticks.size() != n || new_low.ticks.size() != n ||
        (fifth && fifth->ticks.size() != n)) {
        PyErr_SetString(PyExc_ValueError, tick_count_text(f));
        return nullptr;
    }
    // Sections are gathered first so that the core batch runs once over all of them instead of
    // once per tick.
    std::vector<CrossSection> built;
    built.reserve(n);
    // Held back and not raised at once, because the ticks before the bad one must still reach the
    // state.
    std::optional<BuildFailure> failure;
    for (std::size_t t = 0; t < n; ++t) {
        // Only addresses are taken here, so no list is copied on the way to build.
        const MemberLists m{&change.ticks[t], &volume.ticks[t], &new_high.ticks[t],
                            &new_low.ticks[t], fifth ? &fifth->ticks[t] : nullptr};
        auto sec = build(f, m);
        if (!sec) {
            // Copied out because sec ends with this pass of the loop, while the failure is raised
            // after it.
            failure = sec.error();
            break;
        }
        built.push_back(*sec);
    }
    if (failure) {
        // With 5 ticks of which the third is bad, built holds 2 sections. They are fed into this
        // throwaway buffer, so the state ends as it would after two update calls, and then the
        // error is raised.
        std::vector<double> fed(built.size());
        s.batch(built, fed);
        failure->raise();
        return nullptr;
    }
    OutputArray out;
    // Allocated after building but before feeding, so running out of memory here does not advance
    // the state.
    if (!out.alloc(n, "batch")) return nullptr;
    // No result is tested because bad members have already been refused by build, before this
    // point.
    s.batch(built, out.data());
    return out.finish();
}

}  // namespace

// ---------------------------------------------------------------- funding rate

TAVELO_CLASS(FundingRate, FundingRate) {
    c.ctor<&FundingRate::create>();
    c.method<"update", &FundingRate::update>();
    // Bound with c.method and not c.batch, so that the list goes through Floats and a refused row
    // is reported by readings_batch_py. The length text is nullptr because a single column has
    // nothing to disagree with.
    c.method<"batch", [](FundingRate& s, const Floats& r) {
        return readings_batch_py<&FundingRate::batch>(s, nullptr, r);
    }>();
    c.common();
    c.repr<[](const FundingRate&) { return "FundingRate()"; }>();
}

TAVELO_CLASS(FundingRateMean, FundingRateMean) {
    c.ctor<&FundingRateMean::create>();
    c.method<"update", &FundingRateMean::update>();
    c.method<"batch", [](FundingRateMean& s, const Floats& r) {
        return readings_batch_py<&FundingRateMean::batch>(s, nullptr, r);
    }>();
    c.common();
    // The window is the one setting shown; a window of 8 prints as "FundingRateMean(window=8)".
    c.repr<[](const FundingRateMean& s) { return fmt("FundingRateMean(window={})", s.window()); }>();
}

TAVELO_CLASS(FundingRateZScore, FundingRateZScore) {
    c.ctor<&FundingRateZScore::create>();
    c.method<"update", &FundingRateZScore::update>();
    c.method<"batch", [](FundingRateZScore& s, const Floats& r) {
        return readings_batch_py<&FundingRateZScore::batch>(s, nullptr, r);
    }>();
    c.common();
    c.repr<[](const FundingRateZScore& s) {
        return fmt("FundingRateZScore(window={})", s.window());
    }>();
}

TAVELO_CLASS(FundingImpliedApr, FundingImpliedApr) {
    c.ctor<&FundingImpliedApr::create>();
    c.method<"update", &FundingImpliedApr::update>();
    // Follows the same single-column path as the other funding classes; the yearly interval count
    // is held in the state and is not an argument of the batch.
    c.method<"batch", [](FundingImpliedApr& s, const Floats& r) {
        return readings_batch_py<&FundingImpliedApr::batch>(s, nullptr, r);
    }>();
    c.common();
    c.repr<[](const FundingImpliedApr& s) {
        return fmt("FundingImpliedApr(intervals_per_year={})", s.intervals_per_year());
    }>();
}

// ---------------------------------------------------------------- basis and premium

// A parameterless class reading two columns, with its equal-length text.
#define TAVELO_TWO_COLUMN_READINGS(Cls, LENGTH_TEXT)                                   \
    c.ctor<&Cls::create>();                                                            \
    c.method<"update", &Cls::update>();                                                \
    c.method<"batch", [](Cls& s, const Floats& a, const Floats& b) {                   \
        return readings_batch_py<&Cls::batch>(s, LENGTH_TEXT, a, b);                   \
    }>();                                                                              \
    c.common();                                                                        \
    c.repr<[](const Cls&) { return #Cls "()"; }>();

TAVELO_CLASS(FundingBasis, FundingBasis) {
    // The macro passes its two columns on by position, so the text should list the names in the
    // order in which the core batch takes them.
    TAVELO_TWO_COLUMN_READINGS(FundingBasis, "mark_price and index_price must be equal length")
}
TAVELO_CLASS(PerpetualPremiumIndex, PerpetualPremiumIndex) {
    TAVELO_TWO_COLUMN_READINGS(PerpetualPremiumIndex,
                               "mark_price and index_price must be equal length")
}
TAVELO_CLASS(TermStructureBasis, TermStructureBasis) {
    TAVELO_TWO_COLUMN_READINGS(TermStructureBasis,
                               "futures_price and index_price must be equal length")
}
TAVELO_CLASS(CalendarSpread, CalendarSpread) {
    // The second column is the mark price here, while the three classes above take the index
    // price.
    TAVELO_TWO_COLUMN_READINGS(CalendarSpread, "futures_price and mark_price must be equal length")
}

// ---------------------------------------------------------------- open interest

TAVELO_CLASS(OIPriceDivergence, OIPriceDivergence) {
    c.ctor<&OIPriceDivergence::create>();
    c.method<"update", &OIPriceDivergence::update>();
    // Open interest comes first and the mark price second, the reverse of OIWeighted below. Both
    // are lists of floats, so a swapped pair would pass the conversion and the length check
    // unnoticed.
    c.method<"batch", [](OIPriceDivergence& s, const Floats& oi, const Floats& mark) {
        return readings_batch_py<&OIPriceDivergence::batch>(
            s, "open_interest and mark_price must be equal length", oi, mark);
    }>();
    c.common();
    c.repr<[](const OIPriceDivergence& s) {
        return fmt("OIPriceDivergence(window={})", s.window());
    }>();
}

TAVELO_CLASS(OIWeighted, OIWeighted) {
    // Takes the mark price first, then the open interest.
    TAVELO_TWO_COLUMN_READINGS(OIWeighted, "mark_price and open_interest must be equal length")
}

TAVELO_CLASS(OpenInterestDelta, OpenInterestDelta) {
    c.ctor<&OpenInterestDelta::create>();
    c.method<"update", &OpenInterestDelta::update>();
    c.method<"batch", [](OpenInterestDelta& s, const Floats& oi) {
        return readings_batch_py<&OpenInterestDelta::batch>(s, nullptr, oi);
    }>();
    c.common();
    c.repr<[](const OpenInterestDelta&) { return "OpenInterestDelta()"; }>();
}

TAVELO_CLASS(OpenInterestMomentum, OpenInterestMomentum) {
    c.ctor<&OpenInterestMomentum::create>();
    c.method<"update", &OpenInterestMomentum::update>();
    c.method<"batch", [](OpenInterestMomentum& s, const Floats& oi) {
        return readings_batch_py<&OpenInterestMomentum::batch>(s, nullptr, oi);
    }>();
    c.common();
    c.repr<[](const OpenInterestMomentum& s) {
        return fmt("OpenInterestMomentum(period={})", s.period());
    }>();
}

TAVELO_CLASS(OiToVolumeRatio, OiToVolumeRatio) {
    c.ctor<&OiToVolumeRatio::create>();
    c.method<"update", &OiToVolumeRatio::update>();
    // Three columns go through the same helper, since its column pack accepts any number from one
    // up. They reach the core in the order open interest, buy volume, sell volume.
    c.method<"batch", [](OiToVolumeRatio& s, const Floats& oi, const Floats& buy,
                         const Floats& sell) {
        return readings_batch_py<&OiToVolumeRatio::batch>(
            s, "open_interest, taker_buy_volume, taker_sell_volume must be equal length", oi, buy,
            sell);
    }>();
    c.common();
    c.repr<[](const OiToVolumeRatio&) { return "OiToVolumeRatio()"; }>();
}

// ---------------------------------------------------------------- positioning

TAVELO_CLASS(LongShortRatio, LongShortRatio) {
    TAVELO_TWO_COLUMN_READINGS(LongShortRatio, "long_size and short_size must be equal length")
}
TAVELO_CLASS(TakerBuySellRatio, TakerBuySellRatio) {
    TAVELO_TWO_COLUMN_READINGS(TakerBuySellRatio,
                               "taker_buy_volume and taker_sell_volume must be equal length")
}

TAVELO_CLASS(LiquidationFeatures, LiquidationFeatures) {
    c.ctor<&LiquidationFeatures::create>();
    c.method<"update", &LiquidationFeatures::update>();
    c.method<"batch", [](LiquidationFeatures& s, const Floats& longs, const Floats& shorts) {
        // The 5 selects the matrix branch of readings_batch_py: 10 rows give a matrix of 10 by 5,
        // backed by 50 doubles.
        return readings_batch_py<&LiquidationFeatures::batch, 5>(
            s, "long_liquidation and short_liquidation must be equal length", longs, shorts);
    }>();
    c.common();
    c.repr<[](const LiquidationFeatures&) { return "LiquidationFeatures()"; }>();
}

// Its columns are float series (held in place when large); no row stops it.
TAVELO_CLASS(EstimatedLeverageRatio, EstimatedLeverageRatio) {
    c.ctor<&EstimatedLeverageRatio::create>();
    c.method<"update", &EstimatedLeverageRatio::update>();
    // Goes through c.batch and so bypasses Floats and readings_batch_py, along with their handling
    // of a refused row.
    c.batch<"batch", &EstimatedLeverageRatio::batch>(
        "open_interest and exchange_reserve must be equal length");
    c.common();
    c.repr<[](const EstimatedLeverageRatio&) { return "EstimatedLeverageRatio()"; }>();
}

#undef TAVELO_TWO_COLUMN_READINGS

// ---------------------------------------------------------------- breadth

// update(change, volume, new_high, new_low) and the batch of per-tick lists.
#define TAVELO_BREADTH_METHODS(Cls)                                                       \
    c.ctor<&Cls::create>();                                                               \
    c.method<"update", [](Cls& s, const Floats& ch, const Floats& vol, const Flags& hi,   \
                          const Flags& lo) {                                              \
        return breadth_update(s, FifthList::None, MemberLists{&ch, &vol, &hi, &lo, nullptr}); \
    }>();                                                                                 \
    c.method<"batch", [](Cls& s, const TickFloats& ch, const TickFloats& vol,             \
                         const TickFlags& hi, const TickFlags& lo) {                      \
        return breadth_batch(s, FifthList::None, ch, vol, hi, lo, nullptr);               \
    }>();                                                                                 \
    c.common();

// The same with a fifth list of flags.
#define TAVELO_BREADTH_METHODS_FIFTH(Cls, WHICH)                                          \
    c.ctor<&Cls::create>();                                                               \
    c.method<"update", [](Cls& s, const Floats& ch, const Floats& vol, const Flags& hi,   \
                          const Flags& lo, const Flags& fifth) {                          \
        return breadth_update(s, WHICH, MemberLists{&ch, &vol, &hi, &lo, &fifth});        \
    }>();                                                                                 \
    c.method<"batch", [](Cls& s, const TickFloats& ch, const TickFloats& vol,             \
                         const TickFlags& hi, const TickFlags& lo, const TickFlags& fifth) { \
        return breadth_batch(s, WHICH, ch, vol, hi, lo, &fifth);                          \
    }>();                                                                                 \
    c.common();

// Cls is both the Python name and the C++ class, and its stringised form is the repr, so the macro
// suits classes that have the same name on both sides and show no settings.
#define TAVELO_PLAIN_BREADTH(Cls)                      \
    TAVELO_CLASS(Cls, Cls) {                           \
        TAVELO_BREADTH_METHODS(Cls)                    \
        c.repr<[](const Cls&) { return #Cls "()"; }>(); \
    }

// These take the four lists without a fifth. A class that needs one goes through
// TAVELO_BREADTH_METHODS_FIFTH, as PercentAboveMa does below.
TAVELO_PLAIN_BREADTH(AdvanceDecline)
TAVELO_PLAIN_BREADTH(AdvanceDeclineRatio)
TAVELO_PLAIN_BREADTH(AdVolumeLine)
TAVELO_PLAIN_BREADTH(CumulativeVolumeIndex)
TAVELO_PLAIN_BREADTH(AbsoluteBreadthIndex)
TAVELO_PLAIN_BREADTH(UpDownVolumeRatio)
TAVELO_PLAIN_BREADTH(Trin)
TAVELO_PLAIN_BREADTH(TickIndex)
TAVELO_PLAIN_BREADTH(NewHighsNewLows)
TAVELO_PLAIN_BREADTH(McClellanOscillator)
TAVELO_PLAIN_BREADTH(McClellanSummationIndex)

TAVELO_CLASS(HighLowIndex, HighLowIndex) {
    // The methods macro leaves out the repr, so a class with a setting can add a text that shows
    // it; a period of 10 gives "HighLowIndex(period=10)".
    TAVELO_BREADTH_METHODS(HighLowIndex)
    c.repr<[](const HighLowIndex& s) { return fmt("HighLowIndex(period={})", s.period()); }>();
}

TAVELO_CLASS(BreadthThrust, BreadthThrust) {
    TAVELO_BREADTH_METHODS(BreadthThrust)
    c.repr<[](const BreadthThrust& s) { return fmt("BreadthThrust(period={})", s.period()); }>();
}

TAVELO_CLASS(PercentAboveMa, PercentAboveMa) {
    // The AboveMa value selects both the error texts and the core builder, so it has to match the
    // meaning of the fifth list that callers pass. The macro always supplies that list, which
    // keeps the pointer in MemberLists non-null.
    TAVELO_BREADTH_METHODS_FIFTH(PercentAboveMa, FifthList::AboveMa)
    c.repr<[](const PercentAboveMa&) { return "PercentAboveMa()"; }>();
}

TAVELO_CLASS(BullishPercentIndex, BullishPercentIndex) {
    // Differs from PercentAboveMa in the enum value alone: the fifth list goes to
    // build_cross_section_with_buy_signal, and length errors name on_buy_signal.
    TAVELO_BREADTH_METHODS_FIFTH(BullishPercentIndex, FifthList::OnBuySignal)
    c.repr<[](const BullishPercentIndex&) { return "BullishPercentIndex()"; }>();
}

#undef TAVELO_PLAIN_BREADTH
#undef TAVELO_BREADTH_METHODS_FIFTH
#undef TAVELO_BREADTH_METHODS

}  // namespace tavelo::py
